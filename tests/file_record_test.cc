// The filebase record as the program reads and writes it: its fields at
// their offsets, text reads that stop at their field's end, and writers that
// change their own field's bytes and nothing else. The records are built by
// the tests' own codec (tests/support/record_codec.h), which spells the
// layout apart from the program.
#include "filebase/file_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "tests/support/record_codec.h"

namespace {

FileRecord fromBytes(const std::string& bytes) {
  FileRecord record{};
  EXPECT_EQ(bytes.size(), sizeof record.bytes);
  std::memcpy(record.bytes, bytes.data(), sizeof record.bytes);
  return record;
}

std::string toBytes(const FileRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes);
}

// A record of random bytes, none of them NUL.
std::string noise(unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(record::kSize, '\0');
  for (char& b : bytes) b = static_cast<char>(random() % 255 + 1);
  return bytes;
}

}  // namespace

TEST(FileRecordLayout, FieldsLieWhereTheFilebaseHasThem) {
  EXPECT_EQ(kRecordSize, 567u);
  EXPECT_EQ(sizeof(FileRecord), 567u);
  EXPECT_EQ(kFlagsOffset, 0u);
  EXPECT_EQ(kFileNameOffset, 2u);
  EXPECT_EQ(kFileNameSize, 13u);
  EXPECT_EQ(kFileSizeOffset, 15u);
  EXPECT_EQ(kFilePathOffset, 47u);
  EXPECT_EQ(kFilePathSize, 49u);
  EXPECT_EQ(kInfoTextOffset, 96u);
  EXPECT_EQ(kInfoTextSize, 471u);
  EXPECT_EQ(kFlagDelete, 0x01);
}

TEST(FileRecordLayout, ReadersTakeEachFieldFromItsBytes) {
  std::string bytes = makeRecord("DEMO.ARJ", "C:\\FILES\\DEMO.ARJ", 0, "Demo archive", 'z');
  bytes[0] = '\x81';
  // The size as the bytes 78h 56h 34h 12h (little-endian).
  bytes.replace(15, 4, "\x78\x56\x34\x12");
  FileRecord record = fromBytes(bytes);
  EXPECT_EQ(recordFlags(record), 0x81);
  EXPECT_EQ(recordFileName(record), "DEMO.ARJ");
  EXPECT_EQ(recordFilePath(record), "C:\\FILES\\DEMO.ARJ");
  EXPECT_EQ(recordInfoText(record), "Demo archive");
  EXPECT_EQ(recordFileSize(record), 0x12345678);
  bytes.replace(15, 4, "\xfe\xff\xff\xff");  // signed: reads as negative
  EXPECT_EQ(recordFileSize(fromBytes(bytes)), -2);
}

TEST(FileRecordLayout, TextWithoutNulEndsAtItsFieldsEnd) {
  // No NUL anywhere: each text is its whole field, never a byte behind it.
  const std::string bytes = noise(1);
  const FileRecord record = fromBytes(bytes);
  EXPECT_EQ(recordFileName(record), bytes.substr(2, 13));
  EXPECT_EQ(recordFilePath(record), bytes.substr(47, 49));
  EXPECT_EQ(recordInfoText(record), bytes.substr(96, 471));
  // A NUL in the field's first byte: an empty text.
  std::string empty = bytes;
  empty[2] = empty[47] = empty[96] = '\0';
  const FileRecord blank = fromBytes(empty);
  EXPECT_EQ(recordFileName(blank), "");
  EXPECT_EQ(recordFilePath(blank), "");
  EXPECT_EQ(recordInfoText(blank), "");
}

TEST(FileRecordLayout, WritersTouchOnlyTheirField) {
  const struct {
    const char* what;
    std::function<void(FileRecord&)> write;
    std::size_t from, to;                        // the bytes the writer may change
    std::function<std::string(std::string)> as;  // the same edit by the tests' codec
  } cases[] = {
      {"flags", [](FileRecord& r) { setRecordFlags(r, 0x01); }, 0, 1,
       [](std::string b) { b[0] = '\x01'; return b; }},
      {"size", [](FileRecord& r) { setRecordFileSize(r, -123456789); }, 15, 19,
       [](std::string b) { return withSize(b, -123456789); }},
      {"short name", [](FileRecord& r) { setRecordFileName(r, "A.ZIP"); }, 2, 8,
       [](std::string b) { return withName(b, "A.ZIP"); }},
      {"name of 12 characters", [](FileRecord& r) { setRecordFileName(r, "ABCDEFGH.ZIP"); }, 2, 15,
       [](std::string b) { return withName(b, "ABCDEFGH.ZIP"); }},
      {"name that fills the field", [](FileRecord& r) { setRecordFileName(r, "ABCDEFGHI.ZIP"); }, 2, 15,
       [](std::string b) { return withName(b, "ABCDEFGHI.ZIP"); }},
      {"short path", [](FileRecord& r) { setRecordFilePath(r, "C:\\NEW\\A.ZIP"); }, 47, 60,
       [](std::string b) { return withPath(b, "C:\\NEW\\A.ZIP"); }},
      {"path of 48 characters",
       [](FileRecord& r) { setRecordFilePath(r, "C:\\" + std::string(45, 'P')); }, 47, 96,
       [](std::string b) { return withPath(b, "C:\\" + std::string(45, 'P')); }},
      {"path longer than the field",
       [](FileRecord& r) { setRecordFilePath(r, "C:\\" + std::string(60, 'P')); }, 47, 96,
       [](std::string b) { return withPath(b, "C:\\" + std::string(60, 'P')); }},
  };
  for (const auto& k : cases) {
    const std::string before = noise(2);
    FileRecord record = fromBytes(before);
    k.write(record);
    const std::string after = toBytes(record);
    for (std::size_t i = 0; i < record::kSize; ++i) {
      if (i >= k.from && i < k.to) continue;
      EXPECT_EQ(after[i], before[i]) << k.what << ": byte " << i;
    }
    EXPECT_EQ(after, k.as(before)) << k.what;
  }
  // Written and read back.
  FileRecord record = fromBytes(noise(3));
  setRecordFileSize(record, INT32_MIN);
  setRecordFileName(record, "NEW.TXT");
  setRecordFilePath(record, "D:\\NEW.TXT");
  EXPECT_EQ(recordFileSize(record), INT32_MIN);
  EXPECT_EQ(recordFileName(record), "NEW.TXT");
  EXPECT_EQ(recordFilePath(record), "D:\\NEW.TXT");
}

// The filebase record: one fixed 567-byte block per file kept on disk.
//
// The filebase has no header; record i occupies bytes i * 567 .. i * 567 + 566.
// Pelko knows only the fields below and carries every other byte through a
// rewrite unchanged, so the record is held as the raw block and each field is
// read and written at its offset (numbers little-endian).
//
//   offset  size  field
//        0     1  flags      bit 0 = flagged for delete; other bits not ours
//        1     1  (other data)
//        2    13  fileName   DOS name, base.ext, NUL-terminated
//       15     4  fileSize   32-bit signed, little-endian
//       19    28  (other data)
//       47    49  filePath   full DOS path, NUL-terminated (ends before 96)
//       96   ...  infoText   NUL-terminated, shown on the progress line
//   behind infoText up to 566: (other data)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::size_t kRecordSize = 567;

constexpr std::size_t kFlagsOffset = 0;
constexpr std::size_t kFileNameOffset = 2;
constexpr std::size_t kFileNameSize = 13;
constexpr std::size_t kFileSizeOffset = 15;
constexpr std::size_t kFilePathOffset = 47;
constexpr std::size_t kFilePathSize = 49;
constexpr std::size_t kInfoTextOffset = 96;
constexpr std::size_t kInfoTextSize = kRecordSize - kInfoTextOffset;  // up to the record's end

constexpr std::uint8_t kFlagDelete = 0x01;

// Longest path the filePath field holds with its NUL.
constexpr std::size_t kMaxFilePath = kFilePathSize - 1;  // 48

struct FileRecord {
  std::uint8_t bytes[kRecordSize];
};

// Text fields are read bounded by their own size: a field with no NUL yields
// the whole field and never anything behind it.
std::string_view recordFileName(const FileRecord& record);
std::string_view recordFilePath(const FileRecord& record);
// The same of the record whose bytes begin at bytes, read where they are.
std::string_view recordFilePathAt(const std::uint8_t* bytes);
std::string_view recordInfoText(const FileRecord& record);

std::uint8_t recordFlags(const FileRecord& record);
std::int32_t recordFileSize(const FileRecord& record);

// Writers touch only their own field. A text is stored as its characters and
// a NUL, as far as the field has room (longer texts are the caller's fault and
// are cut at the field's end); the field's bytes behind that NUL keep their old
// content.
void setRecordFlags(FileRecord& record, std::uint8_t flags);
void setRecordFileSize(FileRecord& record, std::int32_t size);
void setRecordFileName(FileRecord& record, std::string_view name);
void setRecordFilePath(FileRecord& record, std::string_view path);

// The look-ahead on Windows, on drive D: under Wine (PELKO_WINE_DRIVE_D): an
// answer found ahead is taken only while it is under a second old, a miss
// is never taken ahead, and a walk gives the same filebase bytes with the
// look-ahead's threads as without them, over folders read whole and files
// moved, missing and resized.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "filebase/file_record.h"
#include "filebase/filebase.h"
#include "filebase/record_check.h"
#include "platform/disk.h"
#include "platform/look_ahead.h"
#include "run/walk_ahead.h"
#include "tests/support/record_codec.h"
#include "tests/windows/drive_d.h"

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Writes bytes at a path under D:'s folder (ASCII), folders made as needed;
// attributes, when given, set after.
void writeUnder(const std::string& relative, const std::string& bytes, DWORD attributes = 0) {
  const std::string path = driveThroughRoot() + "\\" + relative;
  for (std::size_t at = driveThroughRoot().size() + 1; at < path.size(); ++at)
    if (path[at] == '\\') CreateDirectoryW(wide(path.substr(0, at)).c_str(), nullptr);
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(file);
  if (attributes) SetFileAttributesW(wide(path).c_str(), attributes);
}

std::string readUnder(const std::string& relative) {
  HANDLE file = CreateFileW(wide(driveThroughRoot() + "\\" + relative).c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes(1 << 20, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

std::string numbered(const char* format, int i) {
  char text[96];
  std::snprintf(text, sizeof text, format, i);
  return text;
}

class WindowsLookAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (driveThroughRoot().empty()) GTEST_FAIL() << "PELKO_WINE_DRIVE_D is not set";
    DWORD_PTR process = 0, machine = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &machine) &&
        (process & (process - 1)) == 0)
      GTEST_SKIP() << "one processor: the look-ahead works only while the disk keeps probes "
                      "waiting";
  }
};

TEST_F(WindowsLookAhead, AnAnswerHoldsUnderASecondAndAMissIsProbedInItsTurn) {
  constexpr int kRecords = 100;
  for (int i = 0; i < kRecords; ++i) writeUnder(numbered("ahead\\f%d.txt", i), "123");
  auto path = [](int i) { return numbered("D:\\AHEAD\\F%d.TXT", i); };
  DeleteFileW(wide(driveThroughRoot() + "\\ahead\\new.txt").c_str());  // from an earlier run
  Disk disk;
  LookAhead ahead(disk, 4, 2 * kRecords);
  std::uint64_t ticket = 0;
  std::uint64_t size = 0;

  // Answered ahead, then every file resized and the missing one made, all
  // within the second: the answers found are taken (the threads made them),
  // the miss is not.
  for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(ahead.offer(ticket++, path(i)));
  ASSERT_TRUE(ahead.offer(ticket++, "D:\\AHEAD\\NEW.TXT"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < kRecords; ++i) writeUnder(numbered("ahead\\f%d.txt", i), "12345");
  writeUnder("ahead\\new.txt", "1");
  int early = 0;
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE(ahead.take(static_cast<std::uint64_t>(i), size)) << i;
    early += size == 3;
  }
  EXPECT_GT(early, 0) << "no answer was found ahead";
  EXPECT_FALSE(ahead.take(kRecords, size)) << "a miss found ahead was taken";
  EXPECT_TRUE(disk.probeFile("D:\\AHEAD\\NEW.TXT").found);

  // Answered ahead, resized, and over a second later in their turn: no
  // answer from before is taken.
  const std::uint64_t first = ticket;
  for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(ahead.offer(ticket++, path(i)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < kRecords; ++i) writeUnder(numbered("ahead\\f%d.txt", i), "1234567");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int stale = 0;
  for (std::uint64_t t = first; t < ticket; ++t) stale += ahead.take(t, size) && size != 7;
  EXPECT_EQ(stale, 0) << "answers over a second old were taken";
}

// One walk in this process as the run makes it, over the filebase at path
// (a DOS path on D:), with the look-ahead's threads or none.
void walk(const std::string& path, const CheckRules& rules, unsigned threads) {
  Disk disk;
  Filebase filebase;
  ASSERT_TRUE(openFilebase(filebase, disk, path));
  const std::uint32_t count = countRecords(filebase);
  WalkAhead walkAhead(disk, filebase, rules, threads);
  FileRecord record{};
  for (std::uint32_t index = 0; index < count && readNextRecord(filebase, record); ++index) {
    walkAhead.offerAhead(record, index);
    const CheckResult result = checkRecord(record, index, rules, filebase, walkAhead);
    ASSERT_NE(result.outcome, CheckOutcome::kWriteFailed) << index;
  }
  closeFilebase(filebase);
}

// Folders of many records (read whole by the threads) and of one, names in
// other cases, both spellings of one name, hidden files, a folder named as
// the record's file, wildcards, and files missing, resized, moved to the
// alternative extension and into a search folder.
TEST_F(WindowsLookAhead, AWalkGivesTheSameFilebaseWithAndWithoutIt) {
  std::string records;
  for (int d = 0; d < 8; ++d) {
    for (int f = 0; f < 40; ++f) {
      const int n = d * 40 + f;
      const std::string folder = numbered("same\\d%d\\", d);
      const std::string name = numbered("f%d.arj", f);
      const std::string recorded = numbered("D:\\SAME\\D%d\\", d) + numbered("F%d.ARJ", f);
      const std::string bytes(static_cast<std::size_t>(n % 7 + 1), 'x');
      switch (n % 10) {
        case 0:  // missing
          break;
        case 1:  // moved to the alternative extension
          writeUnder(folder + numbered("f%d.zip", f), bytes);
          break;
        case 2:  // moved into a search folder
          writeUnder(numbered("same\\incoming\\f%d.arj", f), bytes);
          break;
        case 3:  // hidden: never a file
          writeUnder(folder + name, bytes, FILE_ATTRIBUTE_HIDDEN);
          break;
        case 4:  // a folder of the record's name
          writeUnder(folder + name + "\\inside", bytes);
          break;
        case 5:  // both spellings: the exact one counts
          writeUnder(folder + numbered("F%d.ARJ", f), bytes);
          writeUnder(folder + name, bytes + "yy");
          break;
        default:
          writeUnder(folder + name, bytes);
      }
      const bool resized = n % 3 == 0;
      records += makeRecord(numbered("F%d.ARJ", f),
                            n % 11 == 0 ? recorded.substr(0, recorded.size() - 1) + "?" : recorded,
                            static_cast<std::int32_t>(bytes.size()) + (resized ? 1 : 0));
    }
  }
  records += makeRecord("LONE.TXT", "D:\\SAME\\LONE\\LONE.TXT", 9);
  writeUnder("same\\lone\\lone.txt", "1");
  writeUnder("same\\with.dat", records);
  writeUnder("same\\without.dat", records);
  CheckRules rules;
  rules.searchMoved = true;
  rules.flagMissing = true;
  rules.search.altExtension = "ZIP";
  rules.search.searchDirs = {"D:\\SAME\\INCOMING\\"};
  walk("D:\\SAME\\WITHOUT.DAT", rules, 0);
  walk("D:\\SAME\\WITH.DAT", rules, kWalkAheadThreads);
  const std::string with = readUnder("same\\with.dat");
  const std::string without = readUnder("same\\without.dat");
  ASSERT_EQ(with.size(), records.size());
  EXPECT_NE(without, records) << "the walk changed nothing";
  for (std::size_t i = 0; i * record::kSize < records.size(); ++i)
    EXPECT_EQ(recordAt(with, i), recordAt(without, i)) << "record " << i;
}

}  // namespace

// The Windows file services on a real drive: drive D: is a Linux folder
// (PELKO_WINE_DRIVE_D) mapped in the Wine prefix, so each test lays out its
// files from the Linux side of the same folder through Wine's root drive Z:,
// then probes and opens them through D: as the program does.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "filebase/filebase.h"
#include "platform/disk.h"
#include "platform/dos_file.h"
#include "platform/file_probe.h"
#include "platform/own_path.h"
#include "tests/support/name_cases.h"
#include "tests/support/record_codec.h"
#include "tests/windows/drive_d.h"

namespace {

// UTF-8 as UTF-16, through the system's own conversion (not Pelko's).
std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         out.data(), static_cast<int>(out.size()));
  out.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return out;
}

// Writes a file at a path under D:'s folder, folders made as needed. The
// path goes to the system as it stands ("\\?\"), so that a name the system
// keeps for a device is made as a file.
void writeUnder(const std::string& relative, const std::string& bytes, DWORD attributes = 0) {
  std::string path = driveThroughRoot() + "\\" + relative;
  for (std::size_t at = driveThroughRoot().size() + 1; at < path.size(); ++at)
    if (path[at] == '\\') CreateDirectoryW(wide(path.substr(0, at)).c_str(), nullptr);
  HANDLE file = CreateFileW(wide("\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(file);
  if (attributes) SetFileAttributesW(wide(path).c_str(), attributes);
}

class WindowsDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (driveThroughRoot().empty()) GTEST_FAIL() << "PELKO_WINE_DRIVE_D is not set";
  }

  ProbeResult probeFile(std::string_view path) { return disk_.probeFile(path); }

  Disk disk_;
};

TEST_F(WindowsDrive, ProbeIsTheSystemsFindFirst) {
  writeUnder("probe\\demo.arj", std::string(1234, 'd'));
  writeUnder("probe\\hidden.zip", "h", FILE_ATTRIBUTE_HIDDEN);
  writeUnder("probe\\system.zip", "s", FILE_ATTRIBUTE_SYSTEM);
  writeUnder("probe\\only\\one.txt", "1");
  writeUnder("probe\\\xc3\xa9t\xc3\xa9.txt", "accented");  // "été" in the Linux name's UTF-8
  CreateDirectoryW(wide(driveThroughRoot() + "\\probe\\folder.arj").c_str(), nullptr);
  struct Case {
    const char* path;
    bool found;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"D:\\PROBE\\DEMO.ARJ", true, 1234},  // case ignored
      {"d:\\probe\\Demo.Arj", true, 1234},
      {"D:/PROBE/DEMO.ARJ", true, 1234},    // either separator
      {"D:\\PROBE\\D?MO.*", true, 1234},    // DOS wildcards
      {"D:\\PROBE\\ONLY\\*.*", true, 1},    // "." and ".." never count: the file does
      {"D:\\PROBE\\HIDDEN.ZIP", false, 0},  // hidden
      {"D:\\PROBE\\SYSTEM.ZIP", false, 0},  // system
      {"D:\\PROBE\\FOLDER.ARJ", false, 0},  // a folder
      {"D:\\PROBE\\*.ZIP", false, 0},       // only hidden and system ones match
      {"D:\\PROBE\\GONE.ARJ", false, 0},
      {"D:\\NOWHERE\\DEMO.ARJ", false, 0},    // no such folder
      {"Q:\\PROBE\\DEMO.ARJ", false, 0},      // no such drive
      {"D:\\PROBE\\\x82T\x82.TXT", true, 8},  // code page 437 82h is "é"
      {"D:\\PROBE\\", false, 0},
  };
  for (const Case& c : cases) {
    const ProbeResult probe = probeFile(c.path);
    EXPECT_EQ(probe.found, c.found) << c.path;
    EXPECT_FALSE(probe.undecided()) << c.path << " error " << probe.error;
    if (c.found) {
      EXPECT_EQ(probe.size, c.size) << c.path;
    }
  }
}

// The table tests/name_matching_test.cc holds the Linux build to, its files
// laid out from the Linux side (NameCases.LaidOutFromLinux).
TEST_F(WindowsDrive, NamesMatchAsInTheTableTheLinuxBuildIsHeldTo) {
  for (std::size_t index = 0; index < kNameCases.size(); ++index) {
    const NameCase& c = kNameCases[index];
    const int expected = c.foundOnWindows == kAsOnLinux ? c.found : c.foundOnWindows;
    const std::string path = nameCasePath('D', index);
    const ProbeResult probe = probeFile(path);
    SCOPED_TRACE("case " + nameCaseNumber(index));
    EXPECT_EQ(probe.undecided(), expected == kUndecidedName) << "error " << probe.error;
    EXPECT_EQ(probe.found, expected >= 0);
    if (probe.found && expected >= 0) {
      EXPECT_EQ(probe.size, static_cast<std::uint32_t>(expected + 1));
    }
  }
}

// Names the system keeps for its devices answer from every folder with an
// entry it makes up; they never name a file, nor do paths in its device
// namespace, and a file of such a name (made through "\\?\") is passed over.
TEST_F(WindowsDrive, DeviceNamesAreNeverFiles) {
  writeUnder("devices\\real.txt", "1234");
  writeUnder("devices\\con.txt", "22");
  writeUnder("devices\\nul", "333");
  for (const char* path : {"D:\\DEVICES\\CON",
                           "D:\\DEVICES\\CON.TXT",
                           "D:\\DEVICES\\con.txt",
                           "D:\\DEVICES\\NUL",
                           "D:\\DEVICES\\NUL.ARJ",
                           "D:\\DEVICES\\AUX.",
                           "D:\\DEVICES\\PRN .ZIP",
                           "D:\\DEVICES\\COM1.ZIP",
                           "D:\\DEVICES\\lpt9",
                           "D:\\DEVICES\\COM\xfd.TXT",
                           "D:\\DEVICES\\CONOUT$",
                           "D:\\DEVICES\\CO?.TXT",
                           "D:\\DEVICES\\N*",
                           "D:\\NOWHERE\\NUL",
                           "NUL",
                           "\\\\.\\NUL",
                           "\\\\.\\D:\\DEVICES\\REAL.TXT",
                           "//./NUL",
                           "\\\\?\\D:\\DEVICES\\REAL.TXT",
                           "\\??\\D:\\DEVICES\\REAL.TXT"}) {
    const ProbeResult probe = probeFile(path);
    EXPECT_FALSE(probe.found) << path << " size " << probe.size;
    EXPECT_FALSE(probe.undecided()) << path;
  }
  // Names that only start like a device's are files.
  writeUnder("devices\\console.txt", "55555");
  writeUnder("devices\\com10", "666666");
  EXPECT_EQ(probeFile("D:\\DEVICES\\CONSOLE.TXT").size, 5u);
  EXPECT_EQ(probeFile("D:\\DEVICES\\COM10").size, 6u);
  EXPECT_EQ(probeFile("D:\\DEVICES\\REAL.TXT").size, 4u);
}

TEST_F(WindowsDrive, PathsThatNameAFolderFindNothing) {
  writeUnder("named\\demo.arj", "1");
  writeUnder("named\\sub\\inner.txt", "22");
  ASSERT_TRUE(probeFile("D:\\NAMED\\DEMO.ARJ").found);
  for (const char* path :
       {"D:\\NAMED\\DEMO.ARJ\\", "D:\\NAMED\\DEMO.ARJ/", "D:\\NAMED\\DEMO.ARJ\\.",
        "D:\\NAMED\\DEMO.ARJ\\..", "D:\\NAMED\\*.ARJ\\", "D:\\NAMED\\", "D:\\NAMED\\.",
        "D:\\NAMED\\SUB", "D:\\NAMED\\SUB\\..", "D:", "D:\\", "D:NAMED"}) {
    const ProbeResult probe = probeFile(path);
    EXPECT_FALSE(probe.found) << path;
    EXPECT_FALSE(probe.undecided()) << path;
  }
  // "." and ".." are folded without climbing above the drive.
  EXPECT_EQ(probeFile("D:\\NAMED\\SUB\\..\\DEMO.ARJ").size, 1u);
  EXPECT_EQ(probeFile("D:\\..\\..\\NAMED\\.\\SUB\\INNER.TXT").size, 2u);
  EXPECT_EQ(probeFile("D:NAMED\\DEMO.ARJ").size, 1u);
}

// The record's size field is a signed 32-bit number: a size of 2^31 or more
// is given as 2,147,483,647, as on Linux (the files are sparse on the Linux
// side).
TEST_F(WindowsDrive, ProbeGivesBigFilesTheLargestRecordedSize) {
  const struct {
    long long size;
    std::uint32_t probed;
  } cases[] = {
      {(1LL << 31) - 1, 2147483647u}, {1LL << 31, 2147483647u},        {3LL << 30, 2147483647u},
      {1LL << 32, 2147483647u},       {(1LL << 32) + 77, 2147483647u}, {77, 77u},
  };
  for (const auto& k : cases) {
    writeUnder("big\\huge.bin", "");
    const std::wstring path = wide(driveThroughRoot() + "\\big\\huge.bin");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    size.QuadPart = k.size;
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    const ProbeResult probe = probeFile("D:\\BIG\\HUGE.BIN");
    EXPECT_TRUE(probe.found) << k.size;
    EXPECT_EQ(probe.size, k.probed) << k.size;
    DeleteFileW(path.c_str());
  }
}

TEST_F(WindowsDrive, FilesAreOpenedSharedAndWrittenInPlace) {
  writeUnder("shared\\files.dat", std::string("0123456789abcdefghij"));
  DosFile file;
  ASSERT_EQ(
      openShared(file, disk_, "D:\\SHARED\\FILES.DAT", PathText::kDos, OpenMode::kBinaryReadWrite),
      OpenError::kNone);
  // Deny-none: another program may read, write and even delete beside it;
  // only one that wants the file to itself is turned away.
  const std::wstring path = wide(driveThroughRoot() + "\\shared\\files.dat");
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE beside = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(beside, INVALID_HANDLE_VALUE);
  HANDLE alone = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(alone, INVALID_HANDLE_VALUE);
  if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);

  // A write at an offset lands there and leaves the read position alone.
  char head[4] = {};
  ASSERT_TRUE(readBlock(file, head, 4));
  const WriteResult put = writeBlockAt(file, 10, "XYZ", 3);
  EXPECT_EQ(put.error, 0);
  EXPECT_EQ(put.written, 3u);
  char next[4] = {};
  ASSERT_TRUE(readBlock(file, next, 4));
  EXPECT_EQ(std::string(next, 4), "4567");
  EXPECT_EQ(fileLength(file), 20u);
  char all[21] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(beside, all, 20, &got, nullptr));
  EXPECT_EQ(std::string(all, got), "0123456789XYZdefghij");
  CloseHandle(beside);
  closeFile(file);
}

TEST_F(WindowsDrive, FilebasesThatCannotBeOneAreRefused) {
  writeUnder("refused\\readonly.dat", std::string(10, 'r'), FILE_ATTRIBUTE_READONLY);
  writeUnder("refused\\fine.dat", std::string(10, 'f'));
  CreateDirectoryW(wide(driveThroughRoot() + "\\refused\\folder.dat").c_str(), nullptr);
  struct Case {
    const char* path;
    OpenError expected;
  };
  const Case cases[] = {
      {"D:\\REFUSED\\FINE.DAT", OpenError::kNone},
      {"D:\\REFUSED\\READONLY.DAT", OpenError::kReadOnly},
      {"D:\\REFUSED\\FOLDER.DAT", OpenError::kNotRegular},
      {"D:\\REFUSED\\", OpenError::kNotRegular},
      {"D:\\REFUSED\\MISSING.DAT", OpenError::kMissing},
      {"CON", OpenError::kNotRegular},
      {"NUL", OpenError::kNotRegular},
      {"D:\\REFUSED\\NUL.DAT", OpenError::kNotRegular},
      {"COM1", OpenError::kNotRegular},
      {"lpt3", OpenError::kNotRegular},
      {"D:\\REFUSED\\CONIN$", OpenError::kNotRegular},
  };
  for (const Case& c : cases) {
    DosFile file;
    EXPECT_EQ(openShared(file, disk_, c.path, PathText::kDos, OpenMode::kBinaryReadWrite),
              c.expected)
        << c.path;
    closeFile(file);
  }
  // The read-only one still opens for reading, as a settings file would.
  DosFile file;
  EXPECT_EQ(
      openShared(file, disk_, "D:\\REFUSED\\READONLY.DAT", PathText::kDos, OpenMode::kTextRead),
      OpenError::kNone);
  closeFile(file);
  SetFileAttributesW(wide(driveThroughRoot() + "\\refused\\readonly.dat").c_str(),
                     FILE_ATTRIBUTE_NORMAL);
}

// Another program saves the filebase anew while Pelko holds it. The system
// refuses a copy renamed over the open file; it lets the open file itself be
// renamed away (it is opened with delete sharing), and a copy be put in its
// place then. The path is then found to name another file, or none, and the
// file there is compared with the file walked record by record. Writes are
// flushed to the disk.
TEST_F(WindowsDrive, AFilebaseRenamedAwayAndReplacedByACopyIsNoticed) {
  std::string records;
  for (int i = 0; i < 3; ++i) records += makeRecord("A.TXT", "D:\\A.TXT", i, "", 'r');
  writeUnder("place\\files.dat", records);
  Filebase filebase;
  ASSERT_TRUE(openFilebase(filebase, disk_, "D:\\PLACE\\FILES.DAT"));
  EXPECT_TRUE(filebaseAtPath(filebase, true));
  FileRecord record;
  ASSERT_TRUE(readNextRecord(filebase, record));
  const FileRecord asRead = record;
  setRecordFileSize(record, 77);
  EXPECT_EQ(rewriteRecord(filebase, 0, record, asRead), 0);
  EXPECT_EQ(flushFilebase(filebase), 0);

  // The copy was taken before record 0 was written.
  const std::string copy = records;
  writeUnder("place\\files.new", copy);
  const std::wstring folder = wide(driveThroughRoot() + "\\place\\");
  const std::wstring dat = folder + L"files.dat", fresh = folder + L"files.new",
                     old = folder + L"files.old";
  EXPECT_FALSE(MoveFileExW(fresh.c_str(), dat.c_str(), MOVEFILE_REPLACE_EXISTING))
      << "the system let a file be renamed over the open filebase";
  EXPECT_TRUE(filebaseAtPath(filebase, true));

  ASSERT_TRUE(MoveFileExW(dat.c_str(), old.c_str(), 0)) << GetLastError();
  EXPECT_FALSE(filebaseAtPath(filebase, false)) << "the change report did not tell";
  EXPECT_EQ(firstRecordUnlikeAtPath(filebase, 3), 0u) << "nothing is at the path";
  ASSERT_TRUE(MoveFileExW(fresh.c_str(), dat.c_str(), 0)) << GetLastError();
  EXPECT_FALSE(filebaseAtPath(filebase, true));
  EXPECT_EQ(firstRecordUnlikeAtPath(filebase, 3), 0u) << "record 0 was written after the copy";
  closeFilebase(filebase);

  // A copy that holds every record as walked but the last.
  writeUnder("place\\files.dat", records);
  ASSERT_TRUE(openFilebase(filebase, disk_, "D:\\PLACE\\FILES.DAT"));
  std::string changed = records;
  changed.replace(2 * record::kSize, record::kSize, makeRecord("B.TXT", "D:\\B.TXT", 5, "", 'c'));
  writeUnder("place\\files.new", changed);
  ASSERT_TRUE(MoveFileExW(dat.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  ASSERT_TRUE(MoveFileExW(fresh.c_str(), dat.c_str(), 0)) << GetLastError();
  EXPECT_FALSE(filebaseAtPath(filebase, false));
  EXPECT_EQ(firstRecordUnlikeAtPath(filebase, 2), 2u);
  EXPECT_EQ(firstRecordUnlikeAtPath(filebase, 3), 2u);
  closeFilebase(filebase);
}

TEST(WindowsOwnPath, IsTheModulesPathAndItsFolder) {
  const std::string own = ownProgramPath("ignored");
  EXPECT_NE(own.find("platform_windows_test.exe"), std::string::npos) << own;
  EXPECT_EQ(own.substr(1, 2), ":\\") << own;
  EXPECT_EQ(folderOf("C:\\PELKO\\PELKO.EXE"), "C:\\PELKO");
  EXPECT_EQ(folderOf("C:\\PELKO.EXE"), "C:\\");
  EXPECT_EQ(folderOf("PELKO.EXE"), ".");
}

}  // namespace

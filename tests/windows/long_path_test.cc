// Paths past the old 260-character limit: the long form (\\?\) the Windows
// file services are given, and the probe and the opens through a folder of
// 300 characters on drive D: (PELKO_WINE_DRIVE_D, mapped in the Wine prefix).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/disk.h"
#include "platform/dos_file.h"
#include "platform/file_probe.h"
#include "platform/windows/system_text.h"

namespace {

std::wstring wideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Three folder names of 99 characters: with "D:\" and the separators, 303.
const std::string kDeep =
    std::string(99, 'a') + "\\" + std::string(99, 'b') + "\\" + std::string(99, 'c');

std::wstring currentFolder() {
  wchar_t folder[MAX_PATH * 4] = {};
  const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
  return std::wstring(folder, length);
}

TEST(LongPathForm, OnlyPathsPastTheOldLimitAreGivenItFoldedAsTheSystemFoldsThem) {
  const std::wstring here = currentFolder();
  const std::wstring hereSlash = here.back() == L'\\' ? here : here + L"\\";
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  const Case cases[] = {
      // Short paths go as they stand, whatever they hold: the system folds them.
      {L"C:\\FILES\\DEMO.ARJ", L"C:\\FILES\\DEMO.ARJ"},
      {L"C:/FILES/../DEMO.ARJ", L"C:/FILES/../DEMO.ARJ"},
      {L"DEMO.ARJ", L"DEMO.ARJ"},
      {L"C:\\FILES\\*.ARJ", L"C:\\FILES\\*.ARJ"},
      {L"", L""},
      // Long ones are folded first: the long form takes every character as
      // it stands.
      {wideOf("C:\\" + kDeep + "\\F1.ARJ"), wideOf("\\\\?\\C:\\" + kDeep + "\\F1.ARJ")},
      {wideOf("C:/" + kDeep + "/./x/../F1.ARJ"), wideOf("\\\\?\\C:\\" + kDeep + "\\F1.ARJ")},
      {wideOf("C:\\" + kDeep + "\\*.ARJ"), wideOf("\\\\?\\C:\\" + kDeep + "\\*.ARJ")},
      {wideOf("C:\\" + kDeep + "\\NAME. "), wideOf("\\\\?\\C:\\" + kDeep + "\\NAME")},
      {wideOf("\\\\server\\share\\" + kDeep), wideOf("\\\\?\\UNC\\server\\share\\" + kDeep)},
      {wideOf(kDeep + "\\F1.ARJ"), L"\\\\?\\" + hereSlash + wideOf(kDeep + "\\F1.ARJ")},
      // Already in a form the system takes as it stands.
      {wideOf("\\\\?\\C:\\" + kDeep), wideOf("\\\\?\\C:\\" + kDeep)},
      {L"\\\\.\\CON", L"\\\\.\\CON"},
  };
  for (const Case& c : cases) EXPECT_EQ(longPathForm(c.path), c.expected) << c.path.size();
  // A DOS text's bytes above 127 are code page 437 in the long form too.
  EXPECT_EQ(widePath("C:\\" + kDeep + "\\CAF\x82.TXT", PathText::kDos),
            wideOf("\\\\?\\C:\\" + kDeep + "\\CAF") + L"\u00e9.TXT");
  EXPECT_EQ(widePath("C:\\CAF\x82.TXT", PathText::kDos), L"C:\\CAF\u00e9.TXT");
}

class DeepFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELKO_WINE_DRIVE_D")) GTEST_FAIL() << "PELKO_WINE_DRIVE_D is not set";
    std::string at = "\\\\?\\D:";
    for (const std::string& name :
         {std::string(99, 'a'), std::string(99, 'b'), std::string(99, 'c')}) {
      at += "\\" + name;
      CreateDirectoryW(wideOf(at).c_str(), nullptr);
    }
    put("F1.ARJ", std::string(1234, 'f'));
    put("FILES.DAT", std::string(567 * 2, 'r'));
  }
  void TearDown() override {
    for (const char* name : {"F1.ARJ", "FILES.DAT"}) DeleteFileW(longName(name).c_str());
  }
  ProbeResult probeFile(std::string_view path) { return disk_.probeFile(path); }
  static std::wstring longName(const std::string& name) {
    return wideOf("\\\\?\\D:\\" + kDeep + "\\" + name);
  }
  static void put(const std::string& name, const std::string& bytes) {
    HANDLE file = CreateFileW(longName(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  Disk disk_;
};

TEST_F(DeepFolder, ProbeAndOpensReachFilesThroughIt) {
  const std::string deep = "D:\\" + kDeep + "\\";
  ASSERT_GT(deep.size(), 300u);
  const ProbeResult found = probeFile(deep + "F1.ARJ");
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.size, 1234u);
  EXPECT_EQ(found.error, 0);
  const ProbeResult pattern = probeFile(deep + "F?.ARJ");
  EXPECT_TRUE(pattern.found);
  const ProbeResult missing = probeFile(deep + "GONE.ARJ");
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.error, 0);  // not there, which is an answer

  DosFile file;
  ASSERT_EQ(openShared(file, disk_, deep + "FILES.DAT", PathText::kDos, OpenMode::kBinaryReadWrite),
            OpenError::kNone);
  EXPECT_EQ(fileLength(file), 567u * 2);
  const WriteResult put = writeBlockAt(file, 567, "XYZ", 3);
  EXPECT_EQ(put.error, 0);
  EXPECT_EQ(put.written, 3u);
  closeFile(file);
  EXPECT_EQ(openShared(file, disk_, deep + "MISSING.DAT", PathText::kDos, OpenMode::kTextRead),
            OpenError::kMissing);
  EXPECT_EQ(openShared(file, disk_, deep, PathText::kDos, OpenMode::kTextRead),
            OpenError::kNotRegular);
  // The program's own folder comes as a host text (UTF-8).
  EXPECT_EQ(openShared(file, disk_, deep + "F1.ARJ", PathText::kHost, OpenMode::kTextRead),
            OpenError::kNone);
  closeFile(file);
}

}  // namespace

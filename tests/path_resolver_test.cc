// Paths to host folders on a real temp tree: the dosdevices/ drive map,
// "." and ".." folded without climbing above a drive, code page 437 names as
// their UTF-8 glyphs, and host texts without a drive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include "platform/file_probe.h"
#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/path_resolver.h"
#include "tests/support/drive_tree.h"

namespace fs = std::filesystem;

using PathResolverTest = DriveTreeTest;

TEST_F(PathResolverTest, DotsAreFoldedAndNeverClimbAboveTheDrive) {
  file("top.txt", "abc");
  box_.writeFile(box_.root() + "/drives/outside.txt", "x");
  EXPECT_TRUE(probeFile("C:\\A\\..\\TOP.TXT").found);
  EXPECT_TRUE(probeFile("C:\\.\\.\\TOP.TXT").found);
  EXPECT_TRUE(probeFile("C:\\..\\..\\TOP.TXT").found);
  EXPECT_FALSE(probeFile("C:\\..\\OUTSIDE.TXT").found);
  EXPECT_FALSE(probeFile("C:\\..\\..\\DRIVES\\OUTSIDE.TXT").found);
}

TEST_F(PathResolverTest, DriveEntryInEitherCaseAndAsRealFolder) {
  fs::create_directories(box_.root() + "/dosdevices/E:/sub");
  box_.writeFile(box_.root() + "/dosdevices/E:/sub/f.txt", "1");
  EXPECT_TRUE(probeFile("e:\\SUB\\F.TXT").found);
  EXPECT_TRUE(probeFile("E:\\sub\\f.txt").found);
}

TEST_F(PathResolverTest, Cp437NamesAreLookedUpAsUtf8) {
  file("caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt", "12");  // café/résumé.txt
  EXPECT_TRUE(probeFile("C:\\CAF\x82\\R\x82SUM\x82.TXT").found);
}

TEST_F(PathResolverTest, ResolvePathForOpening) {
  file("base/files.dat", "x");
  struct stat expected {};
  ASSERT_EQ(stat((drive_ + "/base/files.dat").c_str(), &expected), 0);
  // The entry as found, and that the folder's descriptor opens that file.
  auto opensTheFile = [&](const std::string& path, PathText text) {
    int folderFd = -1, error = 0;
    std::string entry;
    if (resolveForOpen(folderCacheOf(disk()), path, text, folderFd, entry, error) != Lookup::kFound)
      return false;
    struct stat info {};
    return entry == "files.dat" && fstatat(folderFd, entry.c_str(), &info, 0) == 0 &&
           info.st_ino == expected.st_ino;
  };
  EXPECT_TRUE(opensTheFile("C:\\BASE\\FILES.DAT", PathText::kDos));
  EXPECT_FALSE(opensTheFile("C:\\BASE\\NONE.DAT", PathText::kDos));
  EXPECT_FALSE(opensTheFile("Q:\\BASE\\FILES.DAT", PathText::kDos));
  // A host path without a drive.
  EXPECT_TRUE(opensTheFile(box_.root() + "/DRIVES/C/BASE/FILES.DAT", PathText::kHost));
}

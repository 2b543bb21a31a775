// DOS paths: splitting, joining, and what they name on a real temp tree.
#include "platform/dos_path.h"
#include "platform/file_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/drive_tree.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

TEST(SplitPath, Samples) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {
      {"C:\\FILES\\A\\DEMO.ARJ", "C:", "\\FILES\\A\\", "DEMO", ".ARJ"},
      {"DEMO.ARJ", "", "", "DEMO", ".ARJ"},
      {"  C:\\X\\Y", "C:", "\\X\\", "Y", ""},
      {"C:/MIXED\\SEP/NAME.TXT", "C:", "/MIXED\\SEP/", "NAME", ".TXT"},
      {"C:\\A.B\\NAME", "C:", "\\A.B\\", "NAME", ""},
      {"C:\\DIR\\ARCHIVE.TAR.GZ", "C:", "\\DIR\\", "ARCHIVE.", ".GZ"},
      {"C:\\DIR\\LONGFILENAME.TEXT", "C:", "\\DIR\\", "LONGFILE", ".TEX"},
      {"C:\\DIR\\.", "C:", "\\DIR\\.", "", ""},
      {"C:\\DIR\\..", "C:", "\\DIR\\..", "", ""},
      {"C:", "C:", "", "", ""},
      {"X:Y:Z", "X:", "", "Y:Z", ""},
      {"A:B\\C", "A:", "B\\", "C", ""},
      {"", "", "", "", ""},
      {"NAME.", "", "", "NAME", "."},
      {".PROFILE", "", "", "", ".PRO"},
  };
  for (const Case& c : cases) {
    DosPathParts parts = splitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.base, c.base) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
}

TEST(SplitPath, LimitsAndLength) {
  std::string longDir = "C:\\" + std::string(70, 'D') + "\\NAME.EXT";
  DosPathParts parts = splitPath(longDir);
  EXPECT_EQ(parts.dir.size(), 65u);
  EXPECT_EQ(parts.base, "NAME");
  // Only the first 80 characters are looked at.
  std::string tooLong = "C:\\DIR\\" + std::string(90, 'N');
  parts = splitPath(tooLong);
  EXPECT_EQ(parts.dir, "\\DIR\\");
  EXPECT_EQ(parts.base, "NNNNNNNN");
}

TEST(MergePath, Samples) {
  struct Case {
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
    const char* path;
  } cases[] = {
      {"C:", "\\FILES\\A\\", "DEMO", "ZIP", "C:\\FILES\\A\\DEMO.ZIP"},
      {"C:", "\\FILES\\A\\", "DEMO", ".ZIP", "C:\\FILES\\A\\DEMO.ZIP"},
      {"C", "\\FILES", "DEMO", "ZIP", "C:\\FILES\\DEMO.ZIP"},
      {"CD", "/FILES/", "DEMO", "", "C:/FILES/DEMO"},
      {"", "", "DEMO", "ZIP", "DEMO.ZIP"},
      {"", "DIR", "", "", "DIR\\"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mergePath(c.drive, c.dir, c.base, c.ext), c.path);
}

class ProbeTest : public DriveTreeTest {
 protected:
  struct Expected {
    const char* path;
    bool found;
    std::uint32_t size;
  };

  static void expectProbes(const std::vector<Expected>& cases) {
    for (const Expected& c : cases) {
      ProbeResult result = probeFile(c.path);
      EXPECT_EQ(result.found, c.found) << c.path;
      if (c.found) {
        EXPECT_EQ(result.size, c.size) << c.path;
      }
    }
  }
};

TEST_F(ProbeTest, FindsFilesCaseInsensitivelyWithExactNameFirst) {
  file("files/demo.arj", "12345");
  file("Files/Other.Txt", "1");
  file("upper/NAME.TXT", "123");
  file("upper/name.txt", "12");

  expectProbes({
      {"c:\\files\\demo.arj", true, 5},
      {"C:/files/Demo.Arj", true, 5},
      {"C:\\FILES\\OTHER.TXT", true, 1},  // "Files" is first in byte order
      {"C:\\FILES\\DEMO.ARJ", false, 0},  // ... so the one in "files" is not seen
      {"C:\\UPPER\\NAME.TXT", true, 3},   // exact name wins
      {"C:\\UPPER\\name.txt", true, 2},
      {"C:\\UPPER\\Name.txt", true, 3},   // no exact: first in byte order
      {"C:\\FILES\\MISSING.ARJ", false, 0},
      {"C:\\NOWHERE\\DEMO.ARJ", false, 0},
      {"D:\\FILES\\DEMO.ARJ", false, 0},  // no such drive
      {"C:\\FILES", false, 0},            // a folder is never a file
      {"C:", false, 0},
      {"C:\\", false, 0},
      {"", false, 0},
  });
}

TEST_F(ProbeTest, DotsAreFoldedAndNeverClimbAboveTheDrive) {
  file("top.txt", "abc");
  box_.writeFile(box_.root() + "/drives/outside.txt", "x");
  EXPECT_TRUE(probeFile("C:\\A\\..\\TOP.TXT").found);
  EXPECT_TRUE(probeFile("C:\\.\\.\\TOP.TXT").found);
  EXPECT_TRUE(probeFile("C:\\..\\..\\TOP.TXT").found);
  EXPECT_FALSE(probeFile("C:\\..\\OUTSIDE.TXT").found);
  EXPECT_FALSE(probeFile("C:\\..\\..\\DRIVES\\OUTSIDE.TXT").found);
}

TEST_F(ProbeTest, HiddenFilesFoldersAndSpecialFilesNeverCount) {
  file(".hidden", "1");
  file("dir/.ZIP", "1");
  fs::create_directories(drive_ + "/folder.arj");
  ASSERT_EQ(mkfifo((drive_ + "/pipe.arj").c_str(), 0600), 0);
  fs::create_symlink(drive_ + "/dir/real.txt", drive_ + "/link.txt");
  fs::create_symlink(drive_ + "/absent.txt", drive_ + "/dangling.txt");
  file("dir/real.txt", "1234");

  EXPECT_FALSE(probeFile("C:\\.HIDDEN").found);
  EXPECT_FALSE(probeFile("C:\\DIR\\.ZIP").found);
  EXPECT_FALSE(probeFile("C:\\FOLDER.ARJ").found);
  EXPECT_FALSE(probeFile("C:\\PIPE.ARJ").found);
  EXPECT_FALSE(probeFile("C:\\DANGLING.TXT").found);
  ProbeResult link = probeFile("C:\\LINK.TXT");
  EXPECT_TRUE(link.found);
  EXPECT_EQ(link.size, 4u);
}

TEST_F(ProbeTest, WildcardsMatchAsDosPatternsFirstInByteOrder) {
  file("w/beta.arj", "22");
  file("w/alpha.arj", "1");
  file("w/.aaa.arj", "333");
  file("w/noext", "4444");
  file("w/gamma.zip", "55555");
  fs::create_directories(drive_ + "/w/aaa.arj");  // a folder: passed over

  expectProbes({
      {"C:\\W\\*.ARJ", true, 1},
      {"C:\\W\\B*.*", true, 2},
      {"C:\\W\\?????.ZIP", true, 5},
      {"C:\\W\\GAMMA.Z??", true, 5},
      {"C:\\W\\GAMMA.Z?", false, 0},  // "?" matches one character or none, not two
      {"C:\\W\\GAMM?????.ZIP", true, 5},
      {"C:\\W\\*", true, 4},          // no extension in the pattern: names without one
      {"C:\\W\\*.TXT", false, 0},
      {"C:\\W\\A?.ARJ", false, 0},
  });
}

TEST_F(ProbeTest, SeesFilesCreatedRenamedAndDeletedBetweenProbes) {
  file("live/first.txt", "1");
  EXPECT_TRUE(probeFile("C:\\LIVE\\FIRST.TXT").found);
  EXPECT_FALSE(probeFile("C:\\LIVE\\SECOND.TXT").found);

  fs::rename(drive_ + "/live/first.txt", drive_ + "/live/second.txt");
  EXPECT_FALSE(probeFile("C:\\LIVE\\FIRST.TXT").found);
  EXPECT_TRUE(probeFile("C:\\LIVE\\SECOND.TXT").found);

  file("live/third.txt", "333");
  EXPECT_EQ(probeFile("C:\\LIVE\\THIRD.TXT").size, 3u);
  fs::remove(drive_ + "/live/third.txt");
  EXPECT_FALSE(probeFile("C:\\LIVE\\THIRD.TXT").found);

  // A whole folder appearing and going away.
  EXPECT_FALSE(probeFile("C:\\LATER\\X.TXT").found);
  file("later/x.txt", "xx");
  EXPECT_TRUE(probeFile("C:\\LATER\\X.TXT").found);
  fs::rename(drive_ + "/later", drive_ + "/gone");
  EXPECT_FALSE(probeFile("C:\\LATER\\X.TXT").found);
  EXPECT_TRUE(probeFile("C:\\GONE\\X.TXT").found);
}

TEST_F(ProbeTest, UnchangedFolderIsListedOnce) {
  for (int i = 0; i < 50; ++i) file("many/file" + std::to_string(i) + ".dat");
  // Let the folder's change time fall behind the clock, so its listing is trusted.
  usleep(60 * 1000);
  auto probeAll = [] {
    for (int i = 0; i < 60; ++i) probeFile("C:\\MANY\\FILE" + std::to_string(i) + ".DAT");
  };
  std::uint64_t before = folderListingsRead();
  probeAll();
  // The drive map, the drive's root and the folder itself.
  EXPECT_EQ(folderListingsRead() - before, 3u);
  before = folderListingsRead();
  probeAll();
  probeAll();
  EXPECT_EQ(folderListingsRead() - before, 0u);
  // A new file is seen; at most its folder is listed again (not at all where
  // the kernel reports the change).
  file("many/file55.dat");
  EXPECT_TRUE(probeFile("C:\\MANY\\FILE55.DAT").found);
  EXPECT_LE(folderListingsRead() - before, 1u);
}

TEST_F(ProbeTest, Cp437NamesAreLookedUpAsUtf8) {
  file("caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt", "12");  // café/résumé.txt
  EXPECT_TRUE(probeFile("C:\\CAF\x82\\R\x82SUM\x82.TXT").found);
}

TEST_F(ProbeTest, ResolvePathForOpening) {
  file("base/files.dat", "x");
  struct stat expected {};
  ASSERT_EQ(stat((drive_ + "/base/files.dat").c_str(), &expected), 0);
  // The entry as found, and that the folder's descriptor opens that file.
  auto opensTheFile = [&](const std::string& path, PathText text) {
    int folderFd = -1, error = 0;
    std::string entry;
    if (resolveForOpen(path, text, folderFd, entry, error) != Lookup::kFound) return false;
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

TEST_F(ProbeTest, DriveEntryInEitherCaseAndAsRealFolder) {
  fs::create_directories(box_.root() + "/dosdevices/E:/sub");
  box_.writeFile(box_.root() + "/dosdevices/E:/sub/f.txt", "1");
  EXPECT_TRUE(probeFile("e:\\SUB\\F.TXT").found);
  EXPECT_TRUE(probeFile("E:\\sub\\f.txt").found);
}

TEST_F(ProbeTest, PathThatNamesAFolderFindsNothing) {
  file("a/demo.arj", "1");
  ASSERT_TRUE(probeFile("C:\\A\\DEMO.ARJ").found);
  for (const char* path : {"C:\\A\\DEMO.ARJ\\", "C:\\A\\DEMO.ARJ/", "C:\\A\\DEMO.ARJ\\.",
                           "C:\\A\\DEMO.ARJ\\..", "C:\\A\\*.ARJ\\", "C:\\A\\", "C:\\A\\.", "C:",
                           "C:\\"}) {
    ProbeResult result = probeFile(path);
    EXPECT_FALSE(result.found) << path;
    EXPECT_FALSE(result.undecided()) << path;
  }
}

TEST_F(ProbeTest, QuestionMarkIsOneDosCharacter) {
  file("caf\xc3\xa9.txt", "123");  // café.txt, é being 82h
  for (const char* path : {"C:\\CAF?.TXT", "C:\\CA??.TXT", "C:\\CAF*.TXT", "C:\\C???.TXT",
                           "C:\\CAF\x82.TXT", "C:\\?AF\x82.TXT"}) {
    ProbeResult result = probeFile(path);
    EXPECT_TRUE(result.found) << path;
    EXPECT_EQ(result.size, 3u) << path;
  }
  // Too many or too few characters.
  for (const char* path : {"C:\\CA?.TXT", "C:\\CAF??X.TXT", "C:\\CAF?\x82.TXT"})
    EXPECT_FALSE(probeFile(path).found) << path;
}

// The file probe on a real temp tree: which entries count as files, how a
// name is matched when its case differs, and that a path naming a folder
// finds nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file_probe.h"
#include "tests/support/drive_tree.h"
#include <filesystem>

namespace fs = std::filesystem;

using FileProbeTest = DriveTreeTest;

TEST_F(FileProbeTest, FindsFilesCaseInsensitivelyWithExactNameFirst) {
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

TEST_F(FileProbeTest, HiddenFilesFoldersAndSpecialFilesNeverCount) {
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

TEST_F(FileProbeTest, PathThatNamesAFolderFindsNothing) {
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

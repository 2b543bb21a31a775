// The folder records the probe keeps stay within their bound however many
// folders a walk passes through, and a folder forgotten answers as before
// when it comes back, changed or not.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/file_probe.h"
#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_trim.h"
#include "tests/support/drive_tree.h"

namespace fs = std::filesystem;

namespace {

using FolderTrimTest = DriveTreeTest;

}  // namespace

// A walk through more folders than the cache keeps: the records stay within
// their bound, and what was forgotten answers as before when it comes back,
// changed or not.
TEST_F(FolderTrimTest, FolderRecordsStayBoundedAndForgottenFoldersAnswerAsBefore) {
  constexpr int kFolders = 6000;
  for (int i = 0; i < kFolders; ++i) file(numbered("many/d%04d/f.txt", i), "12");
  EXPECT_FALSE(probeFile("C:\\MANY\\D0001\\LATE\\G.TXT").found);  // late\ is not there
  for (int i = 0; i < kFolders; ++i)
    ASSERT_TRUE(probeFile(numbered("C:\\MANY\\D%04d\\F.TXT", i)).found) << i;
  EXPECT_LE(folderRecordCount(folderCacheOf(disk())), kMaxFolderRecords + 1);

  // The first folders were forgotten: changed meanwhile, they are seen as
  // they are now.
  fs::remove(drive_ + "/many/d0000/f.txt");
  file("many/d0001/late/g.txt", "333");
  fs::rename(drive_ + "/many/d0002", drive_ + "/many/moved");
  expectProbes({
      {"C:\\MANY\\D0000\\F.TXT", false, 0},
      {"C:\\MANY\\D0001\\LATE\\G.TXT", true, 3},
      {"C:\\MANY\\D0002\\F.TXT", false, 0},
      {"C:\\MANY\\MOVED\\F.TXT", true, 2},
      {"C:\\MANY\\D0003\\F.TXT", true, 2},
      {"C:\\MANY\\D5999\\F.TXT", true, 2},
  });
  // And so are the last ones, still known.
  fs::remove(drive_ + "/many/d5998/f.txt");
  EXPECT_FALSE(probeFile("C:\\MANY\\D5998\\F.TXT").found);
  EXPECT_LE(folderRecordCount(folderCacheOf(disk())), kMaxFolderRecords + 1);
}

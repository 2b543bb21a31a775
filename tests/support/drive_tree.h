// A fixture for tests that probe paths in this process: a sandbox with drive
// C: mapped, and a fresh Disk whose drive map it is, for the test's length.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/file_probe.h"
#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/folder_cache.h"
#include "tests/support/sandbox.h"

class DriveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = box_.mapDrive('C');
    disk_ = std::make_unique<Disk>(box_.root());
  }
  void TearDown() override { disk_.reset(); }

  Disk& disk() { return *disk_; }

  // Has the test's disk forget its folders and watch none from then on: it
  // is then asked as where nothing reports the changes of its folders.
  void withoutFolderWatches() {
    disk_->forgetFolders();
    allowFolderWatches(folderCacheOf(*disk_), false);
  }

  // A probe through the test's disk.
  ProbeResult probeFile(std::string_view path) { return disk_->probeFile(path); }

  // Writes a file relative to drive C:'s folder.
  void file(const std::string& relative, const std::string& bytes = "data") {
    box_.writeFile(drive_ + "/" + relative, bytes);
  }

  // One probe and what it is to find; size is looked at only when found.
  struct Expected {
    const char* path;
    bool found;
    std::uint32_t size;
  };

  void expectProbes(const std::vector<Expected>& cases) {
    for (const Expected& c : cases) {
      ProbeResult result = probeFile(c.path);
      EXPECT_EQ(result.found, c.found) << c.path;
      if (c.found) {
        EXPECT_EQ(result.size, c.size) << c.path;
      }
    }
  }

  Sandbox box_;
  std::string drive_;
  std::unique_ptr<Disk> disk_;
};

// A text made from a printf format and one number.
inline std::string numbered(const char* format, int number) {
  char text[64];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// Makes a change in another process: what another program does is reported
// by the kernel on its own time, not while this one makes a call that
// changes the folder.
inline void inAnotherProcess(const std::function<void()>& change) {
  const pid_t child = fork();
  if (child == 0) {
    change();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

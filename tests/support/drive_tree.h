// A fixture for tests that probe paths in this process: a sandbox with drive
// C: mapped, made the drive map of the path resolver for the test's length.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_path.h"
#include "platform/file_probe.h"
#include "tests/support/sandbox.h"

class DriveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = box_.mapDrive('C');
    setDriveMapFolder(box_.root());
  }
  void TearDown() override { setDriveMapFolder("."); }

  // Writes a file relative to drive C:'s folder.
  void file(const std::string& relative, const std::string& bytes = "data") {
    box_.writeFile(drive_ + "/" + relative, bytes);
  }

  Sandbox box_;
  std::string drive_;
};

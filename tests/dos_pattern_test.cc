// DOS name patterns as the probe matches them against the names in a real
// temp folder: "*" and "?" field by field, the first eligible match in byte
// order, and "?" as one DOS character however many bytes it takes on disk.
#include <gtest/gtest.h>

#include "platform/file_probe.h"
#include "tests/support/drive_tree.h"
#include <filesystem>

namespace fs = std::filesystem;

using DosPatternTest = DriveTreeTest;

TEST_F(DosPatternTest, WildcardsMatchAsDosPatternsFirstInByteOrder) {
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

TEST_F(DosPatternTest, QuestionMarkIsOneDosCharacter) {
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

// Names as DOS compares them, on a real temp tree: the table of record names
// against names on the disk (tests/support/name_cases.h) that the Windows
// build is held to as well, and names of two readings (as text and as their
// bytes) coming and going between probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/posix/folders/folder_listing.h"
#include "tests/support/drive_tree.h"
#include "tests/support/name_cases.h"
#include "text/dos_name.h"

namespace fs = std::filesystem;

namespace {

using NameMatchingTest = DriveTreeTest;

// A text with its bytes 80h-FFh written as \xNN, for messages.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}

TEST_F(NameMatchingTest, RecordNamesAgainstNamesOnTheDisk) {
  layOutNameCases(
      [&](const std::string& relative, const std::string& bytes) { file(relative, bytes); });
  for (std::size_t index = 0; index < kNameCases.size(); ++index) {
    const NameCase& c = kNameCases[index];
    const std::string path = nameCasePath('C', index);
    const ProbeResult probe = probeFile(path);
    SCOPED_TRACE(shown(path));
    EXPECT_EQ(probe.undecided(), c.found == kUndecidedName) << "error " << probe.error;
    EXPECT_EQ(probe.found, c.found >= 0);
    if (probe.found && c.found >= 0) {
      EXPECT_EQ(probe.size, static_cast<std::uint32_t>(c.found + 1))
          << "found " << shown(c.disk[probe.size - 1]);
    }
  }
}

// The folder's listing follows what another program does (change reports
// where the kernel gives them, a new reading of the folder otherwise).
TEST_F(NameMatchingTest, NamesOfTwoReadingsComeAndGoBetweenProbes) {
  const std::string folder = drive_ + "/live/";
  file("live/other.txt", "o");
  struct Step {
    const char* change;  // what another program does, "" for nothing
    const char* from;
    const char* to;  // the new name, or nullptr to remove
    bool found;      // what C:\LIVE\CAF\x90.TXT and C:\LIVE\CAF?.TXT then find
  };
  const Step steps[] = {
      {"created as its bytes", nullptr, "caf\x82.txt", true},
      {"renamed to UTF-8", "caf\x82.txt", "caf\xc3\xa9.txt", true},
      {"renamed to decomposed form", "caf\xc3\xa9.txt", "cafe\xcc\x81.txt", true},
      {"renamed to Latin-1", "cafe\xcc\x81.txt", "caf\xe9.txt", false},
      {"renamed back to its bytes", "caf\xe9.txt", "CAF\x82.TXT", true},
      {"removed", "CAF\x82.TXT", nullptr, false},
  };
  EXPECT_FALSE(probeFile("C:\\LIVE\\CAF\x90.TXT").found);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    inAnotherProcess([&] {
      if (!step.from)
        box_.writeFile(folder + step.to, "1234");
      else if (step.to)
        fs::rename(folder + step.from, folder + step.to);
      else
        fs::remove(folder + step.from);
    });
    EXPECT_EQ(probeFile("C:\\LIVE\\CAF\x90.TXT").found, step.found);
    // Latin-1's byte E9h is code page 437's Theta: "?" matches it.
    EXPECT_EQ(probeFile("C:\\LIVE\\CAF?.TXT").found, step.to != nullptr);
  }
}

// A name with two readings takes two slots in the listing's table; it is
// listed once in byte order, and gone from both slots when removed.
TEST(NameListing, ANameOfTwoReadingsIsOneName) {
  FolderListing listing;
  const std::string_view names[] = {"caf\x82.txt", "caf\xc3\xa9.txt", "cafe\xcc\x81.txt",
                                    "caf\xe9.txt", "plain.txt"};
  for (std::string_view name : names) addName(listing, name);
  addName(listing, "caf\xc3\xa9.txt");  // already there
  std::vector<std::string_view> sorted;
  for (std::uint32_t offset : sortedNames(listing)) sorted.push_back(nameAt(listing, offset));
  std::vector<std::string_view> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);

  // "CAF\x90.TXT" (code page 437) in UTF-8: the first in byte order of the
  // three names that are it.
  const std::string key = "CAF\xc3\x89.TXT";
  EXPECT_EQ(listedEntry(listing, key), "cafe\xcc\x81.txt");
  removeName(listing, "cafe\xcc\x81.txt");
  EXPECT_EQ(listedEntry(listing, key), "caf\x82.txt");
  removeName(listing, "caf\x82.txt");
  EXPECT_EQ(listedEntry(listing, key), "caf\xc3\xa9.txt");
  removeName(listing, "caf\xc3\xa9.txt");
  EXPECT_EQ(listedEntry(listing, key), "");
  EXPECT_EQ(listedEntry(listing, "CAF\xce\x98.TXT"), "caf\xe9.txt");  // Theta, by its bytes
  EXPECT_EQ(listedEntry(listing, "PLAIN.TXT"), "plain.txt");
  EXPECT_EQ(sortedNames(listing).size(), 2u);
}

}  // namespace

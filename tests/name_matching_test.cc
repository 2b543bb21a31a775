// Names as DOS compares them, on a real temp tree: the table of record names
// against names on the disk (tests/support/name_cases.h) that the Windows
// build is held to as well, and names of two readings (as text and as their
// bytes) coming and going between probes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// The names of a listing in byte order.
std::vector<std::string> sortedOf(FolderListing& listing) {
  std::vector<std::string> sorted;
  for (std::uint32_t offset : sortedNames(listing)) sorted.emplace_back(nameAt(listing, offset));
  return sorted;
}

// A listing that change reports have added names to and taken them away from
// a hundred thousand times answers every lookup as a fresh reading of the
// folder does (read in chunks on the walk's thread, or as a look-ahead
// thread reads it), and gives the memory of the names gone back.
TEST_F(NameMatchingTest, NamesAddedAndRemovedManyTimesAnswerAsAFreshReading) {
  std::set<std::string> names;
  for (int i = 0; i < 3000; ++i) names.insert(numbered("n%04d.arj", i));
  for (const char* name : {"caf\x82.txt", "caf\xc3\xa9.txt", "cafe\xcc\x81.txt", "CAF\xc3\xa9.TXT",
                           "caf\xe9.txt", "Plain.txt", "plain.txt"})
    names.insert(name);
  const auto readFolder = [&](const std::string& relative, FolderListing& listing) {
    fs::create_directories(drive_ + "/" + relative);
    for (const std::string& name : names) file(relative + "/" + name, "");
    const int fd = open((drive_ + "/" + relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int error = 0;
    ASSERT_TRUE(readNames(listing, fd, false, error)) << error;
    close(fd);
  };
  FolderListing churned;
  readFolder("before", churned);

  // Churn as another program makes it: new names, a name of two readings
  // and case twins among them, the oldest past 50 taken away, and names of
  // the first reading taken away and given back.
  std::set<std::string> asked(names.begin(), names.end());
  std::deque<std::string> recent;
  for (int i = 0; i < 100000; ++i) {
    // Every seventh the case twin of the name that comes next.
    std::string name = i % 7 == 0 ? numbered("t%07d.TMP", i + 1) : numbered("t%07d.tmp", i);
    if (i % 11 == 0) name = numbered("\xc3\xa9t%07d.tmp", i);
    addName(churned, name);
    names.insert(name);
    asked.insert(name);
    recent.push_back(name);
    if (recent.size() > 50) {
      removeName(churned, recent.front());
      names.erase(recent.front());
      recent.pop_front();
    }
    const std::string old = numbered("n%04d.arj", i % 3000);
    if (i % 3 == 0) {
      removeName(churned, old);
      names.erase(old);
    } else if (i % 3 == 1) {
      addName(churned, old);
      names.insert(old);
    }
  }

  FolderListing fresh;
  readFolder("after", fresh);
  std::vector<char> entries;
  const int fd = open((drive_ + "/after").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int error = 0;
  ASSERT_TRUE(readEntries(fd, entries, error)) << error;
  close(fd);
  FolderListing readAhead;
  takeNames(readAhead, entries, false);

  EXPECT_EQ(sortedOf(churned), std::vector<std::string>(names.begin(), names.end()));
  EXPECT_EQ(sortedOf(fresh), sortedOf(churned));
  EXPECT_EQ(sortedOf(readAhead), sortedOf(churned));
  EXPECT_EQ(churned.signature, fresh.signature);
  asked.insert("CAF\xc3\x89.TXT");
  for (const std::string& name : asked) {
    std::string upper = name;
    for (char& c : upper) c = upperDos(c);
    for (const std::string& component : {name, upper}) {
      EXPECT_EQ(listedEntry(churned, component), listedEntry(fresh, component)) << shown(component);
      EXPECT_EQ(listedEntry(readAhead, component), listedEntry(fresh, component))
          << shown(component);
    }
  }
  // Half the names at most are gone ones, and the table is made for the
  // names there: within three times a fresh reading.
  EXPECT_LE(bytesOf(churned), 3 * bytesOf(fresh));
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

// Names of every length around the eight bytes a hash takes at a time, and
// the bytes around a-z and A-Z, read as a folder's listing: each key finds
// its exact name, else the first in byte order that upper-cases as it does,
// and nothing past that ('@' and '[' are no letters, nor '`' and '{'); with
// and without a name of bytes 80h-FFh in the same listing (which hashes its
// names one by one).
TEST(NameListing, NamesOfEveryLengthMeetTheirSpellingsInAReading) {
  std::vector<std::string> names;
  const std::string letters = "a@z[`{AZ0_";
  for (std::size_t length = 1; length <= 20; ++length)
    for (std::size_t shift = 0; shift < letters.size(); shift += 3) {
      std::string name;
      for (std::size_t i = 0; i < length; ++i)
        name.push_back(letters[(i + shift) % letters.size()]);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  const auto upperOf = [](std::string text) {
    upperDosText(text);
    return text;
  };
  const auto expectedFor = [&](const std::string& key) {
    if (std::find(names.begin(), names.end(), key) != names.end()) return key;
    std::string first;
    for (const std::string& name : names)
      if (upperOf(name) == upperOf(key) && (first.empty() || name < first)) first = name;
    return first;
  };
  for (const bool withHigh : {false, true}) {
    std::vector<char> entries;
    for (const std::string& name : names) {
      entries.insert(entries.end(), name.begin(), name.end());
      entries.push_back('\0');
    }
    if (withHigh) {
      for (char c : std::string_view("caf\xc3\xa9.txt")) entries.push_back(c);
      entries.push_back('\0');
    }
    FolderListing listing;
    takeNames(listing, entries, false);
    const std::uint64_t additions = listing.additions;
    for (const std::string& name : names) {
      const std::string upper = upperOf(name);
      std::string beside = upper;
      for (char& c : beside) c = c == '@' ? '`' : c == '[' ? '{' : c;
      for (const std::string& key : {name, upper, beside})
        EXPECT_EQ(listedEntry(listing, key), expectedFor(key)) << key << " high " << withHigh;
      addName(listing, name);  // there already: a change, no addition
    }
    EXPECT_EQ(listing.additions, additions);
    if (withHigh) {
      EXPECT_EQ(listedEntry(listing, "CAF\xc3\x89.TXT"), "caf\xc3\xa9.txt");
    }
    takeNames(listing, entries, true);  // the same names read again: nothing added
    EXPECT_EQ(listing.additions, additions);
  }
}

}  // namespace

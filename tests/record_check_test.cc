// The check of each record, end to end: the built program on a real drive
// tree, the filebase's bytes compared before and after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "tests/support/installation.h"

namespace fs = std::filesystem;

namespace {

// The four fields of a filebase record that these tests set and compare. Size and flags default to
// 0, so a case that leaves the flags out means a record with no flag bits set.
struct Record {
  std::string name;
  std::string path;
  std::int32_t size = 0;
  std::uint8_t flags = 0;
};

// `makeRecord` is given no flags, so they are put into byte 0 afterwards; the rest of the record
// stays as the helper built it.
std::string encode(const Record& r, const std::string& info = "info") {
  std::string bytes = makeRecord(r.name, r.path, r.size, info);
  bytes[0] = static_cast<char>(r.flags);
  return bytes;
}

// The inverse of `encode` for the four fields. It reads from the front of `bytes`, so the caller
// must cut the string to start at a record boundary.
Record decode(const std::string& bytes) {
  Record r;
  r.flags = static_cast<std::uint8_t>(bytes[0]);
  r.name = nameOf(bytes);
  r.path = pathOf(bytes);
  r.size = sizeOf(bytes);
  return r;
}

// gtest prints a Record through this when a comparison fails. The flags go through int because a
// `std::uint8_t` would come out as a character.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << "{" << r.name << ", " << r.path << ", " << r.size << ", flags " << int(r.flags)
             << "}";
}

// Looks at the four fields only. A change to any other byte of the record goes unnoticed here, so
// the tests that care about those bytes compare the raw strings as well.
bool operator==(const Record& a, const Record& b) {
  return a.name == b.name && a.path == b.path && a.size == b.size && a.flags == b.flags;
}

// Runs Pelko over an installation's filebase `before` with the settings
// lines 2 on and the files given; returns the filebase afterwards.
std::string runOne(Installation& t, const std::string& settings,
                   const std::vector<std::pair<std::string, int>>& list, const std::string& before,
                   const char* what) {
  t.settings(settings);
  t.files(list);
  t.writeFilebase(before);
  RunResult run = t.run();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
  // void. After a failed run the filebase is still returned and the caller's checks go on.
  EXPECT_EQ(run.exitCode, 0) << what << ": " << run.output;
  return t.filebaseBytes();
}

}  // namespace

// Covers records whose file is where the path says, is missing, or lies on a skipped drive. The
// search for moved files is off in nearly all cases, so the outcome depends on size, flag setting
// and skip list alone.
TEST(RecordCheck, SizesFlagsAndSkips) {
  struct Case {
    const char* what;
    // In order: search for moved files, flag missing ones, the alternative extension (NON for
    // none), and the drive letters to skip. The cases show that a small y counts as Y and that the
    // skip letters match in either case: "xc" skips `C:\`. The record's own letter is not folded,
    // so "C" does not skip `c:\`.
    std::string settings;  // lines 2 to 5
    std::vector<std::pair<std::string, int>> files;
    Record before;
    Record after;
    // Whether the filebase must have been written at all. The bytes can't tell: a missing file
    // whose record already has flag 0x01 is written again with the same content.
    bool written;
  } cases[] = {
      {"present with its size: not written",
       "N\nY\nNON\n\n",
       {{"c/files/a.txt", 10}},
       {"A.TXT", "C:\\FILES\\A.TXT", 10},
       {"A.TXT", "C:\\FILES\\A.TXT", 10},
       false},
      {"grown",
       "N\nN\nNON\n\n",
       {{"c/files/a.txt", 10}},
       {"A.TXT", "C:\\FILES\\A.TXT", 4},
       {"A.TXT", "C:\\FILES\\A.TXT", 10},
       true},
      {"shrunk to nothing",
       "N\nN\nNON\n\n",
       {{"c/files/a.txt", 0}},
       {"A.TXT", "C:\\FILES\\A.TXT", 4},
       {"A.TXT", "C:\\FILES\\A.TXT", 0},
       true},
      {"negative recorded size",
       "N\nN\nNON\n\n",
       {{"c/files/a.txt", 3}},
       {"A.TXT", "C:\\FILES\\A.TXT", -3},
       {"A.TXT", "C:\\FILES\\A.TXT", 3},
       true},
      {"missing, flagged; other flag bits kept",
       "N\ny\nNON\n\n",
       {},
       {"A.TXT", "C:\\FILES\\A.TXT", 4, 0x82},
       {"A.TXT", "C:\\FILES\\A.TXT", 4, 0x83},
       true},
      {"missing and flagged already: flagged again",
       "N\nY\nNON\n\n",
       {},
       {"A.TXT", "C:\\FILES\\A.TXT", 4, 0x01},
       {"A.TXT", "C:\\FILES\\A.TXT", 4, 0x01},
       true},
      {"missing, flag off: not written",
       "Y\nN\nNON\n\n",
       {},
       {"A.TXT", "C:\\FILES\\A.TXT", 4},
       {"A.TXT", "C:\\FILES\\A.TXT", 4},
       false},
      {"skipped drive: not even resized",
       "N\nY\nNON\nxc\n",
       {{"c/files/a.txt", 10}},
       {"A.TXT", "C:\\FILES\\A.TXT", 4},
       {"A.TXT", "C:\\FILES\\A.TXT", 4},
       false},
      {"skip compares the path as stored",
       "N\nN\nNON\nC\n",
       {{"c/files/a.txt", 10}},
       {"A.TXT", "c:\\files\\a.txt", 4},
       {"A.TXT", "c:\\files\\a.txt", 10},
       true},
      {"search off: never looked for elsewhere",
       "N\nY\nZIP\n\n",
       {{"c/files/a.zip", 10}},
       {"A.TXT", "C:\\FILES\\A.TXT", 4, 0},
       {"A.TXT", "C:\\FILES\\A.TXT", 4, 1},
       true},
  };
  for (const Case& c : cases) {
    // A new installation for each case, so that files from an earlier case can't be found in a
    // later one.
    Installation t;
    std::string before = encode(c.before);
    std::string after = runOne(t, c.settings, c.files, before, c.what);
    // Must stop the test on failure, since the loop below indexes `before` with the length of
    // `after`.
    ASSERT_EQ(after.size(), before.size()) << c.what;
    EXPECT_EQ(decode(after), c.after) << c.what;
    EXPECT_EQ(t.touched(), c.written) << c.what;
    // Nothing but the four fields may change.
    for (std::size_t i = 0; i < after.size(); ++i) {
      // Byte 0 is the flags, 2 to 18 hold name and size, 47 to 95 the path. Those were compared by
      // `decode`; byte 1, bytes 19 to 46 and everything from 96 on must be identical.
      bool field = i == 0 || (i >= 2 && i < 19) || (i >= 47 && i < 96);
      if (!field) {
        ASSERT_EQ(after[i], before[i]) << c.what << " byte " << i;
      }
    }
  }
}

// Covers where a missing file is looked for, and in which order. A hit rewrites name, path and
// size together; without one the record keeps its path and is flagged if the settings say so.
TEST(RecordCheck, RelocationSearch) {
  const Record demo{"DEMO.ARJ", "C:\\FILES\\A\\DEMO.ARJ", 5};
  // Chosen to sit at the limit of the path field, 49 bytes with its NUL: 37 plus the 11 characters
  // of DEMOFIL.ARJ is 48 and fits, while DEMOFILE.ARJ has one character too many.
  const std::string longDir = "C:\\" + std::string(33, 'L') + "\\";  // 37 characters
  struct Case {
    const char* what;
    std::string settings;  // lines 2 to 5 and the search folders
    std::vector<std::pair<std::string, int>> files;
    Record before;
    Record after;
  } cases[] = {
      {"alternative extension in its own folder",
       "Y\nN\nZIP\n\nC:\\NEW\\\n",
       {{"c/files/a/demo.zip", 5}},
       demo,
       {"DEMO.ZIP", "C:\\FILES\\A\\DEMO.ZIP", 5}},
      {"own name in every search folder before any alternative name",
       "Y\nN\nZIP\n\nC:\\NEW\\\nD:\\OLD\\\n",
       {{"c/new/demo.zip", 5}, {"d/old/demo.arj", 5}},
       demo,
       {"DEMO.ARJ", "D:\\OLD\\DEMO.ARJ", 5}},
      {"alternative name in a search folder",
       "Y\nN\nZIP\n\nC:\\NEW\\\nD:\\OLD\\\n",
       {{"d/old/demo.zip", 5}},
       demo,
       {"DEMO.ZIP", "D:\\OLD\\DEMO.ZIP", 5}},
      {"NON: own name only",
       "Y\nN\nnon\n\nC:\\NEW\\\n",
       {{"c/files/a/demo.zip", 5}, {"c/new/demo.zip", 5}, {"c/new/demo.arj", 5}},
       demo,
       {"DEMO.ARJ", "C:\\NEW\\DEMO.ARJ", 5}},
      {"NON and no alternative: stays missing",
       "Y\nY\nNON\n\nC:\\NEW\\\n",
       {{"c/files/a/demo.zip", 5}, {"c/new/demo.zip", 5}},
       demo,
       {"DEMO.ARJ", "C:\\FILES\\A\\DEMO.ARJ", 5, 1}},
      {"no search folders, switch off: stays missing",
       "Y\nY\nNON\n\n",
       {{"c/new/demo.arj", 5}},
       demo,
       {"DEMO.ARJ", "C:\\FILES\\A\\DEMO.ARJ", 5, 1}},
      {"extension already the alternative one",
       "Y\nY\nARJ\n\nC:\\NEW\\\n",
       {},
       demo,
       {"DEMO.ARJ", "C:\\FILES\\A\\DEMO.ARJ", 5, 1}},
      {"search folder's case is kept",
       "Y\nN\nZIP\n\nc:\\New\\\n",
       {{"c/new/demo.arj", 5}},
       demo,
       {"DEMO.ARJ", "c:\\New\\DEMO.ARJ", 5}},
      {"size checked where it was found",
       "Y\nN\nZIP\n\nC:\\NEW\\\n",
       {{"c/new/demo.zip", 9}},
       demo,
       {"DEMO.ZIP", "C:\\NEW\\DEMO.ZIP", 9}},
      {"base name comes from the path, not the name field",
       "Y\nN\nZIP\n\nC:\\NEW\\\n",
       {{"c/new/other.zip", 5}},
       {"DEMO.ARJ", "C:\\FILES\\A\\OTHER.ARJ", 5},
       {"OTHER.ZIP", "C:\\NEW\\OTHER.ZIP", 5}},
      // A 37-character folder and a 12-character name make 49: more than a record holds.
      {"a path too long for the record is passed over",
       "Y\nN\nNON\n\n" + longDir + "\nC:\\NEW\\\n",
       {{"c/" + std::string(33, 'l') + "/demofile.arj", 5}, {"c/new/demofile.arj", 5}},
       {"DEMOFILE.ARJ", "C:\\FILES\\DEMOFILE.ARJ", 5},
       {"DEMOFILE.ARJ", "C:\\NEW\\DEMOFILE.ARJ", 5}},
      {"a path of exactly 48 characters fits",
       "Y\nN\nNON\n\n" + longDir + "\n",
       {{"c/" + std::string(33, 'l') + "/demofil.arj", 5}},
       {"DEMOFIL.ARJ", "C:\\X\\DEMOFIL.ARJ", 5},
       {"DEMOFIL.ARJ", longDir + "DEMOFIL.ARJ", 5}},
  };
  for (const Case& c : cases) {
    Installation t;
    EXPECT_EQ(decode(runOne(t, c.settings, c.files, encode(c.before), c.what)), c.after) << c.what;
  }
}

// One run over five records, each with a different outcome, to show that a rewrite touches only
// the bytes it has to.
TEST(RecordCheck, RewritesKeepEveryUntouchedByte) {
  Installation t;
  t.settings("Y\nY\nZIP\nQ\n", "C:\\N\\\n");
  t.files({{"c/files/resized.txt", 7}, {"c/n/moved.arj", 3}, {"c/same.txt", 2}});
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  auto noisy = [&](const Record& r) {
    std::string bytes(567, '\0');
    // Setting the low bit keeps each noise byte from being zero, so a byte wrongly cleared
    // anywhere in the record shows up as a change.
    for (char& b : bytes) b = static_cast<char>(random() | 1);  // no NUL anywhere
    bytes[0] = static_cast<char>(r.flags);
    // The fields are laid over the noise last; filling afterwards would destroy them.
    return withPath(withSize(withName(bytes, r.name), r.size), r.path);
  };
  // The order matters, as the checks below pick records by index. MOVED.ARJ already has its file's
  // size of 3, so only its path may change, and SKIP.TXT is on the skipped drive Q.
  std::vector<Record> records = {
      {"RESIZED.TXT", "C:\\FILES\\RESIZED.TXT", 1, 0xF0},
      {"MOVED.ARJ", "C:\\A\\LONGER\\FOLDER\\NAME\\MOVED.ARJ", 3, 0x40},
      {"GONE.TXT", "C:\\GONE.TXT", 1, 0x7E},
      {"SKIP.TXT", "Q:\\SKIP.TXT", 99, 0x00},
      {"SAME.TXT", "C:\\SAME.TXT", 2, 0x55},
  };
  std::vector<std::string> before;
  std::string file;
  for (const Record& r : records) {
    before.push_back(noisy(r));
    file += before.back();
  }
  // 25 bytes, far short of a record's 567. The run must neither treat them as a record nor drop
  // them.
  std::string tail = "partial record at the end";
  t.writeFilebase(file + tail);
  RunResult run = t.run();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::string after = t.filebaseBytes();
  // Ends the test on a wrong length, because `changedBytes` indexes `after` without a check.
  ASSERT_EQ(after.size(), file.size() + tail.size());
  EXPECT_EQ(after.substr(file.size()), tail);

  // Gives the offsets, counted from the start of the record, at which it differs from what was
  // written. For record 0 the size goes from 1 to 7, and as it is stored low byte first only
  // offset 15 differs.
  auto changedBytes = [&](int index) {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < 567; ++i)
      if (after[index * 567 + i] != before[index][i]) changed.push_back(i);
    return changed;
  };
  // Resized: the size field's low byte only.
  EXPECT_EQ(changedBytes(0), (std::vector<std::size_t>{15}));
  // Moved: the new path and its NUL; the old path's rest and all else stay.
  Record moved = decode(after.substr(567, 567));
  EXPECT_EQ(moved.path, "C:\\N\\MOVED.ARJ");
  // The flag setting is on, yet a file found by the search does not count as missing, so bit 0
  // stays clear.
  EXPECT_EQ(moved.flags, 0x40);
  // The new path has 14 characters, 15 with its NUL, so offsets 47 to 61 may change. This is a
  // range and not an exact list because characters shared with the old path, such as the leading
  // `C:\`, don't count as changed.
  for (std::size_t i : changedBytes(1)) EXPECT_TRUE(i >= 47 && i < 47 + 15) << i;
  EXPECT_EQ(after.substr(567 + 47 + 15, 567 - 47 - 15), before[1].substr(47 + 15));
  // Flagged: bit 0 only.
  EXPECT_EQ(changedBytes(2), (std::vector<std::size_t>{0}));
  EXPECT_EQ(static_cast<std::uint8_t>(after[2 * 567]), 0x7F);
  // `Q:\SKIP.TXT` does not exist and flagging is on, but the skipped drive leaves the record
  // alone.
  EXPECT_TRUE(changedBytes(3).empty());
  EXPECT_TRUE(changedBytes(4).empty());
}

// The tree holds both c/Files and c/files, which are the same folder to a DOS path, so one of them
// has to be picked.
TEST(RecordCheck, FilesAreMatchedWhateverTheirCase) {
  Installation t;
  t.settings();
  t.files({{"c/Files/Mixed.Txt", 4}, {"c/files/lower.txt", 6}});
  t.writeFilebase(encode({"MIXED.TXT", "C:\\FILES\\MIXED.TXT", 1}) +
                  encode({"LOWER.TXT", "c:\\FILES\\Lower.TXT", 1}));
  ASSERT_EQ(t.run().exitCode, 0);
  std::string after = t.filebaseBytes();
  EXPECT_EQ(decode(after.substr(0, 567)).size, 4);
  // "Files" comes before "files" in byte order, so C:\FILES is c/Files.
  EXPECT_EQ(decode(after.substr(567)).size, 1);
}

// A record's size field is a signed 32-bit number: a file of 2^31 bytes or
// more is recorded as 2,147,483,647, and a record holding that is correct for
// it. Each big file's record comes behind a few hundred others, so that the
// probes made ahead of the walk have answered it first; files found by the
// search are sized the same way. The files are sparse.
TEST(RecordCheck, SizesOfTwoGibibytesAndMoreAreRecordedAsTheLargest) {
  constexpr std::int32_t kLargest = 2147483647;
  // Unsigned 64-bit, since even 2 * 2^30 would overflow an int.
  constexpr std::uint64_t kGiB = 1ull << 30;
  // The low-32-bit cases catch a comparison made on cut-down sizes: 3 GiB is 3,221,225,472, which
  // less 2^32 is -1,073,741,824, so such a record would wrongly pass as correct.
  const struct {
    const char* what;
    std::uint64_t size;     // of the file on disk
    std::int32_t recorded;  // before the walk
    std::int32_t after;
  } cases[] = {
      {"just below 2 GiB, recorded exactly", 2 * kGiB - 1, kLargest, kLargest},
      {"2 GiB, recorded as nothing", 2 * kGiB, 0, kLargest},
      {"2 GiB, recorded as the largest", 2 * kGiB, kLargest, kLargest},
      {"3 GiB, recorded as its low 32 bits", 3 * kGiB, -1073741824, kLargest},
      {"4 GiB and 100, recorded as its low 32 bits", 4 * kGiB + 100, 100, kLargest},
      {"4 GiB, recorded as its low 32 bits", 4 * kGiB, 0, kLargest},
      {"1 TiB, recorded as the largest", 1024 * kGiB, kLargest, kLargest},
  };
  Installation t;
  t.settings("Y\nN\nNON\n\n", "C:\\NEW\\\n");
  t.files({{"c/small/f.txt", 5}});
  std::string before, after;
  // These all name one small file and already hold its size of 5, so they come through unchanged
  // and only put distance before the big ones.
  for (int i = 0; i < 300; ++i) before += encode({"F.TXT", "C:\\SMALL\\F.TXT", 5});
  after = before;
  auto sparse = [&](const std::string& path, std::uint64_t size) {
    // The file has to exist first, as `truncate` does not create it; it then extends the empty
    // file without writing data.
    t.box.writeFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const std::string name = "BIG" + std::to_string(k) + ".DAT";
    sparse(t.c + "/big/" + name, cases[k].size);
    // The same size again under C:\NEW, while the record below says C:\OLD, where there is
    // nothing. Only the search can find this one.
    sparse(t.c + "/new/MOVED" + std::to_string(k) + ".DAT", cases[k].size);
    before += encode({name, "C:\\BIG\\" + name, cases[k].recorded});
    after += encode({name, "C:\\BIG\\" + name, cases[k].after});
    const std::string moved = "MOVED" + std::to_string(k) + ".DAT";
    before += encode({moved, "C:\\OLD\\" + moved, cases[k].recorded});
    after += encode({moved, "C:\\NEW\\" + moved, cases[k].after});
  }
  t.writeFilebase(before);
  RunResult run = t.run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string file = t.filebaseBytes();
  // Guards the `substr` calls below, which throw when they start past the end.
  ASSERT_EQ(file.size(), after.size());
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // Each case added two records behind the 300 small ones, the one in place and then the moved
    // one: case 2 is records 304 and 305.
    const std::size_t at = (300 + 2 * k) * record::kSize;
    EXPECT_EQ(decode(file.substr(at, record::kSize)), decode(after.substr(at, record::kSize)))
        << cases[k].what;
    EXPECT_EQ(decode(file.substr(at + record::kSize, record::kSize)),
              decode(after.substr(at + record::kSize, record::kSize)))
        << cases[k].what << ", found by the search";
  }
}

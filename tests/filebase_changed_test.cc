// Other programs at the filebase and at the files it lists while the walk
// runs, with the built program run as a user runs it: records appended, the
// file shrunk, records rewritten ahead of the walk, records appended all the
// while, a record cut away after the walk read it, and a folder renamed a
// little ahead of the walk. The walk takes in what they did, and never tears
// a record or makes the file longer.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "filebase/filebase.h"
#include "platform/disk.h"
#include "tests/faults_walk.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

// Stops the walk once it has rewritten its first record, and returns how
// many records it had rewritten by then; records behind those have not been
// read yet, but for the one that may be in its buffer.
std::size_t pauseEarly(pid_t child, const LongWalk& walk) {
  EXPECT_TRUE(waitFor([&] { return walkReached(walk, 0); })) << "the walk did not start";
  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  EXPECT_TRUE(WIFSTOPPED(status));
  return expectNoTornRecord(walk, readFile(walk.filebase));
}

void resume(pid_t child) { kill(child, SIGCONT); }

}  // namespace

// A folder renamed while the walk is held up a few records before it (its
// files offered to the look-ahead already): its records are flagged as
// missing, every other record is corrected as a quiet walk corrects it.
TEST(FolderRenamedDuringTheWalk, ItsRecordsAreFlaggedAndTheOthersCorrected) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  constexpr int kFolders = 200;
  constexpr int kFiles = 50;
  std::vector<std::string> before;
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFiles; ++file) {
      const std::string dir = "D" + std::to_string(folder);
      const std::string name = "N" + std::to_string(file) + ".TXT";
      box.writeFile(c + "/" + dir + "/" + name, "12345");
      // Every tenth record with a wrong size, so that the walk's progress
      // shows; the others are right and taken from the look-ahead as found.
      before.push_back(
          makeRecord(name, "C:\\" + dir + "\\" + name, file % 10 == 0 ? 1 : 5, "", 'a'));
    }
  }
  std::string filebase;
  for (const std::string& record : before) filebase += record;
  box.writeFile(c + "/FILES.DAT", filebase);
  box.writeSettings("C:\\FILES.DAT\nN\nY\nNON\n\n");

  const pid_t child = Launch(box).start();
  auto recordNow = [&](std::size_t i) {
    std::string bytes(kRecord, '\0');
    const int fd = open((c + "/FILES.DAT").c_str(), O_RDONLY);
    const ssize_t got = pread(fd, bytes.data(), kRecord, static_cast<off_t>(i * kRecord));
    close(fd);
    return got == static_cast<ssize_t>(kRecord) ? bytes : std::string();
  };
  ASSERT_TRUE(waitFor([&] { return recordNow(0) == withSize(before[0], 5); }));
  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  std::size_t reached = 0;  // the first record of wrong size not yet corrected
  while (reached < before.size() && recordNow(reached) == withSize(before[reached], 5))
    reached += 10;
  // A folder whose first record lies a little ahead of the walk, well inside
  // what the look-ahead has offered.
  const std::size_t renamed = (reached + 60) / kFiles;
  ASSERT_LT(renamed, static_cast<std::size_t>(kFolders)) << "the walk was nearly done";
  fs::rename(c + "/D" + std::to_string(renamed), c + "/MOVED");
  resume(child);
  ASSERT_EQ(waitProgram(child), 0);

  const std::string after = readFile(c + "/FILES.DAT");
  ASSERT_EQ(after.size(), filebase.size());
  int wrong = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string expected =
        i / kFiles == renamed ? flagged(before[i]) : withSize(before[i], 5);
    if (after.substr(i * kRecord, kRecord) != expected && ++wrong <= 5)
      ADD_FAILURE() << "record " << i << " (folder D" << i / kFiles << ", D" << renamed
                    << " renamed, the walk at " << reached << ")";
  }
  EXPECT_EQ(wrong, 0);
}

TEST(FilebaseChangedDuringTheWalk, AppendedRecordsAreWalkedToo) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30000, "");
  const pid_t child = Launch(box).start();
  const std::size_t reached = pauseEarly(child, walk);
  ASSERT_LT(reached + 2, walk.records);
  {
    int fd = open(walk.filebase.c_str(), O_WRONLY | O_APPEND);
    const std::string more = recordsBefore(walk.records, walk.records + 3000);
    EXPECT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    close(fd);
  }
  resume(child);
  EXPECT_EQ(waitProgram(child), 0);
  EXPECT_EQ(readFile(walk.filebase), recordsAfter(0, walk.records + 3000));
}

TEST(FilebaseChangedDuringTheWalk, AShrunkFileEndsTheWalkAtItsNewEnd) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30000);
  const pid_t child = Launch(box).start();
  const std::size_t reached = pauseEarly(child, walk);
  // Cut well ahead of the walk, inside a record: its first bytes stay as a
  // partial record.
  LongWalk shrunk = walk;
  shrunk.records = reached + 1000;
  shrunk.tail = recordBefore(shrunk.records).substr(0, 123);
  ASSERT_LT(shrunk.records, walk.records);
  ASSERT_EQ(truncate(walk.filebase.c_str(), static_cast<off_t>(shrunk.records * kRecord + 123)), 0);
  resume(child);
  EXPECT_EQ(waitProgram(child), 0);
  EXPECT_EQ(expectNoTornRecord(shrunk, readFile(walk.filebase)), shrunk.records);
}

TEST(FilebaseChangedDuringTheWalk, RecordsRewrittenAheadOfTheWalkAreCheckedAsRewritten) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30000);
  box.writeFile(box.root() + "/drives/c/NEW/BIG.TXT", std::string(1234, 'b'));
  const std::string replacement =
      makeRecord("BIG.TXT", "C:\\NEW\\BIG.TXT", 1, "rewritten by another program", 'R');
  const std::string replacementChecked = withSize(replacement, 1234);

  const pid_t child = Launch(box).start();
  const std::size_t reached = pauseEarly(child, walk);
  const std::size_t ahead[] = {reached + 500, reached + 5000, walk.records - 1};
  ASSERT_LT(ahead[1], walk.records);
  int fd = open(walk.filebase.c_str(), O_WRONLY);
  for (std::size_t index : ahead)
    EXPECT_EQ(pwrite(fd, replacement.data(), kRecord, static_cast<off_t>(index * kRecord)),
              static_cast<ssize_t>(kRecord));
  close(fd);
  resume(child);
  EXPECT_EQ(waitProgram(child), 0);

  const std::string file = readFile(walk.filebase);
  const std::size_t rewritten =
      expectNoTornRecord(walk, file, [&](std::size_t i, const std::string& record) {
        return std::find(std::begin(ahead), std::end(ahead), i) != std::end(ahead) &&
               record == replacementChecked;
      });
  EXPECT_EQ(rewritten, walk.records - std::size(ahead));
  for (std::size_t index : ahead)
    EXPECT_EQ(file.substr(index * kRecord, kRecord), replacementChecked);
}

TEST(FilebaseChangedDuringTheWalk, AppendingAllTheWhileEndsNormally) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 50000, "");
  const pid_t child = Launch(box).start();
  // Another program appends one record at a time for as long as the walk
  // runs (up to a bound). When the walk meets the end between two appends it
  // ends there; whatever the timing, every original record is walked and no
  // record is torn.
  std::atomic<bool> done{false};
  std::size_t appended = 0;
  std::thread appender([&] {
    int fd = open(walk.filebase.c_str(), O_WRONLY | O_APPEND);
    while (!done && appended < 20000) {
      const std::string record = recordBefore(walk.records + appended);
      if (write(fd, record.data(), kRecord) != static_cast<ssize_t>(kRecord)) break;
      ++appended;
    }
    close(fd);
  });
  const int code = waitProgram(child);
  done = true;
  appender.join();
  EXPECT_EQ(code, 0);
  LongWalk grown = walk;
  grown.records += appended;
  EXPECT_GE(expectNoTornRecord(grown, readFile(walk.filebase)), walk.records);
  EXPECT_EQ(readFile(walk.filebase).substr(0, walk.records * kRecord),
            recordsAfter(0, walk.records));
}

TEST(FilebaseChangedDuringTheWalk, ARecordCutAwayAfterItWasReadIsNotWrittenBack) {
  // The walk holds a record when another program shrinks the file below it:
  // writing it back would make the file longer again, with zero bytes in
  // the gap.
  Sandbox box;
  const std::string path = box.root() + "/FILES.DAT";
  const std::string records = recordsBefore(0, 3);
  box.writeFile(path, records);
  Filebase filebase;
  Disk disk;
  ASSERT_TRUE(openFilebase(filebase, disk, path));
  FileRecord record;
  ASSERT_TRUE(readNextRecord(filebase, record));
  ASSERT_TRUE(readNextRecord(filebase, record));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kRecord + 100)), 0);
  setRecordFileSize(record, 7);
  EXPECT_EQ(rewriteRecord(filebase, 1, record, record), 0) << "a record cut away is no failure";
  closeFilebase(filebase);
  const std::string file = readFile(path);
  EXPECT_EQ(file.size(), kRecord + 100) << "the rewrite grew the file";
  EXPECT_TRUE(file == records.substr(0, kRecord + 100)) << "the bytes left changed";
}

TEST(FilebaseChangedDuringTheWalk, RecordsLookedAtPastThoseReadAheadAreReadAgainInTheirTurn) {
  // On slow storage each read of records ahead also brings some past them,
  // for a look at the folders that come; those are never handed out. One
  // that another program rewrites after that look is read as rewritten.
  Sandbox box;
  const std::string path = box.root() + "/FILES.DAT";
  const std::size_t count = kReadAheadRecords + 300;
  auto recordBytes = [](std::size_t index, char version) {
    std::string bytes(kRecord, static_cast<char>('A' + index % 26));
    bytes[0] = version;
    return bytes;
  };
  std::string file;
  for (std::size_t i = 0; i < count; ++i) file += recordBytes(i, 'o');
  box.writeFile(path, file);
  Filebase filebase;
  Disk disk;
  ASSERT_TRUE(openFilebase(filebase, disk, path));
  ASSERT_EQ(countRecords(filebase), count);
  peekPastReadAhead(filebase, 200);
  FileRecord record;
  ASSERT_TRUE(readNextRecord(filebase, record));
  ASSERT_EQ(recordsPeeked(filebase), 200u);
  ASSERT_EQ(firstRecordPeeked(filebase), kReadAheadRecords);
  recordPeeked(filebase, 16, record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes), kRecord),
            recordBytes(kReadAheadRecords + 16, 'o'));

  const std::size_t rewritten = kReadAheadRecords + 16;
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string now = recordBytes(rewritten, 'n');
  ASSERT_EQ(pwrite(fd, now.data(), kRecord, static_cast<off_t>(rewritten * kRecord)),
            static_cast<ssize_t>(kRecord));
  close(fd);
  // Every record comes once, in order, as the file holds it when read ahead.
  std::size_t read = 1;
  while (readNextRecord(filebase, record)) {
    const std::string got(reinterpret_cast<const char*>(record.bytes), kRecord);
    EXPECT_EQ(got, recordBytes(read, read == rewritten ? 'n' : 'o')) << read;
    ++read;
  }
  EXPECT_EQ(read, count);
  closeFilebase(filebase);
}

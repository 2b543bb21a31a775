// A long walk to interfere with, shared by the tests that run the program
// and meddle with it: a filebase of many records that the completed walk
// rewrites every one of, and the checks that tell each record either
// untouched or exactly as the walk writes it. The program is started on it
// with Launch (tests/support/launcher.h).
//
// Record i is one of three kinds, by i % 3:
//   0  C:\NEW\Fk.TXT with a wrong size: the walk stores the size, 7
//   1  C:\OLD\Fk.TXT, moved to C:\NEW\: the walk repoints it and stores the size
//   2  C:\OLD\GONE.TXT, gone for good: the walk sets the delete flag
// (k = i % 16). Every record has its own filler and info text, so a record
// written over another, or a write cut short, shows as a mismatch.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "tests/support/sandbox.h"

namespace faults {

constexpr std::size_t kRecord = record::kSize;
constexpr std::int32_t kFoundSize = 7;

// The record the walk finds as record i.
inline std::string recordBefore(std::size_t i) {
  const std::string name = "F" + std::to_string(i % 16) + ".TXT";
  const std::string info = "record " + std::to_string(i);
  const char filler = static_cast<char>(0x20 + 2 * (i % 40));  // bit 0 clear: never flagged yet
  switch (i % 3) {
    case 0:
      return makeRecord(name, "C:\\NEW\\" + name, 0, info, filler);
    case 1:
      return makeRecord(name, "C:\\OLD\\" + name, 0, info, filler);
    default:
      return makeRecord("GONE.TXT", "C:\\OLD\\GONE.TXT", 3, info, filler);
  }
}

// Record i as the completed walk writes it.
inline std::string recordAfter(std::size_t i) {
  const std::string record = recordBefore(i);
  if (i % 3 == 2) return flagged(record);
  if (i % 3 == 1) return withSize(withPath(record, "C:\\NEW\\" + nameOf(record)), kFoundSize);
  return withSize(record, kFoundSize);
}

inline std::string recordsBefore(std::size_t from, std::size_t to) {
  std::string bytes;
  bytes.reserve((to - from) * kRecord);
  for (std::size_t i = from; i < to; ++i) bytes += recordBefore(i);
  return bytes;
}

inline std::string recordsAfter(std::size_t from, std::size_t to) {
  std::string bytes;
  bytes.reserve((to - from) * kRecord);
  for (std::size_t i = from; i < to; ++i) bytes += recordAfter(i);
  return bytes;
}

struct LongWalk {
  std::string filebase;  // host path of C:\FILES.DAT
  std::size_t records = 0;
  std::string tail;  // a partial record behind the last whole one
};

// Lays out drive C, the settings (search moved files in C:\NEW\, flag the
// missing) and a filebase of `records` records followed by `tail`.
inline LongWalk layOutLongWalk(const Sandbox& box, std::size_t records,
                               const std::string& tail = std::string(300, 'T'),
                               int emptySearchFolders = 6) {
  const std::string c = box.mapDrive('C');
  for (int k = 0; k < 16; ++k)
    box.writeFile(c + "/NEW/F" + std::to_string(k) + ".TXT", std::string(kFoundSize, 'x'));
  makeFolders(c + "/OLD");
  // Empty search folders before C:\NEW\ make each moved or gone record cost
  // more probes, so that the walk lasts long enough to be interfered with.
  std::string searchFolders;
  for (int k = 0; k < emptySearchFolders; ++k) {
    makeFolders(c + "/S" + std::to_string(k));
    searchFolders += "C:\\S" + std::to_string(k) + "\\\n";
  }
  box.writeSettings("C:\\FILES.DAT\nY\nY\nZIP\n\n" + searchFolders + "C:\\NEW\\\n");
  LongWalk walk;
  walk.filebase = c + "/FILES.DAT";
  walk.records = records;
  walk.tail = tail;
  box.writeFile(walk.filebase, recordsBefore(0, records) + tail);
  return walk;
}

// A walk of a few seconds over a small filebase: each moved or gone record is
// looked for in many search folders first (a search over them takes about a
// tenth of a millisecond).
inline LongWalk layOutSlowWalk(const Sandbox& box) {
  return layOutLongWalk(box, 60000, std::string(300, 'T'), 160);
}

// The counter line of the display at the end of a walk over records.
inline std::u32string finalCounter(std::size_t records) {
  const std::string text =
      "File " + std::to_string(records) + "/" + std::to_string(records) + " - 100% - ";
  return std::u32string(text.begin(), text.end());
}

inline std::string readRecordAt(const std::string& path, std::size_t index) {
  std::string bytes(kRecord, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  ssize_t got = pread(fd, bytes.data(), kRecord, static_cast<off_t>(index * kRecord));
  close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// Checks that every record of the file is untouched or as the walk writes it
// and that the tail is as laid out. Returns how many records the walk had
// rewritten. alsoGood may accept other images for some records (those a test
// wrote itself).
inline std::size_t expectNoTornRecord(
    const LongWalk& walk, const std::string& file,
    const std::function<bool(std::size_t, const std::string&)>& alsoGood = nullptr) {
  EXPECT_EQ(file.size(), walk.records * kRecord + walk.tail.size())
      << "the filebase changed length";
  std::size_t rewritten = 0;
  int torn = 0;
  for (std::size_t i = 0; i < walk.records && (i + 1) * kRecord <= file.size(); ++i) {
    const std::string record = file.substr(i * kRecord, kRecord);
    if (record == recordAfter(i)) {
      ++rewritten;
    } else if (record != recordBefore(i) && !(alsoGood && alsoGood(i, record)) && ++torn <= 5) {
      ADD_FAILURE() << "record " << i << " is neither as it was nor as the walk writes it";
    }
  }
  EXPECT_EQ(torn, 0) << "torn records";
  if (file.size() >= walk.records * kRecord) {
    EXPECT_EQ(file.substr(walk.records * kRecord), walk.tail) << "the partial record was touched";
  }
  return rewritten;
}

// Waits until condition holds, looking every millisecond; false after
// `seconds`.
inline bool waitFor(const std::function<bool()>& condition, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The walk has rewritten record index.
inline bool walkReached(const LongWalk& walk, std::size_t index) {
  return readRecordAt(walk.filebase, index) == recordAfter(index);
}

}  // namespace faults

#include "filebase/filebase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/error_line.h"
#include "text/shown_text.h"

bool openFilebase(Filebase& filebase, Disk& disk, const std::string& path) {
  if (openShared(filebase.file, disk, path, PathText::kDos, OpenMode::kBinaryReadWrite) !=
      OpenError::kNone) {
    printErrorLine("unable to open filebase " + shownText(path, PathText::kDos));
    return false;
  }
  filebase.path = path;
  filebase.written = false;
  notePlace(filebase.place, disk, filebase.file, path, PathText::kDos);
  return true;
}

std::uint32_t countRecords(Filebase& filebase) {
  std::uint64_t records = fileLength(filebase.file) / kRecordSize;
  rewindFile(filebase.file);
  filebase.begin = filebase.end = 0;
  filebase.endOffset = 0;
  filebase.peekedRecords = 0;
  return records > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(records);
}

namespace {

// How much of the file the walk passes between two write-outs started.
constexpr std::uint64_t kWriteOutBytes = 1u << 20;

// Records are read once fewer than this many are left ahead, as many as
// there is room for, in one read where the file gives them.
constexpr std::size_t kRefillBelow = kReadAheadRecords / 3;

void readAhead(Filebase& filebase) {
  std::vector<std::uint8_t>& bytes = filebase.bytes;
  if (bytes.empty()) bytes.resize(kReadAheadRecords * kRecordSize);
  if (filebase.begin != 0) {
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(filebase.begin),
              bytes.begin() + static_cast<std::ptrdiff_t>(filebase.end), bytes.begin());
    filebase.end -= filebase.begin;
    filebase.begin = 0;
  }
  bool full = true;
  while (filebase.end + kRecordSize <= bytes.size()) {
    std::size_t got =
        readSome(filebase.file, bytes.data() + filebase.end, bytes.size() - filebase.end);
    if (got == 0) {
      full = false;
      break;
    }
    filebase.end += got;
    filebase.endOffset += got;
  }
  // The records past them are looked at right after, while the file's
  // attributes are fresh from this read (on FUSE a read after a rewrite
  // first waits for them).
  std::vector<std::uint8_t>& peeked = filebase.peeked;
  filebase.peekedRecords = 0;
  if (!full || filebase.peekWanted == 0 || filebase.end % kRecordSize != 0) return;
  // The room stays from one read to the next: it is not cleared for each.
  const std::size_t wanted = filebase.peekWanted * kRecordSize;
  try {
    if (peeked.size() < wanted) peeked.resize(wanted);
  } catch (const std::bad_alloc&) {
    // A look ahead is not worth memory the walk needs: none is taken again.
    std::vector<std::uint8_t>().swap(peeked);
    filebase.peekWanted = 0;
    return;
  }
  const std::size_t got = readBlockAt(filebase.file, filebase.endOffset, peeked.data(), wanted);
  filebase.peekedRecords = got / kRecordSize;
  filebase.peekedFrom = filebase.endOffset / kRecordSize;
}

}  // namespace

bool readNextRecord(Filebase& filebase, FileRecord& record) {
  if (filebase.end - filebase.begin < kRefillBelow * kRecordSize) readAhead(filebase);
  const std::size_t left = filebase.end - filebase.begin;
  const std::uint8_t* from = filebase.bytes.data() + filebase.begin;
  if (left < kRecordSize) {
    // What a short read would bring, over the start of the record; the
    // bytes stay, and a later read may make them a whole record.
    std::copy(from, from + left, record.bytes);
    return false;
  }
  std::copy(from, from + kRecordSize, record.bytes);
  filebase.begin += kRecordSize;
  return true;
}

void rereadRecord(const Filebase& filebase, FileRecord& record) {
  const std::uint8_t* from = filebase.bytes.data() + filebase.begin - kRecordSize;
  std::copy(from, from + kRecordSize, record.bytes);
}

std::size_t recordsReadAhead(const Filebase& filebase) {
  return (filebase.end - filebase.begin) / kRecordSize;
}

void recordReadAhead(const Filebase& filebase, std::size_t ahead, FileRecord& record) {
  const std::uint8_t* from = filebase.bytes.data() + filebase.begin + ahead * kRecordSize;
  std::copy(from, from + kRecordSize, record.bytes);
}

std::string_view recordPathReadAhead(const Filebase& filebase, std::size_t ahead) {
  return recordFilePathAt(filebase.bytes.data() + filebase.begin + ahead * kRecordSize);
}

void peekPastReadAhead(Filebase& filebase, std::size_t count) { filebase.peekWanted = count; }

std::size_t recordsPeeked(const Filebase& filebase) { return filebase.peekedRecords; }

std::uint64_t firstRecordPeeked(const Filebase& filebase) { return filebase.peekedFrom; }

std::string_view recordPathPeeked(const Filebase& filebase, std::size_t ahead) {
  return recordFilePathAt(filebase.peeked.data() + ahead * kRecordSize);
}

void recordPeeked(const Filebase& filebase, std::size_t ahead, FileRecord& record) {
  const std::uint8_t* from = filebase.peeked.data() + ahead * kRecordSize;
  std::copy(from, from + kRecordSize, record.bytes);
}

int rewriteRecord(Filebase& filebase, std::uint32_t index, const FileRecord& record,
                  const FileRecord& asRead) {
  // The offset is taken in 64 bits: a 32-bit product would wrap past 4 GiB
  // and overwrite a record near the start.
  const std::uint64_t offset = static_cast<std::uint64_t>(index) * kRecordSize;
  // A record another program cut away since it was read is not written back:
  // the write would grow the file again, with a gap of zero bytes before it.
  if (fileLengthAsKnown(filebase.file) < offset + kRecordSize) return 0;
  const WriteResult put = writeBlockAt(filebase.file, offset, record.bytes, kRecordSize);
  if (put.written != 0) filebase.written = true;
  if (put.error == 0) {
    // What was rewritten in the megabyte passed goes toward the disk now, so
    // that the flush at the end has little left to wait for.
    const std::uint64_t past = offset + kRecordSize;
    if (past >= filebase.writeOutFrom + kWriteOutBytes) {
      filebase.writeOut.start(filebase.file, filebase.writeOutFrom, past);
      filebase.writeOutFrom = past;
    }
    return 0;
  }
  // The bytes that did go out lie where the old ones were, and below the
  // point where the write stopped: putting the old ones back needs no new
  // room on the disk and stays under the size limit.
  if (put.written != 0) writeBlockAt(filebase.file, offset, asRead.bytes, put.written);
  return put.error;
}

bool filebaseAtPath(Filebase& filebase, bool askNow) { return stillAtPath(filebase.place, askNow); }

std::uint32_t firstRecordUnlikeAtPath(Filebase& filebase, std::uint32_t walked) {
  DosFile atPath;
  if (!openNowAtPath(filebase.place, atPath)) return 0;
  // Compared a few records at a time, in memory that is always there.
  constexpr std::uint32_t kBlockRecords = 8;
  std::uint8_t ours[kBlockRecords * kRecordSize];
  std::uint8_t theirs[kBlockRecords * kRecordSize];
  std::uint32_t index = 0;
  while (index < walked) {
    const std::uint32_t count = std::min(kBlockRecords, walked - index);
    const std::uint64_t offset = static_cast<std::uint64_t>(index) * kRecordSize;
    const std::size_t size = count * kRecordSize;
    const std::size_t gotOurs = readBlockAt(filebase.file, offset, ours, size);
    const std::size_t gotTheirs = readBlockAt(atPath, offset, theirs, size);
    for (std::uint32_t i = 0; i < count; ++i, ++index) {
      const std::size_t end = (i + 1) * kRecordSize;
      if (end > gotOurs || end > gotTheirs ||
          std::memcmp(ours + i * kRecordSize, theirs + i * kRecordSize, kRecordSize) != 0) {
        closeFile(atPath);
        return index;
      }
    }
  }
  closeFile(atPath);
  return walked;
}

int flushFilebase(Filebase& filebase) {
  filebase.writeOut.end();
  return filebase.written ? flushFile(filebase.file) : 0;
}

void closeFilebase(Filebase& filebase) {
  filebase.writeOut.end();
  forgetPlace(filebase.place);
  closeFile(filebase.file);
}

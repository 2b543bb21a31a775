// The open filebase: a plain sequence of 567-byte records, read once in file
// order and rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filebase/file_record.h"
#include "platform/disk.h"
#include "platform/dos_file.h"
#include "platform/file_place.h"
#include "platform/write_out.h"

// Records are read from the file in blocks, at most kReadAheadRecords ahead
// of the one handed out last, so that a record another program rewrites
// further ahead is still read as rewritten. Each read brings about two
// thirds of that: on a slow server every read after a rewrite waits for the
// file's attributes.
constexpr std::size_t kReadAheadRecords = 384;

struct Filebase {
  DosFile file;
  std::string path;      // as held in the settings
  FilePlace place;       // whether path still names the file opened
  bool written = false;  // bytes of a record were written since it was opened
  // Bytes read from the file and not yet handed out: [begin, end) of bytes.
  std::vector<std::uint8_t> bytes;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint64_t endOffset = 0;  // where in the file bytes[end] comes from
  // Records past those read ahead, read with them once asked for (see
  // peekPastReadAhead), from record number peekedFrom on.
  std::size_t peekWanted = 0;
  std::vector<std::uint8_t> peeked;  // room for them, of which peekedRecords hold records
  std::size_t peekedRecords = 0;
  std::uint64_t peekedFrom = 0;
  // The records rewritten are sent toward the disk a megabyte of the file
  // at a time while the walk goes on (see write_out.h), from here on.
  WriteOut writeOut;
  std::uint64_t writeOutFrom = 0;
};

// Opens the existing filebase at path on disk for reading and writing,
// shared. Fails, with "Pelko error - unable to open filebase <path>"
// printed, when it is missing, not a regular file, or read-only on disk.
bool openFilebase(Filebase& filebase, Disk& disk, const std::string& path);

// The number of whole records; the read position goes back to the start.
std::uint32_t countRecords(Filebase& filebase);

// Reads the next 567 bytes into record. False on a short read or an error;
// the bytes that came are then at the start of record.
bool readNextRecord(Filebase& filebase, FileRecord& record);

// Copies the record handed out by the last readNextRecord, which succeeded,
// into record again, as it was read.
void rereadRecord(const Filebase& filebase, FileRecord& record);

// How many whole records are read ahead of the one handed out last, and the
// one numbered ahead (0 is the next) among them, copied into record.
std::size_t recordsReadAhead(const Filebase& filebase);
void recordReadAhead(const Filebase& filebase, std::size_t ahead, FileRecord& record);
// The file path of that record, read where it is (until the next read).
std::string_view recordPathReadAhead(const Filebase& filebase, std::size_t ahead);

// Asks that every read of records ahead from now on also brings up to count
// records past them, as the file holds them then, for a look at the paths
// that come next (folders to be read ahead on slow storage). They are never
// handed out: each is read again when its turn to be read ahead comes.
void peekPastReadAhead(Filebase& filebase, std::size_t count);

// The records the last read brought past those read ahead: how many, the
// number of the first, and the one numbered ahead (0 is the first) among
// them, copied into record.
std::size_t recordsPeeked(const Filebase& filebase);
std::uint64_t firstRecordPeeked(const Filebase& filebase);
void recordPeeked(const Filebase& filebase, std::size_t ahead, FileRecord& record);
// The file path of that record, read where it is (until the next read).
std::string_view recordPathPeeked(const Filebase& filebase, std::size_t ahead);

// Writes record back over record number index with one positioned write. The
// read position stays behind the record last read. asRead holds the record's
// bytes as they were read: when the write stops partway (the file size limit,
// a full disk, an I/O error), the part already written is put back from it,
// so the record on disk is either all new or all old. Returns 0, or the errno
// of the write that failed.
// A record that no longer lies wholly inside the file (another program
// shrank it) is not written, and that is no failure: a rewrite never makes
// the filebase longer.
int rewriteRecord(Filebase& filebase, std::uint32_t index, const FileRecord& record,
                  const FileRecord& asRead);

// True while the filebase's path still names the file opened: false once
// another program replaced it (wrote a copy and renamed it over the file,
// say), renamed or removed it. Cheap: the path is asked again only when its
// folder's names changed or some time has passed, and whenever askNow.
bool filebaseAtPath(Filebase& filebase, bool askNow);

// The first record of [0, walked) that the file now at the filebase's path
// does not hold byte for byte as the file opened holds it (a copy taken
// before the walk wrote the record there, a record the other program
// changed, a file too short), or walked when it holds them all; 0 when no
// file can be read at the path. Records from it on are not known to be
// checked in the file at the path.
std::uint32_t firstRecordUnlikeAtPath(Filebase& filebase, std::uint32_t walked);

// Puts the records written since the filebase was opened on its disk.
// Returns 0 (also when nothing was written), or the errno of the flush
// that failed: the records written may then be lost.
int flushFilebase(Filebase& filebase);

void closeFilebase(Filebase& filebase);

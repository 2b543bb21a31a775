// The open filebase: a plain sequence of 567-byte records, read once in file
// order and rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filebase/file_record.h"
#include "platform/dos_file.h"

// Records are read from the file in blocks, at most kReadAheadRecords ahead
// of the one handed out last, so that a record another program rewrites
// further ahead is still read as rewritten. Each read brings about two
// thirds of that: on a slow server every read after a rewrite waits for the
// file's attributes.
constexpr std::size_t kReadAheadRecords = 384;

struct Filebase {
  DosFile file;
  // Bytes read from the file and not yet handed out: [begin, end) of bytes.
  std::vector<std::uint8_t> bytes;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Opens the existing filebase for reading and writing, shared. Fails, with
// "Pelko error - unable to open filebase <path>" printed, when it is missing,
// not a regular file, or read-only on disk.
bool openFilebase(Filebase& filebase, const std::string& path);

// The number of whole records; the read position goes back to the start.
std::uint32_t countRecords(Filebase& filebase);

// Reads the next 567 bytes into record. False on a short read or an error;
// the bytes that came are then at the start of record.
bool readNextRecord(Filebase& filebase, FileRecord& record);

// How many whole records are read ahead of the one handed out last, and the
// one numbered ahead (0 is the next) among them, copied into record.
std::size_t recordsReadAhead(const Filebase& filebase);
void recordReadAhead(const Filebase& filebase, std::size_t ahead, FileRecord& record);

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

void closeFilebase(Filebase& filebase);

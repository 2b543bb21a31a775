// Shared file access as DOS gives it: files opened deny-none (nothing locked),
// never created or truncated; text-mode line reads; binary block access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "text/path_text.h"

enum class OpenMode {
  kTextRead,         // "r": line reads with text-mode rules
  kBinaryReadWrite,  // "r+b": block reads and positioned writes
  kBinaryRead,       // "rb": block reads only
};

enum class OpenError {
  kNone,
  kMissing,     // the path resolves nowhere or the entry is gone
  kNotRegular,  // a folder, FIFO, device or socket
  kReadOnly,    // no write bit for anyone, or the open for writing failed
  kUnreadable,  // the open failed for another reason
};

struct DosFile {
  // The system's handle of the open file (a descriptor on POSIX systems), -1
  // while closed.
  std::intptr_t handle = -1;
  // Text mode: bytes read ahead and not yet handed out.
  char buffer[4096];
  std::size_t bufferStart = 0;
  std::size_t bufferEnd = 0;
  bool textEnded = false;  // end of file or a Ctrl-Z reached
};

// Opens an existing regular file named by path (resolved as text says, on
// disk). Returns kNone on success; the file is left closed otherwise. For
// kUnreadable, error is set to the errno met (on Windows the system's error
// as its errno); it is 0 for every other result.
OpenError openShared(DosFile& file, Disk& disk, std::string_view path, PathText text, OpenMode mode,
                     int& error);
OpenError openShared(DosFile& file, Disk& disk, std::string_view path, PathText text,
                     OpenMode mode);

// Passes over a UTF-8 byte order mark (EF BB BF) at the start of a file
// opened for text reading, as editors on Windows save one; nothing else is
// read past. Call before the first line is read.
void skipByteOrderMark(DosFile& file);

// Reads one line: at most limit characters, the LF that ends it included and
// stored, then a NUL (dest holds limit + 1 bytes). CR bytes are dropped
// wherever they stand and take no room; a Ctrl-Z ends the file. Returns
// false, leaving dest untouched, when nothing is left to read.
bool readLine(DosFile& file, char* dest, std::size_t limit);

// Reads size bytes at the current position. Returns true when all came; the
// bytes that did come are in dest either way.
bool readBlock(DosFile& file, void* dest, std::size_t size);

// Reads what one read of at most size bytes brings from the current
// position: the number of bytes, 0 at the end of the file or on an error.
std::size_t readSome(DosFile& file, void* dest, std::size_t size);

// Reads up to size bytes at offset, as many reads as it takes; the read
// position is not moved. Returns how many came: fewer at the end of the file
// or on an error.
std::size_t readBlockAt(DosFile& file, std::uint64_t offset, void* dest, std::size_t size);

struct WriteResult {
  std::size_t written = 0;  // bytes that reached the file, from offset on
  int error = 0;            // errno of the write that failed (on Windows the system's error as its
                            // errno); 0 when all were written
};

// Writes size bytes at offset with one positioned write (more only when the
// system takes fewer bytes at once); the read position is not moved. A write
// that stops early reports how far it got and why.
WriteResult writeBlockAt(DosFile& file, std::uint64_t offset, const void* data, std::size_t size);

// Puts everything written to the file on its disk (its data, and the
// length where it changed) before returning. Returns 0, or the errno of the
// flush that failed (on Windows the system's error as its errno): what was
// written may then not be on the disk.
int flushFile(DosFile& file);

// The file's length in bytes (the position at its end).
std::uint64_t fileLength(DosFile& file);

// The file's length as this machine knows it: what any program here did to
// the file is in it, but a network or FUSE filesystem is not asked again.
std::uint64_t fileLengthAsKnown(DosFile& file);

// Back to position 0, end-of-file state cleared.
void rewindFile(DosFile& file);

void closeFile(DosFile& file);

// Makes sure handles 0, 1 and 2 are open (nothing to do on Windows), as DOS always has them: a
// closed one is opened on /dev/null (so standard input is at its end and no key ever waits). Call
// once at start, before any file is opened; otherwise the first file opened would take a standard
// handle's number, and the keyboard would read from the filebase, or messages land in it.
void openStandardHandles();

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, as a
// result the caller sees, instead of ending the program with SIGXFSZ in the
// middle of its work. Call once at start (nothing to do on Windows).
void ignoreFileSizeSignal();

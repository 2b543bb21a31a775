// Sending the records a walk rewrote toward the disk while the walk goes on,
// so that the flush at its end (flushFile) finds little left to wait for.
//
// On a system with more than one processor allowed, a thread of its own asks
// the kernel to begin writing out the parts of the file handed to it (on
// POSIX systems sync_file_range's SYNC_FILE_RANGE_WRITE: it starts the
// write-out and waits for nothing the disk does); the walk's thread only
// hands it ranges. What it asks is never more than what the flush would do:
// nothing is written that was not written by the walk, and the flush still
// waits for all of it. With one processor, and on Windows, nothing is done.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dos_file.h"

class WriteOut {
 public:
  WriteOut();
  ~WriteOut();  // ends the thread (see end)
  WriteOut(const WriteOut&) = delete;
  WriteOut& operator=(const WriteOut&) = delete;

  // Asks for the bytes of file written in [from, to) to be sent toward its
  // disk, now or soon; the thread is started by the first such request.
  // Nothing when the thread cannot be had.
  void start(DosFile& file, std::uint64_t from, std::uint64_t to);

  // Waits for the requests made to be passed on and ends the thread: call it
  // before the file is flushed or closed.
  void end();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

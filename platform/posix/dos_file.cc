/*
 * Opens, reads, writes and closes files through POSIX descriptors kept in DosFile::handle, where a
 * negative handle means closed. openShared finds the file through the Disk's folder cache and
 * accepts regular files only; the other calls work on the descriptor it leaves. Sequential reads
 * and rewindFile use the descriptor's own position, while the calls that take an offset leave that
 * position alone.
 */
#include "platform/dos_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/path_resolver.h"

namespace {

int descriptorOf(const DosFile& file) { return static_cast<int>(file.handle); }

}  // namespace

// Whatever file held before is closed first, so after any refusal it is closed, not still on the
// old file. error is nonzero only with kUnreadable.
OpenError openShared(DosFile& file, Disk& disk, std::string_view path, PathText text, OpenMode mode,
                     int& error) {
  closeFile(file);
  error = 0;
  int folderFd = -1;
  std::string entry;
  int lookupError = 0;
  Lookup found = resolveForOpen(folderCacheOf(disk), path, text, folderFd, entry, lookupError);
  if (found == Lookup::kMissing) return OpenError::kMissing;
  // An undecided lookup is not reported as missing, since the file may well exist; EIO fills in
  // when the lookup gave no error number.
  if (found == Lookup::kUndecided) {
    error = lookupError != 0 ? lookupError : EIO;
    return OpenError::kUnreadable;
  }

  // Opened without blocking, so that a FIFO or device is only looked at,
  // never waited on.
  int flags =
      (mode == OpenMode::kBinaryReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = openat(folderFd, entry.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The file can vanish between the lookup and this open, which then counts as missing like a
    // failed lookup.
    if (errno == ENOENT || errno == ENOTDIR) return OpenError::kMissing;
    if (errno == EISDIR) return OpenError::kNotRegular;
    if (mode == OpenMode::kBinaryReadWrite && (errno == EACCES || errno == EROFS || errno == EPERM))
      return OpenError::kReadOnly;
    error = errno;
    return OpenError::kUnreadable;
  }
  // Asked of the descriptor, not the path, so the checks apply to the very file that was opened.
  struct stat info {};
  OpenError refused = OpenError::kNone;
  if (fstat(fd, &info) != 0) {
    error = errno;
    refused = OpenError::kUnreadable;
  } else if (!S_ISREG(info.st_mode)) {
    refused = OpenError::kNotRegular;
  } else if (mode == OpenMode::kBinaryReadWrite &&
             (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    refused = OpenError::kReadOnly;  // checked by mode: root would be let through otherwise
  }
  if (refused != OpenError::kNone) {
    close(fd);
    return refused;
  }
  // O_NONBLOCK served only the open itself; the other status flags are kept.
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  file.handle = fd;
  file.bufferStart = file.bufferEnd = 0;
  file.textEnded = false;
  return OpenError::kNone;
}

// False for an error and for a file that ends early alike; the bytes read until then are in dest
// and the position has moved past them.
bool readBlock(DosFile& file, void* dest, std::size_t size) {
  auto* out = static_cast<char*>(dest);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = read(descriptorOf(file), out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done == size;
}

// One read, which may give fewer bytes than asked; 0 stands for both end of file and error.
std::size_t readSome(DosFile& file, void* dest, std::size_t size) {
  for (;;) {
    ssize_t got = read(descriptorOf(file), dest, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    return static_cast<std::size_t>(got);
  }
}

// Returns the bytes obtained: 100 asked at offset 950 of a 1000-byte file gives 50, as the next
// pread returns 0.
std::size_t readBlockAt(DosFile& file, std::uint64_t offset, void* dest, std::size_t size) {
  auto* out = static_cast<char*>(dest);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got =
        pread(descriptorOf(file), out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// On failure, written still counts the bytes that went in before the error.
WriteResult writeBlockAt(DosFile& file, std::uint64_t offset, const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  WriteResult result;
  while (result.written < size) {
    ssize_t put = pwrite(descriptorOf(file), in + result.written, size - result.written,
                         static_cast<off_t>(offset + result.written));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      result.error = errno;
      break;
    }
    if (put == 0) {  // a regular file never takes nothing without saying why
      result.error = EIO;
      break;
    }
    result.written += static_cast<std::size_t>(put);
  }
  return result;
}

int flushFile(DosFile& file) {
  while (fdatasync(descriptorOf(file)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// 0 also when the length cannot be had, so it does not prove the file empty.
std::uint64_t fileLength(DosFile& file) {
  struct stat info {};
  if (fstat(descriptorOf(file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// Takes the length the system already holds, without asking a file server again, so on a network
// file system it may be out of date.
std::uint64_t fileLengthAsKnown(DosFile& file) {
  struct statx info {};
  if (statx(descriptorOf(file), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE, &info) != 0)
    return fileLength(file);
  return info.stx_size;
}

void rewindFile(DosFile& file) {
  lseek(descriptorOf(file), 0, SEEK_SET);
  file.bufferStart = file.bufferEnd = 0;
  file.textEnded = false;
}

// The handle becomes -1, so closing twice does not close a number since given to another file.
void closeFile(DosFile& file) {
  if (file.handle >= 0) close(descriptorOf(file));
  file.handle = -1;
}

// Without this, a file opened later could get number 1 or 2 and receive what is meant for standard
// output or error.
void openStandardHandles() {
  for (int handle = 0; handle <= 2; ++handle) {
    if (fcntl(handle, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    int fd = open("/dev/null", handle == 0 ? O_RDONLY : O_WRONLY);
    if (fd >= 0 && fd != handle) close(fd);
  }
}

// With the signal ignored, a write past the size limit fails with EFBIG, which writeBlockAt
// returns, instead of ending the program.
void ignoreFileSizeSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

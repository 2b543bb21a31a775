// Shared file access on Windows: CreateFileW with read, write and delete
// sharing (deny-none), the system's own drives and paths.
#include "platform/dos_file.h"

#include <windows.h>

#include <cerrno>

#include "platform/windows/system_text.h"

namespace {

HANDLE handleOf(const DosFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

OpenError openShared(DosFile& file, Disk&, std::string_view path, PathText text, OpenMode mode,
                     int& error) {
  closeFile(file);
  error = 0;
  if (path.empty()) return OpenError::kMissing;
  // A device name opens the device in every folder, and a device is never a
  // filebase or settings file.
  if (namesDevice(path, text)) return OpenError::kNotRegular;
  const std::wstring wide = widePath(path, text);
  // A path that ends in a separator, "." or ".." names a folder.
  const char last = path.back();
  if (last == '\\' || last == '/' || last == ':') return OpenError::kNotRegular;

  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD failure = GetLastError();
    if (missingSystemError(failure)) return OpenError::kMissing;
    error = errnoOf(failure);
    return OpenError::kUnreadable;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OpenError::kNotRegular;
  if (mode == OpenMode::kBinaryReadWrite && (attributes & FILE_ATTRIBUTE_READONLY))
    return OpenError::kReadOnly;

  const DWORD access =
      mode == OpenMode::kBinaryReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE handle =
      CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    if (missingSystemError(failure)) return OpenError::kMissing;
    if (mode == OpenMode::kBinaryReadWrite &&
        (failure == ERROR_ACCESS_DENIED || failure == ERROR_WRITE_PROTECT))
      return OpenError::kReadOnly;
    error = errnoOf(failure);
    return OpenError::kUnreadable;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return OpenError::kNotRegular;
  }
  file.handle = reinterpret_cast<std::intptr_t>(handle);
  file.bufferStart = file.bufferEnd = 0;
  file.textEnded = false;
  return OpenError::kNone;
}

bool readBlock(DosFile& file, void* dest, std::size_t size) {
  auto* out = static_cast<char*>(dest);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t got = readSome(file, out + done, size - done);
    if (got == 0) break;
    done += got;
  }
  return done == size;
}

std::size_t readSome(DosFile& file, void* dest, std::size_t size) {
  if (file.handle == -1) return 0;
  const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(handleOf(file), dest, ask, &got, nullptr)) return 0;
  return got;
}

std::size_t readBlockAt(DosFile& file, std::uint64_t offset, void* dest, std::size_t size) {
  auto* out = static_cast<char*>(dest);
  std::size_t done = 0;
  if (file.handle == -1) return 0;
  // As for writes at an offset: the position is put back.
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  const bool positionKnown = SetFilePointerEx(handleOf(file), zero, &position, FILE_CURRENT) != 0;
  while (done < size) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - done;
    const DWORD ask = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(handleOf(file), out + done, ask, &got, &where) || got == 0) break;
    done += got;
  }
  if (positionKnown) SetFilePointerEx(handleOf(file), position, nullptr, FILE_BEGIN);
  return done;
}

WriteResult writeBlockAt(DosFile& file, std::uint64_t offset, const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  WriteResult result;
  // A write at an offset moves the file's position on a handle opened for
  // plain (not overlapped) use: it is put back, so reads go on where they
  // were.
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  const bool positionKnown = SetFilePointerEx(handleOf(file), zero, &position, FILE_CURRENT) != 0;
  while (result.written < size) {
    const std::uint64_t at = offset + result.written;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - result.written;
    const DWORD ask = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(handleOf(file), in + result.written, ask, &put, &where)) {
      result.error = errnoOf(GetLastError());
      break;
    }
    if (put == 0) {  // a disk file never takes nothing without saying why
      result.error = EIO;
      break;
    }
    result.written += put;
  }
  if (positionKnown) SetFilePointerEx(handleOf(file), position, nullptr, FILE_BEGIN);
  return result;
}

int flushFile(DosFile& file) {
  if (file.handle == -1 || FlushFileBuffers(handleOf(file))) return 0;
  return errnoOf(GetLastError());
}

std::uint64_t fileLength(DosFile& file) {
  LARGE_INTEGER size{};
  if (file.handle == -1 || !GetFileSizeEx(handleOf(file), &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The system keeps one length for every program on this machine.
std::uint64_t fileLengthAsKnown(DosFile& file) { return fileLength(file); }

void rewindFile(DosFile& file) {
  LARGE_INTEGER zero{};
  if (file.handle != -1) SetFilePointerEx(handleOf(file), zero, nullptr, FILE_BEGIN);
  file.bufferStart = file.bufferEnd = 0;
  file.textEnded = false;
}

void closeFile(DosFile& file) {
  if (file.handle != -1) CloseHandle(handleOf(file));
  file.handle = -1;
}

void openStandardHandles() {}

void ignoreFileSizeSignal() {}

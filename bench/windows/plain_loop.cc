// The plain loop on Windows: what a simple Windows program that knows where
// every file is would spend on a walk. It reads the filebase in large blocks
// (ReadFile of 1 MiB) and asks the system for each record's file with one
// FindFirstFileW of the recorded path, as it stands: the system resolves the
// drive and the letter case. No folder is listed by the program itself and no
// search is made for moved files.
//
// It writes nothing: a record with a wrong size is counted, not rewritten.
// The counts let the benchmark check that it saw the files Pelko sees.
//
// Usage: plain_loop.exe FILEBASE
// Prints "records R found F missing M resized Z" on standard output.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "record_fields.h"

namespace {

using bench::kBlockRecords;
using bench::kPathAt;
using bench::kPathField;
using bench::kRecordSize;

// Reads whole records in blocks of about 1 MiB into `block`; how many came.
// A failed read counts as the end and sets `failed`.
std::size_t readBlock(HANDLE file, std::vector<unsigned char>& block, bool& failed) {
  std::size_t done = 0;
  while (done < block.size()) {
    DWORD got = 0;
    if (!ReadFile(file, block.data() + done, static_cast<DWORD>(block.size() - done), &got,
                  nullptr)) {
      failed = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done / kRecordSize;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plain_loop.exe FILEBASE\n");
    return 2;
  }
  HANDLE filebase =
      CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (filebase == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "plain_loop.exe: CreateFile(%s): error %lu\n", argv[1],
                 static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  std::vector<unsigned char> block(kBlockRecords * kRecordSize);
  std::uint64_t records = 0, found = 0, missing = 0, resized = 0;
  bool failed = false;
  for (;;) {
    std::size_t got = readBlock(filebase, block, failed);
    for (std::size_t r = 0; r < got; ++r) {
      const unsigned char* record = block.data() + r * kRecordSize;
      ++records;
      const char* text = reinterpret_cast<const char*>(record + kPathAt);
      int length = static_cast<int>(strnlen(text, kPathField));
      // Record paths are code page 437, the OEM code page of a DOS machine.
      wchar_t path[kPathField + 1];
      int wide = MultiByteToWideChar(437, 0, text, length, path, static_cast<int>(kPathField));
      path[wide > 0 ? wide : 0] = L'\0';
      WIN32_FIND_DATAW entry;
      HANDLE find = wide > 0 ? FindFirstFileW(path, &entry) : INVALID_HANDLE_VALUE;
      if (find != INVALID_HANDLE_VALUE && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ++found;
        std::uint64_t size =
            static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
        if (size != bench::recordedSize(record)) ++resized;
      } else {
        ++missing;
      }
      if (find != INVALID_HANDLE_VALUE) FindClose(find);
    }
    if (got < kBlockRecords) break;
  }
  CloseHandle(filebase);
  if (failed) {
    std::fprintf(stderr, "plain_loop.exe: ReadFile(%s) failed\n", argv[1]);
    return 2;
  }
  std::printf("records %llu found %llu missing %llu resized %llu\n",
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(found),
              static_cast<unsigned long long>(missing), static_cast<unsigned long long>(resized));
  return 0;
}

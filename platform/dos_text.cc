// Text-mode line reads, the same on every system: they stand on readSome.
#include "platform/dos_file.h"

#include <cstring>

namespace {

constexpr char kCtrlZ = 0x1A;

// Refills the text buffer. Returns false at the end of the file.
bool fillText(DosFile& file) {
  if (file.textEnded) return false;
  const std::size_t got = readSome(file, file.buffer, sizeof file.buffer);
  if (got == 0) {
    file.textEnded = true;
    return false;
  }
  file.bufferStart = 0;
  file.bufferEnd = got;
  return true;
}

}  // namespace

OpenError openShared(DosFile& file, Disk& disk, std::string_view path, PathText text,
                     OpenMode mode) {
  int error = 0;
  return openShared(file, disk, path, text, mode, error);
}

void skipByteOrderMark(DosFile& file) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  // The mark is whole in the first read of any file of three bytes or more.
  if (file.bufferStart != 0 || (file.bufferEnd == 0 && !fillText(file))) return;
  if (file.bufferEnd >= 3 && std::memcmp(file.buffer, kMark, 3) == 0) file.bufferStart = 3;
}

bool readLine(DosFile& file, char* dest, std::size_t limit) {
  if (limit == 0) return false;
  std::size_t stored = 0;
  bool any = false;
  while (stored < limit) {
    if (file.bufferStart == file.bufferEnd && !fillText(file)) break;
    char c = file.buffer[file.bufferStart];
    if (c == kCtrlZ) {
      file.textEnded = true;
      file.bufferStart = file.bufferEnd;
      break;
    }
    ++file.bufferStart;
    if (c == '\r') continue;
    dest[stored++] = c;
    any = true;
    if (c == '\n') break;
  }
  if (!any) return false;
  dest[stored] = '\0';
  return true;
}

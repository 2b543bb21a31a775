// Text-mode line reads, the same on every system: they stand on readSome.
#include "platform/dos_file.h"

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

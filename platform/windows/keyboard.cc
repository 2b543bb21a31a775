// The keyboard on Windows, read through standard input: the console's input
// events when it is the console, bytes when it is a file or a pipe.
#include "platform/keyboard.h"

#include <windows.h>

#include "platform/process_state.h"

enum class Source { kUnknown, kConsole, kFile, kPipe, kNone };

struct Keyboard {
  Source source = Source::kUnknown;
  HANDLE input = nullptr;
  bool ended = false;  // end of input seen: no key will ever wait again
  int pending = -1;    // a byte read ahead from a file or pipe
};

Keyboard keyboardState;

namespace {

Keyboard& keyboard() {
  Keyboard& instance = keyboardState;
  if (instance.source == Source::kUnknown) {
    instance.input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!instance.input || instance.input == INVALID_HANDLE_VALUE)
      instance.source = Source::kNone;
    else if (GetConsoleMode(instance.input, &mode))
      instance.source = Source::kConsole;
    else if (GetFileType(instance.input) == FILE_TYPE_PIPE)
      instance.source = Source::kPipe;
    else if (GetFileType(instance.input) == FILE_TYPE_UNKNOWN)
      instance.source = Source::kNone;
    else
      instance.source = Source::kFile;  // a disk file, or a device such as NUL
    if (instance.source == Source::kNone) instance.ended = true;
  }
  return instance;
}

bool isKeyDown(const INPUT_RECORD& event) {
  return event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown;
}

// Reads one byte from a file or pipe; -1 at the end of the input or on error.
int readByte(HANDLE input) {
  unsigned char byte = 0;
  DWORD got = 0;
  if (!ReadFile(input, &byte, 1, &got, nullptr) || got != 1) return -1;
  return byte;
}

// Is a key-down event first in the console's input? Every other event
// before it (key-ups, the mouse, focus, size) is taken away.
bool consoleKeyWaiting(HANDLE input) {
  for (;;) {
    INPUT_RECORD event{};
    DWORD count = 0;
    if (!PeekConsoleInputW(input, &event, 1, &count) || count == 0) return false;
    if (isKeyDown(event)) return true;
    if (!ReadConsoleInputW(input, &event, 1, &count) || count == 0) return false;
  }
}

int readConsoleKey(HANDLE input) {
  for (;;) {
    INPUT_RECORD event{};
    DWORD count = 0;
    if (!ReadConsoleInputW(input, &event, 1, &count)) return -1;
    if (count == 1 && isKeyDown(event)) {
      const WCHAR character = event.Event.KeyEvent.uChar.UnicodeChar;
      return character != 0 ? character : 0;
    }
  }
}

}  // namespace

bool keyWaiting() {
  Keyboard& k = keyboard();
  if (k.pending >= 0) return true;
  if (k.ended) return false;
  if (k.source == Source::kConsole) return consoleKeyWaiting(k.input);
  if (k.source == Source::kPipe) {
    DWORD available = 0;
    if (!PeekNamedPipe(k.input, nullptr, 0, nullptr, &available, nullptr)) {
      k.ended = true;  // the writer is gone and nothing is left
      return false;
    }
    if (available == 0) return false;
  }
  // A file says "readable" at its end too: read ahead to know.
  k.pending = readByte(k.input);
  if (k.pending < 0) k.ended = true;
  return k.pending >= 0;
}

int readKey() {
  Keyboard& k = keyboard();
  if (k.pending >= 0) {
    int key = k.pending;
    k.pending = -1;
    return key;
  }
  if (k.ended) return -1;
  if (k.source == Source::kConsole) return readConsoleKey(k.input);
  int key = readByte(k.input);
  if (key < 0) k.ended = true;
  return key;
}

#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_state.h"
#include "platform/terminal.h"

struct Keyboard {
  bool ended = false;  // end of input seen: no key will ever wait again
  int pending = -1;    // a byte read ahead from a file or pipe
};

Keyboard keyboardState;

namespace {

Keyboard& keyboard() { return keyboardState; }

// Reads one byte from standard input; -1 at the end of the input or on error.
int readByte() {
  unsigned char byte;
  for (;;) {
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

bool keyWaiting() {
  // Brought to the foreground: the terminal is taken before keys are looked at.
  lookForTheForeground();
  Keyboard& k = keyboard();
  if (k.pending >= 0) return true;
  if (k.ended) return false;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = poll(&in, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (in.revents & POLLNVAL)) {
    k.ended = true;  // no standard input at all
    return false;
  }
  if (ready == 0) return false;
  // A terminal's keys are ours only while we are in its foreground group.
  if (isatty(STDIN_FILENO)) return (in.revents & POLLIN) != 0 && terminalInOurHands();
  // A file or pipe says "readable" at its end too: read ahead to know.
  k.pending = readByte();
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
  int key = readByte();
  if (key < 0) k.ended = true;
  return key;
}

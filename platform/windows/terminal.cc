// The console the run borrows on Windows: the input mode of standard input
// when it is the console, and the screen's colours and cursor, given back at
// the end and when Ctrl-C, Ctrl-Break or a closing window ends the program.
// There is no job control: the console is always the program's.
#include "platform/terminal.h"

#include <windows.h>

#include "platform/process_state.h"
#include "platform/windows/console_restore.h"

struct ConsoleState {
  CRITICAL_SECTION lock;
  bool ended = false;  // given back for the program's end: nothing is drawn any more
  HANDLE input = nullptr;
  DWORD inputMode = 0;
  bool inputModeTaken = false;
  HANDLE output = nullptr;
  WORD attribute = 0x07;
  CONSOLE_CURSOR_INFO cursor{25, TRUE};
  bool handlerInstalled = false;

  ConsoleState() { InitializeCriticalSection(&lock); }
};

ConsoleState* consoleState = nullptr;

namespace {

// Made on the first use and never ended: the console handler may run while
// the program ends.
ConsoleState& state() {
  static ConsoleState* const made = consoleState = new ConsoleState;
  return *made;
}

// Puts back the input mode, the colours and the cursor's shape. The lock is
// held.
void restoreLocked(ConsoleState& s) {
  if (s.inputModeTaken) {
    SetConsoleMode(s.input, s.inputMode);
    s.inputModeTaken = false;
  }
  if (s.output) {
    SetConsoleTextAttribute(s.output, s.attribute);
    CONSOLE_CURSOR_INFO shown = s.cursor;
    shown.bVisible = TRUE;
    SetConsoleCursorInfo(s.output, &shown);
  }
}

// Runs on a thread of the system's. The console is given back, then the
// program ends as the system ends it on Ctrl-C: with STATUS_CONTROL_C_EXIT.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      ConsoleState& s = state();
      EnterCriticalSection(&s.lock);
      s.ended = true;
      restoreLocked(s);
      LeaveCriticalSection(&s.lock);
      // The end the system's own handler gives on Windows (Wine's own one
      // ends with 0, as if the run had finished).
      ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void setConsoleToRestore(HANDLE output, WORD attribute, const CONSOLE_CURSOR_INFO& cursor) {
  ConsoleState& s = state();
  EnterCriticalSection(&s.lock);
  s.output = output;
  s.attribute = attribute;
  s.cursor = cursor;
  LeaveCriticalSection(&s.lock);
}

bool beginConsoleWrite() {
  ConsoleState& s = state();
  EnterCriticalSection(&s.lock);
  if (!s.ended) return true;
  LeaveCriticalSection(&s.lock);
  return false;
}

void endConsoleWrite() { LeaveCriticalSection(&state().lock); }

void enterKeyMode() {
  ConsoleState& s = state();
  EnterCriticalSection(&s.lock);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // Keys one by one, unechoed; Ctrl-C stays the system's.
  if (!s.inputModeTaken && input && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) &&
      SetConsoleMode(input, ENABLE_PROCESSED_INPUT)) {
    s.input = input;
    s.inputMode = mode;
    s.inputModeTaken = true;
  }
  LeaveCriticalSection(&s.lock);
}

void leaveKeyMode() {
  ConsoleState& s = state();
  EnterCriticalSection(&s.lock);
  if (s.inputModeTaken) {
    SetConsoleMode(s.input, s.inputMode);
    s.inputModeTaken = false;
  }
  LeaveCriticalSection(&s.lock);
}

void giveTerminalBack() {
  ConsoleState& s = state();
  EnterCriticalSection(&s.lock);
  restoreLocked(s);
  LeaveCriticalSection(&s.lock);
}

void setScreenRestoreOutput(int, bool) {}

void installTerminalRestore() {
  ConsoleState& s = state();
  if (s.handlerInstalled) return;
  s.handlerInstalled = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

bool terminalInOurHands() { return true; }

bool takeRedrawRequest() { return false; }

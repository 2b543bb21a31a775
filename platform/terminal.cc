#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What the handlers need, kept where a signal handler may read it.
struct TerminalState {
  volatile sig_atomic_t keyMode = 0;  // standard input's mode is changed
  volatile sig_atomic_t screenFd = -1;
  volatile sig_atomic_t redrawWanted = 0;  // continued after a stop
  termios savedMode{};
  termios keyModeSettings{};
  bool handlersInstalled = false;
};

TerminalState state;

constexpr char kScreenReset[] = "\x1b[0m\x1b[?25h";
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

// Called from a signal handler. The shell may already have taken the
// terminal back (on Ctrl-Z it does so as soon as the job's first process
// stops, and that may be a script Pelko runs in): touching the terminal from
// a background group would then stop us with SIGTTOU before the cursor is
// shown, and the stop or the end the signal asked for would never come.
// SIGTTOU is held off meanwhile, so the restore always goes through.
void restoreForExit() {
  sigset_t holdOff, before;
  sigemptyset(&holdOff);
  sigaddset(&holdOff, SIGTTOU);
  sigprocmask(SIG_BLOCK, &holdOff, &before);
  if (state.keyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.savedMode);
    state.keyMode = 0;
  }
  int fd = state.screenFd;
  if (fd >= 0) writeAll(fd, kScreenReset, sizeof kScreenReset - 1);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Lets the signal do what it does without us: end or stop the program.
// Returns when the program is continued after a stop.
void raiseAsDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

void onFatalSignal(int signal) {
  int savedErrno = errno;
  restoreForExit();
  raiseAsDefault(signal);
  errno = savedErrno;
}

// Ctrl-Z: give the terminal back, stop, and take it again when continued.
void onStop(int signal) {
  int savedErrno = errno;
  bool hadKeyMode = state.keyMode;
  restoreForExit();
  raiseAsDefault(signal);
  // Continued.
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  for (int other : kFatalSignals) sigaddset(&action.sa_mask, other);
  sigaction(signal, &action, nullptr);
  if (hadKeyMode && tcsetattr(STDIN_FILENO, TCSANOW, &state.keyModeSettings) == 0) state.keyMode = 1;
  state.redrawWanted = 1;
  errno = savedErrno;
}

}  // namespace

void enterKeyMode() {
  if (state.keyMode || !isatty(STDIN_FILENO)) return;
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
  state.savedMode = mode;
  mode.c_lflag &= ~(ECHO | ICANON);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  state.keyModeSettings = mode;
  state.keyMode = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) state.keyMode = 0;
}

void leaveKeyMode() {
  if (!state.keyMode) return;
  tcflush(STDIN_FILENO, TCIFLUSH);  // the rest of a multi-byte key
  tcsetattr(STDIN_FILENO, TCSANOW, &state.savedMode);
  state.keyMode = 0;
}

void setScreenRestoreOutput(int fd) { state.screenFd = fd; }

void installTerminalRestore() {
  if (state.handlersInstalled) return;
  state.handlersInstalled = true;
  for (int signal : kFatalSignals) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int other : kFatalSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
  struct sigaction old {};
  sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (int other : kFatalSignals) sigaddset(&action.sa_mask, other);
    sigaction(SIGTSTP, &action, nullptr);
  }
}

bool takeRedrawRequest() {
  if (!state.redrawWanted) return false;
  state.redrawWanted = 0;
  return true;
}

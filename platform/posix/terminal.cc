#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/stop_watcher.h"
#include "platform/posix/terminal_write.h"
#include "platform/process_state.h"

// What the handlers need, kept where a signal handler may read it.
struct TerminalState {
  volatile sig_atomic_t keyMode = 0;        // standard input's mode is changed
  volatile sig_atomic_t keyModeWanted = 0;  // the run holds key mode when it has the terminal
  volatile sig_atomic_t away = 0;           // stopped or in the background: terminal given back
  volatile sig_atomic_t screenFd = -1;      // where the screen is drawn, -1 for nowhere
  volatile sig_atomic_t lineDrawing = 0;    // the screen uses the line-drawing set
  volatile sig_atomic_t redrawWanted = 0;   // continued after a stop
  volatile sig_atomic_t modeSaved = 0;      // savedMode and keyModeSettings hold the terminal's
  volatile sig_atomic_t touched = 0;        // the terminal was used since it was last given back
  termios savedMode{};
  termios keyModeSettings{};
  std::uint64_t endingSignals = 0;  // bit n-1 for signal n: handled by onFatalSignal
  bool handlersInstalled = false;
  alignas(16) char alternateStack[64 * 1024];  // the handlers' own stack
  long long lastForegroundLookMs = 0;          // see lookForTheForeground: the walk's thread only
};

TerminalState terminalState;

namespace {

constexpr char kScreenReset[] = "\x1b[0m\x1b[?25h";
constexpr char kLineDrawingReset[] = "\x1b(B\x1b[0m\x1b[?25h";  // ASCII set selected first

// How often a program in the background looks whether it has come to the
// foreground.
constexpr long long kForegroundLookMilliseconds = 50;

// How long the restore waits for a terminal that takes no bytes.
constexpr int kRestoreWaitMilliseconds = 1000;

// Signals whose default ends the program, besides the real-time ones.
// SIGXFSZ is ignored from the start, so a write past the file size limit
// fails instead; SIGKILL cannot be caught.
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP, SIGABRT,   SIGUSR1,
                                  SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Faults raised by the program's own instructions: their handler runs on a
// stack of its own and once only.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Holds SIGTTOU (and the other stops) off until destroyed: touching the
// terminal from a background group then goes through instead of stopping us.
class StopsHeldOff {
 public:
  StopsHeldOff() {
    sigset_t holdOff;
    sigemptyset(&holdOff);
    for (int signal : kStopSignals) sigaddset(&holdOff, signal);
    sigprocmask(SIG_BLOCK, &holdOff, &before_);
  }
  ~StopsHeldOff() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// True when fd is a terminal whose foreground group is not ours. A terminal
// that is not our controlling one has no say in it.
bool inBackgroundOn(int fd) {
  if (fd < 0) return false;
  const pid_t foreground = tcgetpgrp(fd);
  return foreground > 0 && foreground != getpgrp();
}

bool inForeground() {
  if (terminalState.keyModeWanted && inBackgroundOn(STDIN_FILENO)) return false;
  return !inBackgroundOn(terminalState.screenFd);
}

// Puts standard input into key mode, its mode as it stands now saved first
// when none is saved yet (the program was started in the background). Safe
// in a signal handler; the caller holds the stops off.
void takeKeyMode() {
  if (!terminalState.modeSaved) {
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
    terminalState.savedMode = mode;
    mode.c_lflag &= ~(ECHO | ICANON);
    mode.c_iflag &= ~(IXON | IXOFF);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    terminalState.keyModeSettings = mode;
    terminalState.modeSaved = 1;
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &terminalState.keyModeSettings) == 0) {
    terminalState.keyMode = 1;
    terminalState.touched = 1;
  }
}

// Called from a signal handler. The shell may already have taken the
// terminal back (on Ctrl-Z it does so as soon as the job's first process
// stops, and that may be a script Pelko runs in): touching the terminal from
// a background group would then stop us with SIGTTOU before the cursor is
// shown, and the stop or the end the signal asked for would never come.
// SIGTTOU is held off meanwhile, so the restore always goes through.
void restoreForExit() {
  StopsHeldOff held;
  if (terminalState.keyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalState.savedMode);
    terminalState.keyMode = 0;
  }
  // A terminal the program never drew on (it ran in the background all the
  // while) is left alone.
  const int fd = terminalState.touched ? terminalState.screenFd : -1;
  terminalState.touched = 0;
  if (fd >= 0) {
    std::size_t written = 0;
    if (terminalState.lineDrawing)
      writeToTerminal(fd, kLineDrawingReset, sizeof kLineDrawingReset - 1, written,
                      kRestoreWaitMilliseconds);
    else
      writeToTerminal(fd, kScreenReset, sizeof kScreenReset - 1, written, kRestoreWaitMilliseconds);
  }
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
  const int savedErrno = errno;
  restoreForExit();
  raiseAsDefault(signal);
  errno = savedErrno;
}

bool endingSignalPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal = 1; signal <= 64; ++signal)
    if ((terminalState.endingSignals >> (signal - 1) & 1) && sigismember(&pending, signal) == 1)
      return true;
  return false;
}

void installStopHandler(int signal);

// Ctrl-Z, or a stop for touching the terminal from the background: give the
// terminal back, stop, and take it again when continued in the foreground.
void onStop(int signal) {
  const int savedErrno = errno;
  restoreForExit();
  terminalState.away = 1;
  const pid_t watcher = startStopWatcher(terminalState.endingSignals);
  raiseAsDefault(signal);
  // Continued.
  endStopWatcher(watcher);
  installStopHandler(signal);
  if (!endingSignalPending()) {
    StopsHeldOff held;
    if (inForeground()) {
      if (terminalState.keyModeWanted) takeKeyMode();
      terminalState.away = 0;
      terminalState.redrawWanted = 1;
    }
    // In the background the screen output takes the terminal again once the
    // program is in the foreground.
  }
  errno = savedErrno;
}

// Installs handler for signal when the signal is at its default; returns
// whether it did.
bool installOverDefault(int signal, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return false;
  if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
    return false;  // someone else's: stays
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = flags;
  return sigaction(signal, &action, nullptr) == 0;
}

void installStopHandler(int signal) {
  struct sigaction action {};
  action.sa_handler = onStop;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  sigaction(signal, &action, nullptr);
}

void installAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
    return;  // one is set
  stack_t stack{};
  stack.ss_sp = terminalState.alternateStack;
  stack.ss_size = sizeof terminalState.alternateStack;
  sigaltstack(&stack, nullptr);
}

void noteEnding(int signal) {
  if (signal >= 1 && signal <= 64) terminalState.endingSignals |= std::uint64_t{1} << (signal - 1);
}

}  // namespace

void enterKeyMode() {
  if (terminalState.keyMode || terminalState.keyModeWanted || !isatty(STDIN_FILENO)) return;
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
  terminalState.keyModeWanted = 1;
  StopsHeldOff held;
  // Started in the background: the terminal is the shell's, and its mode
  // then may be the shell's own line editing. Key mode is taken, from the
  // mode the terminal has then, once the program is in the foreground.
  if (inBackgroundOn(STDIN_FILENO)) {
    terminalState.away = 1;
    return;
  }
  takeKeyMode();
  if (!terminalState.keyMode) terminalState.keyModeWanted = 0;
}

void leaveKeyMode() {
  terminalState.keyModeWanted = 0;
  if (!terminalState.keyMode) return;
  StopsHeldOff held;
  if (!inBackgroundOn(STDIN_FILENO))
    tcflush(STDIN_FILENO, TCIFLUSH);  // the rest of a multi-byte key
  tcsetattr(STDIN_FILENO, TCSANOW, &terminalState.savedMode);
  terminalState.keyMode = 0;
}

void giveTerminalBack() {
  terminalState.keyModeWanted = 0;
  restoreForExit();
}

void setScreenRestoreOutput(int fd, bool lineDrawing) {
  terminalState.lineDrawing = lineDrawing ? 1 : 0;
  terminalState.screenFd = fd;
}

void installTerminalRestore() {
  if (terminalState.handlersInstalled) return;
  terminalState.handlersInstalled = true;
  installAlternateStack();
  for (int signal : kEndingSignals)
    if (installOverDefault(signal, onFatalSignal, SA_ONSTACK)) noteEnding(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    if (installOverDefault(signal, onFatalSignal, SA_ONSTACK)) noteEnding(signal);
  for (int signal : kFaultSignals)
    if (installOverDefault(signal, onFatalSignal, SA_ONSTACK | SA_RESETHAND)) noteEnding(signal);
  for (int signal : kStopSignals) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) installStopHandler(signal);
  }
}

bool terminalInOurHands() {
  if (!inForeground()) {
    terminalState.away = 1;
    return false;
  }
  if (terminalState.away) {
    sigset_t holdOff, before;
    sigfillset(&holdOff);
    sigprocmask(SIG_BLOCK, &holdOff, &before);  // no stop handler in between
    {
      StopsHeldOff held;
      if (terminalState.keyModeWanted && !terminalState.keyMode) takeKeyMode();
    }
    terminalState.away = 0;
    terminalState.redrawWanted = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  terminalState.touched = 1;
  return true;
}

void lookForTheForeground() {
  if (!terminalState.away) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long milliseconds = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (milliseconds - terminalState.lastForegroundLookMs < kForegroundLookMilliseconds) return;
  terminalState.lastForegroundLookMs = milliseconds;
  terminalInOurHands();
}

bool takeRedrawRequest() {
  if (!terminalState.redrawWanted) return false;
  terminalState.redrawWanted = 0;
  return true;
}

#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// What the handlers need, kept where a signal handler may read it.
struct TerminalState {
  volatile sig_atomic_t keyMode = 0;        // standard input's mode is changed
  volatile sig_atomic_t keyModeWanted = 0;  // the run holds key mode when it has the terminal
  volatile sig_atomic_t away = 0;           // stopped or in the background: terminal given back
  volatile sig_atomic_t screenFd = -1;
  volatile sig_atomic_t redrawWanted = 0;   // continued after a stop
  termios savedMode{};
  termios keyModeSettings{};
  std::uint64_t endingSignals = 0;  // bit n-1 for signal n: handled by onFatalSignal
  bool handlersInstalled = false;
};

TerminalState state;

constexpr char kScreenReset[] = "\x1b[0m\x1b[?25h";

// How long the restore waits for a terminal that takes no bytes.
constexpr int kRestoreWaitMilliseconds = 1000;

// Signals whose default ends the program, besides the real-time ones.
// SIGXFSZ is ignored from the start, so a write past the file size limit
// fails instead; SIGKILL cannot be caught.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP,   SIGABRT, SIGUSR1, SIGUSR2,
                                  SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Faults raised by the program's own instructions: their handler runs on a
// stack of its own and once only.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

alignas(16) char alternateStack[64 * 1024];

// Writes data, waiting a bounded time for a terminal that does not take it
// at once (the screen's descriptor does not block).
void writeBounded(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, kRestoreWaitMilliseconds) > 0 && !(out.revents & (POLLERR | POLLHUP | POLLNVAL)))
        continue;
    }
    return;
  }
}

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
  if (state.keyModeWanted && inBackgroundOn(STDIN_FILENO)) return false;
  return !inBackgroundOn(state.screenFd);
}

// Called from a signal handler. The shell may already have taken the
// terminal back (on Ctrl-Z it does so as soon as the job's first process
// stops, and that may be a script Pelko runs in): touching the terminal from
// a background group would then stop us with SIGTTOU before the cursor is
// shown, and the stop or the end the signal asked for would never come.
// SIGTTOU is held off meanwhile, so the restore always goes through.
void restoreForExit() {
  StopsHeldOff held;
  if (state.keyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.savedMode);
    state.keyMode = 0;
  }
  const int fd = state.screenFd;
  if (fd >= 0) writeBounded(fd, kScreenReset, sizeof kScreenReset - 1);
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
    if ((state.endingSignals >> (signal - 1) & 1) && sigismember(&pending, signal) == 1) return true;
  return false;
}

// --- The watcher of a stopped program -------------------------------------
//
// A stopped process runs no handler, so an ending signal sent to it (kill
// -INT %1, or kill -TERM with its pid, where nobody sends SIGCONT) would wait
// for a continue that may never come. Before stopping, the program starts a
// small watcher process: every 150 ms it reads the program's
// /proc/<pid>/status, and when the program is stopped with an ending signal
// pending, it continues it, so that the handler runs and the signal ends it.
// It exits when it has done so, when the program runs again, or when the
// program is gone; the program kills and reaps it when it is continued.
//
// The watcher is made with a bare clone system call (not fork, whose atfork
// work takes locks the interrupted program may hold), ignores every signal,
// closes every inherited descriptor and calls only functions safe in a
// signal handler, most of them bare system calls.

long rawCall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return syscall(number, a, b, c, d);
}

// The value of a hexadecimal field "Name:\t0123abcd" in text, 0 when absent.
std::uint64_t hexField(const char* text, const char* name) {
  const char* at = std::strstr(text, name);
  if (!at) return 0;
  at += std::strlen(name);
  while (*at == '\t' || *at == ' ') ++at;
  std::uint64_t value = 0;
  for (;; ++at) {
    const char c = *at;
    if (c >= '0' && c <= '9') value = value << 4 | static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value << 4 | static_cast<unsigned>(c - 'a' + 10);
    else break;
  }
  return value;
}

[[noreturn]] void watchStoppedParent(pid_t parent, std::uint64_t endingSignals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The whole job may be signalled (kill -INT %1): the watcher must live on
  // to continue the program. The signals the C library keeps for itself are
  // refused, and left as they are.
  for (int signal = 1; signal < 65; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &ignore, nullptr);
  std::uint64_t noneBlocked = 0;
  rawCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&noneBlocked), 0, 8);
#ifdef SYS_close_range
  if (rawCall(SYS_close_range, 0, ~0U, 0) != 0)
#endif
    for (int fd = 0; fd < 1024; ++fd) rawCall(SYS_close, fd);

  char path[32] = "/proc/";
  char digits[12];
  int count = 0;
  for (pid_t rest = parent; rest > 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
  int length = 6;
  while (count > 0) path[length++] = digits[--count];
  std::memcpy(path + length, "/status", 8);

  bool seenStopped = false;
  for (;;) {
    const timespec pause{0, 150 * 1000 * 1000};
    rawCall(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
    if (rawCall(SYS_getppid) != parent) rawCall(SYS_exit_group, 0);  // the program is gone
    const long fd = rawCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) rawCall(SYS_exit_group, 0);
    char text[4096];
    const long got = rawCall(SYS_read, fd, reinterpret_cast<long>(text), sizeof text - 1);
    rawCall(SYS_close, fd);
    if (got <= 0) rawCall(SYS_exit_group, 0);
    text[got] = '\0';
    // "State:\tT (stopped)"
    const char* stateLine = std::strstr(text, "State:");
    const bool stopped = stateLine && stateLine[6] == '\t' && stateLine[7] == 'T';
    if (!stopped) {
      if (seenStopped) rawCall(SYS_exit_group, 0);  // running again
      continue;
    }
    seenStopped = true;
    const std::uint64_t pending = hexField(text, "SigPnd:") | hexField(text, "ShdPnd:");
    if (pending & endingSignals) {
      rawCall(SYS_kill, parent, SIGCONT);
      rawCall(SYS_exit_group, 0);
    }
  }
}

pid_t startStopWatcher() {
  const pid_t parent = getpid();
  const long child = rawCall(SYS_clone, SIGCHLD, 0, 0, 0);
  if (child == 0) watchStoppedParent(parent, state.endingSignals);
  return child > 0 ? static_cast<pid_t>(child) : -1;
}

void endStopWatcher(pid_t watcher) {
  if (watcher <= 0) return;
  kill(watcher, SIGKILL);
  while (waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// --------------------------------------------------------------------------

void installStopHandler(int signal);

// Ctrl-Z, or a stop for touching the terminal from the background: give the
// terminal back, stop, and take it again when continued in the foreground.
void onStop(int signal) {
  const int savedErrno = errno;
  restoreForExit();
  state.away = 1;
  const pid_t watcher = startStopWatcher();
  raiseAsDefault(signal);
  // Continued.
  endStopWatcher(watcher);
  installStopHandler(signal);
  if (!endingSignalPending()) {
    StopsHeldOff held;
    if (inForeground()) {
      if (state.keyModeWanted && tcsetattr(STDIN_FILENO, TCSANOW, &state.keyModeSettings) == 0)
        state.keyMode = 1;
      state.away = 0;
      state.redrawWanted = 1;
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
  if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return false;  // someone else's: stays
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
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one is set
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
}

void noteEnding(int signal) {
  if (signal >= 1 && signal <= 64) state.endingSignals |= std::uint64_t{1} << (signal - 1);
}

}  // namespace

void enterKeyMode() {
  if (state.keyMode || !isatty(STDIN_FILENO)) return;
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
  state.savedMode = mode;
  mode.c_lflag &= ~(ECHO | ICANON);
  mode.c_iflag &= ~(IXON | IXOFF);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  state.keyModeSettings = mode;
  state.keyMode = 1;
  state.keyModeWanted = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
    state.keyMode = 0;
    state.keyModeWanted = 0;
  }
}

void leaveKeyMode() {
  state.keyModeWanted = 0;
  if (!state.keyMode) return;
  StopsHeldOff held;
  if (!inBackgroundOn(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);  // the rest of a multi-byte key
  tcsetattr(STDIN_FILENO, TCSANOW, &state.savedMode);
  state.keyMode = 0;
}

void giveTerminalBack() {
  state.keyModeWanted = 0;
  restoreForExit();
}

void setScreenRestoreOutput(int fd) { state.screenFd = fd; }

void installTerminalRestore() {
  if (state.handlersInstalled) return;
  state.handlersInstalled = true;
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
    state.away = 1;
    return false;
  }
  if (state.away) {
    sigset_t holdOff, before;
    sigfillset(&holdOff);
    sigprocmask(SIG_BLOCK, &holdOff, &before);  // no stop handler in between
    {
      StopsHeldOff held;
      if (state.keyModeWanted && !state.keyMode &&
          tcsetattr(STDIN_FILENO, TCSANOW, &state.keyModeSettings) == 0)
        state.keyMode = 1;
    }
    state.away = 0;
    state.redrawWanted = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  return true;
}

bool takeRedrawRequest() {
  if (!state.redrawWanted) return false;
  state.redrawWanted = 0;
  return true;
}

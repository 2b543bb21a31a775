#include "platform/posix/stop_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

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
    if (c >= '0' && c <= '9')
      value = value << 4 | static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value = value << 4 | static_cast<unsigned>(c - 'a' + 10);
    else
      break;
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
  for (pid_t rest = parent; rest > 0; rest /= 10)
    digits[count++] = static_cast<char>('0' + rest % 10);
  int length = 6;
  while (count > 0) path[length++] = digits[--count];
  std::memcpy(path + length, "/status", 8);

  bool seenStopped = false;
  for (;;) {
    const timespec pause{0, 150 * 1000 * 1000};
    rawCall(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
    if (rawCall(SYS_getppid) != parent) rawCall(SYS_exit_group, 0);  // the program is gone
    const long fd =
        rawCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC);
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
    // Continued, the program takes the signal and ends; should it still be
    // found stopped with the signal waiting at the next look (the stop and
    // the continue crossed), it is continued again.
    if (pending & endingSignals) rawCall(SYS_kill, parent, SIGCONT);
  }
}

}  // namespace

pid_t startStopWatcher(std::uint64_t endingSignals) {
  const pid_t parent = getpid();
  const long child = rawCall(SYS_clone, SIGCHLD, 0, 0, 0);
  if (child == 0) watchStoppedParent(parent, endingSignals);
  return child > 0 ? static_cast<pid_t>(child) : -1;
}

void endStopWatcher(pid_t watcher) {
  if (watcher <= 0) return;
  kill(watcher, SIGKILL);
  while (waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
}

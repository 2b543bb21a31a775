#include "platform/posix/folders/stop_count.h"

#include <signal.h>

#include <atomic>

namespace {

// Written by the SIGCONT handler only, on whichever thread takes the signal
// (the walk's: every other thread blocks all signals).
std::atomic<std::uint32_t> continues{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void noteContinue(int) { continues.fetch_add(1, std::memory_order_relaxed); }

bool installContinueHandler() {
  // Continuing a program does not depend on how SIGCONT is handled: a
  // handler of ours changes nothing else, whatever the signal's disposition
  // was when the program started.
  struct sigaction action {};
  action.sa_handler = noteContinue;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGCONT, &action, nullptr) == 0;
}

}  // namespace

std::uint32_t stopCount() {
  static const bool installed = installContinueHandler();
  // Without the handler every call counts as after a stop: nothing known is
  // then kept past the probe that learnt it.
  if (!installed) return continues.fetch_add(1, std::memory_order_relaxed) + 1;
  return continues.load(std::memory_order_relaxed);
}

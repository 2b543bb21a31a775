#include "platform/posix/folders/stop_count.h"

#include <signal.h>

#include <atomic>

#include "platform/process_state.h"

namespace {

void noteContinue(int) { continuesSeen.fetch_add(1, std::memory_order_relaxed); }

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

std::atomic<std::uint32_t> continuesSeen{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t stopCount() {
  // Installed once for the process, on the first call: the count is the
  // process's, whichever cache asks.
  static const bool installed = installContinueHandler();
  // Without the handler every call counts as after a stop: nothing known is
  // then kept past the probe that learnt it.
  if (!installed) return continuesSeen.fetch_add(1, std::memory_order_relaxed) + 1;
  return continuesSeen.load(std::memory_order_relaxed);
}

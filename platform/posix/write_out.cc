#include "platform/write_out.h"

#include <fcntl.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/posix/quiet_thread.h"

// The thread and the one range it is asked for: requests that come while
// it is busy are joined into the next.
struct WriteOut::State {
  std::mutex lock;
  std::condition_variable asked;
  int fd = -1;
  std::uint64_t from = 0, to = 0;  // the range asked for and not yet passed on; empty when equal
  bool ending = false;
  bool started = false;
  bool unavailable = false;  // one processor, or no thread to be had
  pthread_t thread{};
};

namespace {

void* run(void* context) {
  WriteOut::State& s = *static_cast<WriteOut::State*>(context);
  std::unique_lock<std::mutex> held(s.lock);
  for (;;) {
    s.asked.wait(held, [&s] { return s.ending || s.from != s.to; });
    if (s.from == s.to) return nullptr;  // ending, and nothing left
    const int fd = s.fd;
    const std::uint64_t from = s.from, to = s.to;
    s.from = s.to;
    held.unlock();
    // A failure here is the flush's to report: it writes out everything.
    sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(to - from),
                    SYNC_FILE_RANGE_WRITE);
    held.lock();
  }
}

// The thread only waits and asks: a small stack is plenty, and under a limit
// on address space it takes little of it.
constexpr std::size_t kThreadStack = 256 * 1024;

}  // namespace

WriteOut::WriteOut() = default;

WriteOut::~WriteOut() { end(); }

void WriteOut::start(DosFile& file, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return;
  if (!state_) {
    state_.reset(new (std::nothrow) State);
    if (!state_) return;
    state_->unavailable = processorsAllowedHere() < 2;
  }
  State& s = *state_;
  if (s.unavailable || s.ending) return;
  {
    const std::lock_guard<std::mutex> held(s.lock);
    const bool idle = s.from == s.to;
    s.fd = static_cast<int>(file.handle);
    s.from = idle || from < s.from ? from : s.from;
    s.to = idle || to > s.to ? to : s.to;
  }
  if (!s.started) {
    s.started = startQuietThread(s.thread, run, &s, kThreadStack);
    s.unavailable = !s.started;
    if (!s.started) return;
  }
  s.asked.notify_one();
}

void WriteOut::end() {
  if (!state_ || !state_->started) return;
  State& s = *state_;
  {
    const std::lock_guard<std::mutex> held(s.lock);
    s.ending = true;
  }
  s.asked.notify_one();
  pthread_join(s.thread, nullptr);
  s.started = false;
}

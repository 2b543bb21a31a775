// Starting a helper thread that takes no signals: every signal is blocked in
// it from its first instruction, so each handler runs on the walk's thread
// and none waits on a helper. Its stack is small (helpers only wait, stat
// and read into memory of the heap), so that under a limit on address space
// more of them fit. And how many processors the helpers may run on.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <thread>

// The processors this program may run on (its affinity, as taskset sets it).
inline unsigned processorsAllowedHere() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0
             ? static_cast<unsigned>(CPU_COUNT(&allowed))
             : std::max(1u, std::thread::hardware_concurrency());
}

// Starts run(context) on a thread of stackBytes' stack with every signal
// blocked; false, with nothing started, when no thread can be had.
inline bool startQuietThread(pthread_t& thread, void* (*run)(void*), void* context,
                             std::size_t stackBytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stackBytes);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int error = pthread_create(&thread, &attributes, run, context);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  return error == 0;
}

#include "platform/memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Enough for an exception in flight on each thread and the lines at the end.
constexpr std::size_t kReserveBytes = 64 * 1024;

// The reserve, or nullptr once given back. Written by holdMemoryReserve on
// the walk's thread and by giveReserveBack on whichever thread an allocation
// failed on (a look-ahead thread reading a folder included): hence atomic.
std::atomic<void*> reserve{nullptr};

// The new-handler: gives the reserve back for the allocation to be tried
// again; with none left, the allocation fails.
void giveReserveBack() {
  void* held = reserve.exchange(nullptr);
  if (!held) throw std::bad_alloc();
  std::free(held);
}

}  // namespace

bool holdMemoryReserve() {
  if (reserve.load() != nullptr) return true;
  void* held = std::malloc(kReserveBytes);
  if (!held) return false;
  void* none = nullptr;
  if (!reserve.compare_exchange_strong(none, held)) std::free(held);
  std::set_new_handler(giveReserveBack);
  return true;
}

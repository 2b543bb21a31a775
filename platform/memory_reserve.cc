#include "platform/memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/process_state.h"

namespace {

// Enough for an exception in flight on each thread and the lines at the end.
constexpr std::size_t kReserveBytes = 64 * 1024;

// The new-handler: gives the reserve back for the allocation to be tried
// again; with none left, the allocation fails.
void giveReserveBack() {
  void* held = memoryReserve.exchange(nullptr);
  if (!held) throw std::bad_alloc();
  std::free(held);
}

}  // namespace

std::atomic<void*> memoryReserve{nullptr};

bool holdMemoryReserve() {
  if (memoryReserve.load() != nullptr) return true;
  void* held = std::malloc(kReserveBytes);
  if (!held) return false;
  void* none = nullptr;
  if (!memoryReserve.compare_exchange_strong(none, held)) std::free(held);
  std::set_new_handler(giveReserveBack);
  return true;
}

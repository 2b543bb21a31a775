/*
 * Defines two process-wide values, the atomic one required to be lock-free.
 */
#include "platform/process_state.h"

volatile sig_atomic_t folderChangesSignalled = 1;

std::atomic<std::uint32_t> continuesSeen{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

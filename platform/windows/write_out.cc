#include "platform/write_out.h"

// The system writes out what the walk rewrote on its own schedule, and the
// flush at the end waits for it: nothing is asked for earlier.
struct WriteOut::State {};

WriteOut::WriteOut() = default;

WriteOut::~WriteOut() = default;

void WriteOut::start(DosFile&, std::uint64_t, std::uint64_t) {}

void WriteOut::end() {}

// On Windows the walk probes each record itself for now: a look-ahead makes
// no probes ahead, has never room for an offer and holds no answer.
#include "platform/look_ahead.h"

struct LookAhead::State {};

LookAhead::LookAhead(Disk&, unsigned, unsigned) {}

LookAhead::~LookAhead() = default;

bool LookAhead::room() { return false; }

bool LookAhead::offer(std::uint64_t, std::string_view) { return true; }

void LookAhead::prepare(std::uint64_t, std::string_view) {}

void LookAhead::awaitFolderFor(std::uint64_t) {}

bool LookAhead::take(std::uint64_t, std::uint64_t&) { return false; }

#include "run/walk_ahead.h"

#include <new>

WalkAhead::WalkAhead(Disk& disk, const Filebase& filebase, const CheckRules& rules,
                     unsigned threads, unsigned depth)
    : disk_(disk), filebase_(filebase), rules_(rules) {
  try {
    lookAhead_ = std::make_unique<LookAhead>(disk, threads, depth);
  } catch (const std::bad_alloc&) {
    lookAhead_.reset();
  }
}

WalkAhead::~WalkAhead() = default;

void WalkAhead::end() { lookAhead_.reset(); }

ProbeResult WalkAhead::probeFile(std::string_view dosPath) { return disk_.probeFile(dosPath); }

void WalkAhead::beginSearch() { disk_.beginSearch(); }

bool WalkAhead::endSearch() { return disk_.endSearch(); }

std::size_t WalkAhead::firstToProbe(const std::vector<std::string>& folders, std::size_t from,
                                    std::string_view name) {
  return disk_.firstToProbe(folders, from, name);
}

bool WalkAhead::answerFoundAhead(std::uint32_t index, std::uint64_t& size) {
  return lookAhead_ && lookAhead_->take(index, size);
}

void WalkAhead::prepareFoldersAhead(std::uint32_t index, std::size_t ahead) {
  if (prepared_ <= next_) prepared_ = next_ + 1;
  FileRecord coming;
  for (; prepared_ - index - 1 < ahead; ++prepared_) {
    recordReadAhead(filebase_, static_cast<std::size_t>(prepared_ - index - 1), coming);
    if (!recordSkipped(coming, rules_)) lookAhead_->prepare(prepared_, recordFilePath(coming));
  }
}

void WalkAhead::offerAhead(const FileRecord& record, std::uint32_t index) {
  if (!lookAhead_ || !lookAhead_->room()) return;
  LookAhead& lookAhead = *lookAhead_;
  if (next_ < index) next_ = index;
  if (next_ == index) {
    if (!recordSkipped(record, rules_)) {
      lookAhead.awaitFolderFor(index);
      if (!lookAhead.offer(index, recordFilePath(record))) return;
    }
    ++next_;
  }
  const std::size_t ahead = recordsReadAhead(filebase_);
  FileRecord coming;
  while (next_ - index - 1 < ahead && lookAhead.room()) {
    recordReadAhead(filebase_, static_cast<std::size_t>(next_ - index - 1), coming);
    if (!recordSkipped(coming, rules_) && !lookAhead.offer(next_, recordFilePath(coming))) {
      prepareFoldersAhead(index, ahead);
      break;
    }
    ++next_;
  }
}

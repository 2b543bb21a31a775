#include "run/walk_ahead.h"

#include <algorithm>
#include <new>

WalkAhead::WalkAhead(Disk& disk, Filebase& filebase, const CheckRules& rules, unsigned threads,
                     unsigned depth)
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

void WalkAhead::prepareFoldersAhead(std::uint32_t index, std::size_t ahead, std::uint64_t from) {
  if (prepared_ < from) prepared_ = from;
  // The paths are looked at where the filebase holds them, none copied out.
  for (; prepared_ - index - 1 < ahead; ++prepared_) {
    const std::string_view path =
        recordPathReadAhead(filebase_, static_cast<std::size_t>(prepared_ - index - 1));
    if (!pathSkipped(path, rules_) && !lookAhead_->prepare(prepared_, path)) return;
  }
  // Then those of the records the filebase's reads look at past the ones
  // read ahead (see offerAhead): a folder's listing takes a few round trips,
  // more than the walk takes over the records read ahead.
  const std::uint64_t first = firstRecordPeeked(filebase_);
  const std::size_t peeked = recordsPeeked(filebase_);
  if (peeked == 0 || prepared_ < first) return;
  for (; prepared_ - first < peeked; ++prepared_) {
    const std::string_view path =
        recordPathPeeked(filebase_, static_cast<std::size_t>(prepared_ - first));
    if (!pathSkipped(path, rules_) && !lookAhead_->prepare(prepared_, path)) return;
  }
}

void WalkAhead::offerAhead(const FileRecord& record, std::uint32_t index) {
  if (!lookAhead_) return;
  LookAhead& lookAhead = *lookAhead_;
  if (!lookAhead.room()) {
    // Where folders are read ahead, those of the records just read are asked
    // for while the offers wait for room.
    if (foldersAhead_ && next_ > index)
      prepareFoldersAhead(index, recordsReadAhead(filebase_), next_);
    return;
  }
  if (next_ < index) next_ = index;
  if (next_ == index) {
    if (!recordSkipped(record, rules_)) {
      lookAhead.awaitFolderFor(index);
      if (!lookAhead.offer(index, recordFilePath(record))) return;
    }
    ++next_;
  }
  const std::size_t ahead = recordsReadAhead(filebase_);
  while (next_ - index - 1 < ahead && lookAhead.room()) {
    // The path is offered from where the filebase holds it: the record is
    // copied out only in its turn.
    const std::string_view path =
        recordPathReadAhead(filebase_, static_cast<std::size_t>(next_ - index - 1));
    if (!pathSkipped(path, rules_) && !lookAhead.offer(next_, path)) {
      // Folders are read ahead: the filebase's reads look further on for
      // the folders that come (further still once the look-ahead asks).
      peekPastReadAhead(filebase_, std::max(kWalkPeekRecords, lookAhead.recordsToLookAt()));
      foldersAhead_ = true;
      break;
    }
    ++next_;
  }
  if (foldersAhead_) prepareFoldersAhead(index, ahead, next_);
}

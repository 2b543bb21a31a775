// The walk's look-ahead: one object for one walk over a filebase, made before
// its first record and ended after its last. It reads the records the
// filebase has read ahead of the walk, offers their paths to the system's
// look-ahead (platform/look_ahead.h) to be probed on its threads, and hands
// the record check (through Probes) the answers found ahead and the disk's
// own probe. Everything a walk keeps about the records ahead lives here: the
// next record to offer, the next whose folder is asked for ahead, the ring of
// probes and their threads; a new walk starts from nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "filebase/file_record.h"
#include "filebase/filebase.h"
#include "filebase/record_check.h"
#include "platform/disk.h"
#include "platform/file_probe.h"
#include "platform/look_ahead.h"

// How many records ahead of the walk are probed, and by at most how many
// threads: enough for the waits of slow storage to overlap (see
// bench/README.md). Threads are started only as the disk asks for them: a
// few on a fast disk, where more would only contend with the walk.
constexpr unsigned kWalkAheadDepth = 256;
constexpr unsigned kWalkAheadThreads = 64;

// Where folders are read ahead (slow storage), how many records past those
// read ahead the filebase's reads look at for the folders that come next,
// unless the look-ahead asks for more (see LookAhead::recordsToLookAt).
constexpr std::size_t kWalkPeekRecords = 224;

class WalkAhead : public Probes {
 public:
  // The look-ahead of a walk over filebase by rules, on disk, probing up to
  // depth records ahead with up to threads threads. Without the memory for
  // it, every record is probed in its turn.
  WalkAhead(Disk& disk, Filebase& filebase, const CheckRules& rules,
            unsigned threads = kWalkAheadThreads, unsigned depth = kWalkAheadDepth);
  ~WalkAhead() override;
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // Offers the paths of the records read ahead of record (number index, just
  // read), as far as the look-ahead has room, before the record is checked.
  // Skipped records are not probed, so not offered. The record itself is
  // offered when it was held back for its folder: once the folder is in, its
  // probe and those of the records after it go together.
  void offerAhead(const FileRecord& record, std::uint32_t index);

  // Ends the look-ahead and its threads (memory ran out): every record is
  // probed in its turn from now on.
  void end();

  // The disk's probe of dosPath, made now.
  ProbeResult probeFile(std::string_view dosPath) override;

  // The answer found ahead for record index, while it holds (see
  // LookAhead::take).
  bool answerFoundAhead(std::uint32_t index, std::uint64_t& size) override;

  // The disk's search (see Probes).
  void beginSearch() override;
  bool endSearch() override;
  std::size_t firstToProbe(const std::vector<std::string>& folders, std::size_t from,
                           std::string_view name) override;

 private:
  // Past a record that waits for its folder, the folders of the records read
  // after it are asked for too, so that on slow storage they come in
  // together: those of the records from number from on, of the ahead read
  // ahead of record index.
  void prepareFoldersAhead(std::uint32_t index, std::size_t ahead, std::uint64_t from);

  Disk& disk_;
  Filebase& filebase_;
  const CheckRules& rules_;
  std::unique_ptr<LookAhead> lookAhead_;  // nullptr once ended, or without memory for it
  std::uint64_t next_ = 0;                // the next record to offer
  std::uint64_t prepared_ = 0;            // the next record whose folder is to be asked for
  bool foldersAhead_ = false;             // a record waited for its folder: folders are read ahead
};

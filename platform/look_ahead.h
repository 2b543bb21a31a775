// Probes of the records ahead of the walk, answered by a few threads, so that
// the disk's waits overlap instead of adding up.
//
// The walk itself stays one loop in file order: it offers each coming
// record's path here and, in the record's turn, takes the answer. The folder
// part of the path is resolved on the walk's own thread when it is offered,
// as the walk's own probe would; the threads only stat the file, relative to
// a folder descriptor held open for them (and, on storage where a miss reads
// the folder again anyway, read a new folder's entries while the walk goes
// on). An answer counts only while nothing that could change it can have
// happened since it was given: no change of any kind reported for its
// folder, no stop of the program, no change of the mounts, and where no
// watch reports the folder's changes, for under a second. Anything else the
// walk probes itself. The threads never touch the filebase, the screen, the
// keyboard or the folder cache (but for widening a folder's watch to the
// changes of its files before their first stat there, see
// posix/look_ahead_probe.h), and every signal is blocked in them, so a signal
// is always handled on the walk's thread and no handler waits on one.
//
// The ring of offers, its threads and the order in which offers are settled
// are the same on every system (look_ahead_ring.h); each system supplies what
// an offer holds, the probe its threads make and whether an answer still
// holds in the record's turn (look_ahead_system.h). On Windows no probe is
// made ahead yet: there is never room for an offer, and the walk probes each
// record itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class Disk;

// One walk's look-ahead: made before the walk and ended after it, its
// threads with it. Offers are numbered by tickets, from 0 for each one made.
class LookAhead {
 public:
  // Probes up to depth records ahead of the walk on disk, with up to threads
  // threads (one at first, more as the disk asks for them; with one
  // processor none until the disk keeps probes waiting); 0 threads or a depth
  // of 0 makes none, and so does a system without the memory for them.
  LookAhead(Disk& disk, unsigned threads, unsigned depth);

  // Waits for the threads to finish what they have and ends them; what the
  // offers not taken back hold is given back.
  ~LookAhead();

  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // True when another offer can be taken now.
  bool room();

  // Offers the path of the record numbered ticket. Offers come in ticket
  // order. False when the record is not taken yet (its folder's listing is
  // being read ahead): it is to be offered again later.
  bool offer(std::uint64_t ticket, std::string_view dosPath);

  // Asks, on storage where each lookup waits, for what the walk would wait
  // for to reach the folder of dosPath, the path of the record numbered
  // ticket (not offered yet: it comes after one that waits for its folder),
  // so that the folders of the coming records are read together. False when
  // no more folders can be asked for now: dosPath is to be asked for again.
  bool prepare(std::uint64_t ticket, std::string_view dosPath);

  // How many records past those read ahead the walk is to look at for the
  // folders to come, once a record waits for its folder (see prepare): 0
  // where the walk's own choice holds, more on a disk whose folders are read
  // many at once (a cold cache).
  std::size_t recordsToLookAt() const;

  // Waits for what a thread reads of the folders the record numbered ticket
  // waits for (see offer), and takes it in.
  void awaitFolderFor(std::uint64_t ticket);

  // The answer for the record numbered ticket, when there is one that still
  // holds: the file was found, with size. False when the walk must probe
  // itself (no offer, the file not found early, or its folder changed
  // since). Every offer up to ticket is settled by the call.
  bool take(std::uint64_t ticket, std::uint64_t& size);

  // What this system keeps for the look-ahead (its ring of offers, its
  // threads); nullptr when it makes no probes ahead.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

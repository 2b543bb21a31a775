// The disk as one run sees it: where the paths of its files lead and what
// the file probe finds there. The run makes one Disk and hands it to
// whatever opens or probes a file (dos_file.h, file_place.h, look_ahead.h,
// and the record check through Probes).
//
// On POSIX systems a Disk keeps the host folders it has passed through,
// their listings and the kernel's reports of their changes
// (platform/posix/folders/), and looks drive letters up in the drive map
// dosdevices/ in the program's folder. On Windows the system keeps what it
// knows of its folders itself, and the drives are its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_probe.h"

class Disk : public Probes {
 public:
  // A disk whose drive letters are looked up in dosdevices/ in
  // programFolder, a host path ("." when empty).
  explicit Disk(const std::string& programFolder = ".");
  ~Disk() override;
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  // The file probe (file_probe.h), made now.
  ProbeResult probeFile(std::string_view dosPath) override;

  // A disk probes every record in its turn: false.
  bool answerFoundAhead(std::uint32_t index, std::uint64_t& size) override;

  // A search's probes as one turn of the walk (see Probes); on Windows each
  // stands on its own.
  void beginSearch() override;
  bool endSearch() override;
  // On Windows none is passed over.
  std::size_t firstToProbe(const std::vector<std::string>& folders, std::size_t from,
                           std::string_view name) override;

  // Forgets every folder known so far and gives its memory back: what is
  // asked next is looked up anew.
  void forgetFolders();

  // The walk is over: the reports of the folders' changes end (the kernel
  // lets go of them while the run goes on, which takes it milliseconds over
  // thousands of folders) and every folder known is forgotten; what is
  // asked from now on is looked up anew, without reports.
  void endFolderWatches();

  // How many folder listings were read so far, for tests and the benchmark
  // (0 on Windows, where the system keeps them).
  std::uint64_t folderListingsRead() const;

  // What this system's file services keep for the disk.
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

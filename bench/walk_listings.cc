// Runs Pelko's walk in this process over the installation whose program is
// PROGRAM (its settings file beside it, its dosdevices/ drive map), exactly
// as the program itself runs it, and then reports how many folder listings
// the walk read. A folder that stays unchanged during the run is to be
// listed at most once, however many records and search folders touch it.
//
// Usage: walk_listings PROGRAM
// Prints "exit E listings L" on standard error (standard output carries the
// run's own start-up lines, as the program's does).
#include <cstdint>
#include <cstdio>

#include "run/run_driver.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: walk_listings PROGRAM\n");
    return 2;
  }
  std::uint64_t listings = 0;
  int exitCode = runPelko(argv[1], &listings);
  std::fflush(stdout);
  std::fprintf(stderr, "exit %d listings %llu\n", exitCode,
               static_cast<unsigned long long>(listings));
  return exitCode;
}

// Real filesystems for tests: an ext2 image loop-mounted, a FAT image mounted
// through fusefat, a host folder passed through FUSE, each on a folder for as
// long as the object lives. Where this machine cannot mount one, mounted() is
// false and why() says why.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launcher.h"

// Runs an unmount command until it succeeds, for up to five seconds: a
// program that has just ended may hold the volume for a moment yet.
inline bool unmountPatiently(const std::string& command) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (std::system((command + " 2>/dev/null").c_str()) == 0) return true;
    usleep(100 * 1000);
  }
  return false;
}

class TestVolume {
 public:
  enum class Kind {
    kExt2WholeSeconds,  // ext2 with 128-byte inodes: timestamps of whole seconds
    kFat,               // FAT through fusefat: folder times that stand still
  };

  TestVolume(Kind kind, const std::string& image, const std::string& folder,
             std::size_t megabytes = 8)
      : folder_(folder) {
    if (geteuid() != 0) {
      why_ = "mounting a volume needs root";
      return;
    }
    const char* tool = kind == Kind::kFat ? "fusefat" : "mkfs.ext2";
    if (!have(tool) || (kind == Kind::kFat && !have("mkfs.vfat"))) {
      why_ = std::string(tool) + " is not installed (" +
             (kind == Kind::kFat ? "fusefat, dosfstools" : "e2fsprogs") + ")";
      return;
    }
    std::system(("mkdir -p '" + folder + "'").c_str());
    const std::string size = std::to_string(megabytes) + "M";
    std::string make = "truncate -s " + size + " '" + image + "' && ";
    make += kind == Kind::kFat ? "mkfs.vfat '" + image + "'"
                               : "mkfs.ext2 -q -F -I 128 -m 0 '" + image + "'";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
      why_ = "could not make the image " + image;
      return;
    }
    const std::string mount = kind == Kind::kFat ? "fusefat -o rw+ '" + image + "' '" + folder + "'"
                                                 : "mount -o loop '" + image + "' '" + folder + "'";
    if (std::system((mount + " >/dev/null 2>&1").c_str()) != 0) {
      why_ = "this machine cannot mount it: " + mount + " failed";
      return;
    }
    fuse_ = kind == Kind::kFat;
    mounted_ = true;
  }
  ~TestVolume() {
    if (!mounted_) return;
    unmountPatiently(fuse_ ? "fusermount -u '" + folder_ + "'" : "umount '" + folder_ + "'");
  }
  TestVolume(const TestVolume&) = delete;
  TestVolume& operator=(const TestVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& folder() const { return folder_; }

 private:
  static bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string folder_;
  std::string why_;
  bool mounted_ = false;
  bool fuse_ = false;
};

// The kind's name, for test names and gtest's messages.
inline const char* volumeKindName(TestVolume::Kind kind) {
  return kind == TestVolume::Kind::kFat ? "FatThroughFuse" : "Ext2WholeSeconds";
}
inline void PrintTo(TestVolume::Kind kind, std::ostream* out) { *out << volumeKindName(kind); }

// A host folder passed through FUSE (bench/slowfs) onto another: every lookup
// and listing waits delayMicroseconds, as storage over a network does, and
// with failingFlushes every fsync and fdatasync fails with EIO, as on a disk
// that fails its writes. Without cached, the kernel keeps no names or
// attributes of it: a change made in the source (as by another machine) is
// what the next lookup sees.
class PassThroughMount {
 public:
  PassThroughMount(const std::string& source, const std::string& folder, long delayMicroseconds,
                   bool failingFlushes, bool cached = true)
      : folder_(folder) {
#ifndef PELKO_TEST_FS
    (void)source;
    (void)delayMicroseconds;
    (void)failingFlushes;
    (void)cached;
    why_ = "the FUSE pass-through was not built (libfuse3-dev and pkg-config are missing)";
#else
    if (geteuid() != 0) {
      why_ = "mounting a FUSE filesystem here needs root";
      return;
    }
    std::system(("mkdir -p '" + source + "' '" + folder + "'").c_str());
    const std::string delay = std::to_string(delayMicroseconds);
    std::vector<std::string> arguments = {"--delay-us", delay};
    if (!cached) arguments.insert(arguments.end(), {"--timeout", "0"});
    if (failingFlushes) arguments.push_back("--fail-fsync");
    arguments.insert(arguments.end(), {source, folder});
    // Its own leaks, where it runs with the sanitizers' runtime, are no
    // finding of the test. It serves for as long as the object lives.
    const char* options = std::getenv("ASAN_OPTIONS");
    server_ =
        Launch(PELKO_TEST_FS, arguments)
            .setting("ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0")
            .sameSession()
            .alarm(0)
            .start();
    for (int tries = 0; tries < 200 && !mounted_; ++tries) {
      struct statfs fs {};
      mounted_ = statfs(folder.c_str(), &fs) == 0 && fs.f_type == 0x65735546;
      if (!mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!mounted_) why_ = "this machine cannot mount a FUSE filesystem (is /dev/fuse there?)";
#endif
  }
  ~PassThroughMount() {
    if (server_ <= 0) return;
    unmountPatiently("umount '" + folder_ + "'");
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  PassThroughMount(const PassThroughMount&) = delete;
  PassThroughMount& operator=(const PassThroughMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  std::string why_;
  pid_t server_ = -1;
  bool mounted_ = false;
};

// Real filesystems for tests: an ext2 image loop-mounted, a FAT image mounted
// through fusefat, each on a folder for as long as the object lives. Where
// this machine cannot mount one, mounted() is false and why() says why.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

class TestVolume {
 public:
  enum class Kind {
    kExt2WholeSeconds,  // ext2 with 128-byte inodes: timestamps of whole seconds
    kFat,               // FAT through fusefat: folder times that stand still
  };

  TestVolume(Kind kind, const std::string& image, const std::string& folder, std::size_t megabytes = 8)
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
    const std::string mount = kind == Kind::kFat
                                  ? "fusefat -o rw+ '" + image + "' '" + folder + "'"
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
    const std::string unmount = fuse_ ? "fusermount -u '" + folder_ + "'" : "umount '" + folder_ + "'";
    for (int attempt = 0; attempt < 50 && std::system((unmount + " 2>/dev/null").c_str()) != 0; ++attempt)
      usleep(100 * 1000);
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

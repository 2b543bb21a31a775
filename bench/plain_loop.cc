// The plain loop: what a simple program that knows where every file is would
// spend on a walk. It reads the filebase in large blocks (read() of 1 MiB),
// and makes one stat() per record on the file's host path.
//
// The host path is the one a program that knows the tree would use: each
// drive's entry in DOSDEVICES (a link, as make_tree.py and the slowfs case
// lay it out) is resolved once, and each folder's host path is made once, the
// first time a record names it (drive to its resolved folder, backslashes to
// slashes, lower case: make_tree.py names every file and folder in lower
// case). A record then costs the stat of that folder's path and its name, with
// no link in the way. No folder is listed and nothing is looked up without
// regard to case; no search for moved files.
//
// It writes nothing: where Pelko rewrites a record (a wrong size), the plain
// loop only counts it. Its counts let the benchmark check that both programs
// found the same files.
//
// Usage: plain_loop FILEBASE DOSDEVICES
// Prints "records R found F missing M resized Z" on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "record_fields.h"

namespace {

using bench::kBlockRecords;
using bench::kPathAt;
using bench::kPathField;
using bench::kRecordSize;
const std::string kNowhere;  // the host folder of a path with no folder

char lowered(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Host folders by the DOS folder that names them ("C:\FILES\D0001\"), each
// made once. A folder whose drive has no entry maps to the empty text: every
// record in it is missing without a stat.
class HostFolders {
 public:
  explicit HostFolders(std::string dosdevices) : dosdevices_(std::move(dosdevices)) {}

  const std::string& of(std::string_view dosFolder) {
    if (dosFolder == last_) return *lastHost_;
    auto [at, added] = folders_.try_emplace(std::string(dosFolder));
    if (added) at->second = make(dosFolder);
    last_ = at->first;
    lastHost_ = &at->second;
    return at->second;
  }

 private:
  std::string make(std::string_view dosFolder) {
    if (dosFolder.size() < 3 || dosFolder[1] != ':') return {};
    std::string host = drive(lowered(dosFolder[0]));
    if (host.empty()) return {};
    for (char ch : dosFolder.substr(2)) host.push_back(ch == '\\' ? '/' : lowered(ch));
    if (host.back() != '/') host.push_back('/');
    return host;
  }

  // The drive's entry resolved once: the folder it leads to, empty when it
  // leads nowhere.
  const std::string& drive(char letter) {
    auto [at, added] = drives_.try_emplace(letter);
    if (added) {
      std::string entry = dosdevices_ + letter + ":";
      char resolved[PATH_MAX];
      if (realpath(entry.c_str(), resolved)) at->second = resolved;
    }
    return at->second;
  }

  std::string dosdevices_;
  std::unordered_map<std::string, std::string> folders_;
  std::unordered_map<char, std::string> drives_;
  std::string_view last_;  // a key of folders_, which never moves
  const std::string* lastHost_ = nullptr;
};

// Reads whole records in blocks of about 1 MiB; false at the end of the file
// or on an error (whose errno `failed` then holds).
bool readBlock(int fd, std::vector<unsigned char>& block, std::size_t& records, int& failed) {
  std::size_t done = 0;
  while (done < block.size()) {
    ssize_t got = read(fd, block.data() + done, block.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = errno;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  records = done / kRecordSize;
  return records > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plain_loop FILEBASE DOSDEVICES\n");
    return 2;
  }
  int filebase = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (filebase < 0) {
    std::fprintf(stderr, "plain_loop: open(%s): %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  std::string dosdevices(argv[2]);
  if (dosdevices.empty() || dosdevices.back() != '/') dosdevices.push_back('/');
  HostFolders folders(dosdevices);

  std::vector<unsigned char> block(kBlockRecords * kRecordSize);
  std::string path;
  std::uint64_t records = 0, found = 0, missing = 0, resized = 0;
  std::size_t got = 0;
  int failed = 0;
  while (readBlock(filebase, block, got, failed)) {
    for (std::size_t r = 0; r < got; ++r) {
      const unsigned char* record = block.data() + r * kRecordSize;
      ++records;
      const char* text = reinterpret_cast<const char*>(record + kPathAt);
      std::string_view dosPath(text, strnlen(text, kPathField));
      std::size_t cut = dosPath.rfind('\\');
      const std::string& folder =
          cut == std::string_view::npos ? kNowhere : folders.of(dosPath.substr(0, cut + 1));
      struct stat info;
      bool there = false;
      if (!folder.empty() && cut + 1 < dosPath.size()) {
        path.assign(folder);
        for (char ch : dosPath.substr(cut + 1)) path.push_back(lowered(ch));
        there = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      }
      if (there) {
        ++found;
        if (static_cast<std::uint64_t>(info.st_size) != bench::recordedSize(record)) ++resized;
      } else {
        ++missing;
      }
    }
    if (got < kBlockRecords) break;
  }
  close(filebase);
  if (failed) {
    std::fprintf(stderr, "plain_loop: read(%s): %s\n", argv[1], std::strerror(failed));
    return 2;
  }
  std::printf("records %llu found %llu missing %llu resized %llu\n",
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(found),
              static_cast<unsigned long long>(missing), static_cast<unsigned long long>(resized));
  return 0;
}

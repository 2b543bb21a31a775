// The cost the disk makes unavoidable for a walk over a filebase: the
// filebase read record by record (one read() of 567 bytes each, as Pelko
// reads it) and exactly the stat calls the record check has to make, on host
// paths known in advance (the stat plan that make_tree.py writes), with no
// lookup work at all. The plan names folders through the drive entries in
// dosdevices/ ("c:/files/d0001/"); each drive's entry is resolved once at the
// start, so that no stat goes through the link.
//
// Usage: lower_bound FILEBASE STAT-PLAN
// Prints "records R stats S found F" on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 567;

// Reads a text file line by line through one large buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buffer_(1 << 20) {}

  // The next line without its LF; false at the end of the file.
  bool next(std::string_view& line) {
    for (;;) {
      const char* start = buffer_.data() + begin_;
      const void* lf = std::memchr(start, '\n', end_ - begin_);
      if (lf) {
        std::size_t length = static_cast<const char*>(lf) - start;
        line = std::string_view(start, length);
        begin_ += length + 1;
        return true;
      }
      if (ended_) {
        if (begin_ == end_) return false;
        line = std::string_view(start, end_ - begin_);
        begin_ = end_;
        return true;
      }
      std::memmove(buffer_.data(), start, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        ended_ = true;
      else
        end_ += static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "lower_bound: %s %s\n", what, detail);
  std::exit(2);
}

bool readRecord(int fd, char* record) {
  std::size_t done = 0;
  while (done < kRecordSize) {
    ssize_t got = read(fd, record + done, kRecordSize - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// PREFIX + DIR with the drive entry DIR starts with ("c:/") resolved, once per
// drive; unchanged when the entry cannot be resolved (its stats then fail as
// they would through it).
std::string hostFolder(const std::string& prefix, std::string_view dir,
                       std::string (&drives)[256]) {
  if (dir.size() < 3 || dir[1] != ':' || dir[2] != '/') return prefix + std::string(dir);
  std::string& drive = drives[static_cast<unsigned char>(dir[0])];
  if (drive.empty()) {
    char resolved[PATH_MAX];
    std::string entry = prefix + std::string(dir.substr(0, 2));
    drive = realpath(entry.c_str(), resolved) ? std::string(resolved) : entry;
  }
  return drive + std::string(dir.substr(2));
}

std::size_t parseNumber(std::string_view& text) {
  std::size_t value = 0;
  while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    value = value * 10 + static_cast<std::size_t>(text[0] - '0');
    text.remove_prefix(1);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lower_bound FILEBASE STAT-PLAN\n");
    return 2;
  }
  int filebase = open(argv[1], O_RDWR | O_CLOEXEC);
  if (filebase < 0) fail("cannot open", argv[1]);
  int planFile = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (planFile < 0) fail("cannot open", argv[2]);
  LineReader plan(planFile);

  std::string_view line;
  if (!plan.next(line) || line != "pelko-stat-plan 1") fail("not a stat plan:", argv[2]);
  if (!plan.next(line) || line.substr(0, 7) != "prefix ") fail("no prefix in", argv[2]);
  const std::string prefix(line.substr(7));
  if (!plan.next(line) || line.substr(0, 5) != "dirs ") fail("no folder count in", argv[2]);
  line.remove_prefix(5);
  std::size_t dirCount = parseNumber(line);
  std::vector<std::string> dirs;
  dirs.reserve(dirCount);
  std::string drives[256];
  for (std::size_t i = 0; i < dirCount; ++i) {
    if (!plan.next(line)) fail("short folder list in", argv[2]);
    dirs.push_back(hostFolder(prefix, line, drives));
  }
  if (!plan.next(line) || line.substr(0, 8) != "records ") fail("no record count in", argv[2]);

  char record[kRecordSize];
  char path[4096];
  std::uint64_t records = 0, stats = 0, found = 0;
  while (readRecord(filebase, record)) {
    ++records;
    if (!plan.next(line)) continue;
    while (!line.empty()) {
      std::size_t first = parseNumber(line);
      std::size_t last = first;
      if (!line.empty() && line[0] == '-') {
        line.remove_prefix(1);
        last = parseNumber(line);
      }
      if (line.empty() || line[0] != ':' || last >= dirs.size() || first > last)
        fail("bad entry in", argv[2]);
      line.remove_prefix(1);
      std::size_t blank = line.find(' ');
      std::string_view name = line.substr(0, blank);
      line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
      for (std::size_t d = first; d <= last; ++d) {
        const std::string& dir = dirs[d];
        if (dir.size() + name.size() >= sizeof path) fail("path too long in", argv[2]);
        std::memcpy(path, dir.data(), dir.size());
        std::memcpy(path + dir.size(), name.data(), name.size());
        path[dir.size() + name.size()] = '\0';
        struct stat info;
        ++stats;
        if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) ++found;
      }
    }
  }
  close(planFile);
  close(filebase);
  std::printf("records %llu stats %llu found %llu\n", static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(stats), static_cast<unsigned long long>(found));
  return 0;
}

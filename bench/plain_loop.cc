// The plain loop: what a simple program that knows where every file is would
// spend on a walk. It reads the filebase in large buffered blocks (fread of
// 1 MiB), takes each record's path, turns it into the host path the layout
// gives it (drive letter to DOSDEVICES/x:/, backslashes to slashes, lower
// case: make_tree.py names every file and folder in lower case), and makes one
// stat() of it. No folder is listed and nothing is looked up without regard to
// case; no search for moved files.
//
// It writes nothing: where Pelko rewrites a record (a wrong size), the plain
// loop only counts it. Its counts let the benchmark check that both programs
// found the same files.
//
// Usage: plain_loop FILEBASE DOSDEVICES
// Prints "records R found F missing M resized Z" on standard output.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 567;
constexpr std::size_t kSizeAt = 15;
constexpr std::size_t kPathAt = 47;
constexpr std::size_t kPathField = 49;
constexpr std::size_t kBlockRecords = (1 << 20) / kRecordSize;

std::uint32_t littleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plain_loop FILEBASE DOSDEVICES\n");
    return 2;
  }
  std::FILE* filebase = std::fopen(argv[1], "rb");
  if (!filebase) {
    std::fprintf(stderr, "plain_loop: cannot open %s\n", argv[1]);
    return 2;
  }
  std::setvbuf(filebase, nullptr, _IONBF, 0);  // the blocks below are the buffer

  std::string prefix(argv[2]);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  char path[4096];
  std::memcpy(path, prefix.data(), prefix.size());
  const std::size_t start = prefix.size();
  if (start + 2 + kPathField + 1 > sizeof path) {
    std::fprintf(stderr, "plain_loop: folder name too long: %s\n", argv[2]);
    return 2;
  }

  std::vector<unsigned char> block(kBlockRecords * kRecordSize);
  std::uint64_t records = 0, found = 0, missing = 0, resized = 0;
  for (;;) {
    std::size_t got = std::fread(block.data(), kRecordSize, kBlockRecords, filebase);
    for (std::size_t r = 0; r < got; ++r) {
      const unsigned char* record = block.data() + r * kRecordSize;
      ++records;
      // "C:\DIR\NAME.EXT" -> "<prefix>c:/dir/name.ext"
      std::size_t length = 0;
      while (length < kPathField && record[kPathAt + length] != 0) ++length;
      std::size_t out = start;
      for (std::size_t i = 0; i < length; ++i) {
        unsigned char ch = record[kPathAt + i];
        if (ch == '\\') ch = '/';
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
        path[out++] = static_cast<char>(ch);
      }
      path[out] = '\0';
      struct stat info;
      if (length > 2 && stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
        ++found;
        if (static_cast<std::uint64_t>(info.st_size) != littleEndian32(record + kSizeAt)) ++resized;
      } else {
        ++missing;
      }
    }
    if (got < kBlockRecords) break;
  }
  bool failed = std::ferror(filebase) != 0;
  std::fclose(filebase);
  if (failed) {
    std::fprintf(stderr, "plain_loop: cannot read %s\n", argv[1]);
    return 2;
  }
  std::printf("records %llu found %llu missing %llu resized %llu\n",
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(found),
              static_cast<unsigned long long>(missing), static_cast<unsigned long long>(resized));
  return 0;
}

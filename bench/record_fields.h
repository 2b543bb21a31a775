// The fields of a filebase record the benchmark's plain loops read, and the
// blocks they read the filebase in. A record is 567 bytes: the size is a
// 32-bit little-endian integer at byte 15, the path a NUL-terminated text of
// at most 48 characters in the 49 bytes from byte 47.
#ifndef PELKO_BENCH_RECORD_FIELDS_H
#define PELKO_BENCH_RECORD_FIELDS_H

#include <cstddef>
#include <cstdint>

namespace bench {

constexpr std::size_t kRecordSize = 567;
constexpr std::size_t kSizeAt = 15;
constexpr std::size_t kPathAt = 47;
constexpr std::size_t kPathField = 49;
constexpr std::size_t kBlockRecords = (1 << 20) / kRecordSize;  // about 1 MiB a read

inline std::uint32_t recordedSize(const unsigned char* record) {
  const unsigned char* p = record + kSizeAt;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace bench

#endif  // PELKO_BENCH_RECORD_FIELDS_H

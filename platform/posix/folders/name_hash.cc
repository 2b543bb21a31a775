#include "platform/posix/folders/name_hash.h"

#include <bit>
#include <cstring>

#include "text/dos_name.h"

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes of text from at, as they lie in memory.
std::uint64_t chunkAt(const char* at) {
  std::uint64_t chunk = 0;
  std::memcpy(&chunk, at, sizeof chunk);
  return chunk;
}

// The last count (below eight) bytes of text from at, the first lowest, the
// rest zero.
std::uint64_t tailAt(const char* at, std::size_t count) {
  std::uint64_t chunk = 0;
  for (std::size_t i = 0; i < count; ++i)
    chunk |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(at[i])) << (8 * i);
  return chunk;
}

// The last count (below eight) bytes before end, of a text of eight bytes
// or more: read as the eight before end, without those before the count.
std::uint64_t lastOf(const char* end, std::size_t count) {
  const std::uint64_t chunk = chunkAt(end - 8);
  if constexpr (std::endian::native == std::endian::little) return chunk >> (8 * (8 - count));
  return chunk & ((std::uint64_t{1} << (8 * count)) - 1);
}

// A chunk's bytes a-z made A-Z, the others as they are; every byte below 80h.
std::uint64_t upperAscii(std::uint64_t chunk) {
  const std::uint64_t fromA = chunk + (0x80 - 'a') * kOnes;      // high bit: 'a' or above
  const std::uint64_t pastZ = chunk + (0x80 - 'z' - 1) * kOnes;  // high bit: above 'z'
  return chunk - (((fromA & ~pastZ) & kHighBits) >> 2);
}

// A chunk's bytes upper-cased one by one, as DOS does.
std::uint64_t upperEach(std::uint64_t chunk) {
  std::uint64_t upper = 0;
  for (int i = 0; i < 8; ++i) {
    const auto byte = static_cast<char>((chunk >> (8 * i)) & 0xff);
    upper |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(upperDos(byte))) << (8 * i);
  }
  return upper;
}

std::uint64_t mixIn(std::uint64_t hash, std::uint64_t chunk) {
  hash = (hash ^ chunk) * 0x9e3779b97f4a7c15ull;
  return hash ^ (hash >> 29);
}

std::uint64_t hashEnd(std::uint64_t hash) {
  hash = (hash ^ (hash >> 32)) * 0xbf58476d1ce4e5b9ull;
  return hash ^ (hash >> 31);
}

// The hash of key's bytes from seed, each chunk upper-cased first when
// upper.
template <bool upper>
std::uint64_t hashOf(std::string_view key, std::uint64_t seed, unsigned& any) {
  std::uint64_t hash = seed ^ key.size();
  for (std::size_t at = 0; at < key.size(); at += 8) {
    const std::size_t left = key.size() - at;
    std::uint64_t chunk = left >= 8 ? chunkAt(key.data() + at)
                          : at != 0 ? lastOf(key.data() + key.size(), left)
                                    : tailAt(key.data(), left);
    if constexpr (upper) {
      const bool high = (chunk & kHighBits) != 0;
      any |= high ? 1u : 0u;
      chunk = high ? upperEach(chunk) : upperAscii(chunk);
    }
    hash = mixIn(hash, chunk);
  }
  return hashEnd(hash);
}

}  // namespace

// Where the hashes of keys start, and those of exact bytes.
constexpr std::uint64_t kKeySeed = 0x243f6a8885a308d3ull;
constexpr std::uint64_t kBytesSeed = 0x13198a2e03707344ull;

std::uint32_t keyHash(std::string_view key) {
  unsigned any = 0;
  return static_cast<std::uint32_t>(hashOf<false>(key, kKeySeed, any) >> 32);
}

std::uint32_t upperHash(std::string_view name, bool& high) {
  unsigned any = 0;
  const std::uint64_t hash = hashOf<true>(name, kKeySeed, any);
  high = any != 0;
  return static_cast<std::uint32_t>(hash >> 32);
}

std::uint64_t bytesHash(std::string_view name) {
  unsigned any = 0;
  return hashOf<false>(name, kBytesSeed, any);
}

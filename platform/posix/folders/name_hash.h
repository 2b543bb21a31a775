// The hashes a folder listing's table (folder_listing.h) files names under:
// the hash of a key, the bytes a name is looked up by as DOS compares names
// (dos_name.h), upper-cased. A name read as its bytes hashes as its bytes
// upper-cased would; a key made otherwise (a name's reading as text) hashes
// as its own bytes. Either way the hash depends on the key's bytes alone, so
// a name and a lookup with the same key meet under the same hash. Keys are
// taken eight bytes at a time: every name of a listing and every lookup in
// one is hashed, on the walk's own thread.
#pragma once

#include <cstdint>
#include <string_view>

// The hash of key, upper-cased already.
std::uint32_t keyHash(std::string_view key);

// The hash of name read as its bytes and upper-cased (keyHash of that key,
// without making it); high is set when the name has bytes 80h-FFh, so that
// it may read as text otherwise.
std::uint32_t upperHash(std::string_view name, bool& high);

// A hash of name's exact bytes, all 64 bits of it: what a listing's
// signature sums, to tell a new reading of a folder from the old.
std::uint64_t bytesHash(std::string_view name);

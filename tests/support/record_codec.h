// Filebase records as the tests write and read them: one record is a string
// of 567 bytes, built from its fields and edited the way a walk edits it.
//
// The layout is spelled out here once for every test, apart from the
// program's own (filebase/file_record.h), so that a wrong offset in the
// program shows as a failing test instead of agreeing with itself:
//
//   offset  size  field
//        0     1  flags     bit 0 = flagged for delete
//        2    13  name      NUL-terminated where it leaves room
//       15     4  size      32-bit, little-endian
//       47    49  path      NUL-terminated where it leaves room
//       96   471  info      NUL-terminated where it leaves room
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace record {

constexpr std::size_t kSize = 567;
constexpr std::size_t kFlags = 0;
constexpr std::size_t kName = 2, kNameRoom = 13;
constexpr std::size_t kFileSize = 15;
constexpr std::size_t kPath = 47, kPathRoom = 49;
constexpr std::size_t kInfo = 96, kInfoRoom = kSize - kInfo;
constexpr std::uint8_t kDeleteFlag = 0x01;

}  // namespace record

// One record: each text stored from its field's start and cut at the
// field's end, with a NUL behind it where the field has room; every byte not
// given is `filler`.
std::string makeRecord(const std::string& name, const std::string& path, std::int32_t size,
                       const std::string& info = "", char filler = '\0');

// The record with one field changed as the program changes it: the size
// replaced; the delete flag set (other flag bits kept); a name or path
// stored with a NUL behind it as far as the field has room, the field's
// bytes behind that NUL kept.
std::string withSize(std::string record, std::int32_t size);
std::string flagged(std::string record);
std::string withName(std::string record, const std::string& name);
std::string withPath(std::string record, const std::string& path);

// A record's fields; a text ends at its NUL or at its field's end,
// whichever comes first.
std::int32_t sizeOf(const std::string& record);
std::string nameOf(const std::string& record);
std::string pathOf(const std::string& record);

// Record `index` of a filebase's bytes: 567 bytes, or fewer (none) where the
// file ends inside (before) it.
std::string recordAt(const std::string& file, std::size_t index);

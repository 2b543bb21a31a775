/*
 * Builds, edits and reads back filebase records held as plain strings. Each edit works on its own
 * copy of the record and returns it, and the text fields share one writer and one reader, which
 * agree on where a text ends.
 */
#include "tests/support/record_codec.h"

#include <algorithm>

namespace {

// Needs the whole field to lie inside bytes, whose size stays the same. In a room of 13, a
// 12-character name gets its NUL in the last byte; 13 or more characters fill the room and leave
// none.
void putText(std::string& bytes, std::size_t offset, std::size_t room, const std::string& text) {
  const std::size_t length = std::min(text.size(), room);
  bytes.replace(offset, length, text, 0, length);
  if (length < room) bytes[offset + length] = '\0';
}

std::string text(const std::string& bytes, std::size_t offset, std::size_t room) {
  const std::string field = bytes.substr(offset, room);
  return field.substr(0, field.find('\0'));
}

}  // namespace

std::string makeRecord(const std::string& name, const std::string& path, std::int32_t size,
                       const std::string& info, char filler) {
  std::string bytes(record::kSize, filler);
  putText(bytes, record::kName, record::kNameRoom, name);
  bytes = withSize(std::move(bytes), size);
  putText(bytes, record::kPath, record::kPathRoom, path);
  putText(bytes, record::kInfo, record::kInfoRoom, info);
  return bytes;
}

std::string withSize(std::string bytes, std::int32_t size) {
  const auto value = static_cast<std::uint32_t>(size);
  for (std::size_t b = 0; b < 4; ++b)
    bytes[record::kFileSize + b] = static_cast<char>((value >> (8 * b)) & 0xff);
  return bytes;
}

std::string flagged(std::string bytes) {
  bytes[record::kFlags] = static_cast<char>(bytes[record::kFlags] | record::kDeleteFlag);
  return bytes;
}

std::string withName(std::string bytes, const std::string& name) {
  putText(bytes, record::kName, record::kNameRoom, name);
  return bytes;
}

std::string withPath(std::string bytes, const std::string& path) {
  putText(bytes, record::kPath, record::kPathRoom, path);
  return bytes;
}

std::int32_t sizeOf(const std::string& bytes) {
  std::uint32_t value = 0;
  // Goes through uint8_t because a signed char of 80h or more would be sign-extended into the
  // higher bytes.
  for (std::size_t b = 0; b < 4; ++b)
    value |= std::uint32_t(static_cast<std::uint8_t>(bytes[record::kFileSize + b])) << (8 * b);
  return static_cast<std::int32_t>(value);
}

std::string nameOf(const std::string& bytes) { return text(bytes, record::kName, record::kNameRoom); }

std::string pathOf(const std::string& bytes) { return text(bytes, record::kPath, record::kPathRoom); }

std::string recordAt(const std::string& file, std::size_t index) {
  // In a file of 600 bytes, index 1 starts at 567 and gives the 33 bytes left; index 2 gives an
  // empty string.
  const std::size_t at = index * record::kSize;
  return at < file.size() ? file.substr(at, record::kSize) : std::string();
}

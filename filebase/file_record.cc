/*
 * Gets and sets single fields directly in a record's raw bytes. The text getters return views into
 * those bytes, not copies, so a view is valid only while the record lives and shows whatever a
 * later setter writes there.
 */
#include "filebase/file_record.h"

#include <cstring>

namespace {

// A text that fills its field has no NUL, so the search stops at size and the whole field is the
// text.
std::string_view boundedText(const std::uint8_t* bytes, std::size_t offset, std::size_t size) {
  const char* start = reinterpret_cast<const char*>(bytes + offset);
  const void* nul = std::memchr(start, '\0', size);
  std::size_t length = nul ? static_cast<const char*>(nul) - start : size;
  return std::string_view(start, length);
}

// Longer text is cut to size without a NUL. Bytes after the NUL keep their old content: "AB" over
// "WXYZ" leaves A, B, NUL, Z. The text must not overlap the field, as memcpy forbids it.
void storeText(FileRecord& record, std::size_t offset, std::size_t size, std::string_view text) {
  std::size_t length = text.size() < size ? text.size() : size;
  std::memcpy(record.bytes + offset, text.data(), length);
  if (length < size) record.bytes[offset + length] = '\0';
}

}  // namespace

std::string_view recordFileName(const FileRecord& record) {
  return boundedText(record.bytes, kFileNameOffset, kFileNameSize);
}

std::string_view recordFilePath(const FileRecord& record) {
  return boundedText(record.bytes, kFilePathOffset, kFilePathSize);
}

std::string_view recordFilePathAt(const std::uint8_t* bytes) {
  return boundedText(bytes, kFilePathOffset, kFilePathSize);
}

std::string_view recordInfoText(const FileRecord& record) {
  return boundedText(record.bytes, kInfoTextOffset, kInfoTextSize);
}

std::uint8_t recordFlags(const FileRecord& record) { return record.bytes[kFlagsOffset]; }

std::int32_t recordFileSize(const FileRecord& record) {
  const std::uint8_t* p = record.bytes + kFileSizeOffset;
  // Low byte first on any host: 10 27 00 00 (hex) gives 0x2710, 10000.
  std::uint32_t value = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24;
  // A top byte of 0x80 or more gives a negative size.
  return static_cast<std::int32_t>(value);
}

void setRecordFlags(FileRecord& record, std::uint8_t flags) { record.bytes[kFlagsOffset] = flags; }

void setRecordFileSize(FileRecord& record, std::int32_t size) {
  std::uint32_t value = static_cast<std::uint32_t>(size);
  std::uint8_t* p = record.bytes + kFileSizeOffset;
  p[0] = static_cast<std::uint8_t>(value & 0xff);
  p[1] = static_cast<std::uint8_t>((value >> 8) & 0xff);
  p[2] = static_cast<std::uint8_t>((value >> 16) & 0xff);
  p[3] = static_cast<std::uint8_t>((value >> 24) & 0xff);
}

void setRecordFileName(FileRecord& record, std::string_view name) {
  storeText(record, kFileNameOffset, kFileNameSize, name);
}

void setRecordFilePath(FileRecord& record, std::string_view path) {
  storeText(record, kFilePathOffset, kFilePathSize, path);
}

#include "filebase/filebase.h"

#include <cstdio>

bool openFilebase(Filebase& filebase, const std::string& path) {
  if (openShared(filebase.file, path, PathText::kDos, OpenMode::kBinaryReadWrite) !=
      OpenError::kNone) {
    std::printf("Pelko error - unable to open filebase %s\n", path.c_str());
    return false;
  }
  return true;
}

std::uint32_t countRecords(Filebase& filebase) {
  std::uint64_t records = fileLength(filebase.file) / kRecordSize;
  rewindFile(filebase.file);
  return records > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(records);
}

bool readNextRecord(Filebase& filebase, FileRecord& record) {
  return readBlock(filebase.file, record.bytes, kRecordSize);
}

int rewriteRecord(Filebase& filebase, std::uint32_t index, const FileRecord& record,
                  const FileRecord& asRead) {
  // The offset is taken in 64 bits: a 32-bit product would wrap past 4 GiB
  // and overwrite a record near the start.
  const std::uint64_t offset = static_cast<std::uint64_t>(index) * kRecordSize;
  // A record another program cut away since it was read is not written back:
  // the write would grow the file again, with a gap of zero bytes before it.
  if (fileLength(filebase.file) < offset + kRecordSize) return 0;
  const WriteResult put = writeBlockAt(filebase.file, offset, record.bytes, kRecordSize);
  if (put.error == 0) return 0;
  // The bytes that did go out lie where the old ones were, and below the
  // point where the write stopped: putting the old ones back needs no new
  // room on the disk and stays under the size limit.
  if (put.written != 0) writeBlockAt(filebase.file, offset, asRead.bytes, put.written);
  return put.error;
}

void closeFilebase(Filebase& filebase) { closeFile(filebase.file); }

// The record check on arbitrary record bytes, over a small drive tree: files
// of mixed-case names, a moved file, a hidden one, a folder and a pipe where
// files are looked for. Whatever the record holds, the check only touches
// the fields it owns (the delete bit, name, size and path, each inside its
// own bytes), writes the record back only when it changed it, and the
// progress line and boxes of the status display take any record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "filebase/file_record.h"
#include "filebase/filebase.h"
#include "filebase/record_check.h"
#include "fuzz/fuzz_support.h"
#include "platform/disk.h"
#include "run/check_display.h"
#include "screen/status_screen.h"

namespace {

std::string root;
Disk* disk = nullptr;  // one for the whole run, as the program has
std::string filebasePath;
std::uint64_t inputs = 0;

void makeFolder(const std::string& path) { FUZZ_CHECK(mkdir(path.c_str(), 0755) == 0); }

void makeFile(const std::string& path, std::size_t size) {
  const std::string bytes(size, 'x');
  fuzzWriteFile(path, bytes.data(), bytes.size());
}

// C: holds FILES\ (DEMO.ARJ, Demo.zip, read.me, .hidden, a folder SUB and a
// pipe PIPE.ARJ), NEW\ (Moved.TXT, DEMO.ZIP) and an empty OLD\.
void layOutDrives() {
  const std::string c = root + "/drives/c";
  makeFolder(root + "/drives");
  makeFolder(c);
  makeFolder(root + "/dosdevices");
  FUZZ_CHECK(symlink(c.c_str(), (root + "/dosdevices/c:").c_str()) == 0);
  makeFolder(c + "/FILES");
  makeFile(c + "/FILES/DEMO.ARJ", 6);
  makeFile(c + "/FILES/Demo.zip", 5);
  makeFile(c + "/FILES/read.me", 0);
  makeFile(c + "/FILES/.hidden", 3);
  makeFolder(c + "/FILES/SUB");
  FUZZ_CHECK(mkfifo((c + "/FILES/PIPE.ARJ").c_str(), 0644) == 0);
  makeFolder(c + "/NEW");
  makeFile(c + "/NEW/Moved.TXT", 1234);
  makeFile(c + "/NEW/DEMO.ZIP", 7);
  makeFolder(c + "/OLD");
}

// The switches and the alternative extension come from the input's first
// byte; the search folders are fixed.
CheckRules rulesFor(std::uint8_t choice) {
  CheckRules rules;
  rules.searchMoved = (choice & 1) != 0;
  rules.flagMissing = (choice & 2) != 0;
  static const char* const kExtensions[] = {"ZIP", "NON", "", "TX\n"};
  rules.search.altExtension = kExtensions[(choice >> 2) & 3];
  rules.skipDrives = (choice & 16) ? "DQ" : "";
  rules.search.searchDirs = {"C:\\OLD\\", "C:\\NEW\\", "C:\\NOWHERE\\", "c:\\files\\"};
  return rules;
}

bool sameBytes(const FileRecord& a, const FileRecord& b, std::size_t from, std::size_t to) {
  return std::memcmp(a.bytes + from, b.bytes + from, to - from) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = fuzzScratchFolder("record-check-fuzz");
  layOutDrives();
  disk = new Disk(root);
  filebasePath = root + "/FB.DAT";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CheckRules rules = rulesFor(data[0]);
  FileRecord original{};
  std::memcpy(original.bytes, data + 1, size - 1 < kRecordSize ? size - 1 : kRecordSize);
  fuzzWriteFile(filebasePath, original.bytes, kRecordSize);
  // Now and then the listings are forgotten, so the cache does not grow
  // without end and is also built afresh.
  if (++inputs % 4096 == 0) disk->forgetFolders();

  Filebase filebase;
  FUZZ_CHECK(openFilebase(filebase, *disk, filebasePath));
  FUZZ_CHECK(countRecords(filebase) == 1);
  FileRecord checked{};
  FUZZ_CHECK(readNextRecord(filebase, checked));
  FUZZ_CHECK(std::memcmp(checked.bytes, original.bytes, kRecordSize) == 0);
  showProgress(0.0f, 0, 1, recordFileName(checked), recordInfoText(checked));
  const CheckResult result = checkRecord(checked, 0, rules, filebase, *disk);
  showCheckResult(result);
  showProgress(100.0f, 1, 1, recordFileName(checked), recordInfoText(checked));
  closeFilebase(filebase);

  // Only bit 0 of the flags may change, and only to set.
  FUZZ_CHECK((checked.bytes[0] & ~kFlagDelete) == (original.bytes[0] & ~kFlagDelete));
  FUZZ_CHECK((checked.bytes[0] & original.bytes[0]) == original.bytes[0]);
  FUZZ_CHECK(sameBytes(checked, original, 1, kFileNameOffset));
  FUZZ_CHECK(sameBytes(checked, original, kFileSizeOffset + 4, kFilePathOffset));
  FUZZ_CHECK(sameBytes(checked, original, kInfoTextOffset, kRecordSize));
  // A new path or name is a whole text with its NUL inside its field.
  if (!sameBytes(checked, original, kFilePathOffset, kInfoTextOffset)) {
    FUZZ_CHECK(std::memchr(checked.bytes + kFilePathOffset, '\0', kFilePathSize) != nullptr);
  }
  if (!sameBytes(checked, original, kFileNameOffset, kFileSizeOffset)) {
    FUZZ_CHECK(std::memchr(checked.bytes + kFileNameOffset, '\0', kFileNameSize) != nullptr);
  }

  // On disk: the record as it was when nothing changed, else as checked.
  const std::string onDisk = [] {
    std::FILE* file = std::fopen(filebasePath.c_str(), "rb");
    FUZZ_CHECK(file != nullptr);
    std::string bytes(kRecordSize + 1, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
  }();
  FUZZ_CHECK(onDisk.size() == kRecordSize);
  const FileRecord& expected = result.changed() ? checked : original;
  FUZZ_CHECK(std::memcmp(onDisk.data(), expected.bytes, kRecordSize) == 0);
  if (!result.changed()) FUZZ_CHECK(std::memcmp(checked.bytes, original.bytes, kRecordSize) == 0);

  // What the check hands up for the display is what it did to the record.
  if (result.relocated) FUZZ_CHECK(recordFilePath(checked) == result.newPath);
  if (result.resized) FUZZ_CHECK(recordFileSize(checked) == result.newSize);
  if (result.flagged)
    FUZZ_CHECK((checked.bytes[0] & kFlagDelete) != 0);
  else
    FUZZ_CHECK(checked.bytes[0] == original.bytes[0]);
  FUZZ_CHECK(!(result.offline && (result.relocated || result.resized)));
  FUZZ_CHECK(!result.flagged || result.offline);
  return 0;
}

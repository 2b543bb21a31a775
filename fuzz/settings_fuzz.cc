// The settings file from arbitrary bytes: whatever the file holds, loading
// ends with a result, and a file that is accepted leaves every field within
// the room its line gives it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/disk.h"
#include "run/settings.h"

namespace {

std::string folder;
Disk* disk = nullptr;  // one for the whole run, as the program has

bool hasLowerCase(const std::string& text) {
  for (char c : text)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

// CR bytes are dropped as the file is read, and a Ctrl-Z ends it.
bool hasCrOrCtrlZ(const std::string& text) {
  return text.find_first_of("\r\x1A") != std::string::npos;
}

bool hasLineEnd(const std::string& text) { return text.find('\n') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fuzzScratchFolder("settings-fuzz");
  disk = new Disk(folder);
  fuzzSilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzWriteFile(folder + "/pelko.CFG", data, size);
  Settings settings;
  if (!loadSettings(*disk, folder + "/pelko.EXE", settings)) return 0;

  // Lines 1 to 5: cut to their room and upper-cased. Lines 2 to 4 are cut by
  // position and may keep a line end; lines 1 and 5 lose their last
  // character, which is the line end when there is one.
  FUZZ_CHECK(settings.filebasePath.size() <= 58);
  FUZZ_CHECK(settings.searchMoved.size() <= 1);
  FUZZ_CHECK(settings.flagMissing.size() <= 1);
  FUZZ_CHECK(settings.altExtension.size() <= 3);
  FUZZ_CHECK(settings.skipDrives.size() <= 13);
  for (const std::string* line :
       {&settings.filebasePath, &settings.searchMoved, &settings.flagMissing,
        &settings.altExtension, &settings.skipDrives}) {
    FUZZ_CHECK(!hasLowerCase(*line));
    FUZZ_CHECK(!hasCrOrCtrlZ(*line));
  }
  FUZZ_CHECK(!hasLineEnd(settings.filebasePath));
  FUZZ_CHECK(!hasLineEnd(settings.skipDrives));

  // Search folders: each a whole line without its line end, ending in a
  // backslash, and no more of them than the list holds.
  FUZZ_CHECK(settings.searchDirs.size() <= kMaxSearchDirs);
  for (const std::string& dir : settings.searchDirs) {
    FUZZ_CHECK(!dir.empty() && dir.back() == '\\');
    FUZZ_CHECK(dir.size() <= 38);
    FUZZ_CHECK(!hasCrOrCtrlZ(dir) && !hasLineEnd(dir));
  }
  return 0;
}

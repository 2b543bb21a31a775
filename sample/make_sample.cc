// Lays out a small Pelko installation in a scratch folder: the program with
// its settings file, a drive C: mapped through dosdevices/, a file tree and a
// filebase whose records are partly out of date (a resized file, files moved
// or renamed, a file gone, a record on a skipped drive).
//
//   make_sample <pelko binary> <folder>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "filebase/file_record.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One record as Pelko reads it; its info text is cut at 400 characters and
// every byte not given is zero.
std::string record(const std::string& name, const std::string& path, std::int32_t size,
                   const std::string& info) {
  FileRecord bytes{};
  setRecordFileName(bytes, name);
  setRecordFileSize(bytes, size);
  setRecordFilePath(bytes, path);
  std::memcpy(&bytes.bytes[kInfoTextOffset], info.data(), std::min<std::size_t>(info.size(), 400));
  return std::string(reinterpret_cast<const char*>(bytes.bytes), kRecordSize);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sample <pelko binary> <folder>\n");
    return 2;
  }
  const fs::path folder = argv[2];
  fs::remove_all(folder);
  fs::create_directories(folder / "dosdevices");
  fs::copy_file(argv[1], folder / "pelko");
  fs::permissions(folder / "pelko", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  const fs::path c = folder / "drives" / "c";
  fs::create_directories(c);
  fs::create_directory_symlink("../drives/c", folder / "dosdevices" / "c:");

  writeFile(folder / "pelko.cfg",
            "C:\\PELKO\\FILES.DAT\n"
            "Y\n"
            "Y\n"
            "ZIP\n"
            "Q\n"
            "C:\\INCOMING\\\n"
            "C:\\ARCHIVE\\\n");

  std::string filebase;
  // Files that are where their records say, as they say.
  for (int i = 1; i <= 240; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "text%04d.txt", i);
    std::string bytes(100 + i, 'x');
    writeFile(c / "files" / "text" / name, bytes);
    char dosName[16];
    std::snprintf(dosName, sizeof dosName, "TEXT%04d.TXT", i);
    filebase += record(dosName, std::string("C:\\FILES\\TEXT\\") + dosName,
                       static_cast<std::int32_t>(bytes.size()), "Text file number " + std::to_string(i));
  }
  writeFile(c / "files" / "utils" / "arj.exe", std::string(1000, 'a'));
  filebase += record("ARJ.EXE", "C:\\FILES\\UTILS\\ARJ.EXE", 1000, "ARJ archiver");
  // Grown since it was recorded.
  writeFile(c / "files" / "utils" / "pkzip.exe", std::string(2345, 'p'));
  filebase += record("PKZIP.EXE", "C:\\FILES\\UTILS\\PKZIP.EXE", 2000, "PKZIP compressor");
  // Repacked under the other extension in its own folder.
  writeFile(c / "files" / "games" / "doom.zip", std::string(4096, 'd'));
  filebase += record("DOOM.ARJ", "C:\\FILES\\GAMES\\DOOM.ARJ", 4096, "Doom shareware");
  // Moved to the upload folder under its own name, and resized on the way.
  writeFile(c / "incoming" / "tetris.arj", std::string(777, 't'));
  filebase += record("TETRIS.ARJ", "C:\\FILES\\GAMES\\TETRIS.ARJ", 700, "Tetris clone");
  // Repacked and moved to the archive.
  writeFile(c / "archive" / "lha.zip", std::string(512, 'l'));
  filebase += record("LHA.LZH", "C:\\FILES\\UTILS\\LHA.LZH", 512, "LHA archiver");
  // Gone for good: flagged for delete.
  filebase += record("GONE.TXT", "C:\\FILES\\TEXT\\GONE.TXT", 10, "Deleted long ago");
  // On the CD-ROM drive, which is skipped.
  filebase += record("README.TXT", "Q:\\CDROM\\README.TXT", 1, "On the CD");
  writeFile(c / "pelko" / "files.dat", filebase);
  return 0;
}

// Whether a path still names the file opened by it, on Windows: the file's
// identity is its volume's serial number and its file index, and the
// folder's changes come as a change notification on the folder's names.
#include "platform/file_place.h"

#include <windows.h>

#include "platform/windows/system_text.h"

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool identityOf(HANDLE file, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return false;
  volume = information.dwVolumeSerialNumber;
  index = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return true;
}

// The folder part of path, as the system takes a folder to watch.
std::string folderOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return std::string(path.substr(0, cut + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2)) + ".";
  return ".";
}

}  // namespace

long long placeClockMs() { return static_cast<long long>(GetTickCount64()); }

// True when changes were reported since the last look; the report is armed
// again for the next ones.
bool placeChangesReported(const FilePlace& place) {
  if (place.changes == -1) return false;
  if (WaitForSingleObject(handleOf(place.changes), 0) != WAIT_OBJECT_0) return false;
  FindNextChangeNotification(handleOf(place.changes));
  return true;
}

// True when the path names another file than the one noted, or none.
bool placeNamesAnother(const FilePlace& place) {
  const std::wstring wide = widePath(place.path, place.text);
  HANDLE now = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (now == INVALID_HANDLE_VALUE) return missingSystemError(GetLastError());
  std::uint64_t volume = 0, index = 0;
  const bool known = identityOf(now, volume, index);
  CloseHandle(now);
  return known && (volume != place.device || index != place.inode);
}

void notePlace(FilePlace& place, Disk& disk, DosFile& file, std::string_view path, PathText text) {
  forgetPlace(place);
  place = FilePlace();
  place.disk = &disk;
  place.path.assign(path);
  place.text = text;
  if (!identityOf(handleOf(file.handle), place.device, place.inode)) return;
  place.known = true;
  HANDLE changes = FindFirstChangeNotificationW(widePath(folderOf(path), text).c_str(), FALSE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME);
  if (changes != INVALID_HANDLE_VALUE) place.changes = reinterpret_cast<std::intptr_t>(changes);
  place.askedAt = placeClockMs();
}

bool openNowAtPath(const FilePlace& place, DosFile& file) {
  return openShared(file, *place.disk, place.path, place.text, OpenMode::kBinaryRead) ==
         OpenError::kNone;
}

void forgetPlace(FilePlace& place) {
  if (place.changes != -1) FindCloseChangeNotification(handleOf(place.changes));
  place.changes = -1;
}

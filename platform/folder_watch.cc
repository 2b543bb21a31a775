/*
 * Keeps one inotify instance for the process and turns its events into changes for the folders
 * they concern. Watching a folder opens the instance on first use and files the folder under its
 * watch number; draining looks that number up again and hands each change to the caller's
 * function. All of it shares one unlocked record.
 */
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct FolderWatches {
  int inotifyFd = -2;  // -2 not yet tried, -1 unavailable
  bool allowed = true;
  std::unordered_map<int, std::vector<Folder*>> watched;  // the folders of each watch
  std::vector<char> eventBuffer;
};

FolderWatches& watches() {
  static FolderWatches* instance = new FolderWatches;
  return *instance;
}

}  // namespace

void allowFolderWatches(bool allowed) { watches().allowed = allowed; }

int watchFolder(int fd, Folder* folder) {
  FolderWatches& w = watches();
  // A failed start leaves -1, so it is not tried again until forgetFolderWatches puts back -2.
  if (w.inotifyFd == -2 && w.allowed) w.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.inotifyFd < 0 || !w.allowed) return -1;
  char procPath[48];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  int watch = inotify_add_watch(w.inotifyFd, procPath, kWatchMask);
  if (watch < 0) return -1;
  // inotify gives the same number for a directory already watched, so one watch may serve several
  // folders.
  w.watched[watch].push_back(folder);
  return watch;
}

void unwatchFolder(int watch, Folder* folder) {
  FolderWatches& w = watches();
  auto it = w.watched.find(watch);
  if (it == w.watched.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), folder), list.end());
  if (list.empty()) {
    inotify_rm_watch(w.inotifyFd, watch);
    w.watched.erase(it);
  }
}

void takeFolderChanges(void (*apply)(const FolderChange& change)) {
  FolderWatches& w = watches();
  if (w.inotifyFd < 0 || w.watched.empty()) return;
  w.eventBuffer.resize(64 * 1024);
  for (;;) {
    ssize_t got = read(w.inotifyFd, w.eventBuffer.data(), w.eventBuffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(w.eventBuffer.data() + at);
      // len counts the name's zero padding: a 16-byte header with len 16 moves on 32 bytes, even
      // for a 5-letter name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      FolderChange change;
      // An overflow event has watch number -1, so it must be handled before the lookup, which
      // would drop it.
      if (event->mask & IN_Q_OVERFLOW) {
        change.lost = true;
        apply(change);
        continue;
      }
      auto it = w.watched.find(event->wd);
      // Events queued before a watch ended can still arrive under its number.
      if (it == w.watched.end()) continue;
      // A copy: applying a change may end watches.
      const std::vector<Folder*> folders = it->second;
      change.folders = &folders;
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        change.folderGone = true;
        apply(change);
        continue;
      }
      change.name = event->len ? std::string_view(event->name) : std::string_view();
      if (change.name.empty()) continue;
      change.nameAdded = event->mask & (IN_CREATE | IN_MOVED_TO);
      change.nameRemoved = event->mask & (IN_DELETE | IN_MOVED_FROM);
      apply(change);
    }
  }
}

void forgetFolderWatches() {
  FolderWatches& w = watches();
  // Closing the instance ends its kernel watches too, so none is removed singly.
  if (w.inotifyFd >= 0) close(w.inotifyFd);
  w.inotifyFd = -2;
  w.watched.clear();
}

#include "platform/posix/folders/folder_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

namespace {

// Every change that can alter what a name in the folder finds: names made,
// removed and renamed (over others too), and files written, resized, closed
// after writing (a write through a mapping reports only that) or given other
// attributes.
// A watch starts with the names; watchFolderFiles adds the files.
constexpr std::uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kFileChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
constexpr std::uint32_t kWatchMask = kNameChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void procPathOf(int fd, char (&path)[48]) {
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

// The kernel's queue tells of new changes by a signal to the thread that
// made the watches (the walk's). SIGURG is otherwise ignored by default, so
// one sent by anybody else costs a read of the queue and nothing more.
constexpr int kChangeSignal = SIGURG;

// Set by the signal, cleared by the read that takes the changes in.
volatile sig_atomic_t changesWaiting = 1;

void noteChanges(int) { changesWaiting = 1; }

struct FolderWatches {
  int inotifyFd = -2;     // -2 not yet tried, -1 unavailable
  bool bySignal = false;  // the queue signals its changes; else it is read each time
  bool allowed = true;
  std::unordered_map<int, std::vector<Folder*>> watched;  // the folders of each watch
  std::vector<char> eventBuffer;
};

FolderWatches& watches() {
  static FolderWatches* instance = new FolderWatches;
  return *instance;
}

// Asks the kernel to signal this thread whenever a change is queued. The
// signal arrives before the thread's next return from the kernel, so after
// any system call made since a change, changesWaiting tells of it.
bool signalChanges(int fd) {
  // A signal this thread was started with blocked would never tell: the
  // queue is then read every time.
  sigset_t blocked;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, kChangeSignal))
    return false;
  struct sigaction action {};
  action.sa_handler = noteChanges;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(kChangeSignal, &action, nullptr) != 0) return false;
  f_owner_ex owner{F_OWNER_TID, gettid()};
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETOWN_EX, &owner) == 0 &&
         fcntl(fd, F_SETSIG, kChangeSignal) == 0 && fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
}

}  // namespace

void allowFolderWatches(bool allowed) { watches().allowed = allowed; }

int watchFolder(int fd, Folder* folder) {
  FolderWatches& w = watches();
  if (w.inotifyFd == -2 && w.allowed) {
    w.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    changesWaiting = 1;
    w.bySignal = w.inotifyFd >= 0 && signalChanges(w.inotifyFd);
  }
  if (w.inotifyFd < 0 || !w.allowed) return -1;
  char procPath[48];
  procPathOf(fd, procPath);
  int watch = inotify_add_watch(w.inotifyFd, procPath, kWatchMask);
  if (watch < 0) return -1;
  w.watched[watch].push_back(folder);
  return watch;
}

int folderWatchQueue() {
  const FolderWatches& w = watches();
  return w.inotifyFd >= 0 ? w.inotifyFd : -1;
}

bool watchFolderFiles(int queue, int fd, int watch) {
  char procPath[48];
  procPathOf(fd, procPath);
  const int widened = inotify_add_watch(queue, procPath, kWatchMask | kFileChanges | IN_MASK_ADD);
  if (widened == watch) return true;
  // The folder's watch ended meanwhile and this made a new one, or the watch
  // is another folder record's: it goes, and is taken as gone where it was
  // known.
  if (widened >= 0) inotify_rm_watch(queue, widened);
  return false;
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

bool folderChangesWaiting() {
  const FolderWatches& w = watches();
  return w.bySignal && changesWaiting && !w.watched.empty();
}

void takeFolderChanges(void (*apply)(const FolderChange& change), Asked asked) {
  FolderWatches& w = watches();
  if (w.inotifyFd < 0 || w.watched.empty()) return;
  if (w.bySignal && asked == Asked::kIfSignalled && !changesWaiting) return;
  changesWaiting = 0;
  w.eventBuffer.resize(64 * 1024);
  for (;;) {
    ssize_t got = read(w.inotifyFd, w.eventBuffer.data(), w.eventBuffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(w.eventBuffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      FolderChange change;
      if (event->mask & IN_Q_OVERFLOW) {
        change.lost = true;
        apply(change);
        continue;
      }
      auto it = w.watched.find(event->wd);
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
      change.fileChanged = !change.nameAdded && !change.nameRemoved && (event->mask & kFileChanges);
      apply(change);
    }
  }
}

void forgetFolderWatches() {
  FolderWatches& w = watches();
  if (w.inotifyFd >= 0) close(w.inotifyFd);
  w.inotifyFd = -2;
  w.bySignal = false;
  w.watched.clear();
}

#include "platform/posix/folders/folder_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <unordered_map>

#include "platform/process_state.h"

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

void noteChanges(int) { folderChangesSignalled = 1; }

// Asks the kernel to signal this thread whenever a change is queued. The
// signal arrives before the thread's next return from the kernel, so after
// any system call made since a change, folderChangesSignalled tells of it.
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

volatile sig_atomic_t folderChangesSignalled = 1;

ChangeSignalsHeld::ChangeSignalsHeld() {
  sigset_t change;
  sigemptyset(&change);
  sigaddset(&change, kChangeSignal);
  held_ = pthread_sigmask(SIG_BLOCK, &change, &before_) == 0;
}

// A signal that came meanwhile is handled as the mask is put back.
ChangeSignalsHeld::~ChangeSignalsHeld() {
  if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

FolderWatches::FolderWatches() = default;

FolderWatches::~FolderWatches() {
  forget();
  if (closing_.joinable()) closing_.join();
}

int FolderWatches::watch(int fd, Folder* folder) {
  if (inotifyFd_ == -2 && allowed_) {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    folderChangesSignalled = 1;
    bySignal_ = inotifyFd_ >= 0 && signalChanges(inotifyFd_);
  }
  if (inotifyFd_ < 0 || !allowed_) return -1;
  char procPath[48];
  procPathOf(fd, procPath);
  // Added to what a watch of the same folder by another path reports
  // already: never narrowed.
  int made = inotify_add_watch(inotifyFd_, procPath, kWatchMask | IN_MASK_ADD);
  if (made < 0) return -1;
  watched_[made].push_back(folder);
  return made;
}

bool FolderWatches::adopt(int watch, Folder* folder, std::uint64_t since) {
  if (inotifyFd_ < 0 || !allowed_ || watch < 0 || endings_ - since >= kEndingsKept) return false;
  for (std::uint64_t ending = since; ending < endings_; ++ending)
    if (ended_[ending % kEndingsKept] == watch) return false;
  watched_[watch].push_back(folder);
  return true;
}

void FolderWatches::dropUnowned(int watch) {
  if (inotifyFd_ >= 0 && watch >= 0 && !watched_.contains(watch))
    inotify_rm_watch(inotifyFd_, watch);
}

int watchFolder(int queue, int fd) {
  char procPath[48];
  procPathOf(fd, procPath);
  return inotify_add_watch(queue, procPath, kWatchMask | IN_MASK_ADD);
}

int FolderWatches::queue() const { return inotifyFd_ >= 0 ? inotifyFd_ : -1; }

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

void FolderWatches::unwatch(int watch, Folder* folder) {
  auto it = watched_.find(watch);
  if (it == watched_.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), folder), list.end());
  if (list.empty()) {
    inotify_rm_watch(inotifyFd_, watch);
    ended_[endings_++ % kEndingsKept] = watch;
    watched_.erase(it);
  }
}

bool FolderWatches::changesWaiting() const {
  return bySignal_ && folderChangesSignalled && !watched_.empty();
}

void FolderWatches::takeChanges(void (*apply)(void* context, const FolderChange& change),
                                void* context, Asked asked) {
  if (inotifyFd_ < 0 || watched_.empty()) return;
  if (bySignal_ && asked == Asked::kIfSignalled && !folderChangesSignalled) return;
  folderChangesSignalled = 0;
  eventBuffer_.resize(64 * 1024);
  for (;;) {
    ssize_t got = read(inotifyFd_, eventBuffer_.data(), eventBuffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(eventBuffer_.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      FolderChange change;
      if (event->mask & IN_Q_OVERFLOW) {
        endings_ += kEndingsKept;  // any watch may have ended unseen
        change.lost = true;
        apply(context, change);
        continue;
      }
      auto it = watched_.find(event->wd);
      if (it == watched_.end()) {
        // A watch another thread began may be taken by a folder later (adopt).
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
          ended_[endings_++ % kEndingsKept] = event->wd;
        continue;
      }
      // A copy: applying a change may end watches.
      const std::vector<Folder*> folders = it->second;
      change.folders = &folders;
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        change.folderGone = true;
        apply(context, change);
        continue;
      }
      change.name = event->len ? std::string_view(event->name) : std::string_view();
      if (change.name.empty()) continue;
      change.nameAdded = event->mask & (IN_CREATE | IN_MOVED_TO);
      change.nameRemoved = event->mask & (IN_DELETE | IN_MOVED_FROM);
      change.fileChanged = !change.nameAdded && !change.nameRemoved && (event->mask & kFileChanges);
      apply(context, change);
    }
  }
}

void FolderWatches::forgetAside() {
  if (inotifyFd_ >= 0 && !closing_.joinable()) {
    // The thread takes no signals: every handler runs on the walk's thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      closing_ = std::thread([fd = inotifyFd_] { close(fd); });
      inotifyFd_ = -2;
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
      // No thread to be had: forget closes it here.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  forget();
}

void FolderWatches::forget() {
  if (inotifyFd_ >= 0) close(inotifyFd_);
  ++generation_;
  inotifyFd_ = -2;
  bySignal_ = false;
  watched_.clear();
}

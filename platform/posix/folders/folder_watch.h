// The kernel's change reports for the folders the cache keeps (inotify):
// which folders are watched, and what the kernel said happened in them since
// it was last asked.
#pragma once

#include <signal.h>

#include <cstdint>

#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct Folder;

// One change the kernel reported. folders are every folder the watch reports
// for (one host folder may be known by several paths).
struct FolderChange {
  bool lost = false;         // changes were lost (the queue overflowed): trust nothing known
  bool folderGone = false;   // the watched folder itself was removed, moved away or unmounted
  bool nameAdded = false;    // name was created in the folder or moved into it
  bool nameRemoved = false;  // name was removed from the folder or moved out of it
  bool fileChanged = false;  // the file named was written, resized or given other attributes
  std::string_view name;     // set for nameAdded, nameRemoved and fileChanged
  const std::vector<Folder*>* folders = nullptr;  // unset when lost
};

// Widens the watch of the folder open on fd, reported into queue, to the
// changes of the folder's files too: written, resized, given other
// attributes, closed after writing. The kernel then marks every name of the
// folder it holds in memory, which takes a while in a big folder, so the
// look-ahead's threads do it (look_ahead.h). Uses nothing of this program's
// but the queue: another thread may call it. True when watch is the
// folder's watch and reports those changes now.
bool watchFolderFiles(int queue, int fd, int watch);

// Begins, in queue, the watch of the folder open on fd as FolderWatches::watch
// does (names only), for another thread than the walk's: the walk takes it as
// a folder's with FolderWatches::adopt, or ends it with dropUnowned. Uses
// nothing of this program's but the queue. The watch's descriptor, or -1.
int watchFolder(int queue, int fd);

// kIfSignalled: the queue is read only when the kernel signalled changes,
// which covers every change made before the caller's latest system call
// (where the kernel gives no signals, the queue is read every time).
// kReadQueue: the queue is read, whatever was signalled: everything changed
// before the call is taken in.
enum class Asked { kIfSignalled, kReadQueue };

// While one lives, the kernel's signals of new changes wait on the thread
// that made it: ending many watches at once (the kernel reports each one
// ended) then brings one signal instead of one for each, and the reports
// are read together.
class ChangeSignalsHeld {
 public:
  ChangeSignalsHeld();
  ~ChangeSignalsHeld();
  ChangeSignalsHeld(const ChangeSignalsHeld&) = delete;
  ChangeSignalsHeld& operator=(const ChangeSignalsHeld&) = delete;

 private:
  sigset_t before_;
  bool held_ = false;
};

// The watches of one folder cache and the kernel's queue they report into.
// Used from the thread that watches the folders (the walk's).
class FolderWatches {
 public:
  FolderWatches();
  ~FolderWatches();
  FolderWatches(const FolderWatches&) = delete;
  FolderWatches& operator=(const FolderWatches&) = delete;

  // Starts reporting the changes of the folder open on fd for folder: names
  // made, removed and renamed, and the folder itself removed or moved;
  // changes to its files once watchFolderFiles has widened the watch. The
  // watch's descriptor, or -1 when the folder is not watched (watches are
  // not allowed, the kernel has none to give or refused this one).
  int watch(int fd, Folder* folder);

  // Takes watch, begun by watchFolder in this queue, as folder's, as if watch
  // had begun it now. What was reported for it before is not taken in: the
  // caller proves the folder unchanged since its listing after this (its
  // times). False, with nothing taken, when watches are no longer allowed,
  // or the watch may have ended after endings() was since: ended here, its
  // end reported while no folder had it, or reports lost.
  bool adopt(int watch, Folder* folder, std::uint64_t since);

  // How many ends of watches were noted so far (see adopt).
  std::uint64_t endings() const { return endings_; }

  // Ends watch, begun by watchFolder in this queue, unless a folder has it
  // (the same folder reached by another path).
  void dropUnowned(int watch);

  // Which queue queue() is: it grows whenever a queue is given up, so that a
  // watch begun in one given up since is told from one of the current queue.
  std::uint64_t generation() const { return generation_; }

  // The kernel's queue the watches report into, -1 while there is none.
  int queue() const;

  // Ends folder's part in watch; the watch itself ends with the last folder
  // it reports for.
  void unwatch(int watch, Folder* folder);

  // Hands every change reported since the last call to apply, one by one in
  // the order they happened, with context. Does nothing while no folder is
  // watched.
  void takeChanges(void (*apply)(void* context, const FolderChange& change), void* context,
                   Asked asked = Asked::kIfSignalled);

  // True when the kernel signalled changes not yet taken in.
  bool changesWaiting() const;

  // Ends every watch and closes the kernel's queue; the next watch opens a
  // new one.
  void forget();

  // As forget, with the queue closed on a thread of its own, waited for when
  // the watches end.
  void forgetAside();

  // Whether folders may be watched from now on (they may by default).
  void allow(bool allowed) { allowed_ = allowed; }

  // False when a watch is sure to be refused: watches are not allowed, or
  // the kernel gave no queue.
  bool mayWatch() const { return allowed_ && inotifyFd_ != -1; }

 private:
  int inotifyFd_ = -2;     // -2 not yet tried, -1 unavailable
  bool bySignal_ = false;  // the queue signals its changes; else it is read each time
  bool allowed_ = true;
  std::uint64_t generation_ = 0;
  // The latest watches ended here or reported ended while no folder had
  // them, by the count of endings that numbered each (endings_ - 1 the last).
  static constexpr std::size_t kEndingsKept = 4096;
  std::uint64_t endings_ = 0;
  std::vector<int> ended_ = std::vector<int>(kEndingsKept, -1);
  std::unordered_map<int, std::vector<Folder*>> watched_;  // the folders of each watch
  std::vector<char> eventBuffer_;
  std::thread closing_;  // closes a queue given up by forgetAside
};

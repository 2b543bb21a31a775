// Finding the host folder a path's text names.
//
// Every path goes through here before it is opened or probed:
//  - A DOS text ("X:" at its start) names the host folder dosdevices/X:
//    beside the program (either letter case; a link or a real folder). A
//    drive without an entry resolves nowhere.
//  - A DOS text without a drive is a host path, absolute or relative to the
//    current folder.
//  - In a DOS text backslash and slash both separate components; in a host
//    text (the program's own path) only the slash does. "." and ".." are
//    folded, and ".." never climbs above a drive's root.
//  - Bytes 80h-FFh of DOS texts are code page 437, spelled as their UTF-8
//    glyphs. Each component is the entry of that exact spelling when there
//    is one, otherwise the first entry in byte order that is the same name
//    as DOS compares them (dos_name.h: as text or as its own bytes, a-z and
//    the code page 437 letters with a case partner in either case).
//  - A path whose last component is empty, "." or ".." names a folder, never
//    a file.
// Folders once found are remembered by the text that named them, in the
// folder cache, whose drive map is dosdevices/ in the folder it was made for.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_lookup.h"

// A path whose folder turned out moved is resolved again from the top; past
// this many times the folders keep moving under it and the lookup is
// undecided.
constexpr int kResolveRounds = 3;

// What a miss in folder (nullptr: a path that names no file) comes to. It
// counts only in a folder whose place the disk confirms now: a mount over
// it, or over a folder above it, hides what its descriptor still shows.
enum class Miss {
  kStands,
  kMoved,      // the folder is not where its path leads: resolve the path again
  kUndecided,  // the disk cannot tell; error set
};
Miss confirmMiss(FolderCache& cache, Folder* folder, int& error);

// The folder a DOS folder text (up to and including its last separator)
// names as resolved for an earlier path, while that still holds as the
// resolver takes it; nullptr when a path in it is to be resolved anew. Asks
// nothing of the disk. What it gives holds while the paths' generation
// (ResolvedPaths) and the cache's epoch stay as they are and the folder is
// alive.
Folder* rememberedFolder(FolderCache& cache, std::string_view dosFolderText);

// Forgets every folder known so far.
void forgetPathCache(FolderCache& cache);

// Where an existing entry named by path is to be opened: the descriptor of
// the folder that holds it (owned by the folder cache, valid until its next
// use) and the entry's name there. kMissing when the path names nothing;
// kUndecided (error set) when the disk could not tell.
Lookup resolveForOpen(FolderCache& cache, std::string_view path, PathText text, int& folderFd,
                      std::string& entry, int& error);

// The folder that holds the file path names, and the file's name in host
// bytes. kMissing when that folder is not there, folder then set to the one
// that lacks the next folder of the path (its place is to be confirmed
// before the miss counts; nullptr when the path names a folder); kUndecided
// (error set) when the disk could not tell. Given a wait, no folder on
// storage where every lookup waits is listed or opened for the first time on
// the way: the path is then undecided (EAGAIN), and *wait says what it would
// have waited for (see enterFolder).
Lookup resolveFolderOf(FolderCache& cache, std::string_view path, PathText text, Folder*& folder,
                       std::string& name, int& error, FolderWait* wait = nullptr);

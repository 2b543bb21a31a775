// The words every file service speaks, on any system: how the bytes of a
// path's text are to be taken, and what looking for something on the disk
// found.
#pragma once

// How the bytes of a path are to be taken.
enum class PathText {
  kDos,   // code page 437, as stored in the settings file and filebase
  kHost,  // the host's own bytes (the program's own path)
};

enum class Lookup {
  kFound,
  kMissing,    // the disk says it is not there
  kUndecided,  // the disk could not tell; error holds the errno
};

// Pelko installed as an operator installs it, for tests that run the built
// program: a sandbox (the program, its settings file, dosdevices/) with
// drives C: and D: mapped and the filebase C:\PELKO\FILES.DAT on drive C:.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

struct Installation {
  Sandbox box;
  std::string c = box.mapDrive('C');  // drive C:'s host folder
  std::string d = box.mapDrive('D');  // drive D:'s host folder
  std::string filebase = c + "/pelko/files.dat";

  static constexpr time_t kOldTime = 946684800;  // 2000-01-01, the filebase's time when laid out

  // Writes the settings file: the filebase, then lines 2 to 5 (`switches`,
  // each ending in a line end), then the search folder lines.
  void settings(const std::string& switches = "N\nN\nNON\n\n", const std::string& dirs = "") const {
    box.writeSettings("C:\\PELKO\\FILES.DAT\n" + switches + dirs);
  }

  // Writes files of the given sizes, named relative to the drives folder
  // ("c/files/demo.arj").
  void files(const std::vector<std::pair<std::string, int>>& list) const {
    for (const auto& [path, size] : list)
      box.writeFile(box.root() + "/drives/" + path, std::string(size, 'x'));
  }

  // Writes the filebase and dates it kOldTime, so touched() tells whether a
  // run wrote to it.
  void writeFilebase(const std::string& bytes) const {
    box.writeFile(filebase, bytes);
    utimbuf old{kOldTime, kOldTime};
    utime(filebase.c_str(), &old);
  }

  bool touched() const {
    struct stat info {};
    stat(filebase.c_str(), &info);
    return info.st_mtime != kOldTime;
  }

  std::string filebaseBytes() const { return readFile(filebase); }

  RunResult run(const std::string& stdinData = "", const std::vector<std::string>& args = {}) const {
    return runProgram(box, stdinData, args);
  }
};

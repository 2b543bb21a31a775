// A scratch folder laid out as a user lays out Pelko: the program copied in,
// its settings file beside it, drives mapped through dosdevices/, a filebase.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/launcher.h"
#include "tests/support/record_codec.h"

class Sandbox {
 public:
  // With the program of this build, or the one at program.
  Sandbox();
  explicit Sandbox(const std::string& program);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string programPath() const { return root_ + "/pelko"; }
  std::string settingsPath() const { return root_ + "/pelko.cfg"; }

  void writeSettings(const std::string& text) const;
  // Makes drives/<x> and the link dosdevices/<x>: to it; returns the folder.
  std::string mapDrive(char letter) const;
  // Writes bytes to a host path, making its folders.
  void writeFile(const std::string& hostPath, const std::string& bytes) const;

 private:
  std::string root_;
};

// Runs the sandbox's program as Launch(box) runs it, with stdinData on
// standard input (from a file) and the given arguments; its screen has no
// terminal. A run that takes over a minute is ended by SIGALRM (exit code 142).
RunResult runProgram(const Sandbox& box, const std::string& stdinData = "",
                     const std::vector<std::string>& args = {});

std::string readFile(const std::string& hostPath);
void makeFolders(const std::string& hostPath);

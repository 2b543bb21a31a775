// Processes as /proc shows them, for tests that find the program they
// started by another's hand (a shell, a script) and watch what it does: the
// process running a box's program, and fields of a process's stat line.
#pragma once

#include <sys/types.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/sandbox.h"

// The process running the box's program, or -1.
inline pid_t runningProgram(const Sandbox& box) {
  for (int tries = 0; tries < 200; ++tries) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path() / "exe", error).string() == box.programPath())
        return static_cast<pid_t>(std::stol(name));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// A field of a process's /proc stat line, counted as proc(5) counts them (3
// is the state, 4 the parent, 5 the process group, 8 the terminal's
// foreground group, 20 the number of threads); empty when the process is
// gone.
inline std::string processField(pid_t pid, int field) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 1));
  std::string value;
  for (int at = 3; at <= field; ++at)
    if (!(rest >> value)) return "";
  return value;
}

inline long processNumber(pid_t pid, int field) {
  const std::string value = processField(pid, field);
  return value.empty() || !std::isdigit(static_cast<unsigned char>(value.back()))
             ? -1
             : std::stol(value);
}

// A process's state letter (R, S, T ...), or 0 when it is gone.
inline char processState(pid_t pid) {
  const std::string state = processField(pid, 3);
  return state.empty() ? 0 : state[0];
}

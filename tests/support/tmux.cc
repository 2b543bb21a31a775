#include "tests/support/tmux.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

Tmux::Tmux() {
  static int servers = 0;
  socket_ = "pelko-test-" + std::to_string(getpid()) + "-" + std::to_string(++servers);
}

Tmux::~Tmux() { run("kill-server"); }

bool Tmux::available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

bool Tmux::start(const std::string& commandLine, int columns, int rows) {
  const std::string size = "-x " + std::to_string(columns) + " -y " + std::to_string(rows);
  return std::system(command("new-session -d " + size + " " + commandLine).c_str()) == 0;
}

std::string Tmux::run(const std::string& arguments) {
  std::string output;
  FILE* pipe = popen(command(arguments).c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

std::string Tmux::command(const std::string& arguments) const {
  return "tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null";
}

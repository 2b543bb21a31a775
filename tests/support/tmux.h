// A tmux server of a test's own, on a private socket, for running Pelko in a
// real terminal and reading back what the terminal shows.
#pragma once

#include <string>

class Tmux {
 public:
  Tmux();
  ~Tmux();  // kills the server
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool available();

  // Starts a pane of the given size running a shell command line (quoted
  // for the shell as it stands).
  bool start(const std::string& commandLine, int columns, int rows);

  // Runs a tmux command against the server; returns what it printed.
  std::string run(const std::string& arguments);

 private:
  std::string command(const std::string& arguments) const;
  std::string socket_;
};

// Starting a program from a test: the one place the tests fork and exec. A
// Launch says what is started and how (its folder, its standard handles, a
// terminal of its own, a command or shell text in front of it, settings of
// its environment, an alarm), start() starts it and returns its process, and
// run() waits for it as well and reads back what it printed.
//
// Everything the new process needs is made before the fork, so that the child
// does nothing but move descriptors and exec, even where the test has threads.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

class Sandbox;

struct RunResult {
  int exitCode = -1;   // the exit code, or 128 + signal
  std::string output;  // everything on standard output, where it went into a file
};

class Launch {
 public:
  // The box's program, ./pelko (under the build's emulator, where this build
  // is for another processor), started from the box's folder in a session of
  // its own, so with no terminal: standard input from /dev/null, standard
  // output into box/stdout.txt, standard error the test's own. SIGALRM ends
  // it after two minutes, so a hang fails the test instead of holding it up.
  explicit Launch(const Sandbox& box);

  // Another program (a path, or a name looked up in PATH) with its arguments,
  // started from the test's folder in a session of its own: standard input
  // from /dev/null, standard output and error the test's own, the same alarm.
  explicit Launch(const std::string& program, const std::vector<std::string>& arguments = {});

  // This build's program started by another path (a link to it, or a name
  // looked up in the PATH the launch sets).
  Launch& program(const std::string& path);
  Launch& arguments(const std::vector<std::string>& arguments);
  // The folder it starts in; "" for the test's own.
  Launch& folder(const std::string& path);

  // Standard input from a file holding bytes, or from the file at path.
  Launch& input(const std::string& bytes);
  Launch& inputFrom(const std::string& path);
  // Standard output into the file at path (made, or emptied).
  Launch& output(const std::string& path);
  // Standard error into the file at path (made, or emptied).
  Launch& errors(const std::string& path);
  // Descriptors closed before the program starts: standard handles (0, 1,
  // 2) it is to find closed, or descriptors of the test it is not to hold.
  Launch& closing(std::initializer_list<int> descriptors);

  // The terminal (the other side of a pseudo-terminal) becomes the program's
  // controlling terminal, its standard input and output.
  Launch& onTerminal(int terminal);

  // A command in front of the program: its words, then the program and its
  // arguments (unshare ..., or sh -c '... exec "$0"').
  Launch& through(const std::vector<std::string>& words);
  // Shell text in front of the program, run by /bin/sh: "prlimit --fsize=N",
  // "setpriv ... 2>stderr.txt", "exec 3<&-; prlimit --nofile=4". With ""
  // the program is started directly.
  Launch& throughShell(const std::string& prefix);

  // "NAME=value" sets a variable of the program's environment, "NAME" unsets
  // it; applied in order over the test's own environment.
  Launch& setting(const std::string& nameAndValue);
  // The signal set back to its default action first (the test may ignore it).
  Launch& defaultAction(int signal);
  // No core dump, whatever ends the program.
  Launch& noCoreDump();
  // Ends it by SIGALRM after seconds; 0 for no alarm.
  Launch& alarm(unsigned seconds);
  // Started in the test's own session and process group.
  Launch& sameSession();

  // The new process, or -1 where it could not be made. The program that
  // cannot be started ends with exit code 127, one that cannot enter its
  // folder with 126.
  pid_t start() const;
  // Starts the program and waits for it to end.
  RunResult run() const;

 private:
  enum class Input { kNull, kBytes, kFile };

  std::vector<std::string> commandLine() const;

  std::string folder_;
  std::string program_;
  std::vector<std::string> arguments_;
  bool emulated_ = false;
  Input input_ = Input::kNull;
  std::string inputText_;  // the bytes, or the path
  std::string output_;     // "" for the test's own
  std::string errors_;     // "" for the test's own
  std::vector<int> closed_;
  int terminal_ = -1;
  std::vector<std::string> through_;
  std::string shellPrefix_;
  bool throughShell_ = false;
  std::vector<std::string> settings_;
  std::vector<int> defaultSignals_;
  bool noCore_ = false;
  unsigned alarm_ = 120;
  bool newSession_ = true;
};

// Waits for the process to end: its exit code, or 128 + the signal that
// ended it.
int waitProgram(pid_t child);

// The exit code in a status from waitpid, or 128 + the signal that ended the
// process; -1 for a process only stopped.
int statusCode(int status);

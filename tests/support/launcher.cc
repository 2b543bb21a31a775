/*
 * Starts a program in a child process, set up by chained calls that record choices and return the
 * same Launch. Nothing takes effect until start(), which builds the command line, environment and
 * open files in the parent, then forks so that the child only has to put them in place and exec.
 * run() also waits and reads back the output file, while a caller of start() has to collect the
 * child itself, for instance with waitProgram().
 */
#include "tests/support/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "tests/support/sandbox.h"

extern char** environ;

namespace {

// The word as the shell reads it back, whatever it holds.
std::string shellQuoted(const std::string& word) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: a'b becomes 'a'\''b'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The test's environment with each setting applied over it in turn.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> variables;
  for (char** at = environ; *at != nullptr; ++at) variables.emplace_back(*at);
  for (const std::string& setting : settings) {
    // A setting without "=" only removes the variable: find() gives npos, substr() then takes the
    // whole text as the name, and nothing is added back below.
    const std::size_t equals = setting.find('=');
    const std::string prefix = setting.substr(0, equals) + "=";
    std::erase_if(variables,
                  [&](const std::string& variable) { return variable.starts_with(prefix); });
    if (equals != std::string::npos) variables.push_back(setting);
  }
  return variables;
}

// The file a command name starts, looked up as execvp looks it up but in the
// PATH of the program's own environment; "" when there is none.
std::string located(const std::string& name, const std::vector<std::string>& environment) {
  if (name.find('/') != std::string::npos) return name;
  // Used only when the environment has no PATH entry.
  std::string path = "/bin:/usr/bin";
  for (const std::string& variable : environment)
    if (variable.starts_with("PATH=")) path = variable.substr(5);
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string file = (folder.empty() ? "." : folder) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
  }
  return "";
}

// An unlinked file holding bytes, open for reading from its start.
int fileHolding(const std::string& bytes) {
  char name[] = "/tmp/pelko-input-XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) return -1;
  // The file lives on through its descriptor, so nothing is left in /tmp once the last copy is
  // closed.
  unlink(name);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  // The child shares this file offset, so without the rewind it would start reading at the end.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Puts fd on target in the child; one already there stays open across exec.
void place(int fd, int target) {
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

}  // namespace

// "./pelko" holds a slash, so it skips the PATH lookup and is resolved after the child has changed
// to folder_.
Launch::Launch(const Sandbox& box)
    : folder_(box.root()),
      program_("./pelko"),
      emulated_(true),
      output_(box.root() + "/stdout.txt") {}

Launch::Launch(const std::string& program, const std::vector<std::string>& arguments)
    : program_(program), arguments_(arguments) {}

Launch& Launch::program(const std::string& path) {
  program_ = path;
  return *this;
}

Launch& Launch::arguments(const std::vector<std::string>& arguments) {
  arguments_ = arguments;
  return *this;
}

Launch& Launch::folder(const std::string& path) {
  folder_ = path;
  return *this;
}

// Shares inputText_ with inputFrom(), so the later of the two calls wins.
Launch& Launch::input(const std::string& bytes) {
  input_ = Input::kBytes;
  inputText_ = bytes;
  return *this;
}

Launch& Launch::inputFrom(const std::string& path) {
  input_ = Input::kFile;
  inputText_ = path;
  return *this;
}

Launch& Launch::output(const std::string& path) {
  output_ = path;
  return *this;
}

Launch& Launch::errors(const std::string& path) {
  errors_ = path;
  return *this;
}

Launch& Launch::closing(std::initializer_list<int> descriptors) {
  closed_.insert(closed_.end(), descriptors);
  return *this;
}

Launch& Launch::onTerminal(int terminal) {
  terminal_ = terminal;
  return *this;
}

Launch& Launch::through(const std::vector<std::string>& words) {
  through_ = words;
  return *this;
}

// The prefix reaches the shell unquoted, so it may hold shell syntax; an empty one turns the shell
// off again.
Launch& Launch::throughShell(const std::string& prefix) {
  throughShell_ = !prefix.empty();
  shellPrefix_ = prefix;
  return *this;
}

Launch& Launch::setting(const std::string& nameAndValue) {
  settings_.push_back(nameAndValue);
  return *this;
}

// A signal ignored in the test process would stay ignored across exec; this resets it in the
// child.
Launch& Launch::defaultAction(int signal) {
  defaultSignals_.push_back(signal);
  return *this;
}

Launch& Launch::noCoreDump() {
  noCore_ = true;
  return *this;
}

Launch& Launch::alarm(unsigned seconds) {
  alarm_ = seconds;
  return *this;
}

Launch& Launch::sameSession() {
  newSession_ = false;
  return *this;
}

// Wraps from the inside out: emulator, program and arguments first, then the shell with those
// words quoted, then the through() words in front. With prefix "exec" and argument "a b", the
// shell's text is exec './pelko' 'a b' when no emulator is used.
std::vector<std::string> Launch::commandLine() const {
  std::vector<std::string> words;
#ifdef PELKO_EMULATOR
  // A build for another processor runs its program under the build's emulator.
  if (emulated_) {
    std::istringstream emulator(PELKO_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
  }
#endif
  words.push_back(program_);
  words.insert(words.end(), arguments_.begin(), arguments_.end());
  if (throughShell_) {
    std::string text = shellPrefix_;
    for (const std::string& word : words) text += " " + shellQuoted(word);
    words = {"/bin/sh", "-c", text};
  }
  words.insert(words.begin(), through_.begin(), through_.end());
  return words;
}

pid_t Launch::start() const {
  std::vector<std::string> words = commandLine();
  std::vector<std::string> environment = environmentWith(settings_);
  const std::string file = located(words.front(), environment);
  std::vector<char*> argv, envp;
  // These pointers lead into words and environment, so neither may change before the exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int in = -1;
  // On a terminal, in stays -1 and the input settings have no effect.
  if (terminal_ < 0) {
    if (input_ == Input::kBytes)
      in = fileHolding(inputText_);
    else
      in = open(input_ == Input::kFile ? inputText_.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
  }
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  const int out = output_.empty() ? -1 : open(output_.c_str(), flags, 0600);
  const int err = errors_.empty() ? -1 : open(errors_.c_str(), flags, 0600);
  const rlimit noCore{0, 0};

  const pid_t child = fork();
  if (child == 0) {
    // Only a session leader can take a controlling terminal, so this comes before TIOCSCTTY.
    if (newSession_) setsid();
    if (terminal_ >= 0) {
      ioctl(terminal_, TIOCSCTTY, 0);
      place(terminal_, 0);
      place(terminal_, 1);
      if (terminal_ > 2) close(terminal_);
    }
    if (in >= 0) place(in, 0);
    if (out >= 0) place(out, 1);
    if (err >= 0) place(err, 2);
    // Done after the placing above, so that a descriptor just put on 0, 1 or 2 can be closed too.
    for (int descriptor : closed_) close(descriptor);
    for (int signal : defaultSignals_) ::signal(signal, SIG_DFL);
    if (noCore_) setrlimit(RLIMIT_CORE, &noCore);
    // Exit code 126 means the folder could not be entered, 127 that the program was not found or
    // did not start.
    if (!folder_.empty() && chdir(folder_.c_str()) != 0) _exit(126);
    ::alarm(alarm_);
    if (!file.empty()) execve(file.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  for (int fd : {in, out, err})
    if (fd >= 0) close(fd);
  return child;
}

RunResult Launch::run() const {
  RunResult result;
  const pid_t child = start();
  if (child < 0) return result;
  result.exitCode = waitProgram(child);
  // Read only after the child has ended, when it can write no more.
  if (!output_.empty()) result.output = readFile(output_);
  return result;
}

// Follows the shell's convention for a death by signal: SIGKILL, 9, gives 137.
int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int waitProgram(pid_t child) {
  int status = 0;
  // A signal caught by the test can interrupt the wait, which is then taken up again; other
  // failures give -1.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return statusCode(status);
}

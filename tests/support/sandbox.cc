#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

Sandbox::Sandbox() : Sandbox(PELKO_BINARY) {}

Sandbox::Sandbox(const std::string& program) {
  char pattern[] = "/tmp/pelko-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::copy_file(program, programPath());
  fs::permissions(programPath(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directory(root_ + "/dosdevices");
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // Undo read-only modes a test may have set, so the tree can go.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

void Sandbox::writeSettings(const std::string& text) const { writeFile(settingsPath(), text); }

std::string Sandbox::mapDrive(char letter) const {
  char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  std::string folder = root_ + "/drives/" + lower;
  fs::create_directories(folder);
  std::string link = root_ + "/dosdevices/" + lower + ":";
  std::error_code ignored;
  fs::create_directory_symlink(folder, link, ignored);
  return folder;
}

void Sandbox::writeFile(const std::string& hostPath, const std::string& bytes) const {
  makeFolders(fs::path(hostPath).parent_path().string());
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void makeFolders(const std::string& hostPath) {
  if (!hostPath.empty()) fs::create_directories(hostPath);
}

std::string readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult runProgram(const Sandbox& box, const std::string& stdinData,
                     const std::vector<std::string>& args) {
  std::string inputPath = box.root() + "/.stdin";
  std::string outputPath = box.root() + "/.stdout";
  box.writeFile(inputPath, stdinData);
  pid_t child = fork();
  if (child == 0) {
    // No controlling terminal, so the screen has nowhere to go but memory.
    setsid();
    if (chdir(box.root().c_str()) != 0) _exit(126);
    int in = open(inputPath.c_str(), O_RDONLY);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    std::vector<std::string> words;
#ifdef PELKO_EMULATOR
    // A build for another processor runs its program under the build's emulator.
    std::istringstream emulator(PELKO_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
#endif
    words.push_back("./pelko");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    alarm(60);  // a hang fails as SIGALRM instead of holding the test up
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = readFile(outputPath);
  std::remove(inputPath.c_str());
  std::remove(outputPath.c_str());
  return result;
}

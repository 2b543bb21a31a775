/*
 * Drives a private tmux server through shell command lines and learns how a run went from files
 * the pane's script leaves in the box. The start functions write or name that script and set the
 * path that is polled, so one of them has to come before any wait. Scripts write the exit code
 * under a temporary name and rename it, so a poll never reads half a code. What the pane shows is
 * then captured as text and decoded into glyphs.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

// Whether condition came to hold within `seconds`, looking every 10 ms.
bool within(double seconds, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    // The condition is tested before the clock, so it runs at least once, and once more after the
    // last sleep.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

void useUtf8Locale() {
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
}

char32_t nextGlyph(const std::string& text, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length, and 0x7F >> length masks off its marker bits. For E2 94 82 the
  // length is 3 and the mask 0x0F leaves 2; the next bytes add 0x14 and 0x02, which makes U+2502.
  const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  char32_t glyph = length == 1 ? byte : byte & (0x7F >> length);
  for (int k = 1; k < length && at + k < text.size(); ++k)
    glyph = (glyph << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  // A sequence cut short by the end of the text still moves `at` by its full length, possibly past
  // the end, so callers must loop on `<`, not on `!=`.
  at += static_cast<std::size_t>(length);
  return glyph;
}

Tmux::Tmux() {
  // The process id keeps parallel test programs apart, the counter the servers within one.
  static int servers = 0;
  socket_ = "pelko-test-" + std::to_string(getpid()) + "-" + std::to_string(++servers);
}

// tmux leaves a server's socket behind when the server ends: it goes with
// the server here, so that runs do not pile sockets up in the tmux folder.
Tmux::~Tmux() {
  run("kill-server");
  const char* folder = std::getenv("TMUX_TMPDIR");
  const std::string socketPath = std::string(folder && *folder ? folder : "/tmp") + "/tmux-" +
                                 std::to_string(getuid()) + "/" + socket_;
  std::remove(socketPath.c_str());
}

bool Tmux::available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

bool Tmux::start(const std::string& commandLine, int columns, int rows) {
  const std::string size = "-x " + std::to_string(columns) + " -y " + std::to_string(rows);
  // The command line goes in unquoted after the size, so it may begin with further new-session
  // options, as the -c of startShell() does.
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
  // With /dev/null as its configuration, the server ignores the user's own tmux settings.
  return "tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null";
}

bool Pane::shellAvailable() { return std::system("command -v bash >/dev/null 2>&1") == 0; }

bool Pane::start(const Sandbox& box, int columns, int rows, const std::string& redirections,
                 bool hangUpIgnored) {
  codePath_ = box.root() + "/exit-code";
  const std::string script = box.root() + "/in-pane.sh";
  box.writeFile(script, std::string(hangUpIgnored ? "trap '' HUP\n" : "") + "cd '" + box.root() +
                            "' || exit 1\n./pelko " + redirections +
                            "\necho $? > exit-code.tmp\nmv exit-code.tmp exit-code\n" +
                            (hangUpIgnored ? "" : "exec sleep 600\n"));
  // The quotes make one argument for tmux, which passes it to a shell again, so the box's path
  // must hold no spaces or single quotes.
  return server_.start("'sh " + script + "'", columns, rows);
}

bool Pane::startNoted(const Sandbox& box) {
  codePath_ = box.root() + "/exit-code";
  const std::string script = box.root() + "/in-pane.sh";
  // $? is saved before stty can overwrite it, and the rename comes last: once exit-code exists,
  // mode-after is complete. The sanitizer options are appended after a colon to those already set.
  box.writeFile(
      script,
      "cd '" + box.root() +
          "' || exit 1\nulimit -c 0\n"
          "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:"
          "handle_sigfpe=0:handle_sigill=0\"\n"
          "stty -g > mode-before\n./pelko\necho $? > exit-code.tmp\nstty -g > mode-after\n"
          "printf '\\033[25;1HAFTER\\033[K'\nmv exit-code.tmp exit-code\nexec sleep 600\n");
  return server_.start("'sh " + script + "'", 80, 25);
}

bool Pane::startShell(const Sandbox& box, int columns, int rows) {
  codePath_ = box.root() + "/exit-code";
  return server_.start("-c '" + box.root() + "' 'bash --norc --noprofile -i'", columns, rows);
}

void Pane::runJob(const Sandbox& box) {
  box.writeFile(box.root() + "/job.sh",
                "./pelko\necho $? > exit-code.tmp\nmv exit-code.tmp exit-code\n");
  type("'sh job.sh' Enter");
}

void Pane::runGuardedJob(const Sandbox& box) {
  // The subshell restores the default signals and exec puts Pelko in its place, so a Pelko ended
  // by SIGTERM is recorded as 143 (128 + 15).
  box.writeFile(box.root() + "/job.sh",
                "trap '' INT TERM HUP QUIT\n( trap - INT TERM HUP QUIT; exec ./pelko )\n"
                "echo $? > exit-code.tmp\nmv exit-code.tmp exit-code\n");
  type("'bash job.sh' Enter");
}

bool Pane::ended() const { return !readFile(codePath_).empty(); }

int Pane::waitForExit() {
  if (!within(120, [&] { return ended(); })) return -1;
  // Running out of these five seconds does not change the result; empty output means that the
  // server is gone.
  within(5, [&] {
    const std::string cursor = tmux("display -p '#{cursor_flag}'");
    return cursor == "1\n" || cursor.empty();
  });
  return std::atoi(readFile(codePath_).c_str());
}

bool Pane::waitForTitle() {
  bool shown = false;
  within(4, [&] {
    // Asked first, so a finished run gives false even if its title is still on the pane.
    if (ended()) return true;
    shown = tmux("capture-pane -p").find("Pelko v1.0") != std::string::npos;
    return shown;
  });
  return shown;
}

void Pane::resize(int columns, int rows) {
  tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::vector<std::u32string> Pane::rows() {
  std::vector<std::u32string> lines(1);
  const std::string text = tmux("capture-pane -p -N");
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      lines.emplace_back();
      ++i;
      continue;
    }
    lines.back().push_back(nextGlyph(text, i));
  }
  // The capture's final newline opens one row too many; an empty capture gives no rows at all.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::string runInPane(Tmux& tmux, const Sandbox& box, const std::string& commandLine,
                      int exitCode) {
  const std::string script = box.root() + "/in-pane.sh";
  box.writeFile(script, "cd '" + box.root() + "' || exit 1\nstty -g > mode-before\n" + commandLine +
                            "\necho $? > code.tmp\nstty -g > mode-after\n" +
                            "mv code.tmp code\nexec sleep 600\n");
  // Must precede the start, because a tmux server takes its environment when it is launched.
  useUtf8Locale();
  if (!tmux.start("'sh " + script + "'", 80, 25)) {
    ADD_FAILURE() << "tmux could not start the pane";
    return "";
  }
  if (!within(60, [&] { return !readFile(box.root() + "/code").empty(); })) {
    ADD_FAILURE() << "the run did not end";
    return "";
  }
  EXPECT_EQ(readFile(box.root() + "/code"), std::to_string(exitCode) + "\n");
  EXPECT_EQ(readFile(box.root() + "/mode-after"), readFile(box.root() + "/mode-before"))
      << "the keyboard's terminal mode is not given back";
  EXPECT_EQ(tmux.run("display -p '#{cursor_flag}'"), "1\n") << "the cursor is left hidden";
  return tmux.run("capture-pane -p");
}

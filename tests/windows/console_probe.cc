// Drives the Windows console the way the status screen will, for
// console_test.sh to watch from a tmux pane:
//   console_probe.exe <folder>
// The folder (a Linux path) is where the probe and the script meet: the probe
// writes what it found to <folder>/probe.txt, and holds its last screen until
// the script makes <folder>/quit.
//
// On the screen: cells with colours at row 2 from column 5, "READY" at the top
// left once the first screen is drawn and the cursor hidden at column 20, row
// 10; "PEEK" at column 20 of the top row once it has looked for two seconds
// with _kbhit alone and turns to the console input calls; then, after three
// keys, "GOT" at row 4 and the cursor shown at column 30, row 12.
#include <conio.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring windowsPath(const char* linuxPath) {
  std::wstring path = L"Z:";
  for (const char* c = linuxPath; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

std::string report;

void note(const std::string& line) { report += line + "\n"; }

void noteCall(const char* what, BOOL ok) {
  note(std::string(what) + (ok ? " ok" : " failed, error " + std::to_string(GetLastError())));
}

// Writes a run of cells at (column, row), each with its own attribute.
BOOL putCells(HANDLE out, SHORT column, SHORT row, const std::wstring& text,
              const std::vector<WORD>& colours) {
  std::vector<CHAR_INFO> cells(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells[i].Char.UnicodeChar = text[i];
    cells[i].Attributes = colours[i < colours.size() ? i : colours.size() - 1];
  }
  SMALL_RECT area{column, row, static_cast<SHORT>(column + text.size() - 1), row};
  return WriteConsoleOutputW(out, cells.data(), COORD{static_cast<SHORT>(text.size()), 1},
                             COORD{0, 0}, &area);
}

std::string describeKey(const KEY_EVENT_RECORD& key) {
  char line[160];
  std::snprintf(line, sizeof line, "key %s vk=0x%02x scan=0x%02x char=0x%04x state=0x%lx repeat=%u",
                key.bKeyDown ? "down" : "up", key.wVirtualKeyCode, key.wVirtualScanCode,
                static_cast<unsigned>(key.uChar.UnicodeChar),
                static_cast<unsigned long>(key.dwControlKeyState), key.wRepeatCount);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: console_probe.exe <folder>\n");
    return 2;
  }
  const std::wstring folder = windowsPath(argv[1]);

  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  noteCall("CreateFileW CONOUT$", out != INVALID_HANDLE_VALUE);
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  noteCall("CreateFileW CONIN$", in != INVALID_HANDLE_VALUE);

  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(out, &info)) {
    note("buffer " + std::to_string(info.dwSize.X) + "x" + std::to_string(info.dwSize.Y) +
         " window " + std::to_string(info.srWindow.Left) + "," + std::to_string(info.srWindow.Top) +
         "-" + std::to_string(info.srWindow.Right) + "," + std::to_string(info.srWindow.Bottom));
  } else {
    noteCall("GetConsoleScreenBufferInfo", FALSE);
  }
  DWORD oldMode = 0;
  noteCall("GetConsoleMode CONIN$", GetConsoleMode(in, &oldMode));
  noteCall("SetConsoleMode CONIN$ 0", SetConsoleMode(in, 0));

  // Yellow on blue, bright white on red, grey box lines, black on grey.
  noteCall("WriteConsoleOutputW colours", putCells(out, 5, 2, L"PELKO ok \u2550\u2591 inv",
                                                   {0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x07, 0x4F, 0x4F,
                                                    0x07, 0x07, 0x07, 0x07, 0x70, 0x70, 0x70}));
  CONSOLE_CURSOR_INFO hidden{25, FALSE};
  noteCall("SetConsoleCursorInfo hidden", SetConsoleCursorInfo(out, &hidden));
  noteCall("SetConsoleCursorPosition 20,10", SetConsoleCursorPosition(out, COORD{20, 10}));
  putCells(out, 0, 0, L"READY", {0x07});
  if (GetConsoleScreenBufferInfo(out, &info)) {
    note("console cursor after drawing " + std::to_string(info.dwCursorPosition.X) + "," +
         std::to_string(info.dwCursorPosition.Y));
  }

  // _kbhit alone first, for up to two seconds after the screen is up.
  bool kbhitAlone = false;
  for (int tick = 0; tick < 80 && !kbhitAlone; ++tick) {
    if (_kbhit()) kbhitAlone = true;
    Sleep(25);
  }
  note(std::string("_kbhit alone saw a key within 2 s: ") + (kbhitAlone ? "yes" : "no"));
  putCells(out, 20, 0, L"PEEK", {0x07});

  // Wait for keys, looking with each way there is: _kbhit, the event count,
  // PeekConsoleInputW; then take them with ReadConsoleInputW.
  int keysDown = 0;
  bool kbhitSaw = false, peekSaw = false;
  for (int tick = 0; tick < 400 && keysDown < 3; ++tick) {
    if (_kbhit()) kbhitSaw = true;
    INPUT_RECORD events[16];
    DWORD count = 0;
    if (PeekConsoleInputW(in, events, 16, &count) && count > 0) {
      peekSaw = true;
      DWORD got = 0;
      if (ReadConsoleInputW(in, events, 16, &got)) {
        for (DWORD i = 0; i < got; ++i) {
          if (events[i].EventType == KEY_EVENT) {
            note(describeKey(events[i].Event.KeyEvent));
            if (events[i].Event.KeyEvent.bKeyDown) ++keysDown;
          } else {
            note("event type " + std::to_string(events[i].EventType));
          }
        }
      }
    }
    Sleep(25);
  }
  note(std::string("_kbhit beside PeekConsoleInputW saw a key: ") + (kbhitSaw ? "yes" : "no"));
  note(std::string("PeekConsoleInputW saw a key: ") + (peekSaw ? "yes" : "no"));
  note("keys down: " + std::to_string(keysDown));

  putCells(out, 5, 4, L"GOT " + std::to_wstring(keysDown), {0x0A});
  CONSOLE_CURSOR_INFO shown{25, TRUE};
  noteCall("SetConsoleCursorInfo shown", SetConsoleCursorInfo(out, &shown));
  noteCall("SetConsoleCursorPosition 30,12", SetConsoleCursorPosition(out, COORD{30, 12}));

  HANDLE file = CreateFileW((folder + L"\\probe.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD wrote = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &wrote, nullptr)) {
    return 1;
  }
  CloseHandle(file);

  for (int tick = 0; tick < 400; ++tick) {
    if (GetFileAttributesW((folder + L"\\quit").c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(25);
  }
  SetConsoleMode(in, oldMode);
  return 0;
}

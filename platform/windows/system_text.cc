#include "platform/windows/system_text.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "text/cp437.h"

namespace {

void appendUtf16(std::wstring& out, char32_t point) {
  if (point < 0x10000) {
    out.push_back(static_cast<wchar_t>(point));
  } else {
    point -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
  }
}

// Decodes UTF-8; a byte that starts no valid sequence stands for U+FFFD.
void appendFromUtf8(std::wstring& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    int length = lead < 0x80         ? 1
                 : (lead >> 5) == 6  ? 2
                 : (lead >> 4) == 14 ? 3
                 : (lead >> 3) == 30 ? 4
                                     : 0;
    char32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    bool valid = length != 0 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
      if ((next >> 6) != 2) valid = false;
      point = (point << 6) | (next & 0x3F);
    }
    if (!valid) {
      appendUtf16(out, 0xFFFD);
      ++i;
      continue;
    }
    appendUtf16(out, point > 0x10FFFF ? 0xFFFD : point);
    i += static_cast<std::size_t>(length);
  }
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when text starts with word, a-z in either case.
bool startsWithLetters(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(text[i]) != word[i]) return false;
  return true;
}

}  // namespace

bool isDeviceName(std::string_view name) {
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  static constexpr std::string_view kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain)
    if (name.size() == device.size() && startsWithLetters(name, device)) return true;
  if (!startsWithLetters(name, "COM") && !startsWithLetters(name, "LPT")) return false;
  const std::string_view number = name.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // The superscripts one, two and three count as digits too.
  return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

bool namesDevice(std::string_view path, PathText text) {
  // "\\?\" is also how the system spells a long path of its own (the
  // program's path may come so); in a DOS text it is as foreign as the rest.
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[3]) &&
      ((isSeparator(path[1]) && (path[2] == '.' || (path[2] == '?' && text == PathText::kDos))) ||
       (path[1] == '?' && path[2] == '?')))
    return true;
  const std::size_t start = path.find_last_of("\\/:");
  std::string_view name = path.substr(start == std::string_view::npos ? 0 : start + 1);
  std::string spelled;
  if (text == PathText::kDos)
    appendDosAsUtf8(spelled, name);
  else
    spelled.assign(name);
  return isDeviceName(spelled);
}

std::wstring wideText(std::string_view text, PathText how) {
  std::wstring out;
  out.reserve(text.size());
  if (how == PathText::kHost) {
    appendFromUtf8(out, text);
  } else {
    for (char ch : text) {
      const auto code = static_cast<std::uint8_t>(ch);
      appendUtf16(out, code < 0x80 ? static_cast<char32_t>(code) : cp437Glyph(code));
    }
  }
  return out;
}

std::wstring widePath(std::string_view path, PathText text) {
  return longPathForm(wideText(path, text));
}

std::wstring longPathForm(std::wstring path) {
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
  // A short path from a drive's root (C:\...) never folds into a long one.
  const bool fromRoot =
      path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  if (fromRoot && path.size() < MAX_PATH) return path;
  // The system's own folding: the current folder put in front of a relative
  // path, "/" as "\\", "." and ".." folded, trailing dots and spaces dropped.
  // The long form takes the path as it stands, so it must be folded first.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;  // let the open say what is wrong with it
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the length with its NUL, which did not fit
  }
  if (path.size() < MAX_PATH && full.size() < MAX_PATH) return path;
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

std::string utf8Of(std::wstring_view wide) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t point = static_cast<char16_t>(wide[i]);
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < wide.size() &&
        static_cast<char16_t>(wide[i + 1]) >= 0xDC00 &&
        static_cast<char16_t>(wide[i + 1]) < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    appendUtf8(out, point);
  }
  return out;
}

bool missingSystemError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return ENXIO;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

#include "platform/text_charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool namesUtf8(const char* codeset) {
  std::string name;
  for (const char* c = codeset; *c && *c != '@'; ++c)
    if (*c != '-' && *c != '_') name.push_back(static_cast<char>(std::tolower(*c)));
  return name == "utf8";
}

}  // namespace

bool textIsUtf8() {
  // The locale is looked at without being made the program's own, so that
  // nothing else the C library does changes with it.
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    const bool utf8 = namesUtf8(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return utf8;
  }
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name && name[0] != '\0') break;
  }
  const char* dot = name ? std::strchr(name, '.') : nullptr;
  return dot && namesUtf8(dot + 1);
}

// On Windows the console's output code page says how text is taken.
#include "platform/text_charset.h"

#include <windows.h>

bool textIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

// Whether the text Pelko writes for people (its error lines, its screen) is
// taken as UTF-8 where it runs.
#pragma once

// On POSIX systems: whether the character set of the locale the environment
// names for characters (LC_ALL, else LC_CTYPE, else LANG) is UTF-8; a locale
// that is not installed counts by its name ("de_DE.UTF-8"), and none named
// is the C locale, which is not. On Windows: whether the console's output
// code page is UTF-8 (65001).
bool textIsUtf8();

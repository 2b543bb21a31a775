// DOS paths as texts: splitting them into drive, folder, base name and
// extension, and joining the parts again. Nothing here looks at the disk.
#include "text/dos_path.h"

#include <gtest/gtest.h>

#include <string>

// Checks by table that a DOS path text splits into drive, folder, base name and extension, and
// that parts join into a path. The folder keeps its separators and the extension its dot, so the
// parts of a short path join again unchanged. The last dot starts the extension before the base is
// cut to 8 characters: ARCHIVE.TAR.GZ gives "ARCHIVE." and ".GZ".
TEST(SplitPath, Samples) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {
      {"C:\\FILES\\A\\DEMO.ARJ", "C:", "\\FILES\\A\\", "DEMO", ".ARJ"},
      {"DEMO.ARJ", "", "", "DEMO", ".ARJ"},
      {"  C:\\X\\Y", "C:", "\\X\\", "Y", ""},
      {"C:/MIXED\\SEP/NAME.TXT", "C:", "/MIXED\\SEP/", "NAME", ".TXT"},
      {"C:\\A.B\\NAME", "C:", "\\A.B\\", "NAME", ""},
      {"C:\\DIR\\ARCHIVE.TAR.GZ", "C:", "\\DIR\\", "ARCHIVE.", ".GZ"},
      {"C:\\DIR\\LONGFILENAME.TEXT", "C:", "\\DIR\\", "LONGFILE", ".TEX"},
      {"C:\\DIR\\.", "C:", "\\DIR\\.", "", ""},
      {"C:\\DIR\\..", "C:", "\\DIR\\..", "", ""},
      {"C:", "C:", "", "", ""},
      {"X:Y:Z", "X:", "", "Y:Z", ""},
      {"A:B\\C", "A:", "B\\", "C", ""},
      {"", "", "", "", ""},
      {"NAME.", "", "", "NAME", "."},
      {".PROFILE", "", "", "", ".PRO"},
  };
  for (const Case& c : cases) {
    DosPathParts parts = splitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.base, c.base) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
}

TEST(SplitPath, LimitsAndLength) {
  std::string longDir = "C:\\" + std::string(70, 'D') + "\\NAME.EXT";
  DosPathParts parts = splitPath(longDir);
  // The folder with both separators is 72 characters, cut to 65; the cut must not shift the base
  // name behind it.
  EXPECT_EQ(parts.dir.size(), 65u);
  EXPECT_EQ(parts.base, "NAME");
  // Only the first 80 characters are looked at.
  std::string tooLong = "C:\\DIR\\" + std::string(90, 'N');
  parts = splitPath(tooLong);
  EXPECT_EQ(parts.dir, "\\DIR\\");
  // The 7 characters before the name leave 73 of the 90 N's within the limit, and the base keeps
  // 8.
  EXPECT_EQ(parts.base, "NNNNNNNN");
}

// Joining adds only what is lacking: a colon after the drive's first letter, a backslash unless
// the folder ends in either separator, a dot before the extension. Empty parts add nothing.
TEST(MergePath, Samples) {
  struct Case {
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
    const char* path;
  } cases[] = {
      {"C:", "\\FILES\\A\\", "DEMO", "ZIP", "C:\\FILES\\A\\DEMO.ZIP"},
      {"C:", "\\FILES\\A\\", "DEMO", ".ZIP", "C:\\FILES\\A\\DEMO.ZIP"},
      {"C", "\\FILES", "DEMO", "ZIP", "C:\\FILES\\DEMO.ZIP"},
      {"CD", "/FILES/", "DEMO", "", "C:/FILES/DEMO"},
      {"", "", "DEMO", "ZIP", "DEMO.ZIP"},
      {"", "DIR", "", "", "DIR\\"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mergePath(c.drive, c.dir, c.base, c.ext), c.path);
}

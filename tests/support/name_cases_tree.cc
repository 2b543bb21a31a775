// Lays out the name cases of tests/support/name_cases.h under a folder, from
// the Linux side, where names that are not UTF-8 can be made:
//   name_cases_tree <folder>
// The Windows build's tests then probe the same names through Wine.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/name_cases.h"
#include "tests/support/sandbox.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: name_cases_tree <absolute folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code ignored;
  std::filesystem::remove_all(folder + "/names", ignored);
  layOutNameCases([&](const std::string& relative, const std::string& bytes) {
    const std::string path = folder + "/" + relative;
    makeFolders(std::filesystem::path(path).parent_path().string());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      std::perror(path.c_str());
      std::exit(1);
    }
    std::fclose(out);
  });
  return 0;
}

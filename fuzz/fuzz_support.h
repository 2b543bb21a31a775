// What the fuzz targets share: a check that stops the fuzzer with the failed
// condition named, and a scratch folder made once per fuzzer process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

// A fresh folder under TMPDIR (or /tmp) for this process, removed when the
// fuzzer ends normally (after a failure it stays, beside the saved input).
inline std::string fuzzScratchFolder(const char* name) {
  static std::string folder;
  const char* tmp = std::getenv("TMPDIR");
  folder = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/pelko-" + name + "-XXXXXX";
  if (!mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}

// Writes bytes to path, replacing what was there.
inline void fuzzWriteFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
}

// The start-up messages go to standard output; while fuzzing they are noise.
inline void fuzzSilenceStandardOutput() { FUZZ_CHECK(std::freopen("/dev/null", "w", stdout)); }

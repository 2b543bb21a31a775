// What the Windows platform code will stand on, checked under Wine: the
// program's own path, files opened with every sharing flag on a drive letter
// that maps a Linux folder, folder listings by pattern, and a record-sized
// write at an offset. Each test prints what it saw ("seen: ...") so a run with
// `ctest --preset windows -V` shows how Wine answers.
//
// The drive tree is made by tests/windows/prefix.sh: drive D: is the Linux
// folder named by PELKO_WINE_DRIVE_D.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

void seen(const std::string& what) { std::printf("seen: %s\n", what.c_str()); }

std::string narrow(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The Linux folder behind drive D:, as a path through drive Z: (Wine's root).
std::wstring driveFolderThroughRoot() {
  const char* folder = std::getenv("PELKO_WINE_DRIVE_D");
  if (!folder || folder[0] != '/') return {};
  std::wstring path = L"Z:" + widen(folder);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openShared(const std::wstring& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool writeWhole(const std::wstring& path, const std::string& bytes) {
  Handle file(openShared(path, GENERIC_WRITE, CREATE_ALWAYS));
  DWORD wrote = 0;
  return file.ok() &&
         WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
         wrote == bytes.size();
}

std::string readWhole(const std::wstring& path) {
  Handle file(openShared(path, GENERIC_READ, OPEN_EXISTING));
  std::string bytes;
  if (!file.ok()) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.append(chunk, got);
  return bytes;
}

// A fresh folder on drive D:, made through drive Z: so that its files are
// plain Linux files with the names exactly as given.
class MappedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring root = driveFolderThroughRoot();
    if (root.empty())
      GTEST_SKIP() << "PELKO_WINE_DRIVE_D is not set: run through ctest --preset windows";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = widen(std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId()));
    linux_ = root + L"\\" + name_;
    ASSERT_TRUE(CreateDirectoryW(linux_.c_str(), nullptr)) << "CreateDirectoryW " << GetLastError();
  }

  // A file in the fresh folder: through drive Z: and through drive D:.
  std::wstring throughRoot(const std::wstring& file) const { return linux_ + L"\\" + file; }
  std::wstring throughDrive(const std::wstring& file) const {
    return L"D:\\" + name_ + L"\\" + file;
  }

  // The names and attributes a listing of D:\<folder>\<pattern> gives.
  std::vector<std::pair<std::string, DWORD>> list(const std::wstring& pattern) const {
    std::vector<std::pair<std::string, DWORD>> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(throughDrive(pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      found.emplace_back(narrow(entry.cFileName), entry.dwFileAttributes);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
  }

  std::wstring name_;
  std::wstring linux_;
};

TEST(OwnPath, ModuleFileNameIsTheExeAndAFileBesideItOpens) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  ASSERT_GT(length, 0u);
  const std::wstring self(buffer, length);
  seen("GetModuleFileNameW = " + narrow(self));
  ASSERT_GE(self.size(), 3u);
  EXPECT_EQ(self[1], L':') << "a path with a drive letter";
  EXPECT_EQ(self[2], L'\\');
  const std::size_t slash = self.find_last_of(L'\\');
  EXPECT_EQ(self.substr(slash + 1), L"smoke_test.exe");

  // The build lays smoke_beside.txt next to the program.
  const std::wstring beside = self.substr(0, slash + 1) + L"smoke_beside.txt";
  EXPECT_EQ(readWhole(beside), "beside the program\n");

  // The buffer too small by one: the path is cut short and the call says so.
  wchar_t small[8];
  SetLastError(0);
  const DWORD cut = GetModuleFileNameW(nullptr, small, 8);
  seen("GetModuleFileNameW into 8 characters = " + std::to_string(cut) + ", error " +
       std::to_string(GetLastError()));
  EXPECT_EQ(cut, 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(MappedDrive, OpensSharedForReadWriteAndDeleteAtOnce) {
  ASSERT_TRUE(writeWhole(throughRoot(L"demo.arj"), "archive"));
  Handle first(openShared(throughDrive(L"demo.arj"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(first.ok()) << "CreateFileW " << GetLastError();
  Handle second(openShared(throughDrive(L"demo.arj"), GENERIC_READ, OPEN_EXISTING));
  EXPECT_TRUE(second.ok()) << "a second shared open " << GetLastError();

  // Opened without sharing, while shared handles are open: refused.
  HANDLE exclusive = CreateFileW(throughDrive(L"demo.arj").c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD exclusiveError = GetLastError();
  seen("exclusive open beside shared handles: " +
       std::string(exclusive == INVALID_HANDLE_VALUE
                       ? "refused, error " + std::to_string(exclusiveError)
                       : "allowed"));
  if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
  EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(exclusiveError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  // FILE_SHARE_DELETE lets the file be deleted while it is open.
  const BOOL deleted = DeleteFileW(throughDrive(L"demo.arj").c_str());
  seen("DeleteFileW while open with FILE_SHARE_DELETE: " +
       std::string(deleted ? "done" : "refused, error " + std::to_string(GetLastError())));
  EXPECT_TRUE(deleted);

  // A drive letter with no entry in dosdevices/ resolves nowhere. Windows
  // says ERROR_PATH_NOT_FOUND; Wine 8 says ERROR_FILE_NOT_FOUND, so both
  // must read as "not there".
  SetLastError(0);
  Handle nowhere(openShared(L"Q:\\DEMO.ARJ", GENERIC_READ, OPEN_EXISTING));
  const DWORD nowhereError = GetLastError();
  seen("open on unmapped drive Q: error " + std::to_string(nowhereError));
  EXPECT_FALSE(nowhere.ok());
  EXPECT_TRUE(nowhereError == ERROR_PATH_NOT_FOUND || nowhereError == ERROR_FILE_NOT_FOUND)
      << nowhereError;

  // A missing file on a mapped drive, and a missing folder on it.
  Handle missing(openShared(throughDrive(L"GONE.ARJ"), GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Handle missingFolder(
      openShared(throughDrive(L"NOFOLDER\\GONE.ARJ"), GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(MappedDrive, FindsLinuxNamesWhateverTheCaseAndByWildcard) {
  for (const wchar_t* file : {L"demo.arj", L"Other.Zip", L"readme", L".hidden"})
    ASSERT_TRUE(writeWhole(throughRoot(file), "x"));

  struct Case {
    const wchar_t* pattern;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {L"DEMO.ARJ", {"demo.arj"}},
      {L"demo.arj", {"demo.arj"}},
      {L"OTHER.ZIP", {"Other.Zip"}},
      {L"*.ARJ", {"demo.arj"}},
      {L"D?MO.*", {"demo.arj"}},
      {L"README", {"readme"}},
      {L"*.*", {".", "..", ".hidden", "demo.arj", "Other.Zip", "readme"}},
      {L"*", {".", "..", ".hidden", "demo.arj", "Other.Zip", "readme"}},
      {L"NOSUCH.ARJ", {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> names;
    std::string shown;
    for (const auto& [name, attributes] : list(c.pattern)) {
      names.insert(name);
      shown += " " + name;
    }
    seen("FindFirstFileW " + narrow(c.pattern) + " ->" + shown);
    EXPECT_EQ(names, c.names) << narrow(c.pattern);
  }

  for (const auto& [name, attributes] : list(L"*")) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(attributes));
    seen("attributes of " + name + " = " + hex);
    if (name == ".hidden") {
      EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << "Wine shows dot files as hidden";
    } else if (name == "demo.arj") {
      EXPECT_FALSE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    } else if (name == "." || name == "..") {
      EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
  }

  // Opening by another case finds the Linux file too.
  EXPECT_EQ(readWhole(throughDrive(L"DEMO.ARJ")), "x");
  EXPECT_EQ(readWhole(throughDrive(L"other.zip")), "x");
}

TEST_F(MappedDrive, WritesOneRecordAtAnOffset) {
  constexpr DWORD kRecord = 567;
  std::string before(kRecord * 4, 'a');
  ASSERT_TRUE(writeWhole(throughRoot(L"files.dat"), before));

  Handle file(openShared(throughDrive(L"FILES.DAT"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(file.ok()) << "CreateFileW " << GetLastError();
  std::string record(kRecord, 'r');
  record.front() = '<';
  record.back() = '>';
  OVERLAPPED at{};
  at.Offset = kRecord * 2;
  DWORD wrote = 0;
  ASSERT_TRUE(WriteFile(file.get(), record.data(), kRecord, &wrote, &at)) << GetLastError();
  EXPECT_EQ(wrote, kRecord);

  // Read back through the same handle at the same offset, and the whole file
  // through the Linux side.
  std::string back(kRecord, '\0');
  OVERLAPPED from{};
  from.Offset = kRecord * 2;
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file.get(), back.data(), kRecord, &got, &from));
  EXPECT_EQ(got, kRecord);
  EXPECT_EQ(back, record);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size.QuadPart, kRecord * 4);

  // Past the end: the write at an offset makes the file longer.
  OVERLAPPED past{};
  past.Offset = kRecord * 5;
  ASSERT_TRUE(WriteFile(file.get(), record.data(), kRecord, &wrote, &past));
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size.QuadPart, kRecord * 6);

  const std::string after = readWhole(throughRoot(L"files.dat"));
  ASSERT_EQ(after.size(), kRecord * 6);
  EXPECT_EQ(after.substr(0, kRecord * 2), before.substr(0, kRecord * 2));
  EXPECT_EQ(after.substr(kRecord * 2, kRecord), record);
  EXPECT_EQ(after.substr(kRecord * 3, kRecord), before.substr(kRecord * 3, kRecord));
  EXPECT_EQ(after.substr(kRecord * 4, kRecord), std::string(kRecord, '\0'));
  EXPECT_EQ(after.substr(kRecord * 5), record);
}

}  // namespace

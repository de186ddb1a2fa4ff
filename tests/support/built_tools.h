// What the tests that run the built programs share: where the build put
// netsetup-inspect and netsetup-demo, the inspector's fixture folders, a
// whole file read back, a program run's result, and a scratch folder that
// goes with its test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace testing_support {

// The test programs are built in <build>/tests/, the tools beside them.
inline std::filesystem::path BuildDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}
inline std::filesystem::path ToolPath() { return BuildDir() / "tools" / "netsetup-inspect"; }
inline std::filesystem::path DemoPath() { return BuildDir() / "netsetup-demo"; }
inline std::filesystem::path FixtureDir(const char* name) {
  return std::filesystem::path(NETSETUP_TESTS_DIR) / "fixtures" / "inspect" / name;
}

// A built program's run: its exit status (-1 when it did not exit) and what
// it wrote to standard output and standard error.
struct ProgramRun {
  int Status = -1;
  std::string Out, Err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder under /tmp, removed with everything in it (also what a
// test made unreadable) when the test ends.
class TempDir {
 public:
  TempDir() {
    char scratch[] = "/tmp/netsetup-tool-XXXXXX";
    path_ = mkdtemp(scratch);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support

// What the tests that run the built programs share: where the build put
// netsetup-inspect and netsetup-demo, the inspector's fixture folders, a
// whole file read back and written, a program run in a folder with its
// result, and a scratch folder that goes with its test.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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

// Runs a program in cwd with its input from a file (or /dev/null).
inline ProgramRun RunIn(const std::filesystem::path& cwd, std::vector<std::string> args,
                        const std::filesystem::path& input = "/dev/null") {
  TempDir scratch;
  std::filesystem::path out = scratch.Path() / "out", err = scratch.Path() / "err";
  pid_t child = fork();
  if (child == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ProgramRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = Slurp(out);
  run.Err = Slurp(err);
  return run;
}

inline void Spill(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace testing_support

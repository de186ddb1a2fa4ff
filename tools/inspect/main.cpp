// netsetup-inspect [--check] [--json] [DIR]: shows what config.xex and
// scenario.xex in DIR hold. This file owns the command line, the exit status
// and the error messages; decoding and the two output forms live beside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "inspect/file_picture.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFindings = 1;
constexpr int ExitTrouble = 2;

constexpr const char* Usage =
    "usage: netsetup-inspect [--check] [--json] [DIR]\n"
    "Shows what config.xex and scenario.xex in DIR (default: the current directory) hold.\n"
    "  --check  report damage and oddities; exit status 1 when there are any\n"
    "  --json   print one JSON document instead of text\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "netsetup-inspect: %s\n", message.c_str());
  return ExitTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  bool json = false;
  bool optionsDone = false;
  std::string dir;
  bool dirGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg == "--check") {
      check = true;
    } else if (!optionsDone && arg == "--json") {
      json = true;
    } else if (!optionsDone && (arg == "--help" || arg == "-h")) {
      std::fputs(Usage, stdout);
      return ExitOk;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      std::fputs(Usage, stderr);
      return Fail("unknown option " + inspect::EscapeText(arg));
    } else if (dirGiven) {
      std::fputs(Usage, stderr);
      return Fail("only one DIR may be given");
    } else {
      dir = arg;
      dirGiven = true;
    }
  }
  if (!dirGiven) dir = ".";

  // Without this test a missing DIR would read as two absent files.
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) return Fail("cannot read " + inspect::EscapeText(dir) + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Fail("cannot read " + inspect::EscapeText(dir) + ": not a directory");

  inspect::FileBytes configFile;
  inspect::FileBytes scenarioFile;
  for (auto [name, file] : {std::pair{"config.xex", &configFile}, std::pair{"scenario.xex", &scenarioFile}}) {
    std::string path = dir + "/" + name;
    std::string error;
    if (inspect::ReadDataFile(path, file, &error) == inspect::ReadOutcome::Failed)
      return Fail("cannot read " + inspect::EscapeText(path) + ": " + error);
  }

  inspect::ConfigPicture config = inspect::DecodeConfig(configFile);
  inspect::ScenarioPicture scenarios = inspect::DecodeScenarios(scenarioFile);
  std::vector<inspect::Finding> findings;
  if (check) findings = inspect::CheckFiles(config, scenarios);
  const std::vector<inspect::Finding>* shown = check ? &findings : nullptr;
  std::string out = json ? inspect::RenderJson(config, scenarios, shown) : inspect::RenderText(config, scenarios, shown);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) return Fail(std::string("cannot write the output: ") + std::strerror(errno));
  return check && !findings.empty() ? ExitFindings : ExitOk;
}

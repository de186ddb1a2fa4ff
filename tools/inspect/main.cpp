// netsetup-inspect [--check] [--json] [DIR], --watch [DIR], --trace FILE:
// shows what config.xex and scenario.xex in DIR hold, live or once, or
// decodes a wire trace. This file owns the command line, the exit status and
// the error messages; decoding and each output form live beside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "inspect/file_picture.h"
#include "inspect/inspect.h"
#include "version.h"

namespace inspect {

int Fail(const std::string& message) {
  std::fprintf(stderr, "netsetup-inspect: %s\n", message.c_str());
  return ExitTrouble;
}

}  // namespace inspect

namespace {

using inspect::ExitFindings;
using inspect::ExitOk;
using inspect::ExitTrouble;
using inspect::ExitWarnings;
using inspect::Fail;

constexpr const char* Usage =
    "usage: netsetup-inspect [--check] [--json] [DIR]\n"
    "       netsetup-inspect --watch [DIR]\n"
    "       netsetup-inspect --trace FILE\n"
    "Shows what config.xex and scenario.xex in DIR (default: the current directory) hold.\n"
    "  --check       print only the damage and warnings found; exit status 1 for damage,\n"
    "                3 for warnings alone (references to devices or scenarios that are gone)\n"
    "  --json        print one JSON document instead of text\n"
    "  --watch       a live view of both files, drawn again after every change; Ctrl+C ends it\n"
    "  --trace FILE  decode a trace (virtualhub.log, or netsetup --trace) frame by frame;\n"
    "                exit status 1 when frames the protocol does not expect are flagged\n"
    "  --help        this text;  --version  the version\n";

int UsageError(const std::string& message) {
  Fail(message);
  std::fputs(Usage, stderr);
  return ExitTrouble;
}

int Written() {
  if (std::fflush(stdout) != 0) return Fail(std::string("cannot write the output: ") + std::strerror(errno));
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false, json = false, watch = false, optionsDone = false;
  // The folder defaults to the current one; a DIR given replaces it.
  std::string dir(1, '.'), trace;
  bool dirGiven = false, traceGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && (arg == "--help" || arg == "-h")) {
      std::fputs(Usage, stdout);
      return Written();
    } else if (!optionsDone && arg == "--version") {
      std::fputs("netsetup-inspect " NETSETUP_VERSION "\n", stdout);
      return Written();
    } else if (!optionsDone && arg == "--check") {
      check = true;
    } else if (!optionsDone && arg == "--json") {
      json = true;
    } else if (!optionsDone && arg == "--watch") {
      watch = true;
    } else if (!optionsDone && arg == "--trace") {
      if (i + 1 >= argc) return UsageError("--trace needs the FILE to decode");
      trace = argv[++i];
      traceGiven = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + inspect::EscapeText(arg));
    } else if (dirGiven) {
      return UsageError("only one DIR may be given");
    } else {
      dir = arg;
      dirGiven = true;
    }
  }
  if (traceGiven && (watch || check || json || dirGiven))
    return UsageError("--trace decodes its FILE alone; it takes no other option and no DIR");
  if (watch && (check || json))
    return UsageError("--watch shows text and its findings; --check and --json do not go with it");
  if (traceGiven) return inspect::RunTrace(trace);

  // Without this test a missing DIR would read as two absent files.
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) return Fail("cannot read " + inspect::EscapeText(dir) + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Fail("cannot read " + inspect::EscapeText(dir) + ": not a directory");
  if (watch) return inspect::RunWatch(dir);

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
  int status = ExitOk;
  std::string out;
  if (check) {
    std::vector<inspect::Finding> findings = inspect::CheckFiles(config, scenarios);
    out = json ? inspect::RenderFindingsJson(findings) : inspect::RenderFindingsText(findings);
    for (const inspect::Finding& f : findings) {
      if (f.Level == inspect::Severity::Damage) status = ExitFindings;
      else if (status == ExitOk) status = ExitWarnings;
    }
  } else {
    out = json ? inspect::RenderJson(config, scenarios) : inspect::RenderText(config, scenarios);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  int written = Written();
  return written != ExitOk ? written : status;
}

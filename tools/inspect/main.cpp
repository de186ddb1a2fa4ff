// netsetup-inspect [--check] [--json] [DIR], --watch [DIR], --graph [DIR],
// --trace FILE, --textconv FILE, --export [DIR], --plan FILE [DIR]: shows what config.xex and scenario.xex in
// DIR hold, live, once or as a picture, or decodes a wire trace. This file owns the command line, the exit status and
// the error messages; decoding and each output form live beside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "inspect/file_picture.h"
#include "inspect/graph.h"
#include "inspect/inspect.h"
#include "version.h"

namespace inspect {

// Turns the command line into flags and operands in one pass, refuses combinations that do not go
// together, then hands over to one mode. --trace and --textconv leave before the folder is looked
// at; --watch, --export and --plan leave once it is known to be a folder. The graph, the check and
// the plain views share the reading and decoding at the end. Fail gives ExitTrouble so that a
// caller can print its message and return in one statement; UsageError adds the pointer to --help,
// and Written turns a failed flush into the same status.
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

// The Windows build has no --watch, so its help does not offer it.
constexpr const char* Usage =
    "Usage: netsetup-inspect [--check] [--json] [DIR]\n"
#ifndef _WIN32
    "       netsetup-inspect --watch [DIR]\n"
#endif
    "       netsetup-inspect --graph [--dot] [--device ID] [-o FILE] [DIR]\n"
    "       netsetup-inspect --trace FILE\n"
    "       netsetup-inspect --textconv FILE\n"
    "       netsetup-inspect --export [DIR]\n"
    "       netsetup-inspect --plan FILE [DIR]\n"
    "       netsetup-inspect --help | --version\n"
    "\n"
    "Shows what config.xex and scenario.xex in DIR (default: the current directory)\n"
    "hold, without locking or changing them.\n"
    "\n"
    "  --check       print only the damage and the warnings found\n"
    "  --json        print one JSON document instead of text\n"
#ifndef _WIN32
    "  --watch       a live view of both files, drawn again after each change\n"
#endif
    "  --graph       draw what acts on what as SVG, laid out by Graphviz's dot\n"
    "  --dot         with --graph: write the DOT text instead (no Graphviz needed)\n"
    "  --device ID   with --graph: draw only the device of DeviceId ID (\"05 51\"),\n"
    "                what it controls and what controls it\n"
    "  -o FILE       with --graph: write to FILE instead of standard output\n"
    "  --trace FILE  decode a wire trace (virtualhub.log, netsetup --trace) frame by frame\n"
    "  --textconv FILE  print config.xex or scenario.xex as lines for git diff\n"
    "  --export      print both files as one set-up text to edit (netsetup --apply)\n"
    "  --plan FILE   say line by line what applying the set-up text FILE would\n"
    "                change and send; nothing is written\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  done; --check found nothing, --trace flagged nothing\n"
    "  1  --check found damage, or --trace flagged frames the protocol does not expect,\n"
    "     or --plan found changes to make\n"
    "  2  trouble: a wrong option, an unreadable file or folder, nothing to check,\n"
    "     no Graphviz for --graph, a wrong line in the --plan FILE\n"
    "  3  --check found warnings alone (references to devices or scenarios that are gone)\n";

// One line naming the problem, one pointing to --help.
int UsageError(const std::string& message) {
  Fail(message);
  std::fputs("Try 'netsetup-inspect --help' for more.\n", stderr);
  return ExitTrouble;
}

// Standard output is buffered, so an error such as a full disk may come to light only at the
// flush. Whoever prints a result returns through here, or the process could end with 0 although
// its output was lost.
int Written() {
  if (std::fflush(stdout) != 0) return Fail(std::string("cannot write the output: ") + std::strerror(errno));
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // The loop only collects; which options go together is judged after it, so their order on the
  // command line does not matter.
  bool check = false, json = false, watch = false, graph = false, dotOnly = false, optionsDone = false;
  // The folder defaults to the current one; a DIR given replaces it.
  std::string dir(1, '.'), trace, textconv;
  // dir has a default, so its value cannot tell whether a DIR was given. With dirGiven, a "."
  // typed by the user counts as one, and a second DIR is refused.
  bool dirGiven = false, traceGiven = false, textconvGiven = false, exportText = false, planGiven = false;
  std::string planFile;
  std::optional<std::string> outPath;
  std::optional<inspect::DeviceId> focus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Behind "--" each argument falls through to the DIR branches, even one that starts with a
    // dash: "-- --json" names a folder called --json.
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && (arg == "--help" || arg == "-h")) {
      // Answered at once: arguments behind --help are not looked at, while a wrong one before it
      // has already ended the run.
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
      // The test must come before ++i, since argv[argc] is null and cannot become a string. The
      // operand is taken whatever it looks like, so "--trace --json" reads a file called --json.
      if (i + 1 >= argc) return UsageError("--trace needs the FILE to decode");
      trace = argv[++i];
      traceGiven = true;
    } else if (!optionsDone && arg == "--graph") {
      graph = true;
    } else if (!optionsDone && arg == "--dot") {
      // --dot implies --graph, so it works alone and the tests below need to ask for graph only.
      graph = dotOnly = true;
    } else if (!optionsDone && arg == "-o") {
      if (i + 1 >= argc) return UsageError("-o needs the FILE to write");
      outPath = argv[++i];
    } else if (!optionsDone && arg == "--device") {
      if (i + 1 >= argc) return UsageError("--device needs the DeviceId to draw, as in --device \"05 51\"");
      focus = inspect::ParseDeviceId(argv[++i]);
      // i already stands on the operand here, so argv[i] quotes the argument that was just parsed.
      if (!focus) return UsageError("--device takes a DeviceId of two hex bytes, as in \"05 51\", not '" +
                                    inspect::EscapeText(argv[i]) + "'");
    } else if (!optionsDone && arg == "--textconv") {
      if (i + 1 >= argc) return UsageError("--textconv needs the FILE to print");
      textconv = argv[++i];
      textconvGiven = true;
    } else if (!optionsDone && arg == "--export") {
      exportText = true;
    } else if (!optionsDone && arg == "--plan") {
      if (i + 1 >= argc) return UsageError("--plan needs the FILE to read");
      planFile = argv[++i];
      planGiven = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short for this branch and is taken as the DIR.
      return UsageError("unknown option '" + inspect::EscapeText(arg) + "'");
    } else if (dirGiven) {
      return UsageError("unexpected argument '" + inspect::EscapeText(arg) + "': only one DIR may be given");
    } else {
      dir = arg;
      dirGiven = true;
    }
  }
  // The first rule that matches picks the message. What one rule leaves out, a later one catches:
  // --trace with --textconv ends at the --textconv rule, --trace with --device at the rule that
  // ties --device to --graph.
  if (traceGiven && (watch || check || json || dirGiven || graph || outPath))
    return UsageError("--trace decodes its FILE alone; it takes no other option and no DIR");
  if (watch && (check || json))
    return UsageError("--watch shows text and its findings; --check and --json do not go with it");
  if (textconvGiven && (watch || check || json || dirGiven || traceGiven || graph || outPath))
    return UsageError("--textconv prints its FILE alone; it takes no other option and no DIR");
  if (graph && (watch || check || json))
    return UsageError("--graph draws the files; --check, --json and --watch do not go with it");
  if (outPath && !graph) return UsageError("-o goes with --graph or --dot");
  if (focus && !graph) return UsageError("--device goes with --graph or --dot");
  // focus needs no mention: without graph the line before has refused it, and with graph this rule
  // does.
  if ((exportText || planGiven) && (watch || check || json || traceGiven || textconvGiven || graph || outPath ||
                                    (exportText && planGiven)))
    return UsageError("--export and --plan take a DIR alone; no other option goes with them");
  // These two work on a FILE alone and must leave before the folder test, which would otherwise
  // tie them to the current directory.
  if (traceGiven) return inspect::RunTrace(trace);
  if (textconvGiven) return inspect::RunTextconv(textconv);

  // Without this test a missing DIR would read as two absent files.
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) return Fail("cannot read " + inspect::EscapeText(dir) + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Fail("cannot read " + inspect::EscapeText(dir) + ": not a directory");
  if (watch) return inspect::RunWatch(dir);
  if (exportText) return inspect::RunExport(dir);
  // planFile is used as given and not looked up in dir: "--plan edit.txt /data" reads edit.txt
  // from the current directory.
  if (planGiven) return inspect::RunPlan(planFile, dir);

  inspect::FileBytes configFile;
  inspect::FileBytes scenarioFile;
  // The pairs hold pointers, so the loop fills the two variables above.
  for (auto [name, file] : {std::pair{"config.xex", &configFile}, std::pair{"scenario.xex", &scenarioFile}}) {
    std::string path = dir + "/" + name;
    std::string error;
    // Only Failed stops here. An absent file goes on with Present false and no bytes, so a folder
    // with just one of the two files can still be shown.
    if (inspect::ReadDataFile(path, file, &error) == inspect::ReadOutcome::Failed)
      return Fail("cannot read " + inspect::EscapeText(path) + ": " + error);
  }

  // A check run in the wrong folder must not pass as a clean one.
  if (check && !configFile.Present && !scenarioFile.Present)
    return Fail("nothing to check: " + inspect::EscapeText(dir) + " holds neither config.xex nor scenario.xex");

  inspect::ConfigPicture config = inspect::DecodeConfig(configFile);
  inspect::ScenarioPicture scenarios = inspect::DecodeScenarios(scenarioFile);
  // The graph gives its own status; findings in the files do not enter into it.
  if (graph) return inspect::WriteGraph(config, scenarios, dotOnly, outPath, focus);
  int status = ExitOk;
  std::string out;
  if (check) {
    std::vector<inspect::Finding> findings = inspect::CheckFiles(config, scenarios);
    out = json ? inspect::RenderFindingsJson(findings) : inspect::RenderFindingsText(findings);
    for (const inspect::Finding& f : findings) {
      // Damage outranks warnings in whatever order they come, though its status is the smaller
      // number. Warning, damage, warning takes status from 0 to 3, then to 1, where the last
      // warning leaves it because it is no longer ExitOk.
      if (f.Level == inspect::Severity::Damage) status = ExitFindings;
      else if (status == ExitOk) status = ExitWarnings;
    }
  } else {
    out = json ? inspect::RenderJson(config, scenarios) : inspect::RenderText(config, scenarios);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  int written = Written();
  // A failed write outranks the findings: with damage found and the disk full the status is 2, not
  // 1, because the report did not get out whole.
  return written != ExitOk ? written : status;
}

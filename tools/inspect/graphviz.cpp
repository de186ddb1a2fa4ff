// Laying out the network's graph with Graphviz's dot, and netsetup-inspect
// --graph itself: the DOT text goes to dot's standard input, its SVG comes
// back on its standard output. dot is looked up on PATH by this file, in
// absolute folders only (never the working folder, which may be the folder
// being drawn), and run with a fixed argument list and no shell.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "inspect/graph.h"
#include "inspect/inspect.h"

namespace inspect {
namespace {

#ifdef _WIN32
constexpr char PathSeparator = ';';
constexpr const char* DotProgram = "dot.exe";
// The third character matters: "C:\tools" passes, but "C:tools" does not, since Windows takes it
// relative to the current folder of drive C. A network path passes by its two leading backslashes,
// while "\tools", with neither drive nor server, is refused.
bool IsAbsolute(const std::string& folder) {
  return (folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) ||
         folder.rfind("\\\\", 0) == 0;
}
bool IsProgram(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
#else
constexpr char PathSeparator = ':';
constexpr const char* DotProgram = "dot";
// Where a shell looks when PATH is not set at all.
constexpr const char* DefaultPath = "/usr/local/bin:/usr/bin:/bin";
bool IsAbsolute(const std::string& folder) { return !folder.empty() && folder[0] == '/'; }
// stat follows links, so a link to the program counts. The regular-file test is needed beside X_OK
// because a folder may carry the execute bit too.
bool IsProgram(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}
#endif

// The first dot in PATH's absolute folders; empty when there is none. An
// empty or relative entry would mean the working folder: it is passed over.
std::string FindDot() {
  const char* path = std::getenv("PATH");
#ifndef _WIN32
  if (!path) path = DefaultPath;
#endif
  if (!path) return "";
  std::string folders = path;
  // at steps past each separator, and "<=" lets an empty last entry be visited before the loop
  // ends. For "/a:/b" (size 5) the entries start at 0 and 3; then at becomes 6 and the loop stops.
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(PathSeparator, at);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(at, end - at);
    at = end + 1;
    // This also keeps out the empty entry, for which folder.back() on the next line would be
    // undefined.
    if (!IsAbsolute(folder)) continue;
    std::string candidate = folder + (folder.back() == '/' || folder.back() == '\\' ? "" : "/") + DotProgram;
    if (IsProgram(candidate)) return candidate;
  }
  return "";
}

// dot's complaint, the first line of it, made safe to print.
std::string FirstLine(const std::string& text) {
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return EscapeText(line);
}

constexpr const char* MissingDot =
    "Graphviz's dot was not found on PATH: install Graphviz (Debian: apt install graphviz), "
    "or use --graph --dot to get the DOT text";

#ifdef _WIN32

// Appends dot's standard output to output and its standard error to errors; error is set only
// where the result is false. Two helper threads feed the input and collect the complaints while
// the calling thread reads the SVG.
bool RunDot(const std::string& program, const std::string& input, std::string* output, std::string* errors,
            std::string* error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return *error = "cannot make a pipe for dot", false;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return *error = "cannot make a pipe for dot", false;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return *error = "cannot make a pipe for dot", false;
  // Only dot's own ends are inherited.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process = {};
  // The program is named by its full path; the command line only repeats it
  // for dot's own argv[0], quoted, and adds the one fixed option.
  std::string command = "\"" + program + "\" -Tsvg";
  // CreateProcessA takes the command line as a writable buffer, so it gets a copy with its own
  // closing NUL instead of command.c_str().
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &process);
  // dot now holds its own copies of these ends. The write ends must be closed here, or the
  // ReadFile loops below would never see the end of dot's output.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    *error = "cannot start " + EscapeText(program);
    return false;
  }
  // Writing and reading at once, so neither side waits on a full pipe.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      DWORD wrote = 0;
      // A failed write, as when dot has already ended, only stops the feeding; whether the run
      // succeeded is decided by the exit code.
      if (!WriteFile(inWrite, input.data() + done, DWORD(input.size() - done), &wrote, nullptr)) break;
      done += wrote;
    }
    // Closing the pipe is what tells dot that its input is complete. Without it dot would go on
    // waiting, and so would the reads of its output.
    CloseHandle(inWrite);
  });
  std::thread complaints([&] {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(errRead, chunk, sizeof chunk, &got, nullptr) && got > 0) errors->append(chunk, got);
  });
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(outRead, chunk, sizeof chunk, &got, nullptr) && got > 0) output->append(chunk, got);
  // Both threads use the handles and strings of this call by reference, so they are joined before
  // the read ends are closed and before errors is looked at.
  writer.join();
  complaints.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starts as a failure, so that a code which cannot be fetched is not taken for success.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  if (code != 0) {
    *error = "dot failed (exit status " + std::to_string(code) + ")" +
             (errors->empty() ? "" : ": " + FirstLine(*errors));
    return false;
  }
  return true;
}

#else

// The same contract as the Windows version, kept with a single poll loop in place of threads:
// input, output and complaints each move when their pipe is ready.
bool RunDot(const std::string& program, const std::string& input, std::string* output, std::string* errors,
            std::string* error) {
  // The -1 marks an end not yet opened, so closeAll can run after any of the three pipe2 calls has
  // failed.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
  };
  // With O_CLOEXEC the child's spare copies vanish at execv, while the copies dup2 makes on 0, 1
  // and 2 stay open. If dot kept a copy of in[1], it would never see the end of its own input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe for dot: ") + std::strerror(errno);
    closeAll();
    return false;
  }
  pid_t child = fork();
  if (child < 0) {
    *error = std::string("cannot start dot: ") + std::strerror(errno);
    closeAll();
    return false;
  }
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    const char* argv[] = {"dot", "-Tsvg", nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    // Reached only when execv failed. _exit leaves the stdio buffers copied from the parent
    // unflushed, so nothing is printed twice; the parent reports exit status 127.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // dot may end before it has read everything (a fault of its own): a write
  // to its closed input then fails with EPIPE instead of ending this program.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  // Set after the fork, because an ignored signal stays ignored across execv and dot would inherit
  // it. The old handling is put back once the loop is done.
  sigaction(SIGPIPE, &ignore, &old);
  // POLLOUT promises room for some bytes, not for the whole input. A blocking write could wait for
  // dot to read while dot waits for its output to be read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t done = 0;
  int toDot = in[1];
  if (input.empty()) {
    close(toDot);
    toDot = -1;
  }
  int fromDot = out[0], complaints = err[0];
  // Runs until both of dot's outputs have ended; unsent input alone does not keep it going.
  while (fromDot >= 0 || complaints >= 0) {
    struct pollfd watch[3];
    nfds_t count = 0;
    if (toDot >= 0) watch[count++] = {toDot, POLLOUT, 0};
    if (fromDot >= 0) watch[count++] = {fromDot, POLLIN, 0};
    if (complaints >= 0) watch[count++] = {complaints, POLLIN, 0};
    if (poll(watch, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up shows in revents even though it was not asked for; the read below then returns 0
      // and closes that end.
      if (!watch[i].revents) continue;
      int fd = watch[i].fd;
      if (fd == toDot) {
        ssize_t wrote = write(toDot, input.data() + done, input.size() - done);
        if (wrote > 0) done += size_t(wrote);
        // A full pipe or an interrupted call is tried again in the next round from done. Any other
        // error drops the rest of the input, and the close marks its end for dot.
        if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || done == input.size()) {
          close(toDot);
          toDot = -1;
        }
        continue;
      }
      char chunk[65536];
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        close(fd);
        (fd == fromDot ? fromDot : complaints) = -1;
        continue;
      }
      (fd == fromDot ? output : errors)->append(chunk, size_t(got));
    }
  }
  // dot may have closed both outputs without reading all its input. This end is closed before
  // waitpid, so dot cannot be left waiting for more while this program waits for it.
  if (toDot >= 0) close(toDot);
  sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit status has a meaning only where WIFEXITED holds, so an end by signal is reported
  // apart below.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status))
    *error = "dot failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  else
    *error = "dot was ended by signal " + std::to_string(WTERMSIG(status));
  if (!errors->empty()) *error += ": " + FirstLine(*errors);
  return false;
}

#endif

// Without outPath the text goes to standard output, which is flushed but left open. A null out can
// therefore only come from fopen, which makes *outPath valid in the message.
bool WriteAll(const std::string& text, const std::optional<std::string>& outPath, std::string* error) {
  std::FILE* out = outPath ? std::fopen(outPath->c_str(), "wb") : stdout;
  if (!out) return *error = "cannot write " + EscapeText(*outPath) + ": " + std::strerror(errno), false;
  bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The call stands before "&& whole" so that it runs even after a short write; the fclose below
  // is ordered the same way, so the file is closed in either case.
  whole = std::fflush(out) == 0 && whole;
  // Kept here because fclose may change errno before the message is built.
  int saved = errno;
  if (outPath) whole = std::fclose(out) == 0 && whole;
  if (!whole)
    *error = (outPath ? "cannot write " + EscapeText(*outPath) : std::string("cannot write the output")) + ": " +
             std::strerror(saved ? saved : errno);
  return whole;
}

}  // namespace

// Replaces what svg held. Exit status 0 is not enough: the output must also contain "<svg".
// Complaints from a run that passes both tests are dropped.
bool LayOutWithDot(const std::string& dot, std::string* svg, std::string* error) {
  std::string program = FindDot();
  if (program.empty()) {
    *error = MissingDot;
    return false;
  }
  std::string complaints;
  svg->clear();
  if (!RunDot(program, dot, svg, &complaints, error)) return false;
  if (svg->find("<svg") == std::string::npos) {
    *error = "dot gave no SVG" + (complaints.empty() ? std::string() : ": " + FirstLine(complaints));
    return false;
  }
  return true;
}

// The output file is opened only after the graph, the focus and the layout have all succeeded, so
// a failure in any of them leaves an existing file at outPath as it was.
int WriteGraph(const ConfigPicture& config, const ScenarioPicture& scenarios, bool dotOnly,
               const std::optional<std::string>& outPath, const std::optional<DeviceId>& focus) {
  NetworkGraph graph = BuildGraph(config, scenarios);
  if (focus) {
    NetworkGraph part;
    if (!FocusOnDevice(graph, *focus, &part))
      return Fail("no record bears DeviceId " + DeviceIdText(*focus) + " and nothing aims at it");
    graph = std::move(part);
  }
  std::string dot = RenderDot(graph);
  std::string text, error;
  if (dotOnly) {
    text = std::move(dot);
  } else if (!LayOutWithDot(dot, &text, &error)) {
    return Fail(error);
  }
  if (!WriteAll(text, outPath, &error)) return Fail(error);
  return ExitOk;
}

}  // namespace inspect

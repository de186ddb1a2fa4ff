// netsetup-demo as a whole process: start-up to the first main screen and
// out again (piped "0"), with its peak resident memory. The settle delays it
// waits through are counted from its trace's events, so they can be set apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>

namespace {

struct Run {
  double seconds;
  long maxRssKiB;
  int settles;
};

Run RunDemo(const char* folder, const char* input) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) std::abort();
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder) != 0) _exit(111);
    dup2(pipeFd[0], STDIN_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(pipeFd[1]);
    execl(NETSETUP_DEMO_PATH, "netsetup-demo", nullptr);
    _exit(112);
  }
  close(pipeFd[0]);
  ssize_t w = write(pipeFd[1], input, std::char_traits<char>::length(input));
  (void)w;
  close(pipeFd[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  Run run{double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9, usage.ru_maxrss, 0};
  std::ifstream log(std::string(folder) + "/virtualhub.log");
  std::string line;
  // One event a line, behind its time stamp; a header line ("# ...") is no
  // event, whatever words it holds ("settle delay 16.78 ms").
  while (std::getline(log, line)) {
    const size_t blank = line.find(' ');
    const bool event = line.rfind("#", 0) != 0 && blank != std::string::npos;
    run.settles += event && line.compare(blank + 1, std::string::npos, "settle") == 0;
  }
  return run;
}

void BM_DemoStartUpToMainScreenAndExit(benchmark::State& state) {
  char templ[] = "/tmp/netsetup-bench-XXXXXX";
  std::string folder = mkdtemp(templ);
  Run last{};
  for (auto _ : state) {
    std::string cleanup = "rm -f " + folder + "/*";
    if (std::system(cleanup.c_str()) != 0) std::abort();
    last = RunDemo(folder.c_str(), "0\n");
  }
  const double settle = 0xFFFFFF / 1e9;
  state.counters["wall_ms"] = last.seconds * 1e3;
  state.counters["settle_delays"] = last.settles;
  state.counters["beyond_settles_ms"] = (last.seconds - last.settles * settle) * 1e3;
  state.counters["peak_rss_KiB"] = double(last.maxRssKiB);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_DemoStartUpToMainScreenAndExit)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// The read-back options and the waits of the link, each figure beside the
// floor the wire and the protocol set: --verify per device in virtual time
// and as a whole netsetup-demo process (wall time, processor, peak memory),
// and the processor a wait for CTS costs while the hub holds CTS low. At
// 250000 baud a byte takes 40 us; the latency timer is 1 ms; a ReadSettings
// is followed by one settle delay. A real hub adds its radio time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "config/records.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "readback/readback.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr uint64_t LatencyPeriodNs = 1000000;
constexpr uint32_t ReplyLeadBytes = 2;  // 0x01 0x01 before a device's image
constexpr uint32_t FrameOverhead = 2;   // length byte and checksum
const std::string AddSevenDevices =
    "2\n1\ny\nHall\n2\n1\ny\nDoor\n2\n1\ny\nCellar\n2\n1\ny\nLamp\n2\n1\ny\nFan\n2\n1\ny\nKitchen\n2\n1\ny\nAttic\n";

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The demo's seven DeviceTypes added at the screens, then as many more
// records as asked: copies of the seven under DeviceIds of their own, each
// a registered device on the hub with its record in sync, the first of them
// in the Roster as far as one GetRoster reply holds them (the rest are
// records of devices the Roster lacks, which --verify asks all the same).
constexpr uint32_t RosterInOneReply = 36;
void BuildNetwork(hubsim::VirtualHub& hub, uint32_t records) {
  FreshProcess();
  hub.Attach();
  RunNetsetupSession(AddSevenDevices + "0\n");
  std::string config = ReadFile("config.xex");
  std::string extraRecords;
  std::string extraRoster;
  const size_t seven = hub.Devices().size();
  for (uint32_t j = 0; j + seven < records; ++j) {
    hubsim::RadioDevice copy = hub.Devices()[j % seven];
    const uint8_t id0 = uint8_t(8 + j);
    copy.Current = {id0, copy.Current[1]};
    copy.Image[0] = id0;
    extraRecords += std::string(copy.Image.begin(), copy.Image.end()) + char(SyncInSync);
    char pair[8];
    std::snprintf(pair, sizeof pair, " %02x%02x", copy.Current[0], copy.Current[1]);
    if (seven + j < RosterInOneReply) extraRoster += pair;
    hub.Devices().push_back(copy);
  }
  std::string text = hub.Serialize();
  const size_t rosterEnd = text.find('\n', text.find("roster"));
  text.insert(rosterEnd, extraRoster);
  std::string error;
  if (!hub.Parse(text, &error)) std::fprintf(stderr, "readback_bench: %s\n", error.c_str());
  WriteFile("config.xex", config + extraRecords);
}

// Per device: the settle delay after ReadSettings, the reply's bytes on the
// wire and one latency period for the chip to hand the last of them on.
double FloorNsPerDevice(const hubsim::VirtualHub& hub) {
  double sum = 0;
  for (const hubsim::RadioDevice& d : hub.Devices())
    sum += double(SettleCount) + double(ImageLength(d.Type) + ReplyLeadBytes + FrameOverhead) * vft::ByteTimeNs +
           LatencyPeriodNs;
  return sum / double(hub.Devices().size());
}

// By the run's own trace: the mean time from one device's RelayNext to the
// next one's.
double TracePerDeviceNs() {
  const std::string relayNext = " tx 02 11 15 26";
  double first = -1, last = -1;
  uint32_t count = 0;
  for (const std::string& line : vft::TraceLines()) {
    if (line.size() < relayNext.size() || line.compare(line.size() - relayNext.size(), relayNext.size(), relayNext) != 0)
      continue;
    const double at = std::stod(line.substr(0, line.find(' ')));
    if (first < 0) first = at;
    last = at;
    ++count;
  }
  return count > 1 ? (last - first) / double(count - 1) * 1e9 : 0;
}

int RunVerifyQuietly() {
  ResetState();
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  static int status;
  static FILE* out;
  out = std::tmpfile();
  status = -1;
  RunWithInput("", [] {
    ReadbackRequest request;
    request.Mode = ReadbackMode::Verify;
    status = RunReadback(request, "netsetup", out, out);
  });
  std::fclose(out);
  return status;
}

// --verify in virtual time: what the program itself spends per device.
void BM_VerifyPerDeviceVirtualTime(benchmark::State& state) {
  const uint32_t records = uint32_t(state.range(0));
  WorkFolder folder;
  hubsim::VirtualHub hub;
  BuildNetwork(hub, records);
  double perDeviceNs = 0, traceNs = 0;
  uint32_t settles = 0;
  int status = -1;
  for (auto _ : state) {
    vft::TraceClear();
    const uint64_t start = vft::Now();
    const uint32_t settlesBefore = vft::SettleDelays();
    status = RunVerifyQuietly();
    perDeviceNs = double(vft::Now() - start) / double(records);
    settles = vft::SettleDelays() - settlesBefore;
    traceNs = TracePerDeviceNs();
  }
  const double floorNs = FloorNsPerDevice(hub);
  state.counters["status"] = status;
  state.counters["per_device_ms"] = perDeviceNs / 1e6;
  state.counters["trace_per_device_ms"] = traceNs / 1e6;
  state.counters["floor_ms"] = floorNs / 1e6;
  state.counters["ratio"] = perDeviceNs / floorNs;
  state.counters["settles_per_device"] = double(settles) / double(records);
}
BENCHMARK(BM_VerifyPerDeviceVirtualTime)->Arg(7)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef NETSETUP_DEMO_PATH
// netsetup-demo --verify as a process of its own, on the same network saved
// to a folder: wall time per device, its processor share, peak memory.
void BM_DemoVerify(benchmark::State& state) {
  const uint32_t records = uint32_t(state.range(0));
  WorkFolder folder;
  hubsim::VirtualHub hub;
  BuildNetwork(hub, records);
  hub.Save("virtualhub.state");
  const double floorNs = FloorNsPerDevice(hub);
  double wall = 0, cpu = 0;
  long rss = 0;
  int status = -1;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN), wall0 = WallSeconds();
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(NETSETUP_DEMO_PATH, "netsetup-demo", "--verify", nullptr);
      _exit(112);
    }
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    wall = WallSeconds() - wall0;
    cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    rss = usage.ru_maxrss;
  }
  state.counters["exit"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  state.counters["per_device_ms"] = wall / records * 1e3;
  state.counters["floor_ms"] = floorNs / 1e6;
  state.counters["ratio"] = wall / records * 1e9 / floorNs;
  state.counters["cpu_pct"] = cpu / wall * 100.0;
  state.counters["max_rss_MiB"] = double(rss) / 1024.0;
}
BENCHMARK(BM_DemoVerify)->Arg(7)->Arg(100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// The wait for CTS inside a sequence on the demo's link (the virtual FT232
// on the wall clock): the hub holds CTS low for the given milliseconds, and
// the frame goes out once it rises. The processor it cost, and how late the
// frame went after the rise (the floor: nothing; the bound: one latency period).
void BM_CtsLowWallClock(benchmark::State& state) {
  const uint64_t lowNs = uint64_t(state.range(0)) * 1000000ull;
  double wall = 0, cpu = 0, late = 0;
  for (auto _ : state) {
    vft::Reset(vft::TimeMode::Wall);
    ResetState();
    OpenLink();
    const double cpu0 = CpuSeconds(RUSAGE_SELF), wall0 = WallSeconds();
    const uint64_t rises = vft::Now() + lowNs;
    vft::SetCtsLowUntil(rises);
    State.Link.FrameBuffer[1] = 0x11;
    State.Link.FrameBuffer[2] = 0x14;
    SendFollowingFrame(2);
    late = double(vft::Now() - rises);
    wall = WallSeconds() - wall0;
    cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    CloseLink();
  }
  vft::Reset(vft::TimeMode::Virtual);
  state.counters["cpu_pct"] = cpu / wall * 100.0;
  state.counters["late_after_rise_ms"] = late / 1e6;
  state.counters["latency_period_ms"] = double(LatencyPeriodNs) / 1e6;
}
BENCHMARK(BM_CtsLowWallClock)->Arg(3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The fixture of the read-back option tests: a network of seven devices
// registered by a scripted session on the virtual hub, and the options run
// as the program runs them, their output and status caught.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#ifdef _WIN32
#include <process.h>
#endif
#include <ctime>
#include <string>
#include <vector>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/localtime.h"
#include "readback/readback.h"
#include "state.h"
#include "support/session.h"

namespace testing_support {

// Seven devices, one of each DeviceType, added and named at the screens.
inline const std::string AddSevenDevices =
    "2\n1\ny\nHall\n2\n1\ny\nDoor\n2\n1\ny\nCellar\n2\n1\ny\nLamp\n2\n1\ny\nFan\n2\n1\ny\nKitchen\n2\n1\ny\nAttic\n";

struct OptionRun {
  int Status;
  std::string Out;
  std::string Err;
};

// A scratch stream for what a run prints. msvcrt's tmpfile() makes its files
// in the drive's root under names every process counts out alike, so two test
// programs running at once can be refused one; on Windows each stream is a
// file of this process's own, removed when it is closed.
inline FILE* ScratchStream() {
#ifdef _WIN32
  static unsigned made = 0;
  char name[64];
  std::snprintf(name, sizeof name, "readback-%d-%u.txt", _getpid(), made++);
  return std::fopen(name, "w+bD");
#else
  return std::tmpfile();
#endif
}

inline std::string Drain(FILE* f) {
  std::string text;
  std::rewind(f);
  char piece[4096];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) text.append(piece, n);
  std::fclose(f);
  return text;
}

class ReadbackTest : public ::testing::Test {
 public:
  void SetUp() override {
    FreshProcess();
    hub.Attach();
  }
  void TearDown() override {
    SetLocalTimeForTest(nullptr);
    CloseDataFiles();
    CloseLink();
  }

  void BuildNetwork() {
    ASSERT_TRUE(RunNetsetupSession(AddSevenDevices + "0\n"));
    ASSERT_EQ(hub.Roster().size(), 7u);
    vft::TraceClear();
  }

  // The option as a new process would run it: the state block fresh, the
  // hub and its network as they are.
  OptionRun Run(ReadbackMode mode, bool json = false) {
    ReadbackRequest request;
    request.Mode = mode;
    request.Json = json;
    return RunRequest(request);
  }
  OptionRun RunRequest(const ReadbackRequest& asked) {
    // The hub's clock runs on virtual time from here, the PC's on the real
    // one: they agree for the run's first seconds.
    if (syncHubClock) hub.SetPcTime(int64_t(std::time(nullptr)));
    ResetState();
    State.Files.ConfigFile = -1;
    State.Files.ScenarioFile = -1;
    static ReadbackRequest request;
    static FILE* out;
    static FILE* err;
    static int status;
    out = ScratchStream();
    err = ScratchStream();
    request = asked;
    status = -1;
    // A run the converter's loss cuts short ends the process itself.
    if (RunWithInput("", [] { status = RunReadback(request, "netsetup", out, err); })) status = LastExitStatus();
    return {status, Drain(out), Drain(err)};
  }

  // The hub's Roster without one device, as if its RosterAdd were lost.
  void DropFromRoster(const std::string& id) {
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
    SendLocalCommandWithData(RosterRemove, reinterpret_cast<const uint8_t*>(id.data()), 2);
    CloseLink();
    vft::TraceClear();
  }

  std::string RosterId(size_t k) const {
    const auto& id = hub.Roster().at(k);
    return std::string(id.begin(), id.end());
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
  bool syncHubClock = true;  // false once a test fixed both clocks itself
};

// Bytes as the options write them: the trace's hex pairs in capitals.
inline std::string Pairs(const std::string& bytes) {
  std::string s = Hex(bytes);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return s;
}

// The line of --verify's text that begins with the DeviceId, with the
// indented lines under it.
inline std::string DeviceLine(const std::string& out, const std::string& id) {
  const std::string start = Pairs(id) + "  ";
  size_t at = out.rfind(start, 0) == 0 ? 0 : out.find("\n" + start);
  if (at == std::string::npos) return "";
  if (at > 0) ++at;
  size_t end = out.find('\n', at);
  while (end != std::string::npos && out.compare(end + 1, 4, "    ") == 0) end = out.find('\n', end + 1);
  return out.substr(at, end - at);
}

// Every frame the program sent since the trace was cleared: its payload,
// without the length byte and the checksum.
inline std::vector<std::string> SentPayloads() {
  std::vector<std::string> payloads;
  for (const std::string& e : FrameEvents()) {
    if (e.rfind("tx ", 0) != 0) continue;
    std::string bytes;
    for (size_t at = 3; at + 1 < e.size(); at += 3) bytes.push_back(char(std::stoi(e.substr(at, 2), nullptr, 16)));
    if (bytes.size() >= 2) payloads.push_back(bytes.substr(1, bytes.size() - 2));
  }
  return payloads;
}

}  // namespace testing_support

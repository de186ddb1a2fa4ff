// The D2XX backend against the virtual ftd2xx.dll beside this program, made
// less kind than usual: two converters (--port picks the one asked for), a
// driver that refuses a latency timer below 2 ms, failed opens told apart
// (none there, one held by another program, no such number), and a converter
// pulled out, after which every call says the link is lost and the library
// is asked no more.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/usb_ports.h"
#include "platform/usbserial.h"

namespace {

constexpr char Record[] = "virtual-d2xx.log";

std::string Recorded() {
  std::ifstream in(Record, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Set(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

std::string Advice() { return UsbAdvice() ? UsbAdvice() : ""; }

class D2xxBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The virtual network and the record go to a folder of the test's own.
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::string path = std::string(folder) + "netsetup-d2xx-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path.c_str(), nullptr);
    SetCurrentDirectoryA(path.c_str());
  }
  void SetUp() override {
    for (const char* name : {"VIRTUAL_D2XX_CONVERTERS", "VIRTUAL_D2XX_HELD", "VIRTUAL_D2XX_LATENCY_MIN",
                             "VIRTUAL_D2XX_UNPLUG_AFTER", "VIRTUAL_D2XX_UNPLUG_STATUS"})
      Set(name, nullptr);
    UsbUsePort("0");
    DeleteFileA(Record);
  }
  void TearDown() override {
    if (open_) UsbClose(handle_);
    open_ = false;
  }
  uint32_t Open() {
    uint32_t status = UsbOpen(0, &handle_);
    open_ = status == UsbOk;
    return status;
  }

  int handle_ = -1;
  bool open_ = false;
};

TEST_F(D2xxBackend, PortOpensTheConverterOfThatNumber) {
  Set("VIRTUAL_D2XX_CONVERTERS", "2");
  UsbUsePort("1");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_EQ(Recorded(), "open 1\n");
  UsbClose(handle_);
  UsbUsePort("0");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_EQ(Recorded(), "open 1\nopen 0\n");
}

TEST_F(D2xxBackend, ALatencyOf1MsRefusedFallsBackTo2) {
  Set("VIRTUAL_D2XX_LATENCY_MIN", "2");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_EQ(UsbSetLatencyTimer(handle_, 1), UsbOk);
  EXPECT_EQ(Recorded(), "open 0\nlatency 2\n");
  UsbClose(handle_);
  // A driver that takes neither: the user is told how to set it by hand.
  Set("VIRTUAL_D2XX_LATENCY_MIN", "3");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_NE(UsbSetLatencyTimer(handle_, 1), UsbOk);
  EXPECT_NE(Advice().find("could not set the converter's latency timer"), std::string::npos) << Advice();
}

struct FailedOpen {
  const char* name;
  const char* converters;
  const char* held;
  const char* port;
  const char* said;
};
void PrintTo(const FailedOpen& f, std::ostream* os) { *os << f.name; }

class FailedOpens : public D2xxBackend, public ::testing::WithParamInterface<FailedOpen> {};

TEST_P(FailedOpens, SayWhy) {
  const FailedOpen& f = GetParam();
  Set("VIRTUAL_D2XX_CONVERTERS", f.converters);
  Set("VIRTUAL_D2XX_HELD", f.held);
  UsbUsePort(f.port);
  EXPECT_NE(Open(), UsbOk);
  EXPECT_NE(Advice().find(f.said), std::string::npos) << Advice();
}

INSTANTIATE_TEST_SUITE_P(
    Each, FailedOpens,
    ::testing::Values(FailedOpen{"NoConverter", "0", nullptr, "0", "lists no FT232 converter. Is it plugged in?"},
                      FailedOpen{"HeldByAnotherProgram", "1", "0", "0",
                                 "FT232 converter number 0 is in use by another program"},
                      FailedOpen{"NoSuchNumber", "2", nullptr, "3", "lists no converter number 3"}),
    [](const ::testing::TestParamInfo<FailedOpen>& info) { return std::string(info.param.name); });

// Every call the link makes, as the first to meet the pulled-out converter.
struct Call {
  const char* name;
  uint32_t (*run)(int handle);
};
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

uint32_t ModemStatus(int h) {
  uint32_t status = 0xFFFF;
  uint32_t result = UsbGetModemStatus(h, &status);
  return result == UsbLinkLost && status != 0 ? 0xBAD : result;
}
uint32_t QueueStatus(int h) {
  uint32_t rx = 1, tx = 1, events = 1;
  uint32_t result = UsbGetStatus(h, &rx, &tx, &events);
  return result == UsbLinkLost && rx != 0 ? 0xBAD : result;
}
uint32_t Read(int h) {
  uint8_t b[4];
  uint32_t got = 0;
  return UsbRead(h, b, 4, &got);
}
uint32_t Write(int h) {
  uint8_t b[2] = {0x11, 0x15};
  uint32_t written = 0;
  return UsbWrite(h, b, 2, &written);
}

const Call Calls[] = {
    {"GetModemStatus", ModemStatus},
    {"GetStatus", QueueStatus},
    {"Read", Read},
    {"Write", Write},
    {"SetRts", [](int h) { return UsbSetRts(h); }},
    {"ClrRts", [](int h) { return UsbClrRts(h); }},
    {"Purge", [](int h) { return UsbPurge(h, PurgeReceive | PurgeTransmit); }},
    {"SetBaudRate", [](int h) { return UsbSetBaudRate(h, 250000); }},
    {"SetDataCharacteristics", [](int h) { return UsbSetDataCharacteristics(h, 8, 0, 0); }},
    {"SetLatencyTimer", [](int h) { return UsbSetLatencyTimer(h, 1); }},
};

class Unplugged : public D2xxBackend, public ::testing::WithParamInterface<Call> {};

// The statuses the driver gives for a converter that is gone.
TEST_P(Unplugged, EveryCallFromTheFirstFailureOnSaysTheLinkIsLost) {
  for (const char* status : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(std::string("status ") + status);
    DeleteFileA(Record);
    Set("VIRTUAL_D2XX_UNPLUG_AFTER", "0");
    Set("VIRTUAL_D2XX_UNPLUG_STATUS", status);
    ASSERT_EQ(Open(), UsbOk);
    EXPECT_EQ(GetParam().run(handle_), UsbLinkLost) << "the first call";
    for (const Call& call : Calls) EXPECT_EQ(call.run(handle_), UsbLinkLost) << call.name;
    EXPECT_EQ(UsbClose(handle_), UsbLinkLost);
    open_ = false;
    // One call met the unplugged converter; the rest never reached the library.
    EXPECT_EQ(Recorded(), "open 0\ncall after unplug\n");
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, Unplugged, ::testing::ValuesIn(Calls),
                         [](const ::testing::TestParamInfo<Call>& info) { return std::string(info.param.name); });

// A status that says nothing of the converter being gone is passed on as it
// is, and the next call goes to the library again.
TEST_F(D2xxBackend, OtherFailuresAreNotALostLink) {
  Set("VIRTUAL_D2XX_UNPLUG_AFTER", "0");
  Set("VIRTUAL_D2XX_UNPLUG_STATUS", "6");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_EQ(UsbSetRts(handle_), 6u);
  EXPECT_EQ(UsbClrRts(handle_), 6u);
  EXPECT_EQ(Recorded(), "open 0\ncall after unplug\ncall after unplug\n");
}

}  // namespace

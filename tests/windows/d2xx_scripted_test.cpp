// The D2XX backend against the scripted ftd2xx.dll beside this program: the
// wait for the bytes written watches the transmit count (not the bytes that
// wait to be read) and then asks the chip; a read that gives fewer bytes than
// asked is no whole read; the latency advice is for a refusal, not for a
// converter pulled out; and --list-ports lists the driver's device-info list
// as it stands, opening nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/usb_ports.h"
#include "platform/usbserial.h"
#include "scripted_d2xx.h"

namespace {

constexpr DWORD Ft232Id = 0x04036001;
constexpr DWORD Ft2232Id = 0x04036010;
constexpr DWORD TypeFt232R = 5;
constexpr DWORD TypeFt2232C = 4;
constexpr DWORD FlagOpened = 1;
constexpr ULONG IoError = 4;

ScriptedD2xx* Script() {
  // The same library the backend loads: beside this program.
  HMODULE library = LoadLibraryExA("ftd2xx.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  auto state = reinterpret_cast<ScriptedD2xxStateFunction>(reinterpret_cast<void*>(GetProcAddress(library, "ScriptedD2xxState")));
  return state ? state() : nullptr;
}

ScriptedDevice Device(DWORD type, DWORD id, const char* serial, DWORD flags = 0,
                      const char* description = "FT232R USB UART") {
  ScriptedDevice d{};
  d.Flags = flags;
  d.Type = type;
  d.Id = id;
  std::snprintf(d.Serial, sizeof d.Serial, "%s", serial);
  std::snprintf(d.Description, sizeof d.Description, "%s", description);
  return d;
}

class D2xxScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = Script();
    ASSERT_NE(script_, nullptr) << "no scripted ftd2xx.dll beside the test";
    *script_ = ScriptedD2xx{};
    script_->DeviceCount = 1;
    script_->Devices[0] = Device(TypeFt232R, Ft232Id, "A50285BI");
    script_->ReadGives = 1000;
    UsbUsePort(nullptr);
  }
  void TearDown() override {
    if (open_) UsbClose(handle_);
  }
  void Open() {
    ASSERT_EQ(UsbOpen(0, &handle_), UsbOk);
    open_ = true;
  }
  static std::string Advice() { return UsbAdvice() ? UsbAdvice() : ""; }

  ScriptedD2xx* script_ = nullptr;
  int handle_ = -1;
  bool open_ = false;
};

// The wait ends when the transmit count reaches 0, whatever waits to be
// read, and then asks the chip once: a chip that no longer answers is a lost
// link. A count that never empties ends the wait at its bound, and the chip
// still answering, the bytes are taken as on their way.
TEST_F(D2xxScripted, WaitSentWatchesTheTransmitCountThenAsksTheChip) {
  struct Case {
    const char* what;
    std::vector<DWORD> tx;
    ULONG modem;
    uint32_t result;
    int statusCalls;  // -1: as many as the bound allows
  };
  const Case cases[] = {
      {"sent already", {0}, 0, UsbOk, 1},
      {"three bytes go out", {3, 2, 0}, 0, UsbOk, 3},
      {"the chip gone after the last byte", {1, 0}, IoError, UsbLinkLost, 2},
      {"a queue that never empties", {7}, 0, UsbOk, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    script_->RxCount = 5;  // a reply waits meanwhile
    script_->TxCountsLength = int(c.tx.size());
    for (size_t i = 0; i < c.tx.size(); ++i) script_->TxCounts[i] = c.tx[i];
    script_->StatusCalls = 0;
    script_->ModemStatusCalls = 0;
    script_->ModemStatusResult = c.modem;
    EXPECT_EQ(UsbWaitSent(handle_), c.result);
    if (c.statusCalls >= 0) {
      EXPECT_EQ(script_->StatusCalls, c.statusCalls);
    } else {
      EXPECT_GT(script_->StatusCalls, 1);
    }
    EXPECT_EQ(script_->ModemStatusCalls, 1);
    script_->ModemStatusResult = 0;
    UsbClose(handle_);
    open_ = false;
  }
}

// FT_Read may return FT_OK with fewer bytes than asked (its timeout ran
// out): the count is passed on, and the read is not whole.
TEST_F(D2xxScripted, AShortReadIsNoWholeRead) {
  Open();
  script_->ReadGives = 2;
  uint8_t bytes[4] = {};
  uint32_t got = 0;
  EXPECT_NE(UsbRead(handle_, bytes, 4, &got), UsbOk);
  EXPECT_EQ(got, 2u);
  script_->ReadGives = 4;
  EXPECT_EQ(UsbRead(handle_, bytes, 4, &got), UsbOk);
  EXPECT_EQ(got, 4u);
}

// A latency the driver refuses is said; a refusal from a converter that is
// gone is not: the next call tells the disconnection, and that is all the
// user is told.
TEST_F(D2xxScripted, TheLatencyAdviceIsForARefusalOnly) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "pulled out" : "refused");
    Open();
    script_->LatencyResult = IoError;
    script_->ModemStatusResult = gone ? IoError : 0;
    EXPECT_NE(UsbSetLatencyTimer(handle_, 1), UsbOk);
    EXPECT_EQ(Advice().find("latency timer") != std::string::npos, !gone) << Advice();
    uint32_t rx = 0, tx = 0, events = 0;
    EXPECT_EQ(UsbGetStatus(handle_, &rx, &tx, &events) == UsbLinkLost, gone);
    script_->LatencyResult = 0;
    script_->ModemStatusResult = 0;
    UsbClose(handle_);
    open_ = false;
  }
}

std::string Listed(int* found, std::string* said) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  *found = UsbListPorts();
  std::fflush(stdout);
  std::fflush(stderr);
  *said = testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

// The list is the driver's: each device's type, serial number and
// description (its controls shown as '?'), whether another program has it
// open, the default marked: the first FT232, which the open without --port
// takes. Nothing is opened to list it.
TEST_F(D2xxScripted, ListPortsListsTheDriversDeviceInfoWithoutOpening) {
  script_->DeviceCount = 3;
  script_->Devices[0] = Device(TypeFt2232C, Ft2232Id, "FT2232X", 0, "Dual RS232");
  script_->Devices[1] = Device(TypeFt232R, Ft232Id, "A50285BI");
  script_->Devices[2] = Device(TypeFt232R, Ft232Id, "B7\x1b]0;x\x07", FlagOpened);
  int found = 0;
  std::string said;
  EXPECT_EQ(Listed(&found, &said),
            "0  FT2232C (USB id 0403:6010), serial FT2232X, \"Dual RS232\" (not an FT232: netsetup does not use it)\n"
            "1  FT232R, serial A50285BI, \"FT232R USB UART\" (default), free to open\n"
            "2  FT232R, serial B7?]0;x?, \"FT232R USB UART\", held by another program\n");
  EXPECT_EQ(found, 2);
  EXPECT_EQ(said, "");
  EXPECT_EQ(script_->Opens, 0) << "a converter was opened to list it";
  Open();
  EXPECT_EQ(script_->OpenedIndex, 1);
}

// No FT232: nothing on standard output, the program's own line on standard
// error.
TEST_F(D2xxScripted, ListPortsWithNoFt232SaysWhyOnStandardError) {
  struct Case {
    int count;
    const char* said;
  };
  const Case cases[] = {
      {0, "netsetup: no FT232 converter found: the D2XX driver lists none. Is it plugged in?\n"},
      {1, "netsetup: no FT232 converter (USB id 0403:6001) among them: these are other FTDI chips.\n"},
  };
  for (const Case& c : cases) {
    script_->DeviceCount = c.count;
    script_->Devices[0] = Device(TypeFt2232C, Ft2232Id, "FT2232X", 0, "Dual RS232");
    int found = -1;
    std::string said;
    std::string listed = Listed(&found, &said);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(listed.find("FT232R"), std::string::npos) << listed;
    EXPECT_EQ(said, c.said);
  }
}

}  // namespace

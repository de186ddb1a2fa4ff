// Start-up and the main loop: the console of the program's own, the link, the
// two data files with the pushes of what they still hold as pending, the
// hub's clock, and then the main screen and its command table until "0".
#include "frontend/netsetup.h"

#include "config/config.h"
#include "editors/editors.h"
#include "ending/ending.h"
#include "frontend/screen.h"
#include "link/hub_sequence.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/usbserial.h"
#include "scenario/scenario.h"
#include "state.h"

namespace {

constexpr const char* ConsoleTitle = "Quorvane";
constexpr const char* ConfigFileName = "config.xex";
constexpr const char* ScenarioFileName = "scenario.xex";

constexpr int16_t CommandColumn = 8;
constexpr int16_t DeviceListRow = 9;
constexpr int16_t ScenarioListRow = 18;

void SignalCleanup() {
  ConsoleRelease();
  CloseLinkFromSignal();
}

// What the converter's backend has to tell the user (why it could not be
// set up as wanted) goes to the normal screen once the terminal is back.
void SayConverterAdvice() {
  if (const char* advice = UsbAdvice()) ConsolePrintLine(advice);
}

// The converter went away (unplugged): the link has stopped at once rather
// than wait on a dead line. The files stay as they are; what was saved and
// not yet sent is still marked pending and goes out at the next start.
[[noreturn]] void EndOnLostConverter() {
  CloseLink();
  ConsoleRelease();
  SayDamage();
  ConsolePrintLine("netsetup: the converter was disconnected");
  ProcessExit(0);
}

[[noreturn]] void EndAtStartUp() {
  ConsoleRelease();
  SayConverterAdvice();
  ProcessExit(0);
}

// Opens a data file, or creates it empty; true when it already existed.
// A file that can be neither ends the program with one line naming it.
bool OpenDataFile(const char* name, int* handle) {
  const char* reason = "";
  FileOpenResult result = FileOpenOrCreate(name, handle, &reason);
  if (result != FileOpenResult::Failed) return result == FileOpenResult::Opened;
  CloseLink();
  ConsoleRelease();
  char line[160];
  uint32_t n = 0;
  for (const char* part : {"netsetup: ", name, ": ", reason})
    for (const char* c = part; *c && n < sizeof line - 1; ++c) line[n++] = *c;
  line[n] = '\0';
  ConsolePrintLine(line);
  ProcessExit(0);
}

[[noreturn]] void MainLoop() {
  for (;;) {
    RefreshRoster();
    bool refresh = false;
    while (!refresh) {
      DrawMainScreen();
      SetCursor(CommandColumn, 0);
      // A failed read leaves no command behind.
      State.Screen.InputBuffer[0] = 0;
      ReadLine();
      switch (State.Screen.InputBuffer[0]) {
        case '0': ExitNetsetup();
        case '1': refresh = true; break;
        case '2': AddDevice(); break;
        case '3': DeleteDevice(); break;
        case '4': EditDevice(); break;
        case '5': ScenarioMenu(); break;
        case '6': SetDeviceClock(); break;
        default: break;
      }
    }
  }
}

// The hub holding CTS low inside a change: one line on the window's last
// row, whose cells come back once CTS rises; the cursor stays where it was.
void ShowCtsHeld(bool held) {
  constexpr int16_t NoticeRow = 24;
  constexpr uint32_t NoticeWidth = 79;
  constexpr uint32_t Lead = sizeof "netsetup: " - 1;
  static uint8_t kept[NoticeWidth];
  ConsoleSetCursor(0, NoticeRow);
  if (held) {
    for (uint32_t i = 0; i < NoticeWidth; ++i) kept[i] = ConsoleCell(int(i), NoticeRow);
    uint8_t line[NoticeWidth];
    for (uint32_t i = 0; i < NoticeWidth; ++i)
      line[i] = i + Lead < sizeof CtsHeldLine - 1 ? uint8_t(CtsHeldLine[i + Lead]) : FillSpace;
    ConsoleWrite(line, NoticeWidth);
  } else {
    ConsoleWrite(kept, NoticeWidth);
  }
  RestoreCursor();
  ConsoleFlush();
}

}  // namespace

void DrawMainScreen() {
  ClearScreen(FillSpace);
  DrawClock();
  WriteText("COMMAND: \r\n");
  WriteText("0. Exit \r\n");
  WriteText("1. Renew list of device \r\n");
  WriteText("2. Add new device \r\n");
  WriteText("3. Delete device \r\n");
  WriteText("4. Edit device \r\n");
  WriteText("5. Scenario \r\n");
  WriteText("6. Sinhro the RealTime Clock with PC \r\n");
  SetCursor(0, DeviceListRow);
  WriteText("LIST OF DEVICES:\r\n");
  ListDevices();
  SetCursor(0, ScenarioListRow);
  WriteText("SCENARIO:\r\n");
  ListScenarios(0);
}

void RunNetsetup() {
  State.Screen.StdIn = 0;
  State.Screen.StdOut = 1;
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  // The handlers first: a signal while the terminal is being taken is then
  // carried out at the first end point, with the terminal given back.
  InstallSignalHandlers(SignalCleanup);
  ConsoleTake(ConsoleTitle);
  // The end of input ends the program as choice "0" does.
  SetEndOfInput(ExitNetsetup);
  SetLinkLostEnding(EndOnLostConverter);
  SetCtsHeldNotice(ShowCtsHeld);
  if (!ConsoleQueryMode()) WriteText("Error: GetConsoleMode ");

  switch (OpenLink()) {
    case LinkOpenResult::NotFound:
      WriteText("USBSerialConverter not found ");
      EndAtStartUp();
    case LinkOpenResult::BaudRateFailed:
      WriteText("Error of initialization ft232 ");
      CloseLink();
      EndAtStartUp();
    case LinkOpenResult::Opened:
      break;
  }

  // A sequence a cut left under way is finished before the hub is asked
  // anything: it may still wait for its last Frame and take the next one
  // for it. Without the record the run goes on unrecorded.
  OpenSequenceRecord(SequenceOpen::Create);
  BringHubOutOfCutSequence(false);
  // The start settles what a cut left unfinished before the push's walk.
  if (OpenDataFile(ConfigFileName, &State.Files.ConfigFile)) SettleAndPushPendingRecords();
  if (OpenDataFile(ScenarioFileName, &State.Files.ScenarioFile)) PushScenarios();
  ReadDeviceClock();
  MainLoop();
}

void ExitNetsetup() {
  CloseLink();
  ConsoleRelease();
  SayConverterAdvice();
  SayDamage();
  if (State.Network.SequenceUnwritten) ConsolePrintLine(SequenceUnwrittenLine);
  if (State.Network.HubMayWait) ConsolePrintLine(HubMayWaitLine);
  // The two files stay open until the process ends.
  ProcessExit(0);
}

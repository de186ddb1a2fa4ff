// Test fixtures for whole netsetup sessions inside one test process: a fresh
// working folder, the state block, console and virtual FT232 reset, scripted
// console lines, and the program's exit caught so the test can look at the
// screen buffer, the files and the trace afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A temporary working folder, entered for the test's lifetime.
class WorkFolder {
 public:
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// State block, console (80 columns unless told), virtual FT232 in virtual time.
void FreshProcess(int consoleWidth = 80);

// Runs RunNetsetup with the given console input (lines ending in "\n") until
// the program ends; true when it ended through its exit (status 0). The data
// files are closed afterwards, as the process end would close them.
bool RunNetsetupSession(const std::string& input);
// Runs any dialog or step the same way (the end of input ends it too).
bool RunWithInput(const std::string& input, void (*body)());
int LastExitStatus();
// Opens (or creates) config.xex and scenario.xex into the state block as
// start-up does, without any push; and closes them again.
void OpenDataFiles();
void CloseDataFiles();

// The screen buffer: row text with NUL cells shown as blanks, or raw cells.
std::string ScreenRow(int row);
std::string ScreenCells(int column, int row, int count);
std::string ScreenText(int rows = 25);  // rows joined by "\n", trailing blanks cut

std::string ReadFile(const std::string& name);
void WriteFile(const std::string& name, const std::string& bytes);
bool FileExists(const std::string& name);

std::string Bytes(std::initializer_list<int> values);
// Frame on the wire for a payload: length, payload, checksum.
std::string Frame(const std::string& payload);
// Hex pairs separated by blanks, as the trace writes them.
std::string Hex(const std::string& bytes);
// Trace events without time stamps, and just the tx/rx frames.
std::vector<std::string> Events();
std::vector<std::string> FrameEvents();

}  // namespace testing_support

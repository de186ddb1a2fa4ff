// The wire traces of the three read-back options, decoded by the inspector's
// --trace: every frame is one it knows, and none is flagged.
#include <cstdio>

#include "readback_fixture.h"

#if !defined(_WIN32)
#include "support/built_tools.h"

using namespace testing_support;

namespace {

class ReadbackTrace : public ReadbackTest {};

TEST_F(ReadbackTrace, TheInspectorDecodesEveryFrameOfTheThreeOptions) {
  BuildNetwork();
  DropFromRoster(RosterId(2));
  EXPECT_EQ(Run(ReadbackMode::Verify).Status, 1);
  EXPECT_EQ(Run(ReadbackMode::Recover).Status, 0);  // RosterAdd
  unlink("config.xex");
  EXPECT_EQ(Run(ReadbackMode::Recover).Status, 0);  // the records
  EXPECT_EQ(Run(ReadbackMode::SetClock).Status, 0);
  EXPECT_EQ(Run(ReadbackMode::Verify, true).Status, 0);
  // The four runs' trace, as --trace would have appended it.
  const std::string trace = folder.Path() + "/wire.log";
  std::string lines;
  for (const std::string& line : vft::TraceLines()) lines += line + "\n";
  WriteFile(trace, lines);

  const std::string command = ToolPath().string() + " --trace " + trace + " 2>&1";
  FILE* tool = popen(command.c_str(), "r");
  ASSERT_NE(tool, nullptr);
  std::string decoded;
  char piece[4096];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, tool)) > 0) decoded.append(piece, n);
  EXPECT_EQ(pclose(tool), 0) << decoded;
  EXPECT_NE(decoded.find("nothing flagged"), std::string::npos) << decoded.substr(decoded.size() > 2000 ? decoded.size() - 2000 : 0);
  for (const char* frame : {"ReadSettings to", "RosterAdd", "SetClock", "GetRoster", "ReadClock"})
    EXPECT_NE(decoded.find(frame), std::string::npos) << frame;
}

}  // namespace
#endif

// The one static state block of netsetup: every field the program owns lives
// here, for the whole run. Each subsystem declares its own part in its folder;
// this file only gathers them, so that nothing is allocated and nothing freed.
#pragma once

#include <array>
#include <cstdint>

#include "frontend/screen_state.h"
#include "link/link_state.h"
#include "network/network_state.h"
#include "config/config_state.h"
#include "scenario/scenario_state.h"
#include "editors/editors_state.h"

struct StateBlock {
  ScreenState Screen;      // CursorPosition, InputBuffer, console handles
  FileState Files;         // config.xex and scenario.xex handles
  LinkState Link;          // device handle, frame buffer, receive bookkeeping
  NetworkState Network;    // Roster and ClockImage
  ConfigState Config;      // ControlledDeviceTable and record scratch
  ScenarioState Scenario;  // record being built, push buffer
  EditorsState Editors;    // one edit buffer per editor
};

extern StateBlock State;

// Puts the block back to its start-of-process contents (all zero); used by the
// tests, which run many sessions in one process.
void ResetState();

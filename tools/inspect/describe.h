// Decoded words for the live view and the trace: a DeviceId named by its
// record, an Action as what it does, a ControlSlot as one line. Everything
// taken from a file or a frame comes out escaped; the two views build on it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "inspect/file_picture.h"

namespace inspect {

// What a DeviceId or a scenario number stands for. Complete when it was made
// from whole files, so a DeviceId it lacks has no record; a trace learns its
// names as it goes and never knows that.
struct Directory {
  std::map<DeviceId, std::string> Devices;   // name as NameText gives it
  std::map<uint8_t, std::string> Scenarios;  // name as NameText gives it
  bool Complete = false;
};
Directory DirectoryOf(const ConfigPicture& config, const ScenarioPicture& scenarios);

// A name as netsetup's screens show it (code page 437, in UTF-8, so no byte
// reaches the terminal as a control character), the fill bytes behind it
// (0x00 or 0xFF) left out: the one rendering of names in every view.
std::string NameText(const std::array<uint8_t, 8>& name);
// "Lamp (04 41)", "no device", "04 41 (no record)".
std::string DeviceText(const DeviceId& id, const Directory& directory);
// "enable socket 3", "disable sockets 1, 2", "run scenario 2 Morning".
std::string ActionWords(const ActionBytes& action, const Directory& directory);
// "button 2 -> Lamp (04 41): enable socket 3, status 0",
// "UpLimit 25 -> Lamp (04 41): disable socket 1".
std::string SlotText(const Slot& slot, const Directory& directory);
// The settings of a decoded record, one line each: its slots, the status,
// the temperature, the settings that no editor changes.
std::vector<std::string> SettingsLines(const DeviceRecordInfo& record, const Directory& directory);
// "Lamp (04 41): enable socket 1".
std::string StepText(const ScenarioStepInfo& step, const Directory& directory);
// The temperature a device reports, as its editor's screen shows it, with
// its bytes beside it: "19 (31 39)".
std::string TemperatureText(const std::array<uint8_t, 2>& bytes);
// A ClockImage: "22.12.26 04:43:56, day of week 2, eighth byte 0x00".
std::string ClockText(const uint8_t* image);

}  // namespace inspect

// netsetup-inspect's picture of the two data files: what the decoder finds in
// config.xex and scenario.xex, and the findings of the check. Reading the
// files and printing the picture as text or JSON are left to their own files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inspect {

// A data file as read: absent, or its bytes.
struct FileBytes {
  bool Present = false;
  std::vector<uint8_t> Bytes;
};

enum class ReadOutcome { Read, Absent, Failed };
// Reads a whole file without locking or writing it; on Failed, error says why.
ReadOutcome ReadDataFile(const std::string& path, FileBytes* file, std::string* error);

using DeviceId = std::array<uint8_t, 2>;
using ActionBytes = std::array<uint8_t, 3>;

// What an Action's three bytes mean.
struct ActionMeaning {
  enum class Kind { SwitchSockets, RunScenario, Other } What = Kind::Other;
  // SwitchSockets: a mask in the disabling form lists the sockets it
  // disables, one in the enabling form (its complement) those it enables.
  // A mask with some but not all of the bits of no socket is neither.
  bool MaskInOneForm = false;
  std::vector<uint32_t> Enables;
  std::vector<uint32_t> Disables;
};
ActionMeaning DecodeAction(const ActionBytes& action);
// The meaning in words: "SwitchSockets, enables socket 1", "RunScenario 2".
std::string ActionText(const ActionBytes& action);

// One ControlSlot: a button's status or a temperature limit, the target
// device and the Action sent to it.
struct Slot {
  uint32_t At = 0;            // offset of the slot in the DeviceImage
  std::string Label;          // "button 1" ... "button 5", "up", "low"
  std::string ParameterName;  // "status", "UpLimit", "LowLimit"
  std::string TargetName;     // "target", "UpID", "LowID"
  std::string ActionName;     // "action", "UpAction", "LowAction"
  uint8_t Parameter = 0;
  DeviceId Target{};
  ActionBytes Action{};
};

struct DeviceRecordInfo {
  uint64_t Offset = 0;
  DeviceId Id{};
  uint8_t DeviceType = 0;
  uint32_t RecordSize = 0;  // L + 1; 0 for an invalid DeviceType
  uint64_t BytesPresent = 0;
  bool CutShort = false;
  std::optional<std::array<uint8_t, 8>> Name;
  std::optional<uint8_t> SyncFlag;
  // The settings, decoded by DeviceType (only for a whole record).
  std::vector<Slot> Slots;
  std::optional<uint8_t> Status;
  std::optional<std::array<uint8_t, 2>> Temperature;
  std::vector<uint8_t> RawSettings;  // DeviceType 3: stored, never edited
};

struct ConfigPicture {
  bool Present = false;
  uint64_t Size = 0;
  std::vector<DeviceRecordInfo> Records;
  // Where the walk had to stop before the end of the file: the offset and
  // the number of bytes behind it that no walk can reach.
  std::optional<uint64_t> UnwalkedAt;
  uint64_t UnwalkedBytes = 0;
};

struct ScenarioStepInfo {
  DeviceId Device{};
  ActionBytes Action{};
};

struct ScenarioInfo {
  uint64_t Offset = 0;  // in the file, the PendingFlag byte counted
  uint8_t Number = 0;
  uint8_t StepCount = 0;
  uint32_t RecordSize = 0;
  uint64_t BytesPresent = 0;
  bool CutShort = false;
  bool BeyondLimit = false;  // reaches past the scenario data the program reads
  std::optional<std::array<uint8_t, 8>> Name;
  std::vector<ScenarioStepInfo> Steps;  // the whole steps present
};

struct ScenarioPicture {
  bool Present = false;
  uint64_t Size = 0;
  std::optional<uint8_t> PendingFlag;
  std::vector<ScenarioInfo> Scenarios;
  // A header with number 0 or step count 0 ends the sequence: where, and
  // how many bytes behind it every reader ignores.
  std::optional<uint64_t> EndedAt;
  uint8_t EndNumber = 0;
  uint8_t EndStepCount = 0;
  uint64_t IgnoredBytes = 0;
};

// Damage is what makes netsetup read a file otherwise than it was written;
// a warning is a whole file that refers to a device or a scenario it lacks.
enum class Severity { Damage, Warning };

struct Finding {
  std::string File;
  uint64_t Offset = 0;
  std::string Kind;  // stable word for scripts
  std::string Message;
  Severity Level = Severity::Damage;
};
const char* SeverityWord(Severity level);

ConfigPicture DecodeConfig(const FileBytes& file);
// The settings of one whole DeviceImage of the record's DeviceType (its Id
// and DeviceType already set): slots, status, temperature, raw settings.
void DecodeSettings(const uint8_t* image, uint32_t imageLength, DeviceRecordInfo* record);
ScenarioPicture DecodeScenarios(const FileBytes& file);
std::vector<Finding> CheckFiles(const ConfigPicture& config, const ScenarioPicture& scenarios);

// Text helpers shared by both outputs.
// A message made from one printf format. Words the message is made of stay
// whole in the program's text: a message joined from short literals is
// copied in 8-byte pieces, and a piece such as "cenario " reads to a spelling
// check of the binary as a misspelt word.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Printable ASCII as it is, the quote and the backslash behind a backslash,
// every other byte as \xNN: nothing a terminal acts on passes through.
std::string EscapeBytes(const uint8_t* bytes, size_t count);
std::string EscapeText(const std::string& text);
// A DeviceId as a person reads it everywhere: its two bytes in file and wire
// order, "01 12".
std::string DeviceIdText(const DeviceId& id);
// The same DeviceId as the 16-bit number it is, low byte first (0x1201), for
// scripts; JSON carries it under a name of its own.
uint32_t DeviceIdNumber(const DeviceId& id);
// DeviceId 00 00: no device.
inline bool IsZeroId(const DeviceId& id) { return id[0] == 0 && id[1] == 0; }
// The fill bytes a name is padded with: 0x00 by the add dialog, 0x00 or 0xFF
// by the editors.
inline bool IsNameFill(uint8_t c) { return c == 0x00 || c == 0xFF; }
// Bytes as netsetup's screens show them, through code page 437 (0x00 a
// blank), in UTF-8: no byte reaches the terminal as a control character.
std::string ScreenText(const uint8_t* bytes, size_t count);
// A name for JSON, in UTF-8: without its trailing fill bytes, 0x20-0x7E as
// themselves, 0x80-0xFF through code page 437; control bytes are left as
// they are for the JSON writer to escape as \u00XX.
std::string NameForJson(const uint8_t* bytes, size_t count);
// Bytes as upper-case hex pairs separated by blanks.
std::string HexPairs(const uint8_t* bytes, size_t count);
const char* SyncFlagMeaning(uint8_t flag);
// A record whose registration is under way (SyncFlag 0x10 | k): the address
// its device answers at until it takes the DeviceId, 88, (DeviceType << 4 | k).
std::optional<DeviceId> FreshAddressOf(const DeviceRecordInfo& record);
const char* PendingFlagMeaning(uint8_t flag);
const char* KindOf(uint8_t deviceType);

std::string RenderText(const ConfigPicture& config, const ScenarioPicture& scenarios);
std::string RenderJson(const ConfigPicture& config, const ScenarioPicture& scenarios);
// The check's findings alone, then a closing count of damage and warnings.
std::string RenderFindingsText(const std::vector<Finding>& findings);
std::string RenderFindingsJson(const std::vector<Finding>& findings);

}  // namespace inspect

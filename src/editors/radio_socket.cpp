// The RadioSocket editor (DeviceTypes 4 and 5): its image layout, its one
// screen and its choices. The name entry, number field and save are the
// shared editor steps; the record itself belongs to the config store.
#include "config/records.h"
#include "editors/editor_steps.h"
#include "frontend/screen.h"
#include "state.h"

namespace {
constexpr uint32_t RadioSocketImageLength = 11;
static_assert(RadioSocketImageLength == ImageLength(4) && RadioSocketImageLength == ImageLength(5));
// The one byte beyond the image is the record's SyncFlag; the copy from the reply fills bytes 0 to
// 10 and leaves it untouched.
static_assert(sizeof(EditorsState::RadioSocketBuffer) == RadioSocketImageLength + 1);

constexpr uint32_t StatusAt = 10;

constexpr int16_t FieldsRow = 6;
// These places follow the drawn text: "RadioSocket:" is on row 6, so Status falls on row 9, and
// its label fills columns 0 to 7. Change them together with the screen.
constexpr int16_t StatusColumn = 8;
constexpr int16_t StatusRow = 9;
// Six label characters and the blank cell put the name at column 7; a shorter name is padded with
// 0xFF.
constexpr NamePlace RadioSocketName = {7, 8, true, 0xFF};

enum Choice : int32_t { SaveAndExit = 0, ExitWithoutSaving = 1, EditNameChoice = 2, EditStatus = 3 };

void DrawRadioSocketScreen(const uint8_t* image) {
  ClearScreen(FillNul);
  WriteText("COMMAND:");
  WriteText("\r\n0. Save and Exit");
  WriteText("\r\n1. Exit without saving");
  WriteText("\r\n2. Edite name");
  WriteText("\r\n3. Edite status");
  SetCursor(0, FieldsRow);
  WriteText("RadioSocket:");
  WriteText("\r\nID: ");
  WriteBytes(image + DeviceIdAt, DeviceIdSize);
  WriteText("\r\nName: ");
  WriteByte(BlankCell);
  WriteBytes(image + NameAt, NameSize);
  WriteText("\r\nStatus: ");
  WriteByte(image[StatusAt]);
}
}  // namespace

void RadioSocketEditor() {
  uint8_t* image = State.Editors.RadioSocketBuffer.data();
  // Each entry starts from the device's reply, so edits dropped with choice 1 do not come back.
  CopySettingsReply(image, RadioSocketImageLength);
  for (;;) {
    DrawRadioSocketScreen(image);
    SetCursor(ChoiceColumn, ChoiceRow);
    switch (ReadNumber()) {
      case SaveAndExit:
        SaveEdits(image);
        return;
      case ExitWithoutSaving:
        return;
      case EditNameChoice:
        EditName(image, RadioSocketName);
        break;
      case EditStatus:
        EditNumberField(image + StatusAt, StatusColumn, StatusRow);
        break;
      // Any other input just redraws the screen, keeping the edits made so far.
      default:
        break;
    }
  }
}

// The edit dialog's test set-up: registered devices of the virtual network
// with images of the test's choosing, the hub's Roster, config.xex and
// scenario.xex fixtures, and EditDevice run with scripted console lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/records.h"
#include "editors/editors.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "state.h"
#include "support/hub_test.h"
#include "support/session.h"

namespace editors_test {

using namespace testing_support;

// One DeviceId per DeviceType; byte 1 carries the type in its high nibble.
inline std::string IdOf(int type) { return Bytes({0x40 + type, (type << 4) | 0x02}); }

// A DeviceImage of the type: DeviceId, the name padded with 0x00, then the
// settings padded with 0x00 up to L.
inline std::string Image(int type, const std::string& name, const std::string& settings = "") {
  std::string image = IdOf(type) + name;
  image.resize(NameAt + NameSize, '\0');
  image += settings;
  image.resize(ImageLength(uint8_t(type)), '\0');
  return image;
}

inline std::string Record(const std::string& image, uint8_t syncFlag = SyncInSync) {
  return image + char(syncFlag);
}

// The settings image with bytes [at, at + bytes.size()) replaced.
inline std::string With(std::string image, size_t at, const std::string& bytes) {
  image.replace(at, bytes.size(), bytes);
  return image;
}

// The cells from (column, row) on hold exactly these bytes.
inline ::testing::AssertionResult ShowsAt(int column, int row, const std::string& text) {
  std::string cells = ScreenCells(column, row, int(text.size()));
  if (cells == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << column << "," << row << ") holds \"" << Hex(cells)
                                       << "\", expected \"" << Hex(text) << "\"";
}

inline std::string TxFrame(const std::string& payload) { return "tx " + Hex(Frame(payload)); }

// ReadSettings for the device, as the fetch sends it after RelayNext.
inline std::vector<std::string> FetchFrames(const std::string& id) {
  return {TxFrame(Bytes({0x11, 0x15})), TxFrame(Bytes({0x04}) + id + Bytes({0x11, 0x18})),
          TxFrame(Bytes({0x11, 0x16}))};
}

inline std::string WriteSettingsPayload(const std::string& image) {
  return Bytes({int(image.size() + 2)}) + image.substr(0, DeviceIdSize) + Bytes({0x11, 0x19}) +
         image.substr(NameAt);
}

// A fetch, then the save's push of that one record: GetRoster, RelayNext
// and WriteSettings with the saved image.
inline std::vector<std::string> FetchAndPushFrames(const std::string& image) {
  std::vector<std::string> frames = FetchFrames(image.substr(0, DeviceIdSize));
  frames.push_back(TxFrame(Bytes({0x11, 0x14})));
  frames.push_back(TxFrame(Bytes({0x11, 0x15})));
  frames.push_back(TxFrame(WriteSettingsPayload(image)));
  // The device read back: the record is in sync only once it holds it.
  for (const std::string& frame : FetchFrames(image.substr(0, DeviceIdSize))) frames.push_back(frame);
  return frames;
}

// One editor session that ends in a save: the lines after the selection
// (ending with the editor's save choice) and the image bytes it changes.
struct SaveCase {
  const char* name;
  std::string edits;
  std::vector<std::pair<size_t, std::string>> changes;
};

inline void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

inline std::string Apply(std::string image, const SaveCase& c) {
  for (const auto& [at, bytes] : c.changes) image = With(image, at, bytes);
  return image;
}

inline std::string CaseName(const ::testing::TestParamInfo<SaveCase>& info) { return info.param.name; }

class EditorTest : public HubTest {
 protected:

  // The device of the image's DeviceType registered with that image; the
  // temperature it reports is filled in by the device itself.
  void Register(const std::string& image) {
    uint8_t type = DeviceTypeOf(uint8_t(image[1]));
    hubsim::RadioDevice& device = hub.Devices()[type - 1];
    device.Registered = true;
    device.Current = {uint8_t(image[0]), uint8_t(image[1])};
    device.Image.assign(image.begin(), image.end());
  }

  // The hub's Roster, the two files and the program's copy of the Roster;
  // the trace starts empty after it.
  void Network(const std::vector<std::string>& roster, const std::string& config,
               const std::string& scenarios = "") {
    for (const std::string& id : roster)
      SendLocalCommandWithData(RosterAdd, reinterpret_cast<const uint8_t*>(id.data()), DeviceIdSize);
    WriteFile("config.xex", config);
    if (!scenarios.empty()) WriteFile("scenario.xex", scenarios);
    OpenDataFiles();
    RefreshRoster();
    vft::TraceClear();
  }

  // EditDevice with the lines; the script must take the dialog back out.
  void Edit(const std::string& lines) { ASSERT_FALSE(RunWithInput(lines, EditDevice)) << "input ran out"; }

  std::string Device(int type) const {
    const hubsim::RadioDevice& d = hub.Devices()[type - 1];
    return std::string(d.Image.begin(), d.Image.end());
  }

  // The frames of a push that sends one record: GetRoster and its reply
  // are skipped, the rest is RelayNext and WriteSettings.
  std::vector<std::string> Sent() const {
    std::vector<std::string> tx;
    for (const std::string& e : FrameEvents())
      if (e.rfind("tx ", 0) == 0) tx.push_back(e);
    return tx;
  }
};

inline bool Contains(const std::vector<std::string>& events, const std::string& e) {
  return std::find(events.begin(), events.end(), e) != events.end();
}

}  // namespace editors_test

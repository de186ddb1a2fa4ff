// What the virtual hub and the virtual FT232 refuse, as the real parts do: a
// test double that takes what the real one drops lets a program fault pass.
// Frames go straight to the hub's framing, as one write each.
#include <gtest/gtest.h>

#include <vector>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/usbserial.h"
#include "support/hub_frame.h"

namespace {

using hubsim::Address;
using hubsim::Bytes;
using hubsim::VirtualHub;
using testing_support::FrameOf;

const Bytes RelayNext = {0x11, 0x15};
const Bytes RosterAdd = {0x11, 0x17};
constexpr size_t RosterRoom = 127;

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vft::Reset(vft::TimeMode::Virtual);
    hub.Attach();
  }
  void Take(const Bytes& payload) {
    Bytes frame = FrameOf(payload);
    hub.Take(frame.data(), uint32_t(frame.size()));
  }
  void AssignId(Address to, const Bytes& image) {
    Take(RelayNext);
    Bytes message = {uint8_t(4 + image.size()), to[0], to[1], 0x11, hubsim::AssignIdCode};
    message.insert(message.end(), image.begin(), image.end());
    Take(message);
  }
  static Bytes ImageOf(Address id, uint8_t type, uint8_t fill) {
    Bytes image(hubsim::ImageLength(type), fill);
    image[0] = id[0];
    image[1] = id[1];
    return image;
  }
  VirtualHub hub;
};

// The table holds 127 DeviceIds: the 128th RosterAdd changes nothing, and
// neither does one for an entry it holds already.
TEST_F(RefusalTest, RosterAddBeyondTheRoomOrForAnEntryHeldIsDropped) {
  std::vector<Address> expected;
  for (size_t k = 0; k < RosterRoom; ++k) {
    Address id = {uint8_t(0x01 + k / 16), uint8_t(0x40 | (k % 16))};
    Take(RosterAdd);
    Take({id[0], id[1]});
    expected.push_back(id);
  }
  ASSERT_EQ(hub.Roster(), expected);
  Take(RosterAdd);
  Take({0x7E, 0x41});
  EXPECT_EQ(hub.Roster(), expected) << "a DeviceId beyond the table's room was kept";
  Take(RosterAdd);
  Take({expected[3][0], expected[3][1]});
  EXPECT_EQ(hub.Roster(), expected) << "an entry held already was added twice";
  // The hub expects a command again: a frame behind the dropped one is not
  // taken for a DeviceId.
  Take({0x7D, 0x41});
  EXPECT_EQ(hub.Roster(), expected);
}

// A registered device answers at its DeviceId and keeps the image it was
// given: an AssignId reaching it there changes neither.
TEST_F(RefusalTest, ARegisteredDeviceIgnoresAssignId) {
  const Address factory = {0x88, 0x41}, id = {0x01, 0x41}, other = {0x02, 0x41};
  const Bytes first = ImageOf(id, 4, 0x30);
  AssignId(factory, first);
  const hubsim::RadioDevice* d = hub.FindDevice(id);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->Registered);
  AssignId(id, ImageOf(other, 4, 0x31));
  EXPECT_EQ(hub.FindDevice(other), nullptr) << "a registered device took a second DeviceId";
  d = hub.FindDevice(id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Image, first);
}

// Once the converter is gone a write fails; where a driver's buffer takes
// the bytes (a tty) it answers their count, and the hub still never sees
// them.
TEST_F(RefusalTest, AWriteAfterTheUnplugFailsUnlessWritesAreBuffered) {
  struct Case {
    bool buffered;
    uint32_t result;
    uint32_t written;
  };
  const Case cases[] = {{false, UsbLinkLost, 0}, {true, UsbOk, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffered ? "writes buffered" : "writes not buffered");
    vft::Reset(vft::TimeMode::Virtual);
    hub.Attach();
    int handle = 0;
    ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
    vft::BufferWritesPastTheUnplug(c.buffered);
    vft::Unplug();
    const uint32_t seen = hub.Counts().Seen;
    const Bytes frame = FrameOf(RelayNext);
    uint32_t written = 0;
    EXPECT_EQ(UsbWrite(handle, frame.data(), uint32_t(frame.size()), &written), c.result);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(hub.Counts().Seen, seen) << "the hub took bytes written after the unplug";
    // The call behind it shows the loss either way.
    uint32_t status = 0;
    EXPECT_EQ(UsbGetModemStatus(handle, &status), UsbLinkLost);
  }
}

}  // namespace

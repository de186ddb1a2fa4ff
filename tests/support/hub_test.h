// The fixture most dialog tests start from: a temporary working folder, a
// fresh process state, the virtual hub attached as the peer and the link
// open; the data files and the link are closed again afterwards, and a PC
// time a test fixed is let go.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/records.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/localtime.h"
#include "support/session.h"

namespace testing_support {

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProcess();
    hub.Attach();
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  }
  void TearDown() override {
    SetLocalTimeForTest(nullptr);
    CloseDataFiles();
    CloseLink();
  }

  // The hub's index-th device registered with the image, which begins with
  // its DeviceId, and that DeviceId added to the hub's Roster over the link.
  void RegisterOnHub(size_t index, const std::string& image) {
    hubsim::RadioDevice& d = hub.Devices()[index];
    d.Registered = true;
    d.Current = {uint8_t(image[0]), uint8_t(image[1])};
    d.Image.assign(image.begin(), image.end());
    SendLocalCommandWithData(RosterAdd, reinterpret_cast<const uint8_t*>(image.data()), DeviceIdSize);
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
};

}  // namespace testing_support

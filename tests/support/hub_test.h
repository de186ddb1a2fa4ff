// The fixture most dialog tests start from: a temporary working folder, a
// fresh process state, the virtual hub attached as the peer and the link
// open; the data files and the link are closed again afterwards, and a PC
// time a test fixed is let go.
#pragma once

#include <gtest/gtest.h>

#include "hubsim/virtual_hub.h"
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

  WorkFolder folder;
  hubsim::VirtualHub hub;
};

}  // namespace testing_support

// The read-back's receive against faulty replies of one device: whatever the
// reply, the device is "no reply" with what came named, the queue is left
// empty (a longer queue than a Frame drained, a second Frame behind the
// first read with it), and the next device's reply is its own, in sync.
#include <gtest/gtest.h>

#include <string>

#include "hubsim/virtual_hub.h"
#include "readback_fixture.h"

using namespace testing_support;

namespace {

// GetRoster and ReadClock come before the first device's reply.
constexpr uint32_t HubReplies = 2;

struct FaultCase {
  const char* Name;
  hubsim::Fault Fault;
  const char* Says;  // on the faulty device's line
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

const FaultCase faultCases[] = {
    {"Overfill", hubsim::Fault::Overfill, "no reply (a reply of"},
    {"TwoFrames", hubsim::Fault::TwoFrames, "no reply (a reply of"},
    {"BadLength", hubsim::Fault::BadLength, "no reply (a reply of"},
    {"BadChecksum", hubsim::Fault::BadChecksum, "no reply (a reply of"},
    {"Dropped", hubsim::Fault::Drop, "no reply (the device does not answer)"},
};

class ReadbackReceive : public ReadbackTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReadbackReceive, AFaultyReplyIsRefusedAndTheNextDeviceIsItsOwn) {
  const FaultCase& c = GetParam();
  BuildNetwork();
  // The second device's reply is the faulty one.
  hub.InjectFault(hubsim::Fault::None, HubReplies + 1);
  hub.InjectFault(c.Fault);
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 1) << run.Out;
  EXPECT_NE(DeviceLine(run.Out, RosterId(1)).find(c.Says), std::string::npos) << run.Out;
  for (size_t k : {size_t(0), size_t(2), size_t(3)})
    EXPECT_NE(DeviceLine(run.Out, RosterId(k)).find("in sync"), std::string::npos) << k << "\n" << run.Out;
}

INSTANTIATE_TEST_SUITE_P(Readback, ReadbackReceive, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

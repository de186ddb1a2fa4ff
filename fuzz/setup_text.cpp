// Fuzz target "setup_text": the set-up text's reader against arbitrary
// config.xex and scenario.xex bytes and an arbitrary text, and the round
// trip: the export of files every walk reads whole, read back against them,
// is read without a fault and changes nothing.
//
// Input: the length of config.xex (2 bytes, low first, at most the bytes
// given), the length of scenario.xex (likewise), both files' bytes, then the
// text.
#include <cstring>
#include <string>
#include <vector>

#include "apply/network_text.h"
#include "support/harness.h"

using namespace fuzzing;

namespace {

NetworkPlan plan;
char exported[TextExportMax];

uint32_t Length(Input* in) {
  uint32_t low = in->Byte();
  return low | uint32_t(in->Byte()) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  uint32_t configSize = Length(&in), scenarioSize = Length(&in);
  std::string config = in.Bytes(configSize), scenario = in.Bytes(scenarioSize), text = in.Rest();
  const auto* c = reinterpret_cast<const uint8_t*>(config.data());
  const auto* s = reinterpret_cast<const uint8_t*>(scenario.data());
  if (config.size() > TextConfigMax || scenario.size() > TextScenarioFileMax) return 0;

  PlanNetworkText(text.data(), uint32_t(text.size()), c, uint32_t(config.size()), s, uint32_t(scenario.size()), &plan);
  for (uint32_t i = 0; i < plan.ErrorCount && i < TextErrorsMax; ++i)
    FUZZ_CHECK(std::memchr(plan.Errors[i].Message, '\0', TextMessageSize) != nullptr);
  if (plan.ErrorCount == 0)
    for (uint32_t i = 0; i < plan.NewCount; ++i) FUZZ_CHECK(plan.New[i].Record[RecordNumberAt] != 0);

  uint32_t length =
      ExportNetworkText(c, uint32_t(config.size()), s, uint32_t(scenario.size()), &plan, exported, sizeof exported);
  FUZZ_CHECK(length > 0);
  bool whole = plan.ConfigDamageAt < 0 && plan.ScenarioDamageAt < 0;
  PlanNetworkText(exported, length, c, uint32_t(config.size()), s, uint32_t(scenario.size()), &plan);
  if (whole) {
    FUZZ_CHECK(plan.ErrorCount == 0, plan.Errors[0].Message);
    FUZZ_CHECK(PlannedChangeCount(&plan) == 0);
  }
  return 0;
}

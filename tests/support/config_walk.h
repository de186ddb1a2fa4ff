// config.xex cut into its records from the start, as the push walks it, for
// the tests that hold the file against the hub's network after a crash or an
// unplug.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/records.h"
#include "hubsim/virtual_hub.h"

namespace testing_support {

struct ConfigRecord {
  size_t At;  // offset in the file
  hubsim::Address Id;
  std::string Image;  // the record without its sync byte
  uint8_t Sync;
};

// The file's whole records into records; empty when the file is whole
// records only, else what stopped the walk: a record whose DeviceType is
// invalid, or one cut short at the end.
inline std::string WalkConfig(const std::string& config, std::vector<ConfigRecord>* records) {
  for (size_t at = 0; at + DeviceIdSize <= config.size();) {
    const uint32_t length = ImageLength(DeviceTypeOf(uint8_t(config[at + 1])));
    if (length == 0) return "record at " + std::to_string(at) + ": invalid DeviceType";
    if (at + length + 1 > config.size()) return "record at " + std::to_string(at) + " cut short";
    records->push_back({at, {uint8_t(config[at]), uint8_t(config[at + 1])}, config.substr(at, length),
                        uint8_t(config[at + length])});
    at += length + 1;
  }
  return "";
}

}  // namespace testing_support

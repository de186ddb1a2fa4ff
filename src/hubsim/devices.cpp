// The radio devices of the virtual network: their image lengths, factory
// state and answers to Discover, AssignId, Forget, ReadSettings and
// WriteSettings. Which device a message reaches is decided by virtual_hub.
#include "hubsim/devices.h"

#include <algorithm>

namespace hubsim {
namespace {

// Image length by DeviceType; index 0 and the types above 7 have none.
constexpr std::array<size_t, LastDeviceType + 1> ImageLengths = {0, 54, 40, 25, 11, 11, 24, 24};

// Where a device that carries a temperature sensor reports its reading.
constexpr size_t ControlBlockInterfaceTemperatureAt = 52;
constexpr size_t TermosensorTemperatureAt = 22;
constexpr size_t TemperatureSize = 2;

std::optional<size_t> TemperatureAt(uint8_t type) {
  if (type == 1) return ControlBlockInterfaceTemperatureAt;
  if (type == 6 || type == 7) return TermosensorTemperatureAt;
  return std::nullopt;
}

// The console shows the reading as raw bytes, so the sensors report whole
// degrees as two ASCII digits; each kind of device sits in a different room.
std::array<uint8_t, TemperatureSize> Reading(uint8_t type) {
  switch (type) {
    case 1: return {'2', '1'};
    case 6: return {'1', '9'};
    default: return {'2', '3'};
  }
}

}  // namespace

size_t ImageLength(uint8_t type) { return type < ImageLengths.size() ? ImageLengths[type] : 0; }

bool ValidDeviceType(uint8_t type) { return type >= FirstDeviceType && type <= LastDeviceType; }

Address RadioDevice::FactoryAddress() const {
  return {UnregisteredAddressLead, uint8_t((Type << DeviceTypeShift) | (Number & 0x0F))};
}

void RadioDevice::ResetToFactory() {
  Registered = false;
  Current = FactoryAddress();
  Image.assign(ImageLength(Type), 0);
  Image[ImageIdAt] = Current[0];
  Image[ImageIdAt + 1] = Current[1];
}

std::optional<Bytes> RadioDevice::Receive(uint8_t code, const uint8_t* data, size_t length) {
  const size_t imageLength = Image.size();
  switch (code) {
    case DiscoverCode:
      if (Registered) return std::nullopt;
      return Bytes{AnswerLead, AnswerOk, Current[0], Current[1]};
    case AssignIdCode:
      // A device keeps the DeviceId it was given until it is told to forget it.
      if (Registered) return std::nullopt;
      // A message of another length is not an image for this device: a
      // real device drops a garbled radio packet the same way.
      if (length != imageLength) return std::nullopt;
      Image.assign(data, data + length);
      Current = {Image[ImageIdAt], Image[ImageIdAt + 1]};
      Registered = true;
      return std::nullopt;
    case ForgetCode:
      ResetToFactory();
      return std::nullopt;
    case ReadSettingsCode: {
      Bytes answer{AnswerLead, AnswerOk};
      Bytes image = Report();
      answer.insert(answer.end(), image.begin(), image.end());
      return answer;
    }
    case WriteSettingsCode:
      if (length != imageLength - ImageSettingsAt) return std::nullopt;
      std::copy(data, data + length, Image.begin() + ImageSettingsAt);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Bytes RadioDevice::Report() const {
  Bytes image = Image;
  if (auto at = TemperatureAt(Type)) {
    auto reading = Reading(Type);
    std::copy(reading.begin(), reading.end(), image.begin() + *at);
  }
  return image;
}

RadioDevice MakeDevice(uint8_t type, uint8_t number) {
  RadioDevice device;
  device.Type = type;
  device.Number = number;
  device.ResetToFactory();
  return device;
}

std::vector<RadioDevice> FreshDevices() {
  std::vector<RadioDevice> devices;
  for (uint8_t type = FirstDeviceType; type <= LastDeviceType; ++type) devices.push_back(MakeDevice(type, 1));
  return devices;
}

}  // namespace hubsim

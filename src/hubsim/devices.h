// The radio devices behind the virtual hub: one per DeviceType 1 to 7, each
// with its address, its DeviceImage and what it answers to a relayed message.
// Routing a message to a device, the Roster and the link belong to virtual_hub.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace hubsim {

using Address = std::array<uint8_t, 2>;
using Bytes = std::vector<uint8_t>;

// An unregistered device answers at 0x88, (type << 4) | k; Discover goes to
// 0x88 0x00, which no device has as its own address.
inline constexpr uint8_t UnregisteredAddressLead = 0x88;
inline constexpr Address DiscoveryAddress = {UnregisteredAddressLead, 0x00};

inline constexpr uint8_t FirstDeviceType = 1;
inline constexpr uint8_t LastDeviceType = 7;
inline constexpr uint8_t DeviceTypeShift = 4;

// Message codes a device understands (behind the 0x11 of the message).
inline constexpr uint8_t DiscoverCode = 0x15;
inline constexpr uint8_t AssignIdCode = 0x16;
inline constexpr uint8_t ForgetCode = 0x17;
inline constexpr uint8_t ReadSettingsCode = 0x18;
inline constexpr uint8_t WriteSettingsCode = 0x19;

// Every device answer starts with these two bytes.
inline constexpr uint8_t AnswerLead = 0x01;
inline constexpr uint8_t AnswerOk = 0x01;

// DeviceImage: the DeviceId in bytes 0 and 1, then the settings.
inline constexpr size_t ImageIdAt = 0;
inline constexpr size_t ImageSettingsAt = 2;

// 0 for a DeviceType that has no image.
size_t ImageLength(uint8_t type);
bool ValidDeviceType(uint8_t type);

struct RadioDevice {
  uint8_t Type = 0;
  uint8_t Number = 1;  // k, the low nibble of the unregistered address
  Address Current{};   // the DeviceId once registered
  bool Registered = false;
  Bytes Image;         // ImageLength(Type) bytes; bytes 0 and 1 hold Current
  // Switched off (or out of radio range): it hears no message and answers
  // nothing, and keeps what it holds until it is switched on again.
  bool Off = false;

  Address FactoryAddress() const;
  // Back to how it left the factory: unregistered, a blank image.
  void ResetToFactory();
  // Carries out one message addressed to this device; returns its answer
  // payload (0x01 0x01 ...) when the message asks for one.
  std::optional<Bytes> Receive(uint8_t code, const uint8_t* data, size_t length);
  // The image as ReadSettings reports it, with the reading filled in.
  Bytes Report() const;
};

RadioDevice MakeDevice(uint8_t type, uint8_t number);
// Seven unregistered devices, DeviceTypes 1 to 7, k = 1, in Discover order.
std::vector<RadioDevice> FreshDevices();

}  // namespace hubsim

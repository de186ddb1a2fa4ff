// What the virtual converter tells the host about itself: the device,
// configuration and string descriptors of an FT232R (0403:6001, bcdDevice
// 0x0600, one interface) or, for the "other FTDI kind" case, of an FT2232
// (0403:6010, bcdDevice 0x0500, two interfaces), and the FT232R's EEPROM
// image that ftdi_sio reads for the CBUS pin functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace usbft {

inline constexpr uint16_t FtdiVendor = 0x0403;
inline constexpr uint16_t Ft232rProduct = 0x6001;
inline constexpr uint16_t Ft2232Product = 0x6010;
inline constexpr uint16_t Ft232rRelease = 0x0600;
inline constexpr uint16_t Ft2232Release = 0x0500;

inline constexpr uint8_t DescriptorDevice = 1;
inline constexpr uint8_t DescriptorConfiguration = 2;
inline constexpr uint8_t DescriptorString = 3;
inline constexpr uint8_t DescriptorInterface = 4;
inline constexpr uint8_t DescriptorEndpoint = 5;

inline constexpr uint8_t StringManufacturer = 1;
inline constexpr uint8_t StringProduct = 2;
inline constexpr uint8_t StringSerial = 3;
inline constexpr uint16_t LanguageEnglishUs = 0x0409;

// Full speed: 64-byte bulk packets, 8 bytes on endpoint 0.
inline constexpr uint16_t BulkPacketBytes = 64;
inline constexpr uint8_t ControlPacketBytes = 8;
// Interface A's endpoints; an FT2232's interface B has the next pair.
inline constexpr uint8_t EndpointInA = 0x81;
inline constexpr uint8_t EndpointOutA = 0x02;
inline constexpr uint8_t EndpointInB = 0x83;
inline constexpr uint8_t EndpointOutB = 0x04;

// Bus powered, remote wake-up; 90 mA.
inline constexpr uint8_t ConfigAttributes = 0xA0;
inline constexpr uint8_t MaxPower2mA = 45;
inline constexpr uint8_t ConfigurationValue = 1;
inline constexpr uint8_t VendorSpecificClass = 0xFF;
inline constexpr uint8_t TransferBulk = 2;

struct Identity {
  uint16_t Product;
  uint16_t Release;
  int Interfaces;
  std::string ProductName;
  std::string Serial;
};

inline std::vector<uint8_t> DeviceDescriptor(const Identity& id) {
  return {18,
          DescriptorDevice,
          0x00, 0x02,  // USB 2.0
          0, 0, 0,     // class per interface
          ControlPacketBytes,
          uint8_t(FtdiVendor), uint8_t(FtdiVendor >> 8),
          uint8_t(id.Product), uint8_t(id.Product >> 8),
          uint8_t(id.Release), uint8_t(id.Release >> 8),
          StringManufacturer, StringProduct, StringSerial,
          1};
}

inline void AppendEndpoint(std::vector<uint8_t>& d, uint8_t address) {
  d.insert(d.end(), {7, DescriptorEndpoint, address, TransferBulk, uint8_t(BulkPacketBytes),
                     uint8_t(BulkPacketBytes >> 8), 0});
}

inline std::vector<uint8_t> ConfigurationDescriptor(const Identity& id) {
  std::vector<uint8_t> d = {9, DescriptorConfiguration, 0, 0, uint8_t(id.Interfaces), ConfigurationValue, 0,
                            ConfigAttributes, MaxPower2mA};
  for (int i = 0; i < id.Interfaces; ++i) {
    d.insert(d.end(), {9, DescriptorInterface, uint8_t(i), 0, 2, VendorSpecificClass, VendorSpecificClass,
                       VendorSpecificClass, StringProduct});
    AppendEndpoint(d, i == 0 ? EndpointInA : EndpointInB);
    AppendEndpoint(d, i == 0 ? EndpointOutA : EndpointOutB);
  }
  d[2] = uint8_t(d.size());
  d[3] = uint8_t(d.size() >> 8);
  return d;
}

// A string descriptor in UTF-16LE; index 0 is the language list.
inline std::vector<uint8_t> StringDescriptor(const Identity& id, uint8_t index, bool* known) {
  *known = true;
  if (index == 0) return {4, DescriptorString, uint8_t(LanguageEnglishUs), uint8_t(LanguageEnglishUs >> 8)};
  std::string text;
  if (index == StringManufacturer) text = "FTDI";
  else if (index == StringProduct) text = id.ProductName;
  else if (index == StringSerial) text = id.Serial;
  else {
    *known = false;
    return {};
  }
  std::vector<uint8_t> d = {uint8_t(2 + 2 * text.size()), DescriptorString};
  for (char c : text) d.insert(d.end(), {uint8_t(c), 0});
  return d;
}

// The FT232R's internal EEPROM, 64 words. Only the words a host reads at
// probe time matter: the USB ids and the CBUS pin functions (bytes 0x14 to
// 0x16); none is set to GPIO, so ftdi_sio registers no GPIO lines.
inline constexpr uint32_t EepromWords = 64;
inline std::array<uint16_t, EepromWords> Ft232rEeprom() {
  std::array<uint16_t, EepromWords> w{};
  w[1] = FtdiVendor;
  w[2] = Ft232rProduct;
  w[3] = Ft232rRelease;
  w[4] = uint16_t(MaxPower2mA << 8 | ConfigAttributes);
  // CBUS0 to CBUS4, a nibble each: LED and power functions, none of them
  // I/O mode (0xA).
  w[0x14 / 2] = 0x2310;
  w[0x16 / 2] = 0x0001;
  // The checksum word the FTDI tools keep: each word xor'ed in, then the
  // sum rotated left by one.
  uint16_t sum = 0xAAAA;
  for (uint32_t i = 0; i + 1 < EepromWords; ++i) {
    sum ^= w[i];
    sum = uint16_t(sum << 1 | sum >> 15);
  }
  w[EepromWords - 1] = sum;
  return w;
}

}  // namespace usbft

// The settings fields of each DeviceType's image, in the editors' terms,
// and which of them --verify compares: those an editor or the add dialog
// sets. Bytes a device changes on its own are shown, never compared.
#pragma once

#include <cstdint>

struct DeviceField {
  const char* Name;
  uint8_t At;
  uint8_t Size;
  bool Compared;
  bool Reading = false;  // a reading the device reports, shown as its screen shows it
};

struct DeviceFieldList {
  const DeviceField* Fields;
  uint32_t Count;
};

// The fields of a DeviceType's image after its DeviceId; empty for an
// invalid DeviceType.
DeviceFieldList FieldsOf(uint8_t deviceType);

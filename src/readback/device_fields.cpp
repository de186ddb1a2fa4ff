// The field tables of the five image layouts. The ControlSlot status bytes
// (buttons), the actual temperature and the DeviceType 3 bytes that no
// editor lays out are the device's own: shown, not compared.
#include "readback/device_fields.h"

#include "config/records.h"

namespace {

// The ControlSlot of a button or a limit: parameter, target DeviceId, Action.
constexpr uint8_t Slot(int n) { return uint8_t(SettingsAt + 6 * (n - 1)); }

// A ControlBlock's image is a ControlBlockInterface's without the limits and
// the actual temperature: DeviceType 2 lists the name and the five buttons.
constexpr DeviceField ControlBlockInterfaceFields[] = {
    {"name", NameAt, NameSize, true},
    {"button 1 status", Slot(1), 1, false}, {"button 1 ID", uint8_t(Slot(1) + 1), 2, true},
    {"button 1 Action", uint8_t(Slot(1) + 3), 3, true},
    {"button 2 status", Slot(2), 1, false}, {"button 2 ID", uint8_t(Slot(2) + 1), 2, true},
    {"button 2 Action", uint8_t(Slot(2) + 3), 3, true},
    {"button 3 status", Slot(3), 1, false}, {"button 3 ID", uint8_t(Slot(3) + 1), 2, true},
    {"button 3 Action", uint8_t(Slot(3) + 3), 3, true},
    {"button 4 status", Slot(4), 1, false}, {"button 4 ID", uint8_t(Slot(4) + 1), 2, true},
    {"button 4 Action", uint8_t(Slot(4) + 3), 3, true},
    {"button 5 status", Slot(5), 1, false}, {"button 5 ID", uint8_t(Slot(5) + 1), 2, true},
    {"button 5 Action", uint8_t(Slot(5) + 3), 3, true},
    {"UpLimit", 40, 1, true}, {"UpID", 41, 2, true}, {"UpAction", 43, 3, true},
    {"LowLimit", 46, 1, true}, {"LowID", 47, 2, true}, {"LowAction", 49, 3, true},
    {"actual temperature", 52, 2, false, true},
};
constexpr uint32_t ControlBlockFieldCount = 1 + 5 * 3;

constexpr DeviceField SocketAndSensorFields[] = {
    {"name", NameAt, NameSize, true},
    {"device bytes", SettingsAt, 15, false},
};

constexpr DeviceField RadioSocketFields[] = {
    {"name", NameAt, NameSize, true},
    {"status", SettingsAt, 1, true},
};

constexpr DeviceField TermosensorFields[] = {
    {"name", NameAt, NameSize, true},
    {"UpLimit", 10, 1, true}, {"UpID", 11, 2, true}, {"UpAction", 13, 3, true},
    {"LowLimit", 16, 1, true}, {"LowID", 17, 2, true}, {"LowAction", 19, 3, true},
    {"actual temperature", 22, 2, false, true},
};

template <uint32_t N>
constexpr DeviceFieldList List(const DeviceField (&fields)[N]) {
  return {fields, N};
}

// Every list covers its image from byte 2 to its end, without overlap.
constexpr bool CoversImage(DeviceFieldList list, uint32_t length) {
  uint32_t at = NameAt;
  for (uint32_t i = 0; i < list.Count; ++i) {
    if (list.Fields[i].At != at) return false;
    at += list.Fields[i].Size;
  }
  return at == length;
}
constexpr DeviceFieldList ControlBlockList = {ControlBlockInterfaceFields, ControlBlockFieldCount};
static_assert(CoversImage(List(ControlBlockInterfaceFields), ImageLength(1)));
static_assert(CoversImage(ControlBlockList, ImageLength(2)));
static_assert(CoversImage(List(SocketAndSensorFields), ImageLength(3)));
static_assert(CoversImage(List(RadioSocketFields), ImageLength(4)));
static_assert(CoversImage(List(TermosensorFields), ImageLength(6)));

}  // namespace

DeviceFieldList FieldsOf(uint8_t deviceType) {
  switch (deviceType) {
    case 1: return List(ControlBlockInterfaceFields);
    case 2: return ControlBlockList;
    case 3: return List(SocketAndSensorFields);
    case 4:
    case 5: return List(RadioSocketFields);
    case 6:
    case 7: return List(TermosensorFields);
    default: return {nullptr, 0};
  }
}

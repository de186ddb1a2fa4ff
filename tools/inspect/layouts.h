// Where netsetup-inspect finds the type-specific settings inside a
// DeviceImage, the kind texts and the SocketMask bits. The common record and
// scenario layouts come from the program's own headers; only what the program
// keeps inside its dialogs' source files is named here, once.
#pragma once

#include <array>
#include <cstdint>

#include "config/records.h"
#include "editors/editor_steps.h"
#include "link/commands.h"
#include "scenario/scenario_state.h"

namespace inspect {

// The kind text the add dialog shows for each DeviceType; nullptr for an
// invalid one (those have no image length either).
inline constexpr std::array<const char*, DeviceTypeCount> KindText = {
    nullptr,        "ControlBlock & Interface", "ControlBlock", "RemoteSocket & termosensor",
    "RemoteSocket", "RemoteSocket",             "Termosensor",  "Termosensor",
    nullptr,        nullptr,                    nullptr,        nullptr,
    nullptr,        nullptr,                    nullptr,        nullptr};

// Both ControlBlock kinds carry five button ControlSlots from the start of
// the settings; button n starts at ButtonSlotAt(n).
inline constexpr uint32_t ButtonCount = 5;
inline constexpr uint32_t ButtonSlotAt(uint32_t button) { return SettingsAt + (button - 1) * SlotSize; }

// ControlBlock & Interface: behind the buttons the up and low temperature
// slots, then the temperature the device reports.
inline constexpr uint32_t InterfaceUpSlotAt = ButtonSlotAt(ButtonCount + 1);
inline constexpr uint32_t InterfaceLowSlotAt = InterfaceUpSlotAt + SlotSize;
inline constexpr uint32_t InterfaceTemperatureAt = InterfaceLowSlotAt + SlotSize;

// Termosensor: the same two slots right at the start of the settings.
inline constexpr uint32_t TermosensorUpSlotAt = SettingsAt;
inline constexpr uint32_t TermosensorLowSlotAt = TermosensorUpSlotAt + SlotSize;
inline constexpr uint32_t TermosensorTemperatureAt = TermosensorLowSlotAt + SlotSize;

// RemoteSocket: one status byte behind the name.
inline constexpr uint32_t SocketStatusAt = SettingsAt;

static_assert(InterfaceTemperatureAt + TemperatureSize == ImageLength(1));
static_assert(ButtonSlotAt(ButtonCount + 1) == ImageLength(2));
static_assert(TermosensorTemperatureAt + TemperatureSize == ImageLength(6));
static_assert(SocketStatusAt + 1 == ImageLength(4));

// A slot that runs a scenario holds this DeviceId in place of a device.
inline constexpr std::array<uint8_t, 2> ScenarioSlotMarker = {0x01, 0x01};

// SocketMask bits, socket 1 first. 0x08, 0x40 and 0x80 belong to no socket.
inline constexpr uint32_t SocketCount = 5;
inline constexpr std::array<uint8_t, SocketCount> SocketBit = {0x01, 0x02, 0x04, 0x10, 0x20};
inline constexpr uint8_t NoSocketBits = 0x08 | 0x40 | 0x80;

}  // namespace inspect

// Configuration-store fields of the state block: the ControlledDeviceTable
// that the listing of controlled devices fills, and the record scratch space
// of the walks and the add dialog.
#pragma once

#include <array>
#include <cstdint>

// Largest DeviceRecord: a ControlBlock & Interface image (54) and its SyncFlag.
inline constexpr uint32_t MaxRecordSize = 55;
// Typed numbers 0 to 127, each naming one DeviceId.
inline constexpr uint32_t ControlledDeviceEntries = 128;
// The add dialog's new-device list: addresses of unregistered devices.
inline constexpr uint32_t NewDeviceListEntries = 8;
// DeviceIds the push wrote to this run without their device confirming it.
inline constexpr uint32_t SentThisRunEntries = 127;

struct ConfigState {
  std::array<uint8_t, ControlledDeviceEntries * 2> ControlledDeviceTable;
  std::array<uint8_t, MaxRecordSize> RecordScratch;
  std::array<uint8_t, MaxRecordSize> NewRecord;
  // The record the start-up settle is finishing.
  std::array<uint8_t, MaxRecordSize> SettleRecord;
  std::array<uint8_t, NewDeviceListEntries * 2> NewDeviceList;
  // The delete dialog's marked records that the Roster does not list.
  std::array<uint8_t, ControlledDeviceEntries * 2> MarkedDeviceTable;
  uint32_t MarkedDeviceCount;
  uint32_t NewDeviceCount;
  // A walk met a record behind a pair of an invalid DeviceType: the program
  // says so once, after the terminal is given back.
  bool DamageMet;
  // Marks the last settle kept because their devices did not answer: the
  // program says so once, after the terminal is given back.
  uint32_t RegistrationsWaiting;
  uint32_t RemovalsWaiting;
  // Each pending record goes out at most once a run (an editor's save of it
  // takes it off): a device asleep or away gets it at the next start.
  std::array<uint8_t, SentThisRunEntries * 2> SentThisRun;
  uint32_t SentCount;
};

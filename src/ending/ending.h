// The ending on a file failure: the one line each kind of failed change says,
// and the end itself. Config and scenario call it; it calls only the link and
// the platform, so the main loop above them is called by nobody below it.
#pragma once

// What the user is told when a change of a data file cannot be written.
inline constexpr const char* ConfigChangeLeftLine =
    "netsetup: config.xex: cannot be written; the change is finished at the next start";
inline constexpr const char* EditUnsavedLine = "netsetup: config.xex: cannot be written; the edit was not saved";
inline constexpr const char* ConfigUnchangedLine = "netsetup: config.xex: cannot be written; nothing was changed";
inline constexpr const char* DeletionLeftLine =
    "netsetup: config.xex: cannot be written; the deletion is finished at the next start";
// A deletion whose device has forgotten its DeviceId, its record left marked:
// no device answers for it any more, so the user's word finishes it.
inline constexpr const char* DeletionWaitsLine =
    "netsetup: config.xex: cannot be written; the device was deleted, and deleting its record again removes it";
inline constexpr const char* DeletionPartWayLine =
    "netsetup: config.xex: cannot be written part way through the deletion; a record may now stand twice";
inline constexpr const char* ScenarioPartWayLine =
    "netsetup: scenario.xex: cannot be written part way through the deletion; a scenario may now stand twice";
inline constexpr const char* ScenarioUnchangedLine =
    "netsetup: scenario.xex: cannot be written; the scenario set was not changed";
inline constexpr const char* ScenarioChangeLeftLine =
    "netsetup: scenario.xex: cannot be written; the change is finished at the next start";
// Ends the program with one such line once the terminal is given back: the
// link closed, status 0. Nothing more is written to either file.
[[noreturn]] void EndOnFileFailure(const char* line);
// The line said at the end when a walk met damage inside config.xex.
inline constexpr const char* ConfigDamagedLine = "netsetup: config.xex is damaged: netsetup-inspect --check shows where";
// The lines said at the end when a deletion or an addition waits for its
// device to answer (its mark stays in config.xex).
inline constexpr const char* RemovalWaitsLine =
    "netsetup: a deleted device did not answer: its record goes once it answers, or when it is deleted again";
inline constexpr const char* RegistrationWaitsLine =
    "netsetup: an added device did not answer: it is registered at the next start that finds it on";
// Says ConfigDamagedLine once, where a walk met damage (State.Config.DamageMet).
// Says the waiting lines above first, for the changes the run left waiting.
void SayDamage();

// The hub's command set: the CommandTable, how LocalCommands and
// AddressedMessages are built, and the three exchange patterns through which
// every caller talks to the hub. Payload meanings live with their callers.
#pragma once

#include <array>
#include <cstdint>

// Entries of the CommandTable, in table order.
enum CommandEntry : uint8_t {
  ReadClock,
  SetClock,
  GetRoster,
  RelayNext,
  FetchReply,
  RosterAdd,
  RosterRemove,
  LoadScenarios,
  Discover,
  AssignId,
  Forget,
  ReadSettings,
  WriteSettings,
  UnusedCommand,  // fourteenth pair: nothing sends it
  CommandCount
};

inline constexpr uint8_t CommandLead = 0x11;  // opens every pair and every Action

inline constexpr std::array<std::array<uint8_t, 2>, CommandCount> CommandTable = {{
    {CommandLead, 0x12}, {CommandLead, 0x13}, {CommandLead, 0x14}, {CommandLead, 0x15},
    {CommandLead, 0x16}, {CommandLead, 0x17}, {CommandLead, 0x18}, {CommandLead, 0x20},
    {CommandLead, 0x15}, {CommandLead, 0x16}, {CommandLead, 0x17}, {CommandLead, 0x18},
    {CommandLead, 0x19}, {CommandLead, 0x20},
}};

// AddressedMessage payload: count, destination (2), 0x11, code, data.
inline constexpr uint32_t MessageCountAt = 0;
inline constexpr uint32_t MessageDestinationAt = 1;
inline constexpr uint32_t MessageCodeAt = 3;
inline constexpr uint32_t MessageDataAt = 5;
inline constexpr uint8_t MessageHeaderCount = 4;  // count without data

inline constexpr uint32_t DeviceIdBytes = 2;

// Discover goes to this address; unregistered devices answer it.
inline constexpr std::array<uint8_t, 2> DiscoveryAddress = {0x88, 0x00};

// Replies: first payload bytes the program tests.
inline constexpr uint8_t ClockReplyLead = 0x01;
inline constexpr uint8_t RosterReplyLead = 0x02;
inline constexpr uint8_t DeviceReplyLead = 0x01;  // FetchReply: 0x01 0x01

// Action: 0x11, code, argument.
inline constexpr uint8_t SwitchSockets = 0x20;
inline constexpr uint8_t RunScenario = 0x21;
inline constexpr uint32_t ActionSize = 3;

// Each exchange is one sequence of Frames. Its first Frame waits for CTS
// within the link's bound and may be held back, which sends nothing of the
// sequence; once it is out, every later Frame of the sequence follows, since
// the hub takes the next Frame it sees for the one it waits for.

// Puts a LocalCommand in the payload and sends it (n = 2) as the first Frame
// of its sequence; false when it was held back.
bool SendLocalCommand(CommandEntry command);
// Query pattern: the LocalCommand, then ReceiveFrame; 0 or -1. A command
// held back gets -1 at once, without a poll: nothing was asked.
int32_t QueryHub(CommandEntry command);
// One data Frame with the given payload behind a LocalCommand that went out
// (SetClock, RosterAdd, LoadScenarios, ...).
void SendFollowingDataFrame(const uint8_t* payload, uint32_t n);
// LocalCommand with one data Frame at once behind it, no reply. False when
// the command was held back: the data Frame is then not sent either.
bool SendLocalCommandWithData(CommandEntry command, const uint8_t* data, uint32_t n);
// A LocalCommand and its data Frame as later Frames of a sequence already
// begun (RosterAdd behind AssignId, RosterRemove behind Forget): both wait
// for CTS without a bound and always go out.
void SendFollowingLocalCommandWithData(CommandEntry command, const uint8_t* data, uint32_t n);
// Relayed message pattern: RelayNext, at once the AddressedMessage to the
// destination with its data, then the settle delay. False when RelayNext was
// held back: the message then stays unsent too, and there is no delay.
bool SendRelayedMessage(const uint8_t* destination, CommandEntry message, const uint8_t* data, uint32_t n);
// One receive with nothing asked: a late answer still on its way or in the
// queue is read and thrown away, so that it is not taken for the next one.
void DrainReceiveQueue();
// FetchReply, then ReceiveFrame, and the reply's 0x01 0x01 test: 0 or -1;
// -1 at once when FetchReply was held back. Callers whose RelayNext was held
// back do not fetch at all: their message never reached a device.
int32_t FetchDeviceReply();

// The byte link to the hub: set-up, Frames both ways and the settle delay.
// Callers build a payload in place from frame buffer byte 1 and read replies
// from the same place; what the payload bytes mean belongs to commands.h.
#pragma once

#include <cstdint>

enum class LinkOpenResult { Opened, NotFound, BaudRateFailed };

inline constexpr uint32_t LinkBaudRate = 250000;
// The wait for CTS before the first Frame of a sequence gives up after this long.
inline constexpr uint64_t CtsWaitLimitNs = 2000000000ull;

// The settle delay, in nanoseconds: the one build-time setting.
extern const uint32_t SettleCount;

// Inside a hold of the end (ProcessHoldEnd), a change whose first Frame must
// be either out or held back asks for this: the bounded wait for CTS then
// makes no end point, so an asked end waits at most CtsWaitLimitNs, until
// the Frame is out or held back, and is carried out where the hold ends.
// Waits without a bound still end the program at once.
void HoldEndThroughBoundedWaits(bool hold);

LinkOpenResult OpenLink();
void CloseLink();
// Async-signal-safe close for the signal handlers.
void CloseLinkFromSignal();
// Sends frame buffer bytes 1 to n as the first Frame of a sequence. False
// when CTS did not come within CtsWaitLimitNs: the Frame was then not
// written, and the caller sends nothing of the sequence behind it.
bool SendFrame(uint32_t n);
// Sends frame buffer bytes 1 to n as a later Frame of a sequence whose first
// Frame went out. The hub now waits for this Frame and would take whatever
// came next in its place, so the wait for CTS has no bound, and an asked end
// (a signal, Ctrl+C) waits for the Frame too: only a second asked end or a
// lost link ends the program while it lasts. Past CtsWaitLimitNs the wait is
// said in one line (SetCtsHeldNotice) and in the wire trace.
void SendFollowingFrame(uint32_t n);
// 0 when a valid Frame now fills the frame buffer, -1 otherwise.
int32_t ReceiveFrame();
// The tail of every receive: the queue of count bytes, of which the first
// `taken` already lie at the start of the frame buffer, is read whole (a
// longer queue than the buffer is drained and refused instead), RTS raised
// again, and the Frame checked: 0 for a valid one. ReceiveCount then holds
// its payload length.
int32_t TakeReceivedFrame(uint32_t taken, uint32_t count);
// A receive of another rule, for a run that takes every reply by it (the
// read-back options); null gives ReceiveFrame its own again. The wire is the
// same either way: RTS dropped, the queue read whole, RTS raised.
void SetReceiveHook(int32_t (*receive)());
void SettleDelay();
// Returns once every Frame written has left the PC and the converter still
// answers; a converter gone before ends the program as any lost link does.
// A file change that records a Frame as sent (a record in sync, a record
// removed, the scenario set loaded) comes behind it: a tty takes a write
// into its buffer even as the converter is pulled out.
void ConfirmFramesSent();

// A converter that is gone (unplugged) answers every driver call with
// UsbLinkLost. The link never waits on such a line: at the first such answer
// it runs this ending, which does not come back. Start-up registers the
// program's ending (terminal back, link closed, status 0, one line saying the
// converter was disconnected); with none registered the link is closed and
// the process ends with status 0.
void SetLinkLostEnding(void (*end)());
// The line said when the hub holds CTS low inside a sequence for longer than
// CtsWaitLimitNs.
inline constexpr char CtsHeldLine[] =
    "netsetup: the hub holds CTS low: waiting to send the rest (Ctrl+C twice ends now)";
// Where that line goes: the screens show it on a row of their own (held) and
// take it back once CTS rises (not held). With none registered it is one
// line on standard error, where the options without a screen say things.
void SetCtsHeldNotice(void (*notice)(bool held));
// True once a driver call answered UsbLinkLost.
bool LinkWasLost();

// The byte link to the hub: set-up, Frames both ways and the settle delay.
// Callers build a payload in place from frame buffer byte 1 and read replies
// from the same place; what the payload bytes mean belongs to commands.h.
#pragma once

#include <cstdint>

enum class LinkOpenResult { Opened, NotFound, BaudRateFailed };

inline constexpr uint32_t LinkBaudRate = 250000;
// The wait for the hub's CTS gives up after this long.
inline constexpr uint64_t CtsWaitLimitNs = 2000000000ull;

// The settle delay, in nanoseconds: the one build-time setting.
extern const uint32_t SettleCount;

LinkOpenResult OpenLink();
void CloseLink();
// Async-signal-safe close for the signal handlers.
void CloseLinkFromSignal();
// Sends frame buffer bytes 1 to n as one Frame. False when CTS did not come
// within CtsWaitLimitNs: the Frame was then not written.
bool SendFrame(uint32_t n);
// 0 when a valid Frame now fills the frame buffer, -1 otherwise.
int32_t ReceiveFrame();
void SettleDelay();

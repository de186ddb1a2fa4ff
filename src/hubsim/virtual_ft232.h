// The virtual FT232: the USB-serial converter of the virtual link, with its
// receive queue, RTS and CTS lines and the clock they run on. It carries bytes
// between netsetup and a peer (the virtual hub, or a test that scripts the
// bytes itself) and writes the trace. It knows nothing of what the bytes mean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vft {

// 250000 baud, 10 bits a byte: one byte enters the receive queue per 40 us.
inline constexpr uint64_t ByteTimeNs = 40000;
// Virtual cost of one modem-status query, so that a CTS wait runs out.
inline constexpr uint64_t ModemQueryNs = 10000;

enum class TimeMode { Virtual, Wall };

// Back to a converter that is attached, with empty queues, RTS cleared, CTS
// high, an empty trace and no peer. Virtual time starts at 0.
void Reset(TimeMode mode);

// --- Time -----------------------------------------------------------------
uint64_t Now();
void Advance(uint64_t nanoseconds);  // virtual mode only
uint32_t SettleDelays();             // pauses counted since Reset

// --- The peer's side --------------------------------------------------------
// Called with every write the program makes (one whole frame each).
using WriteHook = void (*)(const uint8_t* bytes, uint32_t count, void* context);
void SetPeer(WriteHook hook, void* context);

// Queues bytes for the program. They enter the receive queue one per
// ByteTimeNs, not before notBefore, after the line has idled gapBefore since
// its last byte, and, when gated, only while the program holds RTS cleared.
// traceAsFrame writes an rx line for them.
void PeerSend(const uint8_t* bytes, uint32_t count, uint64_t notBefore = 0, uint64_t gapBefore = 0,
              bool gated = true, bool traceAsFrame = true);
// Writes the rx line of a frame the peer queues in pieces of its own.
void TraceQueuedFrame(const uint8_t* bytes, uint32_t count);
// Puts bytes straight into the receive queue, as if they had arrived.
void PeerInject(const uint8_t* bytes, uint32_t count);
void SetCts(bool high);
// CTS low from now until the given time, then high again by itself.
void SetCtsLowUntil(uint64_t time);
bool RtsCleared();
uint32_t ReceiveQueueCount();  // after the bytes due by now have arrived
uint32_t PendingToSend();      // bytes the peer queued that have not arrived

// --- Converter faults -------------------------------------------------------
void SetAttached(bool attached);  // open fails when false
void SetBaudRateFails(bool fails);

// --- Trace ------------------------------------------------------------------
// Every event is one line: seconds with 6 decimals, a blank, then the event.
void TraceToFile(const char* path);  // append the lines to this file as well
const std::vector<std::string>& TraceLines();
// Just the events, without the time stamps ("tx 02 11 14 25").
std::vector<std::string> TraceEvents();
void TraceClear();
// Everything the program wrote, in order, one entry per write.
const std::vector<std::vector<uint8_t>>& Writes();
bool IsOpen();
uint32_t OpenCount();
uint32_t PurgeCount();

// True while a call into the virtual link is running (the allocation test
// counts only netsetup's own allocations).
bool InsidePeer();

}  // namespace vft

// The virtual FT232: the USB-serial converter of the virtual link, with its
// line settings, the chip's receive buffer and latency timer, the host's
// receive queue, RTS and CTS and the clock they run on. It carries bytes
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

// The chip hands received bytes to the host in USB packets of at most this
// many data bytes (64 less its two modem-status bytes).
inline constexpr uint32_t PacketDataBytes = 62;
// The chip's latency timer until the backend sets it, in milliseconds.
inline constexpr uint8_t DefaultLatencyMs = 16;
// Until the program sets the line up, the chip runs as it powers up: 9600
// baud, 8 data bits, 1 stop bit (code 0), no parity.
inline constexpr uint32_t PowerUpBaud = 9600;

// The settings the hub's line needs; with any other the bytes are garbled.
inline constexpr uint32_t HubBaud = 250000;
inline constexpr uint8_t HubWordLength = 8;
inline constexpr uint8_t HubStopBits = 0;
inline constexpr uint8_t HubParity = 0;
inline constexpr uint32_t BothBuffersPurged = 3;  // receive 1 | transmit 2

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
// Puts bytes straight into the host's receive queue, as if they had arrived
// (past the line, the settings and the chip).
void PeerInject(const uint8_t* bytes, uint32_t count);
void SetCts(bool high);
// CTS low from now until the given time, then high again by itself.
void SetCtsLowUntil(uint64_t time);
bool RtsCleared();
// The host's receive queue, after the packets due by now have come in.
uint32_t ReceiveQueueCount();
// Bytes the peer queued that are not in the receive queue yet: still on the
// line or held in the chip.
uint32_t PendingToSend();

// --- The chip ---------------------------------------------------------------
struct LineSettings {
  uint32_t Baud;
  uint8_t WordLength;
  uint8_t StopBits;
  uint8_t Parity;
  uint32_t Purged;  // purge masks since the device was opened, or'ed together
};
LineSettings Settings();
// True while every setting is the hub's, both buffers purged included.
bool SettingsMatchTheHub();
uint8_t LatencyMs();
// Bytes that came off the line and wait in the chip for their packet.
uint32_t HeldInChip();
// One USB packet with data that the chip handed to the host.
struct Packet {
  uint64_t At;
  uint32_t Bytes;
};
const std::vector<Packet>& Packets();  // since Reset, oldest first
// When the latency timer runs out next (the chip then sends a packet, with
// data or status only).
uint64_t TimerRunsOutAt();
// The receive-queue count each status query reported since KeepStatusCounts
// (a test that reads them asks for them: a long run would grow the log
// without bound), and the number of status queries since Reset.
void KeepStatusCounts(bool keep);
const std::vector<uint32_t>& StatusCounts();
uint32_t StatusQueries();
// When CTS, held low by SetCtsLowUntil, rises by itself; 0 when it is not held so.
uint64_t CtsRisesAt();

// --- Converter faults -------------------------------------------------------
void SetAttached(bool attached);  // open fails when false
void SetBaudRateFails(bool fails);

// --- Unplugging ------------------------------------------------------------
// The converter pulled out: from the n-th driver call counted from now on
// (1: the very next one), every call answers UsbLinkLost, as a backend does
// once its device is gone; an open finds no device. Reset plugs it in again.
void UnplugAtCall(uint32_t n);
bool Unplugged();
// Driver calls made since Reset (the failing ones included).
uint32_t DriverCalls();
// Calls that answered UsbLinkLost, the first included, and when the first did.
uint32_t CallsAfterUnplug();
uint64_t FirstFailingCallAt();
// The peer's side, for a fault at a moment of its choosing (a frame seen, a
// reply queued): unplugs the converter before the next call.
void Unplug();
// As a tty does: once the converter is gone, a write still returns its count
// (a buffer took the bytes) and its bytes are lost; every other call fails.
// Only a later call, or UsbWaitSent, shows the loss. Reset forgets it.
void BufferWritesPastTheUnplug(bool buffers);

// Runs hook(context) once, inside the n-th modem-status query from now (1:
// the very next one), before the query answers: for a test that acts in the
// middle of a wait for CTS (an asked end, say). A wait for CTS (UsbWaitCts)
// counts as the queries its time would have held, one per ModemQueryNs.
// Reset forgets it.
void AtModemQuery(uint32_t n, void (*hook)(void*), void* context);

// The same inside the n-th receive-queue status query from now: for a test
// that holds a poll up in the middle of a reply.
void AtStatusQuery(uint32_t n, void (*hook)(void*), void* context);

// --- RTS at each read -----------------------------------------------------
// For every read of the receive queue: true when RTS was dropped (cleared)
// while it ran, as the hub sends only then.
const std::vector<bool>& RtsClearedAtReads();

// --- Trace ------------------------------------------------------------------
// Every event is one line: seconds with 6 decimals, a blank, then the event.
void TraceToFile(const char* path);  // append the lines to this file as well
// Keep the lines for TraceLines (the default, again at every Reset); a run
// that reads none turns it off and builds no line unless a file takes it.
void KeepTraceLines(bool keep);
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

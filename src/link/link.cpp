// The byte link: OpenLink and CloseLink, Frames both ways through the one
// frame buffer, and the settle delay. A Frame is the length byte n, n payload
// bytes and their sum modulo 256; a received Frame is the whole receive queue.
#include "link/link.h"

#include "platform/console.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/usbserial.h"
#include "state.h"

namespace {

constexpr int DeviceIndex = 0;
constexpr uint8_t WordLength8 = 8;
constexpr uint8_t OneStopBit = 0;
constexpr uint8_t NoParity = 0;
// Received bytes reach the host within 1 ms: a reply of up to 81 bytes then
// lies whole in the queue before two status queries agree on its count.
constexpr uint8_t LatencyMs = 1;
// The 30th status query of a receive ends it, whatever the count shows.
constexpr uint32_t PollLimit = 30;
constexpr uint32_t FrameOverhead = 2;  // length byte and checksum

// A driver's wait for CTS returns at least this often, so that a signal
// that came just before it began is seen this late at the most.
constexpr uint64_t CtsWaitSliceNs = 100000000ull;

void (*lostLinkEnding)() = nullptr;
void (*ctsHeldNotice)(bool held) = nullptr;
int32_t (*receiveHook)() = nullptr;

// A converter that is gone answers every call at once, so a wait on it would
// spin for ever (CTS reads as low, the queue as empty): the program ends
// instead, with the files as they are.
[[noreturn]] void EndOnLostLink() {
  State.Link.LinkLost = true;
  if (lostLinkEnding) lostLinkEnding();
  CloseLink();
  ProcessExit(0);
}

// Every driver call made while the link runs goes through here.
void Checked(uint32_t status) {
  if (status == UsbLinkLost) EndOnLostLink();
}

uint8_t PayloadSum(uint32_t n) {
  uint8_t sum = 0;
  for (uint32_t i = 1; i <= n; ++i) sum = uint8_t(sum + State.Link.FrameBuffer[i]);
  return sum;
}

// A queue longer than the frame buffer cannot be one Frame of ours: it is read
// in buffer-sized pieces and thrown away, so the buffer is never overrun.
void DrainQueue(uint32_t count) {
  LinkState& link = State.Link;
  while (count > 0) {
    uint32_t piece = count < FrameBufferSize ? count : FrameBufferSize;
    uint32_t got = 0;
    Checked(UsbRead(link.DeviceHandle, link.FrameBuffer.data(), piece, &got));
    if (got == 0) break;
    count -= got;
  }
}

// Fills in the length byte and the checksum around payload bytes 1 to n.
void FrameUp(uint32_t n) {
  LinkState& link = State.Link;
  link.FrameBuffer[0] = uint8_t(n);
  link.Checksum = PayloadSum(n);
  link.FrameBuffer[n + 1] = link.Checksum;
}

bool CtsIsUp() {
  LinkState& link = State.Link;
  Checked(UsbGetModemStatus(link.DeviceHandle, &link.ModemStatus));
  return (link.ModemStatus & ModemStatusCts) != 0;
}

// One wait of the driver's for CTS to rise, at most ns long; true when CTS is
// up at its end. The driver sleeps until the modem status changes, so a
// wait costs no processor, however long the hub holds CTS low.
bool CtsRoseWithin(uint64_t ns) {
  LinkState& link = State.Link;
  Checked(UsbWaitCts(link.DeviceHandle, &link.ModemStatus, ns));
  return (link.ModemStatus & ModemStatusCts) != 0;
}

uint64_t Sooner(uint64_t a, uint64_t b) { return a < b ? a : b; }

void SayCtsHeld(bool held) {
  if (held) LinkWaitNote("cts low past the bound inside a sequence: waiting for the next frame");
  if (ctsHeldNotice) {
    ctsHeldNotice(held);
  } else if (held) {
    ConsolePrintLine(CtsHeldLine);
  }
}

void WriteFrame(uint32_t n) {
  uint32_t written = 0;
  Checked(UsbWrite(State.Link.DeviceHandle, State.Link.FrameBuffer.data(), n + FrameOverhead, &written));
}

}  // namespace

LinkOpenResult OpenLink() {
  LinkState& link = State.Link;
  if (UsbOpen(DeviceIndex, &link.DeviceHandle) != UsbOk) return LinkOpenResult::NotFound;
  link.DeviceOpen = true;
  if (UsbSetBaudRate(link.DeviceHandle, LinkBaudRate) != UsbOk) return LinkOpenResult::BaudRateFailed;
  UsbSetDataCharacteristics(link.DeviceHandle, WordLength8, OneStopBit, NoParity);
  // Not examined: a backend that cannot set it tells the user (UsbAdvice).
  UsbSetLatencyTimer(link.DeviceHandle, LatencyMs);
  UsbPurge(link.DeviceHandle, PurgeReceive | PurgeTransmit);
  UsbSetRts(link.DeviceHandle);
  return LinkOpenResult::Opened;
}

void CloseLink() {
  if (!State.Link.DeviceOpen) return;
  State.Link.DeviceOpen = false;
  UsbClose(State.Link.DeviceHandle);
}

void CloseLinkFromSignal() {
  if (!State.Link.DeviceOpen) return;
  State.Link.DeviceOpen = false;
  UsbCloseFromSignal(State.Link.DeviceHandle);
}

bool SendFrame(uint32_t n) {
  if (n > MaxPayload) return false;
  FrameUp(n);
  // The hub takes a Frame only while it shows CTS. A hub that never does
  // must not hold the program for ever: before a sequence has begun, giving
  // up sends nothing the hub could take out of turn.
  if (!CtsIsUp()) {
    const uint64_t deadline = MonotonicNanoseconds() + CtsWaitLimitNs;
    for (;;) {
      // An end asked inside a hold that a bounded wait keeps: nothing of the
      // sequence is out yet, so the change is given up now rather than when
      // the bound runs out. Elsewhere the wait is an end point.
      if (!State.Link.BoundedWaitsHoldEnd) ProcessEndPoint();
      else if (ProcessEndAsked()) return false;
      const uint64_t now = MonotonicNanoseconds();
      if (now >= deadline) return false;
      if (CtsRoseWithin(Sooner(deadline - now, CtsWaitSliceNs))) break;
    }
  }
  WriteFrame(n);
  return true;
}

void SendFollowingFrame(uint32_t n) {
  // Callers build at most MaxPayload bytes; a longer n would overrun the buffer.
  if (n > MaxPayload) return;
  FrameUp(n);
  if (!CtsIsUp()) {
    // No bound: the hub waits for this Frame. An asked end waits for it too
    // (a second one ends the program here); a hub that holds CTS low past
    // the bound of a first Frame is said once, and taken back once CTS rises.
    const uint64_t saidAt = MonotonicNanoseconds() + CtsWaitLimitNs;
    bool said = false;
    for (;;) {
      ProcessEndPointInSequence();
      const uint64_t now = MonotonicNanoseconds();
      if (!said && now >= saidAt) {
        said = true;
        SayCtsHeld(true);
      }
      if (CtsRoseWithin(said ? CtsWaitSliceNs : Sooner(saidAt - now, CtsWaitSliceNs))) break;
    }
    if (said) SayCtsHeld(false);
  }
  WriteFrame(n);
}

int32_t ReceiveFrame() {
  if (receiveHook) return receiveHook();
  LinkState& link = State.Link;
  link.ReceiveCount = 0;
  link.PollCounter = 0;
  // The hub sends only while RTS is dropped; the queue is ready once two
  // queries one settle delay apart show the same non-zero count.
  for (;;) {
    uint32_t previous = link.ReceiveCount;
    Checked(UsbClrRts(link.DeviceHandle));
    SettleDelay();
    Checked(UsbGetStatus(link.DeviceHandle, &link.ReceiveCount, &link.TransmitCount, &link.EventStatus));
    if (++link.PollCounter >= PollLimit) return -1;
    if (link.ReceiveCount != previous || link.ReceiveCount == 0) continue;
    break;
  }
  return TakeReceivedFrame(0, link.ReceiveCount);
}

int32_t TakeReceivedFrame(uint32_t taken, uint32_t count) {
  LinkState& link = State.Link;
  link.ReceiveCount = count;
  if (count > FrameBufferSize) {
    DrainQueue(count - taken);
    Checked(UsbSetRts(link.DeviceHandle));
    return -1;
  }
  uint32_t got = 0;
  if (count > taken) Checked(UsbRead(link.DeviceHandle, link.FrameBuffer.data() + taken, count - taken, &got));
  Checked(UsbSetRts(link.DeviceHandle));
  // From here on ReceiveCount stands for the payload length the Frame should
  // have; a count of 1 wraps and fails the length test.
  link.ReceiveCount -= FrameOverhead;
  if (link.FrameBuffer[0] != link.ReceiveCount) return -1;
  uint32_t n = link.ReceiveCount;
  link.Checksum = link.FrameBuffer[n + 1];
  for (uint32_t i = 1; i <= n; ++i) link.Checksum = uint8_t(link.Checksum - link.FrameBuffer[i]);
  if (link.Checksum != 0) return -1;
  return 0;
}

void SetReceiveHook(int32_t (*receive)()) { receiveHook = receive; }

void ConfirmFramesSent() {
  if (State.Link.DeviceOpen) Checked(UsbWaitSent(State.Link.DeviceHandle));
}

void SettleDelay() {
  // What the screen shows while the link waits reaches the terminal first.
  ConsoleFlush();
  PauseNanoseconds(SettleCount);
}

void SetLinkLostEnding(void (*end)()) { lostLinkEnding = end; }

void SetCtsHeldNotice(void (*notice)(bool held)) { ctsHeldNotice = notice; }

void HoldEndThroughBoundedWaits(bool hold) { State.Link.BoundedWaitsHoldEnd = hold; }

bool LinkWasLost() { return State.Link.LinkLost; }

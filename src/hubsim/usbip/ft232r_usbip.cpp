// netsetup-usbip-ft232r: a virtual FT232R at the USB level, plugged into the
// kernel's vhci-hcd over a socket pair, so that the kernel's own usbcore,
// ftdi_sio, udev and libusb drive it; the virtual hub and its radio devices
// sit behind its serial line. It answers the chip's descriptors, its vendor
// requests and the standard requests, sends bulk-in packets headed by the two
// modem-status bytes as the chip's latency timer runs out, and can be
// unplugged at a chosen moment. The line and the hub are src/hubsim's.
//
// How bytes move, and why:
// - To the host: the hub's replies cross the line at the line's byte time and
//   collect in the chip (the virtual FT232's model); each moment that model
//   hands the host a packet (62 bytes waiting, or the latency timer out) one
//   bulk-in packet goes into the waiting URB, its data behind the two status
//   bytes, or the status bytes alone when nothing arrived. CTS in those
//   bytes is how ftdi_sio learns of a change without asking. As on a bus, a
//   URB longer than a packet takes packet after packet and completes on a
//   short one (or once full): a full 62-byte packet waits for the next. A
//   URB with less room left than the packet ends with an overflow.
// - Line errors on a chosen reply, as the chip reports them in the line
//   status byte: a break (BI, a 0x00 in the data), a framing or parity error
//   (FE, PE: the byte is not the one sent) and an overrun (OE: bytes lost).
// - From the host: bulk-out packets enter the chip's 128-byte transmit FIFO
//   while it has room; a full FIFO NAKs them, so the URB completes only
//   once its last packet is in. Bytes leave the FIFO at the line's byte
//   time; the hub takes a frame once its last byte is across (its length
//   byte says where it ends). A piece that stays incomplete for longer than
//   a byte gap is handed over as it is, and the hub ignores it as it would
//   on a wire.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "hubsim/usbip/ft232r_descriptors.h"
#include "hubsim/usbip/usbip_wire.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/usbserial.h"

namespace {

using usbip::GetBe32;
using usbip::PutBe32;

// --- FTDI vendor requests -----------------------------------------------------
constexpr uint8_t FtdiReset = 0x00;
constexpr uint8_t FtdiModemCtrl = 0x01;
constexpr uint8_t FtdiSetFlowCtrl = 0x02;
constexpr uint8_t FtdiSetBaudRate = 0x03;
constexpr uint8_t FtdiSetData = 0x04;
constexpr uint8_t FtdiGetModemStatus = 0x05;
constexpr uint8_t FtdiSetEventChar = 0x06;
constexpr uint8_t FtdiSetErrorChar = 0x07;
constexpr uint8_t FtdiSetLatencyTimer = 0x09;
constexpr uint8_t FtdiGetLatencyTimer = 0x0A;
constexpr uint8_t FtdiSetBitMode = 0x0B;
constexpr uint8_t FtdiReadPins = 0x0C;
constexpr uint8_t FtdiReadEeprom = 0x90;

constexpr uint16_t ResetSio = 0;
constexpr uint16_t ResetPurgeRx = 1;
constexpr uint16_t ResetPurgeTx = 2;
constexpr uint16_t ModemDtr = 0x0001;
constexpr uint16_t ModemRts = 0x0002;
constexpr uint16_t ModemDtrEnable = 0x0100;
constexpr uint16_t ModemRtsEnable = 0x0200;

// The two bytes heading every bulk-in packet. Modem status: bit 0 always
// set, CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80. Line status: transmitter
// holding register and transmitter empty when nothing waits to go out.
constexpr uint8_t ModemStatusBase = 0x01;
constexpr uint8_t ModemStatusCtsBit = 0x10;
constexpr uint8_t LineStatusTransmitterEmpty = 0x60;
constexpr uint8_t LineStatusOverrun = 0x02;
constexpr uint8_t LineStatusParity = 0x04;
constexpr uint8_t LineStatusFraming = 0x08;
constexpr uint8_t LineStatusBreak = 0x10;
constexpr uint8_t BreakByte = 0x00;
// A framing or parity error: the chip assembles another byte than the one
// sent.
constexpr uint8_t GarbledBits = 0xFF;
// The reply's byte a line error falls on (counted from 0: past the length
// byte and the reply's lead), and the bytes an overrun loses there.
constexpr uint32_t LineErrorAtByte = 3;
constexpr uint32_t OverrunLostBytes = 2;
// The FT232R's transmit FIFO, from USB to the line.
constexpr size_t TransmitFifoBytes = 128;
constexpr uint32_t PacketData = vft::PacketDataBytes;

// The baud divisor of the FT232R: 14 bits of whole steps of 1/3 MHz and an
// eighths code in the bits above them.
constexpr uint32_t BaudClock = 3000000;
constexpr uint32_t DivisorWholeMask = 0x3FFF;
constexpr uint32_t DivisorCodeShift = 14;
constexpr uint32_t EighthsOfCode[8] = {0, 4, 2, 1, 3, 5, 6, 7};
constexpr uint32_t SpecialDivisorTwoMegabaud = 1;

// Data characteristics in wValue: the word length in the low byte, parity in
// bits 8 to 10, stop bits in bits 11 to 13, break in bit 14.
constexpr uint16_t DataBitsMask = 0x00FF;
constexpr uint32_t ParityShift = 8;
constexpr uint32_t StopShift = 11;
constexpr uint16_t FieldMask3 = 0x7;
constexpr uint16_t BreakBit = 0x4000;

// --- Standard requests ---------------------------------------------------------
constexpr uint8_t StdGetStatus = 0x00;
constexpr uint8_t StdClearFeature = 0x01;
constexpr uint8_t StdSetFeature = 0x03;
constexpr uint8_t StdGetDescriptor = 0x06;
constexpr uint8_t StdGetConfiguration = 0x08;
constexpr uint8_t StdSetConfiguration = 0x09;
constexpr uint8_t StdGetInterface = 0x0A;
constexpr uint8_t StdSetInterface = 0x0B;

// vhci-hcd's sysfs controls; a full-speed device goes on a USB 2 port.
constexpr const char* VhciAttach = "/sys/devices/platform/vhci_hcd.0/attach";
constexpr const char* VhciDetach = "/sys/devices/platform/vhci_hcd.0/detach";
constexpr int VhciUsb2Ports = 15;
constexpr uint32_t SpeedFull = 2;

constexpr uint64_t Millisecond = 1000000;
// A bulk-out piece no longer followed by bytes after this is handed to the
// hub as it stands.
constexpr uint64_t IncompleteFrameGapNs = 5 * Millisecond;
// While the hub's bytes are on the line, a full packet may form before the
// timer: look this often.
constexpr uint64_t LineLookNs = Millisecond / 2;
constexpr uint32_t FrameOverhead = 2;  // length byte and checksum

// --- Options -------------------------------------------------------------------
enum class UnplugHow { Close, Detach };
enum class LineError { None, Break, Framing, Parity, Overrun };
struct Options {
  usbft::Identity Id{usbft::Ft232rProduct, usbft::Ft232rRelease, 1, "FT232R USB UART", "NSVM0001"};
  std::string State = "virtualhub.state";
  std::string Trace = "virtualhub.log";
  std::string Log;    // the device's own log; empty: standard error
  std::string Ready;  // written with the vhci port once attached
  UnplugHow How = UnplugHow::Close;
  uint32_t UnplugAfterFrame = 0;  // unplug once the hub took this many frames
  uint32_t UnplugInReply = 0;     // unplug while this reply is on the line
  std::vector<uint8_t> UnplugAfterPayload;  // unplug once a frame so beginning was taken
  // Unplug at the first write behind the one that carried a frame so
  // beginning, leaving that write untaken: what a driver's buffer had taken
  // by then is lost, as when the plug is pulled in that moment.
  std::vector<uint8_t> UnplugAtWriteAfterPayload;
  // The write behind the one that carried a frame so beginning is taken
  // and its bytes lost; the modem-status query that answers the drain behind
  // it finds the transmitter empty, and the device goes right after it.
  std::vector<uint8_t> VanishAfterDrainBehindPayload;
  uint32_t CtsLowAfterFrame = 0;  // CTS held low once this many frames came
  LineError ErrorKind = LineError::None;
  uint32_t ErrorInReply = 0;      // the reply (counted from 1) the line error falls on
  uint8_t FixedLatency = 0;       // a timer the host's setting does not change
  bool Verbose = false;           // every request and packet in the log
  bool Hub = true;
} opt;

FILE* logFile = stderr;

void Log(const char* format, ...) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(logFile, "%lld.%06ld ", (long long)ts.tv_sec, ts.tv_nsec / 1000);
  va_list args;
  va_start(args, format);
  std::vfprintf(logFile, format, args);
  va_end(args);
  std::fputc('\n', logFile);
  std::fflush(logFile);
}

// --- State -----------------------------------------------------------------------
struct Urb {
  uint32_t Seqnum;
  uint32_t Length;
  uint32_t Packets;  // echoed back: the kernel's own non-isochronous mark
};

struct ChipPacket {
  std::vector<uint8_t> Data;
  uint8_t LineErrors = 0;  // line status bits beside the transmitter's
};

struct OutUrb {
  Urb Head;
  std::vector<uint8_t> Data;
  size_t Taken = 0;  // bytes the FIFO took so far
  size_t LastNakAt = SIZE_MAX;  // the packet last NAKed (counted once)
};

struct Port {
  std::deque<Urb> In;              // bulk-in URBs waiting for a packet
  std::vector<uint8_t> Filling;    // packets already in the front URB
  std::deque<ChipPacket> Data;     // packets the chip handed over
  uint8_t Latency = vft::DefaultLatencyMs;
  uint64_t NextStatusAt = 0;  // ports without the hub: their own timer
  bool StatusDue = false;
};

struct TxByte {
  uint8_t Byte;
  uint64_t AcrossAt;
};

struct Counters {
  std::map<std::string, uint32_t> Requests;
  uint32_t DataPackets = 0;
  uint32_t StatusPackets = 0;
  uint32_t Unlinks = 0;
  uint32_t Stalls = 0;
  uint32_t FramesToHub = 0;
  uint32_t Naks = 0;  // bulk-out packets the full FIFO held back
};

struct Device {
  int Socket = -1;
  int VhciPort = -1;
  int Handle = 0;  // the virtual FT232's
  Port Ports[2];
  std::deque<TxByte> Line;  // the transmit FIFO: bytes not yet across the line
  std::deque<OutUrb> Out;   // bulk-out URBs NAKed until the FIFO has room
  uint64_t LineFreeAt = 0;
  std::vector<uint8_t> Frame;  // bytes across, not yet handed to the hub
  uint64_t LastAcrossAt = 0;
  uint64_t TimerSeen = 0;
  bool Cts = true;
  bool Unplugged = false;
  bool UnplugAtNextWrite = false;  // the frame --unplug-at-write-after-payload names was written
  bool LoseNextWrite = false;      // the frame --vanish-after-drain-behind-payload names was written
  bool VanishAtDrain = false;      // that write was lost: go after the drain's answer
  bool VanishNow = false;
  bool InUrbSeen = false;
  bool ErrorArmed = false;         // the reply a line error falls on is being sent
  bool ErrorDone = false;
  uint32_t ErrorReplyBytes = 0;    // bytes of that reply read from the line so far
  Counters Count;
  std::vector<uint8_t> In;  // bytes read from the socket, not yet taken
} dev;

hubsim::VirtualHub* hub = nullptr;

uint64_t Now() { return vft::Now(); }

// --- Socket -------------------------------------------------------------------------

bool SendAll(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = send(dev.Socket, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

// An IN transfer carries its data; an OUT transfer carries none back, only
// the count taken (libusb's callers, libftdi's write among them, send again
// whatever the count leaves out).
void ReturnSubmit(const Urb& urb, int32_t status, const uint8_t* data, uint32_t length, uint32_t outTaken = 0) {
  std::vector<uint8_t> m(usbip::HeaderBytes + length, 0);
  PutBe32(&m[usbip::OffCommand], usbip::RetSubmit);
  PutBe32(&m[usbip::OffSeqnum], urb.Seqnum);
  PutBe32(&m[usbip::OffStatus], uint32_t(status));
  PutBe32(&m[usbip::OffActualLength], length ? length : outTaken);
  PutBe32(&m[usbip::OffRetPacketCount], urb.Packets);
  if (length) std::memcpy(&m[usbip::HeaderBytes], data, length);
  if (!SendAll(m.data(), m.size())) dev.Unplugged = true;
}

void ReturnUnlink(uint32_t seqnum, int32_t status) {
  uint8_t m[usbip::HeaderBytes] = {};
  PutBe32(&m[usbip::OffCommand], usbip::RetUnlink);
  PutBe32(&m[usbip::OffSeqnum], seqnum);
  PutBe32(&m[usbip::OffStatus], uint32_t(status));
  if (!SendAll(m, sizeof m)) dev.Unplugged = true;
}

// --- Unplugging ---------------------------------------------------------------------

void Unplug(const char* why) {
  if (dev.Unplugged) return;
  dev.Unplugged = true;
  if (opt.How == UnplugHow::Detach && dev.VhciPort >= 0) {
    int f = open(VhciDetach, O_WRONLY | O_CLOEXEC);
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", dev.VhciPort);
    bool done = f >= 0 && write(f, text, size_t(n)) == n;
    if (f >= 0) close(f);
    Log("unplug (%s): detached from vhci port %d%s", why, dev.VhciPort, done ? "" : " (the detach failed)");
  } else {
    Log("unplug (%s): connection closed", why);
  }
  close(dev.Socket);
  dev.Socket = -1;
}

// --- The line to the hub ------------------------------------------------------------

uint64_t ByteTimeNs() {
  uint32_t baud = vft::Settings().Baud;
  return baud == vft::HubBaud || baud == 0 ? vft::ByteTimeNs : 10ull * 1000000000ull / baud;
}

void HandToHub(const std::vector<uint8_t>& bytes) {
  uint32_t written = 0;
  UsbWrite(dev.Handle, bytes.data(), uint32_t(bytes.size()), &written);
  ++dev.Count.FramesToHub;
  if (opt.CtsLowAfterFrame && dev.Count.FramesToHub == opt.CtsLowAfterFrame && hub) {
    Log("CTS held low after frame %u", dev.Count.FramesToHub);
    hub->InjectFault(hubsim::Fault::CtsLow);
  }
  if (opt.UnplugAfterFrame && dev.Count.FramesToHub == opt.UnplugAfterFrame) Unplug("after a frame");
  const std::vector<uint8_t>& p = opt.UnplugAfterPayload;
  if (!p.empty() && bytes.size() >= p.size() + FrameOverhead &&
      std::equal(p.begin(), p.end(), bytes.begin() + 1))
    Unplug("after the frame named");
}

// Bytes whose last bit is across reach the hub's framing.
void RunLineOut() {
  const uint64_t now = Now();
  while (!dev.Line.empty() && dev.Line.front().AcrossAt <= now && !dev.Unplugged) {
    dev.Frame.push_back(dev.Line.front().Byte);
    dev.LastAcrossAt = dev.Line.front().AcrossAt;
    dev.Line.pop_front();
    if (dev.Frame.size() == dev.Frame[0] + size_t(FrameOverhead)) {
      HandToHub(dev.Frame);
      dev.Frame.clear();
    }
  }
  if (!dev.Frame.empty() && dev.Line.empty() && now >= dev.LastAcrossAt + IncompleteFrameGapNs) {
    Log("an incomplete frame of %zu bytes handed to the hub", dev.Frame.size());
    HandToHub(dev.Frame);
    dev.Frame.clear();
  }
}

void IntoFifo(const uint8_t* data, size_t length) {
  uint64_t t = std::max(Now(), dev.LineFreeAt);
  for (size_t i = 0; i < length; ++i) {
    t += ByteTimeNs();
    dev.Line.push_back({data[i], t});
  }
  dev.LineFreeAt = t;
}

// Bulk-out packets of the URBs waiting, in order, each while the FIFO has
// room for the whole packet; a URB completes with its last packet.
void RunFifo() {
  while (!dev.Out.empty() && !dev.Unplugged) {
    OutUrb& o = dev.Out.front();
    size_t packet = std::min<size_t>(usbft::BulkPacketBytes, o.Data.size() - o.Taken);
    if (packet > 0 && dev.Line.size() + packet > TransmitFifoBytes) {
      if (o.LastNakAt != o.Taken) ++dev.Count.Naks;
      o.LastNakAt = o.Taken;
      return;
    }
    IntoFifo(o.Data.data() + o.Taken, packet);
    o.Taken += packet;
    if (o.Taken < o.Data.size()) continue;
    ReturnSubmit(o.Head, usbip::StatusOk, nullptr, 0, uint32_t(o.Data.size()));
    dev.Out.pop_front();
  }
}

void TakeBulkOut(const Urb& urb, const uint8_t* data, uint32_t length) {
  if (opt.Verbose) Log("bulk out: %u bytes", length);
  if (!opt.Hub) {
    ReturnSubmit(urb, usbip::StatusOk, nullptr, 0, length);
    return;
  }
  dev.Out.push_back({urb, std::vector<uint8_t>(data, data + length), 0});
  RunFifo();
}

// --- Bulk in ------------------------------------------------------------------------

uint8_t ModemStatusByte() {
  uint32_t status = 0;
  if (opt.Hub) UsbGetModemStatus(dev.Handle, &status);
  else status = ModemStatusCts;
  dev.Cts = (status & ModemStatusCts) != 0;
  return uint8_t(ModemStatusBase | (dev.Cts ? ModemStatusCtsBit : 0));
}

void CompleteIn(Port& port, int32_t status) {
  Urb urb = port.In.front();
  port.In.pop_front();
  ReturnSubmit(urb, status, port.Filling.data(), uint32_t(port.Filling.size()));
  if (opt.Verbose) Log("bulk in: URB of %u completed with %zu bytes", urb.Length, port.Filling.size());
  port.Filling.clear();
}

// One packet into the front URB. False when the URB had less room left
// than the packet: it ends with an overflow and the chip, whose packet was
// not taken, sends it again into the next.
bool SendPacket(Port& port, const uint8_t* data, uint32_t count, uint8_t lineErrors = 0) {
  const Urb& urb = port.In.front();
  uint8_t packet[usbft::BulkPacketBytes];
  packet[0] = ModemStatusByte();
  packet[1] = uint8_t((dev.Line.empty() ? LineStatusTransmitterEmpty : 0) | lineErrors);
  if (count) std::memcpy(packet + 2, data, count);
  const uint32_t length = 2 + count;
  const uint32_t room = urb.Length - uint32_t(port.Filling.size());
  if (length > room) {
    Log("bulk in: a packet of %u bytes and %u left in a URB of %u: overflow", length, room, urb.Length);
    port.Filling.insert(port.Filling.end(), packet, packet + room);
    CompleteIn(port, usbip::StatusOverflow);
    return false;
  }
  port.Filling.insert(port.Filling.end(), packet, packet + length);
  if (count) ++dev.Count.DataPackets;
  else ++dev.Count.StatusPackets;
  if (length < usbft::BulkPacketBytes || port.Filling.size() == urb.Length) CompleteIn(port, usbip::StatusOk);
  return true;
}

// The line error asked for, on the bytes of the reply it falls on as they
// come off the line: whole packets, the one carrying the error flagged.
void ChipTakes(Port& a, const uint8_t* bytes, uint32_t got) {
  const uint32_t first = dev.ErrorReplyBytes;
  if (dev.ErrorArmed) dev.ErrorReplyBytes += got;
  if (!dev.ErrorArmed || dev.ErrorDone || first + got <= LineErrorAtByte) {
    a.Data.push_back({std::vector<uint8_t>(bytes, bytes + got), 0});
    return;
  }
  dev.ErrorDone = true;
  const uint32_t at = LineErrorAtByte - std::min(first, LineErrorAtByte);
  std::vector<uint8_t> head(bytes, bytes + at), tail(bytes + at, bytes + got);
  switch (opt.ErrorKind) {
    case LineError::Break:
      // The line held low between two bytes: a 0x00 ends the packet.
      head.push_back(BreakByte);
      a.Data.push_back({head, LineStatusBreak});
      if (!tail.empty()) a.Data.push_back({tail, 0});
      Log("line error: a break in reply %u after its byte %u", opt.ErrorInReply, LineErrorAtByte);
      return;
    case LineError::Framing:
    case LineError::Parity:
      head.push_back(uint8_t(tail.front() ^ GarbledBits));
      head.insert(head.end(), tail.begin() + 1, tail.end());
      a.Data.push_back({head, opt.ErrorKind == LineError::Framing ? LineStatusFraming : LineStatusParity});
      Log("line error: %s error on byte %u of reply %u", opt.ErrorKind == LineError::Framing ? "a framing" : "a parity",
          LineErrorAtByte, opt.ErrorInReply);
      return;
    case LineError::Overrun:
      tail.erase(tail.begin(), tail.begin() + std::min<size_t>(OverrunLostBytes, tail.size()));
      head.insert(head.end(), tail.begin(), tail.end());
      a.Data.push_back({head, LineStatusOverrun});
      Log("line error: an overrun lost %u bytes from byte %u of reply %u", OverrunLostBytes, LineErrorAtByte,
          opt.ErrorInReply);
      return;
    case LineError::None:
      break;
  }
}

// The chip's side of interface A: what the line model handed over since the
// last look, in packets of at most 62 bytes, and a status-only packet at each
// latency moment that carried no data.
void RunChipA() {
  Port& a = dev.Ports[0];
  if (opt.Hub) {
    if (opt.ErrorInReply && !dev.ErrorArmed && hub && hub->Counts().Replies >= opt.ErrorInReply) dev.ErrorArmed = true;
    uint32_t count = vft::ReceiveQueueCount();
    while (count > 0) {
      uint8_t bytes[PacketData];
      uint32_t got = 0;
      UsbRead(dev.Handle, bytes, count < PacketData ? count : PacketData, &got);
      if (got == 0) break;
      ChipTakes(a, bytes, got);
      count -= got;
    }
    uint64_t timer = vft::TimerRunsOutAt();
    if (timer != dev.TimerSeen) {
      dev.TimerSeen = timer;
      a.StatusDue = true;
    }
    if (opt.UnplugInReply && hub && hub->Counts().Replies >= opt.UnplugInReply && vft::PendingToSend() > 0) {
      Unplug("in the middle of a reply");
      return;
    }
  } else if (Now() >= a.NextStatusAt) {
    a.StatusDue = true;
    a.NextStatusAt = Now() + a.Latency * Millisecond;
  }
  while (!a.In.empty() && !a.Data.empty() && !dev.Unplugged) {
    ChipPacket& d = a.Data.front();
    if (!SendPacket(a, d.Data.data(), uint32_t(d.Data.size()), d.LineErrors)) continue;
    a.Data.pop_front();
    a.StatusDue = false;
  }
  if (!a.In.empty() && a.StatusDue && !dev.Unplugged) {
    SendPacket(a, nullptr, 0);
    a.StatusDue = false;
  }
}

// Interface B of an FT2232 has nothing behind it: status only.
void RunChipB() {
  Port& b = dev.Ports[1];
  if (opt.Id.Interfaces < 2 || Now() < b.NextStatusAt) return;
  b.NextStatusAt = Now() + (b.Latency ? b.Latency : 1) * Millisecond;
  if (!b.In.empty()) {
    Urb urb = b.In.front();
    b.In.pop_front();
    uint8_t packet[2] = {uint8_t(ModemStatusBase | ModemStatusCtsBit), LineStatusTransmitterEmpty};
    ReturnSubmit(urb, usbip::StatusOk, packet, 2);
    ++dev.Count.StatusPackets;
  }
}

// When the loop must look again, in nanoseconds from now (-1: only on input).
int64_t NextLook() {
  const uint64_t now = Now();
  uint64_t next = UINT64_MAX;
  auto consider = [&](uint64_t t) { next = std::min(next, t); };
  if (!dev.Line.empty()) consider(dev.Line.front().AcrossAt);
  if (dev.VanishNow) consider(now);
  if (!dev.Frame.empty() && dev.Line.empty()) consider(dev.LastAcrossAt + IncompleteFrameGapNs);
  if (opt.Hub) {
    if (!dev.Ports[0].In.empty()) consider(vft::TimerRunsOutAt());
    if (vft::PendingToSend() > 0) consider(now + LineLookNs);
  } else if (!dev.Ports[0].In.empty()) {
    consider(dev.Ports[0].NextStatusAt);
  }
  if (opt.Id.Interfaces > 1 && !dev.Ports[1].In.empty()) consider(dev.Ports[1].NextStatusAt);
  if (next == UINT64_MAX) return -1;
  return next <= now ? 0 : int64_t(next - now);
}

// --- Control requests ----------------------------------------------------------------

struct Answer {
  bool Stall = false;
  std::vector<uint8_t> Data;
};

Port& PortOf(uint16_t index) {
  // wIndex's low byte names the interface: 0 or 1 is A, 2 is B.
  return (index & 0xFF) == 2 && opt.Id.Interfaces > 1 ? dev.Ports[1] : dev.Ports[0];
}
bool HubPort(uint16_t index) { return opt.Hub && &PortOf(index) == &dev.Ports[0]; }

uint32_t DecodeBaud(uint16_t value, uint16_t index) {
  uint32_t encoded = value;
  // A single-interface chip carries the divisor's bit 16 in wIndex; a
  // multi-interface one in wIndex's high byte, its low byte the interface.
  encoded |= uint32_t(opt.Id.Interfaces > 1 ? index >> 8 : index) << 16;
  uint32_t whole = encoded & DivisorWholeMask;
  uint32_t eighths = EighthsOfCode[(encoded >> DivisorCodeShift) & 7];
  if (whole == 0 && eighths == 0) return BaudClock;
  if (whole == SpecialDivisorTwoMegabaud && eighths == 0) return 2000000;
  return uint32_t(uint64_t(BaudClock) * 8 / (whole * 8 + eighths));
}

void Count(const char* name) { ++dev.Count.Requests[name]; }

Answer Vendor(const usbip::Setup& s) {
  Answer a;
  const bool in = (s.RequestType & usbip::RequestTypeDeviceToHost) != 0;
  Port& port = PortOf(s.Index);
  const bool toHub = HubPort(s.Index);
  switch (s.Request) {
    case FtdiReset:
      if (in) break;
      Count("reset");
      // Which FIFO each purge value names is not known for certain (the
      // kernel's names and libftdi's documentation disagree): either drops
      // both. Bytes already across the line are the hub's, and stay.
      if (s.Value == ResetSio || s.Value == ResetPurgeRx || s.Value == ResetPurgeTx) {
        port.Data.clear();
        if (toHub) {
          UsbPurge(dev.Handle, PurgeReceive | PurgeTransmit);
          dev.Line.clear();
          dev.LineFreeAt = Now();
        }
      }
      return a;
    case FtdiModemCtrl:
      if (in) break;
      Count("modem control");
      if (toHub && (s.Value & ModemRtsEnable)) {
        if (s.Value & ModemRts) UsbSetRts(dev.Handle);
        else UsbClrRts(dev.Handle);
      }
      (void)ModemDtr;
      (void)ModemDtrEnable;
      return a;
    case FtdiSetFlowCtrl:
      if (in) break;
      Count("flow control");
      if (s.Index >> 8) Log("flow control 0x%02x asked (the hub's line runs without)", s.Index >> 8);
      return a;
    case FtdiSetBaudRate: {
      if (in) break;
      Count("baud rate");
      uint32_t baud = DecodeBaud(s.Value, s.Index);
      Log("baud rate %u (divisor 0x%04x 0x%04x)", baud, s.Value, s.Index);
      if (toHub) UsbSetBaudRate(dev.Handle, baud);
      return a;
    }
    case FtdiSetData: {
      if (in) break;
      Count("data characteristics");
      uint8_t bits = uint8_t(s.Value & DataBitsMask);
      uint8_t parity = uint8_t((s.Value >> ParityShift) & FieldMask3);
      uint8_t stop = uint8_t((s.Value >> StopShift) & FieldMask3);
      if (s.Value & BreakBit) Log("break asked");
      if (toHub && UsbSetDataCharacteristics(dev.Handle, bits, stop, parity) != UsbOk)
        Log("data characteristics %u bits, parity %u, stop code %u: not a setting of the chip", bits, parity, stop);
      return a;
    }
    case FtdiGetModemStatus:
      if (!in) break;
      Count("modem status");
      a.Data = {toHub ? ModemStatusByte() : uint8_t(ModemStatusBase | ModemStatusCtsBit),
                uint8_t(dev.Line.empty() ? LineStatusTransmitterEmpty : 0)};
      if (dev.VanishAtDrain && dev.Line.empty()) dev.VanishNow = true;
      return a;
    case FtdiSetEventChar:
    case FtdiSetErrorChar:
      if (in) break;
      Count(s.Request == FtdiSetEventChar ? "event character" : "error character");
      return a;
    case FtdiSetLatencyTimer:
      if (in) break;
      Count("latency timer set");
      port.Latency = uint8_t(s.Value);
      Log("latency timer %u ms%s", s.Value & 0xFF, opt.FixedLatency ? " (the chip keeps its own)" : "");
      // The chip runs a timer of 0 as 1 ms.
      if (toHub && !opt.FixedLatency) UsbSetLatencyTimer(dev.Handle, port.Latency ? port.Latency : 1);
      return a;
    case FtdiGetLatencyTimer:
      if (!in) break;
      Count("latency timer get");
      a.Data = {port.Latency};
      return a;
    case FtdiSetBitMode:
      if (in) break;
      Count("bit mode");
      if (s.Value >> 8) Log("bit mode 0x%02x asked: the model has only the serial mode", s.Value >> 8);
      return a;
    case FtdiReadPins:
      if (!in) break;
      Count("read pins");
      a.Data = {0xFF};
      return a;
    case FtdiReadEeprom: {
      if (!in) break;
      Count("eeprom read");
      static const auto eeprom = usbft::Ft232rEeprom();
      uint16_t word = s.Index < usbft::EepromWords ? eeprom[s.Index] : 0xFFFF;
      a.Data = {uint8_t(word), uint8_t(word >> 8)};
      return a;
    }
    default:
      break;
  }
  a.Stall = true;
  return a;
}

Answer Standard(const usbip::Setup& s) {
  Answer a;
  switch (s.Request) {
    case StdGetDescriptor: {
      uint8_t type = uint8_t(s.Value >> 8), index = uint8_t(s.Value);
      Count("get descriptor");
      if (type == usbft::DescriptorDevice) a.Data = usbft::DeviceDescriptor(opt.Id);
      else if (type == usbft::DescriptorConfiguration) a.Data = usbft::ConfigurationDescriptor(opt.Id);
      else if (type == usbft::DescriptorString) {
        bool known = false;
        a.Data = usbft::StringDescriptor(opt.Id, index, &known);
        a.Stall = !known;
      } else {
        a.Stall = true;  // a full-speed chip has no device qualifier
      }
      return a;
    }
    case StdSetConfiguration:
      Count("set configuration");
      return a;
    case StdGetConfiguration:
      Count("get configuration");
      a.Data = {usbft::ConfigurationValue};
      return a;
    case StdGetStatus:
      Count("get status");
      a.Data = {0, 0};
      return a;
    case StdClearFeature:
    case StdSetFeature:
      Count(s.Request == StdClearFeature ? "clear feature" : "set feature");
      return a;
    case StdGetInterface:
      Count("get interface");
      a.Data = {0};
      return a;
    case StdSetInterface:
      Count("set interface");
      return a;
    default:
      a.Stall = true;
      return a;
  }
}

void Control(const Urb& urb, const uint8_t* setupBytes) {
  usbip::Setup s = usbip::ReadSetup(setupBytes);
  if (opt.Verbose)
    Log("control: type 0x%02x request 0x%02x value 0x%04x index 0x%04x length %u", s.RequestType, s.Request, s.Value,
        s.Index, s.Length);
  uint8_t kind = s.RequestType & usbip::RequestTypeKindMask;
  Answer a;
  if (kind == usbip::RequestKindStandard) a = Standard(s);
  else if (kind == usbip::RequestKindVendor) a = Vendor(s);
  else a.Stall = true;
  if (a.Stall) {
    ++dev.Count.Stalls;
    Log("stall: request type 0x%02x request 0x%02x value 0x%04x index 0x%04x length %u", s.RequestType, s.Request,
        s.Value, s.Index, s.Length);
    ReturnSubmit(urb, usbip::StatusStall, nullptr, 0);
    return;
  }
  uint32_t n = uint32_t(a.Data.size());
  if (n > s.Length) n = s.Length;
  if (n > urb.Length) n = urb.Length;
  if (!(s.RequestType & usbip::RequestTypeDeviceToHost)) n = 0;
  ReturnSubmit(urb, usbip::StatusOk, a.Data.data(), n, (s.RequestType & usbip::RequestTypeDeviceToHost) ? 0 : s.Length);
  if (dev.VanishNow) Unplug("after answering the drain");
}

// --- Messages from the host controller -----------------------------------------------

// One whole message at the head of dev.In, or 0 when more bytes are needed.
size_t TakeMessage() {
  if (dev.In.size() < usbip::HeaderBytes) return 0;
  const uint8_t* h = dev.In.data();
  uint32_t command = GetBe32(h + usbip::OffCommand);
  Urb urb{GetBe32(h + usbip::OffSeqnum), GetBe32(h + usbip::OffBufferLength), GetBe32(h + usbip::OffPacketCount)};
  uint32_t direction = GetBe32(h + usbip::OffDirection);
  uint32_t endpoint = GetBe32(h + usbip::OffEndpoint);
  if (command == usbip::CmdUnlink) {
    uint32_t target = GetBe32(h + usbip::OffUnlinkSeqnum);
    ++dev.Count.Unlinks;
    int32_t status = usbip::StatusOk;  // already answered
    for (Port& p : dev.Ports)
      for (auto it = p.In.begin(); it != p.In.end(); ++it)
        if (it->Seqnum == target) {
          // A URB that holds packets already completed with them.
          if (it == p.In.begin() && !p.Filling.empty()) CompleteIn(p, usbip::StatusOk);
          else {
            p.In.erase(it);
            status = usbip::StatusUnlinked;
          }
          break;
        }
    // A bulk-out URB still NAKed: the packets the FIFO took stay in it.
    for (auto it = dev.Out.begin(); it != dev.Out.end(); ++it)
      if (it->Head.Seqnum == target) {
        dev.Out.erase(it);
        status = usbip::StatusUnlinked;
        break;
      }
    ReturnUnlink(urb.Seqnum, status);
    return usbip::HeaderBytes;
  }
  if (command != usbip::CmdSubmit) {
    Log("unknown USB/IP command %u: the connection is dropped", command);
    Unplug("a message the device does not know");
    return dev.In.size();
  }
  uint32_t payload = direction == usbip::DirectionOut ? urb.Length : 0;
  if (dev.In.size() < usbip::HeaderBytes + payload) return 0;
  const uint8_t* data = h + usbip::HeaderBytes;
  if (endpoint == 0) {
    Control(urb, h + usbip::OffSetup);
  } else if (direction == usbip::DirectionIn &&
             (endpoint == (usbft::EndpointInA & 0x0F) || endpoint == (usbft::EndpointInB & 0x0F))) {
    Port& p = dev.Ports[endpoint == (usbft::EndpointInA & 0x0F) ? 0 : 1];
    if (&p == &dev.Ports[0] && !dev.InUrbSeen) {
      dev.InUrbSeen = true;
      Log("bulk-in URBs of %u bytes", urb.Length);
    }
    p.In.push_back(urb);
  } else if (direction == usbip::DirectionOut && endpoint == usbft::EndpointOutA) {
    if (dev.UnplugAtNextWrite) {
      Unplug("a write behind the frame named, not taken");
      return usbip::HeaderBytes + payload;
    }
    if (dev.LoseNextWrite) {
      dev.LoseNextWrite = false;
      dev.VanishAtDrain = true;
      Log("a write behind the frame named taken and lost: the device goes after the drain's answer");
      ReturnSubmit(urb, usbip::StatusOk, nullptr, 0, urb.Length);
      return usbip::HeaderBytes + payload;
    }
    auto carries = [&](const std::vector<uint8_t>& p) {
      return !p.empty() && urb.Length >= p.size() + 1 && std::equal(p.begin(), p.end(), data + 1);
    };
    if (carries(opt.UnplugAtWriteAfterPayload)) dev.UnplugAtNextWrite = true;
    if (carries(opt.VanishAfterDrainBehindPayload)) dev.LoseNextWrite = true;
    TakeBulkOut(urb, data, urb.Length);
  } else if (direction == usbip::DirectionOut && endpoint == usbft::EndpointOutB && opt.Id.Interfaces > 1) {
    ReturnSubmit(urb, usbip::StatusOk, nullptr, 0, urb.Length);
  } else {
    ++dev.Count.Stalls;
    Log("stall: endpoint %u direction %u", endpoint, direction);
    ReturnSubmit(urb, usbip::StatusStall, nullptr, 0);
  }
  return usbip::HeaderBytes + payload;
}

// --- Attaching -----------------------------------------------------------------------

bool Attach(int kernelEnd) {
  int f = open(VhciAttach, O_WRONLY | O_CLOEXEC);
  if (f < 0) {
    std::fprintf(stderr, "netsetup-usbip-ft232r: %s: %s (is vhci-hcd loaded?)\n", VhciAttach, std::strerror(errno));
    return false;
  }
  for (int port = 0; port < VhciUsb2Ports; ++port) {
    char text[64];
    uint32_t devid = uint32_t(1) << 16 | uint32_t(port + 2);
    int n = std::snprintf(text, sizeof text, "%d %d %u %u", port, kernelEnd, devid, SpeedFull);
    if (write(f, text, size_t(n)) == n) {
      dev.VhciPort = port;
      close(f);
      return true;
    }
    if (errno != EBUSY && errno != EINVAL) break;
  }
  std::fprintf(stderr, "netsetup-usbip-ft232r: no vhci port took the device: %s\n", std::strerror(errno));
  close(f);
  return false;
}

void Usage() {
  std::fputs(
      "Usage: netsetup-usbip-ft232r [options]\n"
      "A virtual FT232R with the virtual hub behind it, attached to vhci-hcd.\n"
      "  --serial TEXT            the chip's serial number (NSVM0001)\n"
      "  --ft2232                 an FT2232 (0403:6010) with nothing behind it\n"
      "  --state FILE             the hub's network (virtualhub.state)\n"
      "  --trace FILE             the wire trace (virtualhub.log)\n"
      "  --log FILE               the device's own log (standard error)\n"
      "  --ready FILE             written with the vhci port once attached\n"
      "  --unplug-after-frame N   unplug once the hub took N frames\n"
      "  --unplug-in-reply N      unplug while the N-th reply is on the line\n"
      "  --unplug-after-payload HEX  unplug once the hub took a frame whose payload begins so\n"
      "  --unplug-at-write-after-payload HEX  unplug at the first write behind the one carrying\n"
      "                           such a frame, leaving that write untaken\n"
      "  --vanish-after-drain-behind-payload HEX  take the write behind the one carrying such a\n"
      "                           frame and lose its bytes, answer the drain behind it, then unplug\n"
      "  --line-error-in-reply N KIND  a line error in the N-th reply: break, framing, parity\n"
      "                           or overrun\n"
      "  --cts-low-after-frame N  hold CTS low once the hub took N frames\n"
      "  --detach                 unplug by detaching the port, not by closing the connection\n"
      "  --verbose                every request and packet in the log\n"
      "  --fixed-latency MS       the chip's latency timer stays MS whatever the host sets\n"
      "Signals: SIGUSR1 unplugs now, SIGUSR2 holds CTS low, SIGTERM and SIGINT detach and end.\n",
      stderr);
}

// Hex pairs, at least one: the first payload bytes of a frame.
bool HexBytes(const char* text, std::vector<uint8_t>* bytes) {
  const size_t length = std::strlen(text);
  if (length == 0 || length % 2 != 0) return false;
  for (size_t k = 0; k < length; k += 2) {
    char pair[3] = {text[k], text[k + 1], 0};
    char* end = nullptr;
    unsigned long b = std::strtoul(pair, &end, 16);
    if (end != pair + 2) return false;
    bytes->push_back(uint8_t(b));
  }
  return true;
}

bool ReadOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    auto number = [&](uint32_t* out) {
      if (!value(&v)) return false;
      char* end = nullptr;
      unsigned long n = std::strtoul(v, &end, 10);
      if (*v == '\0' || *end != '\0' || n == 0 || n > 100000) return false;
      *out = uint32_t(n);
      return true;
    };
    bool ok = true;
    if (a == "--serial") ok = value(&v) && (opt.Id.Serial = v, !opt.Id.Serial.empty() && opt.Id.Serial.size() < 32);
    else if (a == "--ft2232") {
      opt.Id = {usbft::Ft2232Product, usbft::Ft2232Release, 2, "Dual RS232", opt.Id.Serial};
      opt.Hub = false;
    } else if (a == "--state") ok = value(&v) && (opt.State = v, true);
    else if (a == "--trace") ok = value(&v) && (opt.Trace = v, true);
    else if (a == "--log") ok = value(&v) && (opt.Log = v, true);
    else if (a == "--ready") ok = value(&v) && (opt.Ready = v, true);
    else if (a == "--unplug-after-frame") ok = number(&opt.UnplugAfterFrame);
    else if (a == "--unplug-in-reply") ok = number(&opt.UnplugInReply);
    else if (a == "--unplug-after-payload") ok = value(&v) && HexBytes(v, &opt.UnplugAfterPayload);
    else if (a == "--unplug-at-write-after-payload") ok = value(&v) && HexBytes(v, &opt.UnplugAtWriteAfterPayload);
    else if (a == "--vanish-after-drain-behind-payload") ok = value(&v) && HexBytes(v, &opt.VanishAfterDrainBehindPayload);
    else if (a == "--line-error-in-reply") {
      ok = number(&opt.ErrorInReply) && value(&v);
      if (ok) {
        std::string kind = v;
        opt.ErrorKind = kind == "break" ? LineError::Break
                        : kind == "framing" ? LineError::Framing
                        : kind == "parity" ? LineError::Parity
                        : kind == "overrun" ? LineError::Overrun : LineError::None;
        ok = opt.ErrorKind != LineError::None;
      }
    }
    else if (a == "--cts-low-after-frame") ok = number(&opt.CtsLowAfterFrame);
    else if (a == "--detach") opt.How = UnplugHow::Detach;
    else if (a == "--verbose") opt.Verbose = true;
    else if (a == "--fixed-latency") {
      uint32_t ms = 0;
      ok = number(&ms) && ms <= 255;
      opt.FixedLatency = uint8_t(ms);
    }
    else ok = false;
    if (!ok) {
      Usage();
      return false;
    }
  }
  return true;
}

void LogCounts() {
  std::string line = "counts:";
  for (auto& [name, n] : dev.Count.Requests) line += " " + name + " " + std::to_string(n) + ",";
  Log("%s data packets %u, status-only packets %u, unlinks %u, stalls %u, frames %u, bulk-out packets NAKed %u",
      line.c_str(), dev.Count.DataPackets, dev.Count.StatusPackets, dev.Count.Unlinks, dev.Count.Stalls,
      dev.Count.FramesToHub, dev.Count.Naks);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ReadOptions(argc, argv)) return 2;
  if (!opt.Log.empty()) {
    logFile = std::fopen(opt.Log.c_str(), "a");
    if (!logFile) {
      std::fprintf(stderr, "netsetup-usbip-ft232r: %s: %s\n", opt.Log.c_str(), std::strerror(errno));
      return 1;
    }
  }
  vft::Reset(vft::TimeMode::Wall);
  static hubsim::VirtualHub theHub;
  if (opt.Hub) {
    hub = &theHub;
    std::string error;
    if (hub->Load(opt.State, &error) == hubsim::LoadResult::Damaged)
      Log("%s: %s; a fresh network", opt.State.c_str(), error.c_str());
    hub->Save(opt.State);
    vft::TraceToFile(opt.Trace.c_str());
    hub->KeepStateIn(opt.State);
    hub->Attach();
    UsbOpen(0, &dev.Handle);
    if (opt.FixedLatency) UsbSetLatencyTimer(dev.Handle, opt.FixedLatency);
  }

  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("netsetup-usbip-ft232r: socketpair");
    return 1;
  }
  if (!Attach(pair[0])) return 1;
  // The kernel holds its own reference to its end.
  close(pair[0]);
  dev.Socket = pair[1];
  Log("attached to vhci port %d as %04x:%04x serial %s", dev.VhciPort, usbft::FtdiVendor, opt.Id.Product,
      opt.Id.Serial.c_str());
  if (!opt.Ready.empty()) {
    if (FILE* f = std::fopen(opt.Ready.c_str(), "w")) {
      std::fprintf(f, "%d\n", dev.VhciPort);
      std::fclose(f);
    }
  }

  bool ending = false;
  while (!dev.Unplugged && !ending) {
    int64_t wait = NextLook();
    timespec ts{};
    timespec* timeout = nullptr;
    if (wait >= 0) {
      ts.tv_sec = time_t(wait / 1000000000);
      ts.tv_nsec = long(wait % 1000000000);
      timeout = &ts;
    }
    pollfd fds[2] = {{dev.Socket, POLLIN, 0}, {signalFd, POLLIN, 0}};
    int r = ppoll(fds, 2, timeout, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo si{};
      if (read(signalFd, &si, sizeof si) == ssize_t(sizeof si)) {
        if (si.ssi_signo == SIGUSR1) Unplug("asked");
        else if (si.ssi_signo == SIGUSR2 && hub) {
          Log("CTS held low");
          hub->InjectFault(hubsim::Fault::CtsLow);
        } else if (si.ssi_signo != SIGUSR2) {
          opt.How = UnplugHow::Detach;
          Unplug("the device's program ends");
          ending = true;
        }
      }
    }
    if (dev.Unplugged) break;
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buffer[65536];
      ssize_t n = recv(dev.Socket, buffer, sizeof buffer, 0);
      if (n <= 0) {
        Log("the host controller closed the connection");
        break;
      }
      dev.In.insert(dev.In.end(), buffer, buffer + n);
      while (size_t used = TakeMessage()) {
        dev.In.erase(dev.In.begin(), dev.In.begin() + long(used));
        if (dev.Unplugged) break;
      }
    }
    if (dev.Unplugged) break;
    RunLineOut();
    if (dev.Unplugged) break;
    RunFifo();
    if (dev.Unplugged) break;
    RunChipA();
    RunChipB();
  }
  LogCounts();
  return 0;
}

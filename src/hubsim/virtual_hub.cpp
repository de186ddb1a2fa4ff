// The virtual hub: takes the program's Frames from the virtual FT232, carries
// out LocalCommands, relays AddressedMessages to the devices of devices.cpp,
// answers, injects faults into its replies and keeps its state file. The line
// itself (RTS gating, byte timing, the trace) belongs to virtual_ft232.
#include "hubsim/virtual_hub.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

#include "hubsim/line_errors.h"
#include "hubsim/virtual_ft232.h"

namespace hubsim {
namespace {

// Frame: length byte, payload, additive checksum.
constexpr uint32_t FrameOverhead = 2;

// LocalCommand: 0x11 and a code.
constexpr uint8_t CommandLead = 0x11;
constexpr uint32_t LocalCommandLength = 2;
constexpr uint8_t ReadClockCode = 0x12;
constexpr uint8_t SetClockCode = 0x13;
constexpr int64_t NanosecondsPerSecond = 1000000000;
constexpr uint8_t GetRosterCode = 0x14;
constexpr uint8_t RelayNextCode = 0x15;
constexpr uint8_t FetchReplyCode = 0x16;
constexpr uint8_t RosterAddCode = 0x17;
constexpr uint8_t RosterRemoveCode = 0x18;
constexpr uint8_t LoadScenariosCode = 0x20;

// AddressedMessage: count, destination (2), 0x11, code, data.
constexpr uint32_t MessageCountAt = 0;
constexpr uint32_t MessageDestinationAt = 1;
constexpr uint32_t MessageLeadAt = 3;
constexpr uint32_t MessageCodeAt = 4;
constexpr uint32_t MessageDataAt = 5;

// Replies and the data frames that follow a LocalCommand.
constexpr uint8_t ClockReplyLead = 0x01;
constexpr uint8_t RosterReplyLead = 0x02;
constexpr uint8_t NoAnswer = 0x00;  // FetchReply with no device answer waiting
constexpr uint32_t ClockFrameLength = 8;
constexpr uint32_t DeviceIdLength = 2;
constexpr uint8_t ScenarioEnd = 0x00;
// The length byte bounds a GetRoster reply: 0x02 and 127 DeviceIds.
constexpr size_t RosterLimit = 127;

// ClockImage: BCD seconds, minutes, hours, plain day of week, BCD day,
// month, year less 2000, and a byte the hub keeps as it was set.
constexpr size_t ClockSecond = 0, ClockMinute = 1, ClockHour = 2, ClockDayOfWeek = 3, ClockDay = 4,
                 ClockMonth = 5, ClockYear = 6, ClockEighth = 7;

// Fault timing, measured in the longer of the program's settle delays.
constexpr uint64_t SettleNs = 0xFFFFFF;
// A receive gives up at its 30th status query, one settle delay apart.
constexpr uint64_t LateReplyNs = 32 * SettleNs;
constexpr uint64_t SplitPauseNs = 3 * SettleNs;
// The program's frame buffer holds 81 bytes; this sound frame holds 92.
constexpr size_t OverfillPayload = 90;

constexpr const char* StateHeader = "virtualhub-state 1";
constexpr const char* EmptyField = "-";

uint8_t ToBcd(int value) { return uint8_t(((value / 10) % 10) << 4 | (value % 10)); }
int FromBcd(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

std::string Hex(const uint8_t* bytes, size_t count) {
  if (count == 0) return EmptyField;
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text(2 * count, '0');
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = Digits[bytes[i] >> 4];
    text[2 * i + 1] = Digits[bytes[i] & 0x0F];
  }
  return text;
}

bool FromHex(const std::string& text, Bytes* out) {
  out->clear();
  if (text == EmptyField) return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = text[j];
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    out->push_back(uint8_t(value));
  }
  return true;
}

bool FromHexAddress(const std::string& text, Address* out) {
  Bytes bytes;
  if (!FromHex(text, &bytes) || bytes.size() != out->size()) return false;
  *out = {bytes[0], bytes[1]};
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

VirtualHub::VirtualHub() {
  SetPcTime(int64_t(std::time(nullptr)));
  Fresh();
}

void VirtualHub::Attach() {
  vft::SetPeer(&VirtualHub::OnWrite, this);
  if (ctsHeldLow_) {
    vft::SetCtsLowUntil(vft::Now() + CtsLowLimitNs);
  } else {
    vft::SetCts(true);
  }
}

void VirtualHub::Take(const uint8_t* bytes, uint32_t count) { OnWrite(bytes, count, this); }

void VirtualHub::Fresh() {
  devices_ = FreshDevices();
  roster_.clear();
  scenarios_.clear();
  clockOffset_ = 0;
  clockPhaseNs_ = 0;
  clockEighth_ = 0;
  expect_ = Expect::Command;
  loading_.clear();
  answer_.clear();
  answerWaiting_ = false;
  receiving_.clear();
}

void VirtualHub::PowerCycle() {
  const std::string before = WaitingLine();
  expect_ = Expect::Command;
  loading_.clear();
  answer_.clear();
  answerWaiting_ = false;
  receiving_.clear();
  if (WaitingLine() != before && !statePath_.empty()) Save(statePath_);
}

void VirtualHub::CutNextWrite(uint32_t keep) {
  cutPending_ = true;
  cutKeep_ = keep;
}

std::string VirtualHub::Waiting() const { return WaitName(expect_); }

const char* VirtualHub::WaitName(Expect expect) {
  switch (expect) {
    case Expect::Command: return "command";
    case Expect::Message: return "message";
    case Expect::ClockData: return "clock";
    case Expect::RosterAddId: return "roster-add";
    case Expect::RosterRemoveId: return "roster-remove";
    case Expect::ScenarioData: return "scenarios";
  }
  return "command";
}

std::string VirtualHub::WaitingLine() const {
  if (!strict_ || (expect_ == Expect::Command && receiving_.empty())) return "";
  return std::string("waiting ") + WaitName(expect_) + " " + Hex(loading_.data(), loading_.size()) + " " +
         Hex(receiving_.data(), receiving_.size());
}

// --- Frames from the program -------------------------------------------------

void VirtualHub::OnWrite(const uint8_t* bytes, uint32_t count, void* context) {
  static_cast<VirtualHub*>(context)->TakeWrite(bytes, count);
}

void VirtualHub::TakeWrite(const uint8_t* bytes, uint32_t count) {
  ++counts_.Seen;
  const std::string before = WaitingLine();
  bool cut = false;
  if (cutPending_) {
    cutPending_ = false;
    cut = true;
    if (count > cutKeep_) count = cutKeep_;
  }
  if (receiving_.empty() && !cut) {
    TakeWhole(bytes, count);
  } else {
    // The receiver reads a Frame by its length byte: the bytes that follow
    // the start of a cut Frame are taken as its rest, whatever they were
    // meant to be, and what follows them as the Frames after it.
    receiving_.insert(receiving_.end(), bytes, bytes + count);
    while (!receiving_.empty() && receiving_.size() >= size_t(receiving_[0]) + FrameOverhead) {
      const size_t size = size_t(receiving_[0]) + FrameOverhead;
      Bytes frame(receiving_.begin(), receiving_.begin() + std::ptrdiff_t(size));
      receiving_.erase(receiving_.begin(), receiving_.begin() + std::ptrdiff_t(size));
      TakeWhole(frame.data(), uint32_t(size));
    }
  }
  if ((dirty_ || WaitingLine() != before) && !statePath_.empty()) Save(statePath_);
  dirty_ = false;
}

void VirtualHub::TakeWhole(const uint8_t* bytes, uint32_t count) {
  if (count < FrameOverhead || bytes[0] != count - FrameOverhead) {
    ++counts_.Ignored;
    return;
  }
  uint32_t n = bytes[0];
  uint8_t sum = 0;
  for (uint32_t i = 1; i <= n; ++i) sum = uint8_t(sum + bytes[i]);
  if (sum != bytes[n + 1]) {
    ++counts_.Ignored;
    return;
  }
  TakeFrame(bytes + 1, n);
}

void VirtualHub::TakeFrame(const uint8_t* payload, uint32_t n) {
  if (expect_ == Expect::Command) {
    // An idle hub carries out LocalCommands and nothing else.
    if (!TakeCommand(payload, n)) ++counts_.Ignored;
    return;
  }
  // A hub that waits for data takes the next whole Frame as that data: it
  // cannot tell that the program moved on, or that another run of it began.
  // A Frame of a size the data cannot have is dropped and the wait goes on.
  if (TakeData(payload, n)) return;
  if (strict_) {
    ++counts_.Ignored;
    return;
  }
  // The lenient hub reads such a Frame as a command instead.
  expect_ = Expect::Command;
  if (!TakeCommand(payload, n)) ++counts_.Ignored;
}

bool VirtualHub::TakeCommand(const uint8_t* payload, uint32_t n) {
  if (n != LocalCommandLength || payload[0] != CommandLead) return false;
  switch (payload[1]) {
    case ReadClockCode: {
      ClockBytes clock = Clock();
      Bytes reply{ClockReplyLead};
      reply.insert(reply.end(), clock.begin(), clock.end());
      Reply(reply);
      return true;
    }
    case SetClockCode:
      expect_ = Expect::ClockData;
      return true;
    case GetRosterCode: {
      Bytes reply{RosterReplyLead};
      for (const Address& id : roster_) reply.insert(reply.end(), id.begin(), id.end());
      Reply(reply);
      return true;
    }
    case RelayNextCode:
      // An answer nobody fetched belongs to an earlier exchange.
      answerWaiting_ = false;
      expect_ = Expect::Message;
      return true;
    case FetchReplyCode:
      if (answerWaiting_) {
        answerWaiting_ = false;
        Reply(answer_);
      } else {
        Reply(Bytes{AnswerLead, NoAnswer});
      }
      return true;
    case RosterAddCode:
      expect_ = Expect::RosterAddId;
      return true;
    case RosterRemoveCode:
      expect_ = Expect::RosterRemoveId;
      return true;
    case LoadScenariosCode:
      loading_.clear();
      expect_ = Expect::ScenarioData;
      return true;
    default:
      return false;
  }
}

bool VirtualHub::TakeData(const uint8_t* payload, uint32_t n) {
  switch (expect_) {
    case Expect::Message:
      expect_ = Expect::Command;
      Relay(payload, n);
      return true;
    case Expect::ClockData:
      if (n != ClockFrameLength) return false;
      expect_ = Expect::Command;
      SetClock(payload);
      return true;
    case Expect::RosterAddId:
    case Expect::RosterRemoveId: {
      if (n != DeviceIdLength) return false;
      Address id = {payload[0], payload[1]};
      bool adding = expect_ == Expect::RosterAddId;
      expect_ = Expect::Command;
      auto found = std::find(roster_.begin(), roster_.end(), id);
      if (adding && found == roster_.end() && roster_.size() < RosterLimit) roster_.push_back(id);
      if (!adding) roster_.erase(std::remove(roster_.begin(), roster_.end(), id), roster_.end());
      Changed();
      return true;
    }
    case Expect::ScenarioData:
      if (n == 1 && payload[0] == ScenarioEnd) {
        expect_ = Expect::Command;
        scenarios_ = loading_;
        loading_.clear();
        Changed();
      } else {
        loading_.insert(loading_.end(), payload, payload + n);
      }
      return true;
    case Expect::Command:
      return false;
  }
  return false;
}

void VirtualHub::Relay(const uint8_t* payload, uint32_t n) {
  // The radio packet is sent only when it is well formed; the device would
  // not recognise anything else.
  if (n < MessageDataAt || payload[MessageCountAt] != n - 1 || payload[MessageLeadAt] != CommandLead) {
    ++counts_.Ignored;
    return;
  }
  ++counts_.Relayed;
  Address destination = {payload[MessageDestinationAt], payload[MessageDestinationAt + 1]};
  uint8_t code = payload[MessageCodeAt];
  RadioDevice* device = nullptr;
  for (RadioDevice& candidate : devices_) {
    if (candidate.Off) continue;
    bool discovers = destination == DiscoveryAddress && code == DiscoverCode && !candidate.Registered;
    if (discovers || candidate.Current == destination) {
      device = &candidate;
      break;
    }
  }
  if (!device) return;
  if (auto answer = device->Receive(code, payload + MessageDataAt, n - MessageDataAt)) {
    answer_ = *answer;
    answerWaiting_ = true;
  }
  if (code == AssignIdCode || code == ForgetCode || code == WriteSettingsCode) Changed();
}

namespace {
std::optional<LineError> LineErrorOf(Fault fault) {
  switch (fault) {
    case Fault::LineBreak: return LineError::Break;
    case Fault::LineFraming: return LineError::Framing;
    case Fault::LineParity: return LineError::Parity;
    case Fault::LineOverrun: return LineError::Overrun;
    default: return std::nullopt;
  }
}
}  // namespace

void VirtualHub::Reply(Bytes payload) {
  ++counts_.Replies;
  Fault fault = Fault::None;
  if (!faults_.empty()) {
    fault = faults_.front();
    faults_.pop_front();
  }
  if (fault == Fault::Drop) return;
  if (fault == Fault::WrongKind) payload[0] = payload[0] == ClockReplyLead ? RosterReplyLead : ClockReplyLead;
  if (fault == Fault::Overfill && payload.size() < OverfillPayload) payload.resize(OverfillPayload, 0);
  if (fault == Fault::Short && !payload.empty()) payload.pop_back();

  Bytes frame;
  frame.reserve(payload.size() + 2);
  frame.push_back(uint8_t(payload.size()));
  uint8_t sum = 0;
  for (uint8_t b : payload) sum = uint8_t(sum + b);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(sum);
  if (fault == Fault::BadChecksum) frame.back() = uint8_t(frame.back() + 1);
  if (fault == Fault::BadLength) frame[0] = uint8_t(frame[0] + 1);
  if (const std::optional<LineError> error = LineErrorOf(fault))
    frame = WithLineError(frame, *error, uint32_t(frame.size() / 2), LineReader::Tty);

  const uint32_t size = uint32_t(frame.size());
  switch (fault) {
    case Fault::Delay:
      vft::PeerSend(frame.data(), size, vft::Now() + LateReplyNs);
      break;
    case Fault::Split: {
      // One frame on the trace, however the line cuts it.
      uint32_t half = size / 2;
      vft::TraceQueuedFrame(frame.data(), size);
      vft::PeerSend(frame.data(), half, 0, 0, true, false);
      vft::PeerSend(frame.data() + half, size - half, 0, SplitPauseNs, true, false);
      break;
    }
    case Fault::TwoFrames:
      vft::PeerSend(frame.data(), size);
      vft::PeerSend(frame.data(), size);
      break;
    default:
      vft::PeerSend(frame.data(), size);
      break;
  }
}

// --- Clock -------------------------------------------------------------------

void VirtualHub::SetPcTime(int64_t seconds) {
  pcBase_ = seconds;
  vftBase_ = vft::Now();
}

int64_t VirtualHub::PcSeconds() const {
  int64_t elapsed = int64_t(vft::Now()) - int64_t(vftBase_);
  return pcBase_ + elapsed / 1000000000;
}

ClockBytes VirtualHub::Clock() const {
  // Whole seconds counted from the moment the clock was last set, as a hub's
  // clock whose divider restarts when it is set counts them: the phase moves
  // the turn of the hub's second off the PC's (0 for a clock never set, which
  // then turns with the PC's).
  int64_t elapsed = int64_t(vft::Now()) - int64_t(vftBase_);
  time_t t = time_t(pcBase_ + clockOffset_ + (elapsed + clockPhaseNs_) / NanosecondsPerSecond);
  tm local{};
  localtime_r(&t, &local);
  ClockBytes clock{};
  clock[ClockSecond] = ToBcd(local.tm_sec);
  clock[ClockMinute] = ToBcd(local.tm_min);
  clock[ClockHour] = ToBcd(local.tm_hour);
  clock[ClockDayOfWeek] = uint8_t(local.tm_wday);
  clock[ClockDay] = ToBcd(local.tm_mday);
  clock[ClockMonth] = ToBcd(local.tm_mon + 1);
  // Two digits: the clock counts the years 2000 to 2099 round and round.
  clock[ClockYear] = ToBcd(((local.tm_year + 1900 - 2000) % 100 + 100) % 100);
  clock[ClockEighth] = clockEighth_;
  return clock;
}

void VirtualHub::SetClock(const uint8_t* bytes) {
  // The hub's clock counts the date itself, so the day of week follows from
  // it and the sent one is not kept.
  tm local{};
  local.tm_sec = FromBcd(bytes[ClockSecond]);
  local.tm_min = FromBcd(bytes[ClockMinute]);
  local.tm_hour = FromBcd(bytes[ClockHour]);
  local.tm_mday = FromBcd(bytes[ClockDay]);
  local.tm_mon = FromBcd(bytes[ClockMonth]) - 1;
  local.tm_year = FromBcd(bytes[ClockYear]) + 2000 - 1900;
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  if (t == time_t(-1)) return;
  // The offset in whole seconds (what the state file keeps) and the phase of
  // the setting within the PC's second, so the hub's seconds turn a whole
  // second after the moment SetClock came.
  const int64_t elapsed = int64_t(vft::Now()) - int64_t(vftBase_);
  clockOffset_ = int64_t(t) - pcBase_ - elapsed / NanosecondsPerSecond;
  clockPhaseNs_ = -(elapsed % NanosecondsPerSecond);
  clockEighth_ = bytes[ClockEighth];
  Changed();
}

// --- Faults and inspection -----------------------------------------------------

void VirtualHub::InjectFault(Fault fault, uint32_t replies) {
  if (fault == Fault::CtsLow) {
    ctsHeldLow_ = true;
    vft::SetCtsLowUntil(vft::Now() + CtsLowLimitNs);
    return;
  }
  faults_.insert(faults_.end(), replies, fault);
}

void VirtualHub::ClearFaults() {
  faults_.clear();
  ctsHeldLow_ = false;
  vft::SetCts(true);
}

const RadioDevice* VirtualHub::FindDevice(Address address) const {
  for (const RadioDevice& device : devices_)
    if (device.Current == address) return &device;
  return nullptr;
}

// --- State file ----------------------------------------------------------------
// One fact a line:
//   virtualhub-state 1
//   roster <DeviceId hex>...
//   clock-offset <seconds> [<nanoseconds of the second it was set in>]
//   clock-eighth <hex>
//   device <address hex> <type> <k> <registered 0|1> <image hex> [off]
//   scenarios <hex, or - when none>
//   waiting <what> <scenario data so far, or -> <part of a Frame, or ->
// The waiting line is there only while the hub waits for data or holds a
// part of a Frame: it stays on through a program's end, however it ends.

std::string VirtualHub::Serialize() const {
  std::ostringstream out;
  out << StateHeader << "\n";
  out << "roster";
  for (const Address& id : roster_) out << " " << Hex(id.data(), id.size());
  out << "\n";
  out << "clock-offset " << clockOffset_;
  if (clockPhaseNs_ != 0) out << " " << clockPhaseNs_;
  out << "\n";
  out << "clock-eighth " << Hex(&clockEighth_, 1) << "\n";
  for (const RadioDevice& d : devices_) {
    out << "device " << Hex(d.Current.data(), d.Current.size()) << " " << int(d.Type) << " " << int(d.Number)
        << " " << (d.Registered ? 1 : 0) << " " << Hex(d.Image.data(), d.Image.size()) << (d.Off ? " off" : "")
        << "\n";
  }
  out << "scenarios " << Hex(scenarios_.data(), scenarios_.size()) << "\n";
  const std::string waiting = WaitingLine();
  if (!waiting.empty()) out << waiting << "\n";
  return out.str();
}

bool VirtualHub::Parse(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!std::getline(in, line) || line != StateHeader) return fail("not a virtual hub state file");

  std::vector<RadioDevice> devices;
  std::vector<Address> roster;
  Bytes scenarios;
  int64_t offset = 0, phase = 0;
  uint8_t eighth = 0;
  bool haveRoster = false, haveOffset = false, haveEighth = false, haveScenarios = false, haveWaiting = false;
  Expect expect = Expect::Command;
  Bytes loading, receiving;
  int number = 1;
  for (; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string key, rest;
    fields >> key;
    const std::string where = "line " + std::to_string(number + 1);
    if (key == "roster" && !haveRoster) {
      std::string id;
      while (fields >> id) {
        Address a;
        if (!FromHexAddress(id, &a) || roster.size() >= RosterLimit) return fail(where + ": bad roster");
        roster.push_back(a);
      }
      haveRoster = true;
    } else if (key == "clock-offset" && !haveOffset) {
      if (!(fields >> offset)) return fail(where + ": bad clock offset");
      // The phase is optional: state files written before it was kept.
      if (fields >> phase) {
        if (phase <= -NanosecondsPerSecond || phase >= NanosecondsPerSecond) return fail(where + ": bad clock offset");
      } else {
        phase = 0;
        fields.clear();
      }
      haveOffset = true;
    } else if (key == "clock-eighth" && !haveEighth) {
      std::string hex;
      Bytes b;
      if (!(fields >> hex) || !FromHex(hex, &b) || b.size() != 1) return fail(where + ": bad eighth clock byte");
      eighth = b[0];
      haveEighth = true;
    } else if (key == "device") {
      std::string address, image;
      int type = 0, k = 0, registered = 0;
      RadioDevice d;
      if (!(fields >> address >> type >> k >> registered >> image) || !FromHexAddress(address, &d.Current) ||
          type < FirstDeviceType || type > LastDeviceType || k < 0 || k > 0x0F ||
          (registered != 0 && registered != 1) || !FromHex(image, &d.Image) ||
          d.Image.size() != ImageLength(uint8_t(type)))
        return fail(where + ": bad device");
      d.Type = uint8_t(type);
      d.Number = uint8_t(k);
      d.Registered = registered == 1;
      // A switched-off device says so in one more field; older files have none.
      std::string power;
      if (fields >> power) {
        if (power != "off") return fail(where + ": bad device");
        d.Off = true;
      }
      devices.push_back(d);
    } else if (key == "scenarios" && !haveScenarios) {
      std::string hex;
      if (!(fields >> hex) || !FromHex(hex, &scenarios)) return fail(where + ": bad scenario set");
      haveScenarios = true;
    } else if (key == "waiting" && !haveWaiting) {
      std::string what, data, part;
      if (!(fields >> what >> data >> part) || !WaitFromName(what, &expect) || !FromHex(data, &loading) ||
          !FromHex(part, &receiving) || (expect != Expect::ScenarioData && !loading.empty()) ||
          (!receiving.empty() && receiving.size() >= size_t(receiving[0]) + FrameOverhead) ||
          (expect == Expect::Command && receiving.empty()))
        return fail(where + ": bad waiting line");
      haveWaiting = true;
    } else {
      // The file's own text is not echoed: a damaged file may hold bytes a
      // terminal would act on.
      return fail(where + ": not understood");
    }
    if (fields >> rest) return fail(where + ": too many fields");
  }
  if (!haveRoster || !haveOffset || !haveEighth || !haveScenarios) return fail("a line is missing");

  Fresh();
  devices_ = std::move(devices);
  roster_ = std::move(roster);
  scenarios_ = std::move(scenarios);
  clockOffset_ = offset;
  clockPhaseNs_ = phase;
  clockEighth_ = eighth;
  expect_ = expect;
  loading_ = std::move(loading);
  receiving_ = std::move(receiving);
  return true;
}

bool VirtualHub::WaitFromName(const std::string& name, Expect* expect) {
  for (Expect e : {Expect::Command, Expect::Message, Expect::ClockData, Expect::RosterAddId, Expect::RosterRemoveId,
                   Expect::ScenarioData})
    if (name == WaitName(e)) {
      *expect = e;
      return true;
    }
  return false;
}

LoadResult VirtualHub::Load(const std::string& path, std::string* error) {
  Fresh();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return LoadResult::Missing;
    if (error) *error = std::strerror(errno);
    return LoadResult::Damaged;
  }
  std::string text;
  char block[4096];
  ssize_t n = 0;
  while ((n = read(fd, block, sizeof block)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(block, size_t(n));
  int why = errno;
  close(fd);
  if (n < 0) {
    if (error) *error = std::strerror(why);
    return LoadResult::Damaged;
  }
  return LoadText(text, error);
}

LoadResult VirtualHub::LoadText(const std::string& text, std::string* error) {
  Fresh();
  if (!Parse(text, error)) return LoadResult::Damaged;
  // The lenient hub starts every program run idle.
  if (!strict_) {
    expect_ = Expect::Command;
    loading_.clear();
    receiving_.clear();
  }
  return LoadResult::Loaded;
}

bool VirtualHub::Save(const std::string& path) const {
  const std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // No sync: the rename keeps the file whole through a kill of the program,
  // which is what the hub outlives. The virtual hub lives in the PC, so a
  // crash of the PC may take its last changes with it, as it would take the
  // virtual hub's memory; a sync at every step of a sequence would cost a
  // disk flush each time.
  bool written = WriteAll(fd, Serialize());
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void VirtualHub::KeepStateIn(const std::string& path) { statePath_ = path; }

// Saved once the write that made the change has been taken whole.
void VirtualHub::Changed() { dirty_ = true; }

}  // namespace hubsim

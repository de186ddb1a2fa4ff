// netsetup-inspect --trace: a wire trace (the demo's virtualhub.log, or the
// real link's trace in the same format) decoded frame by frame: each command
// and its payload, which reply answers which request, and every frame or
// sequence the hub's protocol does not expect, flagged with "!". Runs
// appended to one file are told apart by the header line each begins with;
// a trace from before there were headers decodes as one run.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "inspect/describe.h"
#include "inspect/inspect.h"
#include "inspect/layouts.h"
#include "network/network_state.h"
#include "platform/trace_header.h"

namespace inspect {
namespace {

// A Frame: length byte n, n payload bytes, their sum modulo 256.
constexpr size_t FrameOverhead = 2;
// The payload of a LocalCommand: CommandLead and the command's code.
constexpr size_t LocalCommandLength = 2;
// A DeviceId that follows RosterAdd or RosterRemove travels alone in its frame, so the payload
// must have exactly this length.
constexpr size_t RosterIdLength = 2;
// LoadScenarios data comes in pieces of at most this many bytes, closed by
// a frame that holds the single byte 0x00.
constexpr size_t ScenarioPieceMax = 50;
constexpr uint8_t ScenarioDataEnd = 0x00;
// FetchReply when no device has answered: 0x01 0x00.
constexpr uint8_t NoDeviceAnswer = 0x00;

// Put before details and flags, so they stand under the frame line they belong to.
const char* const Indent = "        ";

// A sent command that the hub must answer. It is kept until the next received frame, so that the
// reply can be decoded by what was asked, as the reply itself does not name its command.
struct Request {
  unsigned Line = 0;
  CommandEntry Command = ReadClock;  // ReadClock, GetRoster or FetchReply
  // For FetchReply: the relayed message it fetches the answer of.
  CommandEntry Fetched = UnusedCommand;
  // The trace line of that relayed message, for the text that ties a reply to its question.
  unsigned FetchedLine = 0;
  // Where the relayed message went. DeviceAnswer compares it with the DeviceId inside a settings
  // image.
  DeviceId Destination{};
};

// What the next frame the program writes must be.
enum class Expect { Command, Message, ClockImage, RosterAddId, RosterRemoveId, ScenarioData };

// The names are indexed by CommandEntry, so they must stand in the order of that enum. A new entry
// needs its name at the same place, or the names behind it shift.
std::string CommandName(CommandEntry entry) {
  static constexpr const char* Names[CommandCount] = {
      "ReadClock", "SetClock", "GetRoster",   "RelayNext",    "FetchReply",    "RosterAdd", "RosterRemove",
      "LoadScenarios", "Discover", "AssignId", "Forget", "ReadSettings", "WriteSettings", "(none)"};
  return Names[entry];
}

// Local and addressed commands are searched in separate ranges, so a code is matched just among
// the commands its kind of frame can carry. This rests on the enum's order: ReadClock to
// LoadScenarios, then Discover to UnusedCommand. The last entry is included, so UnusedCommand can
// be the result and Message has to refuse it.
std::optional<CommandEntry> FindCommand(uint8_t code, bool addressed) {
  uint8_t first = addressed ? Discover : ReadClock;
  uint8_t last = addressed ? UnusedCommand : LoadScenarios;
  for (uint8_t e = first; e <= last; ++e)
    if (CommandTable[e][1] == code) return CommandEntry(e);
  return std::nullopt;
}

// A state machine over the lines of a trace. Line must get them in order, and End must follow once
// after the last. Two things are remembered between frames: expect_, what the next sent frame must
// be, and awaiting_, the request the next received frame answers. A relayed question takes a
// longer way: RelayNext, the message itself, FetchReply, then the answer, with relayed_ linking
// the second step to the third. Problems become flagged lines and decoding goes on.
class TraceDecoder {
 public:
  // The finished text, a line per element without line ends. Sent and Received go back to their
  // own entry by index, so elements must not be removed or moved.
  std::vector<std::string> Out;
  // Raised by Flag and NotTrace; RunTrace turns a value above 0 into ExitFindings.
  unsigned Flagged = 0;
  unsigned Frames = 0, Settles = 0;

  void Line(unsigned line, const std::string& text) {
    if (text.empty()) return;
    // rfind with position 0 tests just the start of the line. sizeof counts the closing zero of
    // the mark's array, so one is taken off to cut exactly the mark.
    if (text.rfind(TraceHeaderMark, 0) == 0) return Header(line, text.substr(sizeof TraceHeaderMark - 1));
    std::istringstream words(text);
    std::string time, event;
    words >> time >> event;
    // A line must have both a time and an event before the event is looked at. A refused line
    // leaves the state alone, so a stray line inside a sequence does not break it.
    if (!IsTime(time) || event.empty()) return NotTrace(line, text);
    if (event == "note") {
      std::string note;
      // The note is read to the end of the line as a whole, because word by word its inner spaces
      // would be lost.
      std::getline(words >> std::ws, note);
      Entry(line, time, "note", EscapeText(note));
      return;
    }
    // Counted for the last line of the output but not shown, and without effect on an open
    // sequence.
    if (event == "settle") {
      ++Settles;
      return;
    }
    if (event == "rts") return;  // the program's own side of every receive
    if (event == "cts") {
      std::string value;
      words >> value;
      if (value != "0" && value != "1") return NotTrace(line, text);
      Entry(line, time, "cts", value == "1" ? "1 (the hub can take a frame)" : "0 (the hub cannot take a frame now)");
      return;
    }
    if (event != "tx" && event != "rx") return NotTrace(line, text);
    std::vector<uint8_t> bytes;
    std::string pair;
    while (words >> pair) {
      unsigned value = 0;
      char rest = 0;
      // One conversion means that nothing was left for %c. "4f" gives one; "4g" gives 4 and then
      // g, two conversions, and is refused. A single bad pair refuses the whole line, before it
      // counts as a frame.
      if (pair.size() != 2 || std::sscanf(pair.c_str(), "%2x%c", &value, &rest) != 1) return NotTrace(line, text);
      bytes.push_back(uint8_t(value));
    }
    ++Frames;
    if (event == "tx") Sent(line, time, bytes);
    else Received(line, time, bytes);
  }

  // RunEnds comes first, because what it flags has to be in the total printed behind it.
  void End() {
    RunEnds("trace");
    Out.push_back("trace: " + std::to_string(Frames) + (Frames == 1 ? " frame, " : " frames, ") +
                  std::to_string(Settles) + (Settles == 1 ? " settle delay, " : " settle delays, ") +
                  (Flagged ? std::to_string(Flagged) + " flagged" : std::string("nothing flagged")));
  }

 private:
  // What the run (or the whole trace) left unfinished when it ended.
  void RunEnds(const char* what) {
    if (expect_ != Expect::Command)
      Flag(std::string("the ") + what + " ends inside the " + SequenceName() + " begun at line " +
           std::to_string(sequenceLine_) + ": the sequence is left unfinished");
    if (awaiting_)
      Flag(std::string("the ") + what + " ends before the reply to line " + std::to_string(awaiting_->Line) + " (" +
           RequestName(*awaiting_) + ")");
  }

  // A new run begins: the one before it is over, and nothing it awaited can
  // be answered in this one. The names learned stay: the devices are the same.
  // The scenario data needs no reset here: LoadScenarios starts it afresh.
  void Header(unsigned line, const std::string& text) {
    if (runs_++ > 0) RunEnds("run");
    expect_ = Expect::Command;
    awaiting_.reset();
    relayed_.reset();
    Out.push_back(Pad(line) + "  run: " + EscapeText(text));
  }

  // Digits with one dot between them: "12.345" passes, while ".5", "12." and "1.2.3" do not. The
  // second dot of the last fails because just the first one is exempt from the digit test.
  static bool IsTime(const std::string& word) {
    size_t dot = word.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (i != dot && (word[i] < '0' || word[i] > '9')) return false;
    return true;
  }

  // Quotes at most 60 characters, so that a binary or very long line does not flood the output.
  void NotTrace(unsigned line, const std::string& text) {
    Out.push_back(Pad(line) + "  ! not a trace line: " + EscapeText(text.substr(0, 60)));
    ++Flagged;
  }

  static std::string Pad(unsigned line) {
    char text[16];
    std::snprintf(text, sizeof text, "%5u", line);
    return text;
  }

  void Entry(unsigned line, const std::string& time, const char* direction, const std::string& text) {
    Out.push_back(Pad(line) + "  " + time + "  " + direction + "  " + text);
  }
  void Detail(const std::string& text) { Out.push_back(Indent + text); }
  void Flag(const std::string& text) {
    Out.push_back(std::string(Indent) + "! " + text);
    ++Flagged;
  }

  // The payload of a well-formed frame; flags a bad length or checksum.
  // A frame whose length byte is wrong has no payload to decode.
  bool Payload(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* payload) {
    // The size is tested first, so an empty frame is not indexed. For the bytes 02 01 05 06 the
    // length byte says 2 and 4 - 2 is 2, which fits. A payload above 255 bytes cannot match any
    // length byte.
    if (bytes.size() < FrameOverhead || bytes[0] != bytes.size() - FrameOverhead) {
      Flag("bad length: the length byte says " + (bytes.empty() ? std::string("nothing") : std::to_string(bytes[0])) +
           ", the frame holds " + std::to_string(bytes.size() < FrameOverhead ? 0 : bytes.size() - FrameOverhead) +
           " payload bytes: " + HexPairs(bytes.data(), bytes.size()));
      return false;
    }
    payload->assign(bytes.begin() + 1, bytes.end() - 1);
    uint8_t sum = 0;
    // The cast keeps the sum modulo 256: FF and 02 give 01.
    for (uint8_t b : *payload) sum = uint8_t(sum + b);
    if (sum != bytes.back()) {
      char text[96];
      std::snprintf(text, sizeof text, "bad checksum: the payload sums to 0x%02X, the checksum byte is 0x%02X",
                    unsigned(sum), unsigned(bytes.back()));
      // A bad checksum is flagged, yet the function still returns true: the length fits, so the
      // payload can be shown for what it seems to say.
      Flag(text);
    }
    return true;
  }

  std::string SequenceName() const {
    switch (expect_) {
      case Expect::Message: return "relayed message";
      case Expect::ClockImage: return "SetClock";
      case Expect::RosterAddId: return "RosterAdd";
      case Expect::RosterRemoveId: return "RosterRemove";
      case Expect::ScenarioData: return "LoadScenarios";
      case Expect::Command: break;
    }
    return "command";
  }

  static std::string RequestName(const Request& request) {
    if (request.Command != FetchReply) return CommandName(request.Command);
    return "FetchReply for " + CommandName(request.Fetched) + " at line " + std::to_string(request.FetchedLine);
  }

  // The entry is written first and without text, so that flags and details raised while decoding
  // land below it. Its text is filled in at the end through the index; a reference would not do,
  // since each push_back may move the elements.
  void Sent(unsigned line, const std::string& time, const std::vector<uint8_t>& bytes) {
    Entry(line, time, "tx", "");
    size_t entry = Out.size() - 1;
    std::vector<uint8_t> payload;
    // An unreadable frame returns before the state is touched, so an open sequence or an awaited
    // reply stays open for the next frame.
    if (!Payload(bytes, &payload)) {
      Out[entry] += "a frame that cannot be read";
      return;
    }
    // A request is answered before the program sends again, so a further sent frame shows that the
    // reply never came.
    if (awaiting_) {
      Flag("line " + std::to_string(awaiting_->Line) + " (" + RequestName(*awaiting_) + ") got no reply");
      awaiting_.reset();
    }
    std::string text = FollowUp(line, payload);
    // A frame that does not fit the open sequence is tried as a new command. So a broken sequence
    // costs one flag, and decoding picks up again at once.
    if (text.empty()) text = NewCommand(line, payload);
    Out[entry] += text;
  }

  // A data frame or the relayed message a LocalCommand announced; empty when
  // none was awaited, or when this frame cannot be it (then flagged).
  std::string FollowUp(unsigned line, const std::vector<uint8_t>& payload) {
    Expect expect = expect_;
    // Cleared before the cases, so each of them ends the sequence unless it sets expect_ again, as
    // ScenarioPiece does between pieces.
    expect_ = Expect::Command;
    std::string leftBy = " left by line " + std::to_string(sequenceLine_);
    switch (expect) {
      case Expect::Command: return "";
      case Expect::ClockImage:
        if (payload.size() == ClockImageSize) return "ClockImage for SetClock: " + ClockText(payload.data());
        Flag("SetClock" + leftBy + " unfinished: this is no 8-byte ClockImage");
        return "";
      case Expect::RosterAddId:
      case Expect::RosterRemoveId: {
        const char* name = expect == Expect::RosterAddId ? "RosterAdd" : "RosterRemove";
        if (payload.size() == RosterIdLength)
          return std::string("DeviceId for ") + name + ": " + DeviceText({payload[0], payload[1]}, names_);
        Flag(std::string(name) + leftBy + " unfinished: this is no 2-byte DeviceId");
        return "";
      }
      case Expect::ScenarioData: return ScenarioPiece(payload);
      case Expect::Message: {
        // The length test must stand first: it makes sure that the count, the code and the
        // destination exist before they are read. The count byte covers the whole payload but
        // itself, hence the - 1.
        if (payload.size() > MessageDataAt - 1 && payload[MessageCountAt] == payload.size() - 1 &&
            payload[MessageCodeAt] == CommandLead)
          return Message(line, payload);
        Flag("RelayNext" + leftBy + " is not followed by an AddressedMessage");
        return "";
      }
    }
    return "";
  }

  std::string ScenarioPiece(const std::vector<uint8_t>& payload) {
    // The closing frame is known by its length and value together; a 0x00 within a longer piece is
    // plain data.
    if (payload.size() == 1 && payload[0] == ScenarioDataEnd) {
      // The hub keeps the set it was given; its records read as the file's do.
      FileBytes set;
      set.Present = true;
      // The pieces are joined and put behind a flag byte, which gives the layout of scenario.xex,
      // so DecodeScenarios can read them unchanged. The offsets it returns count that byte, which
      // is why it is taken off again where the end of the set is flagged.
      set.Bytes.resize(ScenarioDataAt + scenarioData_.size());
      set.Bytes[PendingFlagAt] = ScenarioInSync;
      std::copy(scenarioData_.begin(), scenarioData_.end(), set.Bytes.begin() + ScenarioDataAt);
      ScenarioPicture picture = DecodeScenarios(set);
      std::string text = "end of the scenario data (00): " + std::to_string(scenarioData_.size()) + " bytes, " +
                         std::to_string(picture.Scenarios.size()) +
                         (picture.Scenarios.size() == 1 ? " scenario" : " scenarios");
      for (const ScenarioInfo& scenario : picture.Scenarios) {
        std::string name = scenario.Name ? NameText(*scenario.Name) : "";
        Detail("scenario " + std::to_string(scenario.Number) + (name.empty() ? "" : " " + name) + ", " +
               std::to_string(scenario.StepCount) + (scenario.StepCount == 1 ? " step" : " steps") +
               (scenario.CutShort ? " (cut short)" : ""));
        for (size_t k = 0; k < scenario.Steps.size(); ++k)
          Detail("    " + std::to_string(k + 1) + ". " + StepText(scenario.Steps[k], names_));
      }
      if (picture.EndedAt)
        Flag("a header with number or step count 0 at data byte " + std::to_string(*picture.EndedAt - 1) +
             " ends the set for every reader");
      return text;
    }
    // A piece below 50 bytes must be the last. A set of 120 bytes comes as 50, 50 and 20, then the
    // closing frame; one of 100 bytes as 50 and 50, then the closing frame. Any data frame behind
    // a short piece is refused, and so is an empty one.
    if (!payload.empty() && payload.size() <= ScenarioPieceMax && !lastPieceShort_) {
      scenarioData_.insert(scenarioData_.end(), payload.begin(), payload.end());
      lastPieceShort_ = payload.size() < ScenarioPieceMax;
      // FollowUp has already cleared the state, so it must be set again or the next piece would be
      // taken for a command.
      expect_ = Expect::ScenarioData;
      return "scenario data for LoadScenarios, piece " + std::to_string(++pieceCount_) + ": " +
             std::to_string(payload.size()) + " bytes";
    }
    Flag("LoadScenarios left by line " + std::to_string(sequenceLine_) +
         " unfinished: no closing frame 00 after its data");
    return "";
  }

  std::string NewCommand(unsigned line, const std::vector<uint8_t>& payload) {
    std::optional<CommandEntry> command;
    // Just the local range is searched: an addressed code is valid only inside the message that
    // follows RelayNext.
    if (payload.size() == LocalCommandLength && payload[0] == CommandLead) command = FindCommand(payload[1], false);
    if (!command) {
      Flag("not a LocalCommand, and no command announced this frame");
      return "an unexpected frame: " + HexPairs(payload.data(), payload.size());
    }
    // Remembered for each command, so a later flag can name the line that opened a sequence.
    sequenceLine_ = line;
    switch (*command) {
      case ReadClock:
      case GetRoster:
        // The hub answers these two directly. Commands that announce data set expect_ and no
        // request, since no reply to them is awaited.
        awaiting_ = Request{line, *command, UnusedCommand, 0, {}};
        return CommandName(*command) +
               (*command == ReadClock ? ": the hub's clock is asked for" : ": the Roster is asked for");
      case SetClock: expect_ = Expect::ClockImage; return "SetClock: the ClockImage follows";
      case RosterAdd: expect_ = Expect::RosterAddId; return "RosterAdd: the DeviceId follows";
      case RosterRemove: expect_ = Expect::RosterRemoveId; return "RosterRemove: the DeviceId follows";
      case RelayNext: expect_ = Expect::Message; return "RelayNext: the hub relays the next frame over the radio";
      case LoadScenarios:
        expect_ = Expect::ScenarioData;
        // What an earlier set left, finished or not, must go, or its bytes would be decoded as
        // part of this one.
        scenarioData_.clear();
        pieceCount_ = 0;
        lastPieceShort_ = false;
        return "LoadScenarios: the scenario data follows";
      case FetchReply: {
        Request request{line, FetchReply, UnusedCommand, 0, {}};
        std::string text = "FetchReply";
        if (relayed_) {
          request.Fetched = relayed_->Command;
          request.FetchedLine = relayed_->Line;
          request.Destination = relayed_->Destination;
          text += ": asks for the answer to line " + std::to_string(relayed_->Line) + " (" +
                  CommandName(relayed_->Command) + ")";
        } else {
          Flag("FetchReply with no Discover or ReadSettings before it");
        }
        // One relayed question serves one FetchReply, so a second in a row is flagged. The request
        // was filled from relayed_ above and needs it no longer.
        relayed_.reset();
        awaiting_ = request;
        return text;
      }
      default: break;
    }
    return "";
  }

  // An image as the devices keep it: kind, name, the settings by type.
  void ImageDetails(const uint8_t* image, size_t length, std::string* text) {
    // The DeviceType is not sent as a field of its own; it follows from the second byte of the
    // DeviceId.
    DeviceRecordInfo record;
    record.Id = {image[DeviceIdAt], image[DeviceIdAt + 1]};
    record.DeviceType = DeviceTypeOf(image[DeviceIdAt + 1]);
    uint32_t wanted = ImageLength(record.DeviceType);
    const char* kind = KindOf(record.DeviceType);
    *text += kind ? kind : "an invalid DeviceType";
    // The name lies at the same place for each type, so it is read even when the type is invalid
    // or the settings turn out too short.
    if (length >= NameAt + NameSize) {
      std::array<uint8_t, NameSize> name;
      std::copy(image + NameAt, image + NameAt + NameSize, name.begin());
      *text += ", name " + NameText(name);
      // Learned here, so that later lines can show this device by name. A newer image replaces the
      // older name.
      names_.Devices[record.Id] = NameText(name);
    }
    // An invalid DeviceType has no known layout, so the name is as far as the image can be read.
    if (wanted == 0) return;
    if (length != wanted) {
      pendingFlags_.push_back("the image is " + std::to_string(length) + " bytes; DeviceType " +
                              std::to_string(record.DeviceType) + " has " + std::to_string(wanted));
      // A short image stops here, since DecodeSettings would read behind its end. A long one is
      // flagged and still decoded from its first wanted bytes.
      if (length < wanted) return;
    }
    DecodeSettings(image, wanted, &record);
    for (const std::string& line : SettingsLines(record, names_)) pendingDetails_.push_back(line);
  }

  // Details go out before flags, in whatever order they were gathered. Both lists must be emptied,
  // or their lines would appear again under the next frame.
  void FlushDetails() {
    for (const std::string& line : pendingDetails_) Detail(line);
    for (const std::string& line : pendingFlags_) Flag(line);
    pendingDetails_.clear();
    pendingFlags_.clear();
  }

  // FollowUp has checked the lead, the count and the smallest length, so the header can be read
  // here and dataLength cannot fall below zero.
  std::string Message(unsigned line, const std::vector<uint8_t>& payload) {
    DeviceId to = {payload[MessageDestinationAt], payload[MessageDestinationAt + 1]};
    std::optional<CommandEntry> message = FindCommand(payload[MessageCodeAt + 1], true);
    const uint8_t* data = payload.data() + MessageDataAt;
    size_t dataLength = payload.size() - MessageDataAt;
    // Two cases meet here: a code outside the table's addressed range, and the UnusedCommand
    // entry, which is in the table but is no message.
    if (!message || *message == UnusedCommand) {
      char text[80];
      std::snprintf(text, sizeof text, "an AddressedMessage with the code 0x%02X, which nothing sends",
                    unsigned(payload[MessageCodeAt + 1]));
      Flag(text);
      return std::string("AddressedMessage to ") + DeviceIdText(to) + ": " + HexPairs(data, dataLength);
    }
    std::string text = CommandName(*message) + " to ";
    switch (*message) {
      case Discover:
      case ReadSettings:
      case Forget:
        if (*message == Discover) text += DeviceIdText(to) + (to == DiscoveryAddress ? " (DiscoveryAddress)" : "");
        else text += DeviceText(to, names_);
        // Discover and ReadSettings have an answer to fetch, Forget has none. A later question
        // replaces one that was not yet fetched.
        if (*message != Forget) relayed_ = Request{line, *message, UnusedCommand, 0, to};
        if (dataLength != 0) Flag("this message carries no data, yet " + std::to_string(dataLength) + " bytes came");
        if (*message == Discover && to != DiscoveryAddress) Flag("Discover goes to the DiscoveryAddress 88 00");
        return text;
      case AssignId:
        text += DeviceIdText(to);
        // The image begins with the new DeviceId, so two bytes are the least that can be decoded.
        if (dataLength < DeviceIdSize) {
          Flag("AssignId without an image");
          return text;
        }
        text += ": DeviceId " + DeviceIdText({data[0], data[1]}) + ", ";
        ImageDetails(data, dataLength, &text);
        FlushDetails();
        return text;
      case WriteSettings: {
        text += DeviceText(to, names_) + ": ";
        // Unlike AssignId, this message leaves the DeviceId out of its data. It is put back in
        // front from the destination, so that ImageDetails finds the name and the settings at
        // their usual offsets.
        std::vector<uint8_t> image(DeviceIdSize + dataLength);
        image[DeviceIdAt] = to[0];
        image[DeviceIdAt + 1] = to[1];
        std::copy(data, data + dataLength, image.begin() + DeviceIdSize);
        ImageDetails(image.data(), image.size(), &text);
        FlushDetails();
        return text;
      }
      default: break;
    }
    return text;
  }

  // Whatever comes in uses up the awaited request, readable or not, so the frame after it is never
  // matched to the same question.
  void Received(unsigned line, const std::string& time, const std::vector<uint8_t>& bytes) {
    Entry(line, time, "rx", "");
    size_t entry = Out.size() - 1;
    std::vector<uint8_t> payload;
    if (!Payload(bytes, &payload)) {
      Out[entry] += "a frame that cannot be read";
      if (awaiting_) Flag("netsetup takes it as no reply to line " + std::to_string(awaiting_->Line));
      awaiting_.reset();
      return;
    }
    if (!awaiting_) {
      Out[entry] += "a reply nobody asked for: " + HexPairs(payload.data(), payload.size());
      Flag("no request awaits a reply here");
      return;
    }
    // Copied before the reset, because the decoding below still needs it.
    Request request = *awaiting_;
    awaiting_.reset();
    std::string text = "reply to line " + std::to_string(request.Line) + " (" + RequestName(request) + "): ";
    switch (request.Command) {
      case ReadClock:
        // The lead byte and the 8 bytes of the clock image must be there; further bytes are
        // accepted and not shown.
        if (payload.size() >= 1 + ClockImageSize && payload[0] == ClockReplyLead) {
          text += ClockText(payload.data() + 1);
        } else {
          text += HexPairs(payload.data(), payload.size());
          Flag("not a clock reply (it must begin 01 and carry 8 bytes); netsetup keeps its clock");
        }
        break;
      case GetRoster: text += RosterText(payload); break;
      case FetchReply: text += DeviceAnswer(request, payload); break;
      default: break;
    }
    Out[entry] += text;
    // RosterText and DeviceAnswer only gather their flags; this call prints them under the entry.
    FlushDetails();
  }

  std::string RosterText(const std::vector<uint8_t>& payload) {
    if (payload.empty() || payload[0] != RosterReplyLead) {
      pendingFlags_.push_back("not a Roster reply (it must begin 02); netsetup then lists no device");
      return HexPairs(payload.data(), payload.size());
    }
    // netsetup copies the bytes up to the first 0x00: a DeviceId holding one
    // ends the Roster there.
    size_t copied = 0;
    while (1 + copied < payload.size() && payload[1 + copied] != 0x00) ++copied;
    std::string text;
    // A DeviceId takes two bytes, and half of one is dropped. After the lead, the bytes 81 01 84
    // 00 give copied = 3 and count = 1, so 81 01 is listed and the 84 is not.
    size_t count = copied / 2;
    for (size_t k = 0; k < count; ++k)
      text += (k ? ", " : "") + DeviceText({payload[1 + 2 * k], payload[2 + 2 * k]}, names_);
    if (count == 0) text = "no device";
    else text = std::to_string(count) + (count == 1 ? " device: " : " devices: ") + text;
    if (1 + copied < payload.size())
      pendingFlags_.push_back("a 0x00 at reply byte " + std::to_string(1 + copied) + " ends the Roster for netsetup; " +
                              std::to_string(payload.size() - 1 - copied) + " bytes after it are lost");
    else if (copied % 2)
      pendingFlags_.push_back("an odd byte at the end of the Roster is not counted");
    return text;
  }

  std::string DeviceAnswer(const Request& request, const std::vector<uint8_t>& payload) {
    // This must come before the general test, which would flag 01 00 as malformed although it is a
    // regular answer.
    if (payload.size() >= 2 && payload[0] == DeviceReplyLead && payload[1] == NoDeviceAnswer)
      return "no device answered (01 00)";
    if (payload.size() < 2 || payload[0] != DeviceReplyLead || payload[1] != DeviceReplyLead) {
      pendingFlags_.push_back("not a device answer (it must begin 01 01); netsetup takes it as no reply");
      return HexPairs(payload.data(), payload.size());
    }
    const uint8_t* answer = payload.data() + ReplyImageAt;
    // Two bytes are certain by now, so the length cannot wrap as long as ReplyImageAt is no more
    // than 2.
    size_t length = payload.size() - ReplyImageAt;
    // An answer to Discover carries just an address, while one to ReadSettings carries a whole
    // image, so the question decides how the same bytes are read.
    if (request.Fetched == Discover) {
      if (length < DeviceIdSize) {
        pendingFlags_.push_back("the answer to Discover carries no address");
        return "01 01 and no address";
      }
      uint8_t type = DeviceTypeOf(answer[1]);
      const char* kind = KindOf(type);
      std::string text = "a new device at " + DeviceIdText({answer[0], answer[1]}) + ", DeviceType " +
                         std::to_string(type) + " (" + (kind ? kind : "invalid") + ")";
      // Both parts must hold: the first byte is that of DiscoveryAddress, and the second leads to
      // a DeviceType with a kind.
      if (answer[0] != DiscoveryAddress[0] || !kind)
        pendingFlags_.push_back("not an unregistered device's address (88, then a DeviceType 1 to 7)");
      return text;
    }
    if (length < DeviceIdSize) {
      pendingFlags_.push_back("the settings reply carries no image");
      return "01 01 and no image";
    }
    // The text is built before ImageDetails stores the name from this image, so a device that was
    // renamed is shown here by the name known so far.
    std::string text = "settings of " + DeviceText({answer[0], answer[1]}, names_) + ": ";
    ImageDetails(answer, length, &text);
    // The image is shown either way; the flag tells that another device's settings came back than
    // those asked for.
    if (DeviceId{answer[0], answer[1]} != request.Destination)
      pendingFlags_.push_back("the image's DeviceId is not the one ReadSettings went to (" +
                              DeviceIdText(request.Destination) + ")");
    return text;
  }

  // Command means that no sequence is open.
  Expect expect_ = Expect::Command;
  // The headers seen so far.
  unsigned runs_ = 0;
  // Where the latest command stood. While a sequence is open this is the line that began it.
  unsigned sequenceLine_ = 0;
  std::optional<Request> awaiting_;
  std::optional<Request> relayed_;  // the last Discover or ReadSettings not yet fetched
  // The pieces joined so far, without the closing frame; read when that frame comes.
  std::vector<uint8_t> scenarioData_;
  unsigned pieceCount_ = 0;
  // Set once a piece had fewer than ScenarioPieceMax bytes; from then on just the closing frame
  // fits.
  bool lastPieceShort_ = false;
  // Lines gathered while a payload is decoded, held until FlushDetails places them below its
  // entry.
  std::vector<std::string> pendingDetails_, pendingFlags_;
  // The names seen in images so far. It is kept across runs, unlike the state of a sequence.
  Directory names_;
};

}  // namespace

std::vector<std::string> DecodeTrace(const std::string& text, unsigned* flagged) {
  TraceDecoder decoder;
  size_t start = 0;
  unsigned line = 0;
  // A line end at the very end of the text adds no empty line, because start then equals the size.
  // A last line without one is still read.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(start, end - start);
    if (!one.empty() && one.back() == '\r') one.pop_back();  // a trace carried over from Windows
    // Numbered from 1 and raised for empty lines too, so the numbers shown match those of an
    // editor.
    decoder.Line(++line, one);
    start = end + 1;
  }
  decoder.End();
  *flagged = decoder.Flagged;
  return decoder.Out;
}

int RunTrace(const std::string& path) {
  FileBytes file;
  std::string error;
  ReadOutcome read = ReadDataFile(path, &file, &error);
  if (read == ReadOutcome::Absent) return Fail("cannot read " + EscapeText(path) + ": No such file or directory");
  if (read == ReadOutcome::Failed) return Fail("cannot read " + EscapeText(path) + ": " + error);
  unsigned flagged = 0;
  std::string out;
  // The string is built from the byte range and not from a pointer, so a zero byte in the file
  // does not cut the trace short.
  for (const std::string& line : DecodeTrace(std::string(file.Bytes.begin(), file.Bytes.end()), &flagged))
    out += line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) return Fail("cannot write the output");
  // The decoded text is printed in both cases; the status alone tells a script whether something
  // was flagged.
  return flagged ? ExitFindings : ExitOk;
}

}  // namespace inspect

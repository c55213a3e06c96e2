// A capture read as a recording: what the program's PC/SC calls tell of
// the readers, the cards and the APDUs, as the PC/SC card-server library
// would have reported them.
//
//   - the header: the readers (from the first reader list, then those
//     named by later calls), the reader of the first connection as the
//     current device, its card's ATR and protocol;
//   - SCardTransmit: the command Card,Apdu, with the bytes sent and the
//     reply, or the error (the PC/SC library's code for a refused call,
//     with the result's name and code as its text);
//   - a card put in that SCardGetStatusChange reports: CardDetect,
//     CardValid (CardInvalid for a mute card), CardActive and the card's
//     ATR; a card taken out: CardWait.
//
// Nothing else of the calls has a counterpart in a recording.
#include "recording/Capture.h"
#include "recording/Recording.h"

#include "component/DulmoComand.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace recording {

namespace {

// The PC/SC library's code for a call the service refused.
constexpr int32_t PcscRefused = 11;
constexpr uint64_t StatePresent = 0x20;
constexpr uint64_t StateMute = 0x200;
constexpr uint64_t StateUnavailable = 0x8 | 0x4;

bool Ok(const PcscCall& call) {
  return call.result == 0;
}

std::string ProtocolName(uint64_t protocol, PcscSystem system) {
  const uint64_t raw = system == PcscSystem::Windows ? 0x10000 : 4;
  if (protocol & 2)
    return "T=1";
  if (protocol & 1)
    return "T=0";
  if (protocol & raw)
    return "RAW";
  return {};
}

class Translator : public CaptureVisitor {
public:
  explicit Translator(Visitor& next) : FNext(next) {}

  void Begin(const CaptureHeader& header) override {
    FSystem = header.system;
    FHeader.tool = header.tool;
    FHeader.started = header.started;
    FHeader.library = "PC/SC client library " + header.library;
  }

  bool Take(PcscCall& call) override {
    if (call.forwarded)
      return true;
    const std::string_view f = call.function;
    if (Is(f, "SCardListReaders") && Ok(call))
      ListReaders(call);
    else if (Is(f, "SCardConnect") && Ok(call))
      Connect(call);
    else if (Is(f, "SCardStatus") && Ok(call))
      Status(call);
    else if (Is(f, "SCardGetStatusChange") && Ok(call))
      return StatusChange(call);
    else if (f == "SCardTransmit")
      return Transmit(call);
    return true;
  }

  void Warn(const std::string& warning) override { FNext.Warn(warning); }

  void Finish() { Start(); }

private:
  // The function, or its Windows form with A or W.
  static bool Is(std::string_view function, std::string_view name) {
    if (function.substr(0, name.size()) != name)
      return false;
    const std::string_view rest = function.substr(name.size());
    return rest.empty() || rest == "A" || rest == "W";
  }

  int Device(const std::string& reader) {
    const auto at = std::find(FReaders.begin(), FReaders.end(), reader);
    if (at != FReaders.end())
      return static_cast<int>(at - FReaders.begin());
    FReaders.push_back(reader);
    if (!FStarted && FReaders.size() <= 128)
      FHeader.devices.push_back(reader);
    return static_cast<int>(FReaders.size() - 1);
  }

  void ListReaders(const PcscCall& call) {
    const PcscValue* readers = Find(call.out, PcscField::Readers);
    if (readers == nullptr || readers->form != PcscValue::Form::Bytes)
      return;
    const std::string& list = readers->bytes;
    std::size_t start = 0;
    while (start < list.size()) {
      const std::size_t end = std::min(list.find('\0', start), list.size());
      if (end > start)
        Device(list.substr(start, end - start));
      start = end + 1;
    }
  }

  void Connect(const PcscCall& call) {
    const PcscValue* reader = Find(call.in, PcscField::Reader);
    const PcscValue* card = Find(call.out, PcscField::Card);
    const PcscValue* protocol = Find(call.out, PcscField::Protocol);
    if (reader == nullptr || reader->form != PcscValue::Form::Bytes || card == nullptr)
      return;
    const int device = Device(reader->bytes);
    FCardReader[card->number] = device;
    if (protocol != nullptr)
      Known(device).protocol = ProtocolName(protocol->number, FSystem);
    if (!FStarted && FHeader.current < 0)
      FHeader.current = device;
  }

  void Status(const PcscCall& call) {
    const PcscValue* card = Find(call.in, PcscField::Card);
    const PcscValue* atr = Find(call.out, PcscField::Atr);
    if (card == nullptr || atr == nullptr || atr->form != PcscValue::Form::Bytes)
      return;
    const auto at = FCardReader.find(card->number);
    if (at != FCardReader.end())
      Known(at->second).atr.assign(atr->bytes.begin(), atr->bytes.end());
  }

  bool StatusChange(const PcscCall& call) {
    std::size_t out = 0;
    for (const PcscArgument& in : call.in) {
      if (in.field != PcscField::Reader || in.value.form != PcscValue::Form::Bytes)
        continue;
      const PcscValue* event = nullptr;
      const PcscValue* atr = nullptr;
      for (; out < call.out.size() && event == nullptr; ++out)
        if (call.out[out].field == PcscField::Event)
          event = &call.out[out].value;
      if (out < call.out.size() && call.out[out].field == PcscField::Atr)
        atr = &call.out[out++].value;
      if (event == nullptr)
        break;
      if (in.value.bytes.rfind("\\\\?PnP?", 0) == 0)
        continue;
      if (!Observed(Device(in.value.bytes), event->number, atr, call.atUs + call.tookUs))
        return false;
    }
    return true;
  }

  // A reader's new state; false where the next visitor stopped.
  bool Observed(int device, uint64_t state, const PcscValue* atr, int64_t atUs) {
    CardKnown& known = Known(device);
    const bool present = (state & StatePresent) != 0 && (state & StateUnavailable) == 0;
    if (atr != nullptr && atr->form == PcscValue::Form::Bytes && present)
      known.atr.assign(atr->bytes.begin(), atr->bytes.end());
    const bool first = !known.seen;
    known.seen = true;
    if (present == known.present)
      return true;
    known.present = present;
    if (first)
      return true; // the card that was there from the start
    if (!present)
      return Emit(EventEntry(atUs, dnCardWait, device));
    if (!Emit(EventEntry(atUs, dnCardDetect, device)))
      return false;
    if (state & StateMute)
      return Emit(EventEntry(atUs, dnCardInvalid, device));
    if (!Emit(EventEntry(atUs, dnCardValid, device)) ||
        !Emit(EventEntry(atUs, dnCardActive, device)))
      return false;
    Entry card;
    card.kind = Entry::Kind::Card;
    card.atUs = atUs;
    card.card.protocol = known.protocol;
    card.card.atr = known.atr;
    return Emit(card);
  }

  bool Transmit(const PcscCall& call) {
    Entry entry;
    entry.kind = Entry::Kind::Command;
    entry.atUs = call.atUs;
    Exchange& exchange = entry.exchange;
    exchange.command = "Card,Apdu,";
    exchange.tookUs = call.tookUs;
    if (const PcscValue* send = Find(call.in, PcscField::Send))
      exchange.request.assign(send->bytes.begin(), send->bytes.end());
    if (Ok(call)) {
      if (const PcscValue* recv = Find(call.out, PcscField::Recv))
        exchange.reply.assign(recv->bytes.begin(), recv->bytes.end());
    } else {
      exchange.failed = true;
      exchange.errorCode = PcscRefused;
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(call.result));
      const char* name = ResultName(call.result, FSystem);
      exchange.errorText = std::string("Sending the APDU: ") + (name != nullptr ? name : "error") +
                           " (" + code + ")";
    }
    return Emit(entry);
  }

  struct CardKnown {
    bool seen = false;
    bool present = false;
    Bytes atr;
    std::string protocol;
  };

  CardKnown& Known(int device) { return FKnown[device]; }

  static Entry EventEntry(int64_t atUs, int32_t code, int device) {
    Entry entry;
    entry.kind = Entry::Kind::Event;
    entry.atUs = atUs;
    entry.event.code = code;
    entry.event.device = device;
    return entry;
  }

  void Start() {
    if (FStarted)
      return;
    FStarted = true;
    if (FHeader.current >= static_cast<int32_t>(FHeader.devices.size()))
      FHeader.current = -1;
    if (FHeader.current >= 0) {
      const CardKnown& card = Known(FHeader.current);
      FHeader.atr = card.atr;
      FHeader.protocol = card.protocol;
    }
    FNext.Begin(FHeader);
  }

  bool Emit(Entry& entry) {
    Start();
    return FNext.Take(entry);
  }
  bool Emit(Entry&& entry) { return Emit(entry); }

  Visitor& FNext;
  PcscSystem FSystem = PcscSystem::Linux;
  Header FHeader;
  bool FStarted = false;
  std::vector<std::string> FReaders;
  std::map<int, CardKnown> FKnown;
  std::map<uint64_t, int> FCardReader; // card handle -> device
};

} // namespace

bool ReadCaptureAsRecording(std::string_view text, const std::string& name, Visitor& visitor,
                            std::string& error) {
  Translator translator(visitor);
  if (!ReadCapture(text, name, translator, error))
    return false;
  translator.Finish();
  return true;
}

} // namespace recording

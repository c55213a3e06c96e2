// Device,Info,Attributes, and Device,Info,Features,: what the reader that
// card commands go to says of itself. Each asks through a direct
// connection of its own (SCARD_SHARE_DIRECT, on a context of its own), so
// that a reader without a card answers too and the card connection, with
// its lock, is left alone: the driver answers for the reader, whichever
// handle asks.
#include "server/pcsc/PcscSession.h"

#include "server/pcsc/ReaderFactLines.h"

namespace pcsc {

namespace {

class DirectConnection {
public:
  explicit DirectConnection(const std::string& reader) : FReader(reader) {
    LONG rv = FContext.Establish();
    if (rv != SCARD_S_SUCCESS)
      throw CommandError(ErrService, "The PC/SC service is not reachable " DULMO_PCSC_SERVICE_HINT
                                     ": " +
                                         PcscErrorText(rv));
    rv = FCard.Connect(FContext.Get(), reader, SCARD_SHARE_DIRECT, 0);
    if (rv == SCARD_E_SHARING_VIOLATION)
      throw CommandError(ErrPcsc, "Asking " + Quoted(reader) +
                                      " about itself: an application holds it exclusively (" +
                                      PcscErrorText(rv) + ")");
    if (rv != SCARD_S_SUCCESS)
      Fail(ErrPcsc, "Connecting directly to " + Quoted(reader), rv);
  }

  ReaderFactCalls Calls() const {
    const SCARDHANDLE card = FCard.Get();
    return {
        [card](DWORD attribute, uint8_t* value, DWORD* length) {
          return SCardGetAttrib(card, attribute, value, length);
        },
        [card](DWORD code, uint8_t* answer, DWORD size, DWORD* length) {
          *length = 0;
          return SCardControl(card, code, nullptr, 0, answer, size, length);
        },
        [](LONG rv) { return PcscErrorText(rv); },
    };
  }
  const std::string& Reader() const { return FReader; }

private:
  std::string FReader;
  Context FContext;
  CardHandle FCard; // after FContext: disconnected before the context goes
};

serverkit::Reply Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return serverkit::Reply::Text(std::move(text));
}

} // namespace

serverkit::Reply Session::ReaderFacts(LONG (*read)(const ReaderFactCalls&,
                                                   std::vector<std::string>&)) {
  const auto choice = Choose(QueryReaders());
  if (choice.reader.empty())
    throw CommandError(ErrDevice, "No reader to ask: " + choice.whyNone);
  const DirectConnection link(choice.reader);
  std::vector<std::string> lines;
  const LONG rv = read(link.Calls(), lines);
  if (rv != SCARD_S_SUCCESS)
    Fail(ErrPcsc, "Asking " + Quoted(link.Reader()) + " about itself", rv);
  return Lines(lines);
}

serverkit::Reply Session::DeviceAttributes() {
  return ReaderFacts(&AttributeLines);
}

serverkit::Reply Session::DeviceFeatures() {
  return ReaderFacts(&FeatureLines);
}

} // namespace pcsc

/*
 * Supplies what the session's commands need but what calls no PC/SC function: the table that ties
 * command paths to ids and argument counts, and the text for readers and cards. Reader names and
 * card descriptions both pass through ReaderText, which turns UTF-8 into Latin-1 before they reach
 * a reply. AtrLines puts the decoded ATR together with the descriptions its caller found, usually
 * by matching against KnownCards. Nothing here changes after it is set up, so no locks appear.
 */
#include "server/pcsc/PcscCore.h"

namespace pcsc {

std::span<const serverkit::CommandEntry> CommandTable() {
  // Static, so the span returned stays valid. The two numbers are the fewest and most arguments:
  // Card,Connect takes 0 to 2, and its method supplies the defaults.
  static constexpr serverkit::CommandEntry table[] = {
      serverkit::ComandsEntry,
      serverkit::SystemInfoEntry,
      serverkit::ErrTextEntry,
      {DulmoCommandPath(DulmoCmd::Version), CmdVersion, 0, 0, ""},
      serverkit::TaskListEntry,
      serverkit::AddHWndMsgEntry,
      serverkit::DelHWndEntry,
      serverkit::DestroyEntry,
      serverkit::DeviceListEntry,
      serverkit::DeviceSelectEntry,
      serverkit::DeviceInfoEntry,
      serverkit::DeviceIndexEntry,
      serverkit::DeviceModeEntry,
      serverkit::DeviceAttributesEntry,
      serverkit::DeviceFeaturesEntry,
      serverkit::SearchComPortEntry,
      serverkit::CardInfoEntry,
      serverkit::CardApduEntry,
      serverkit::CardApduAutoEntry,
      {"Card,Reset", CmdCardReset, 0, 1, "[warm|cold]"},
      {"Card,Connect", CmdCardConnect, 0, 2, "[shared|exclusive|direct[,T0|T1|any]]"},
      {"Card,Disconnect", CmdCardDisconnect, 0, 1, "[leave|reset|unpower|eject]"},
      {"Card,Lock", CmdCardLock, 0, 0, ""},
      serverkit::CardUnlockEntry,
      serverkit::CardTraceEntry,
  };
  return table;
}

std::string ReaderText(std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the character and the smallest code point of that
    // length (a longer form than needed is no UTF-8).
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // Indexed by length. E0 80 80 decodes to 0, below 0x800, and is refused as an overlong form.
    static constexpr uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t code = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    std::size_t n = 1;
    // Stops at the end of the string or at the first byte that does not continue the character, so
    // a name cut short is not read past its end.
    while (n < length && i + n < utf8.size() && (static_cast<uint8_t>(utf8[i + n]) & 0xC0) == 0x80)
      code = code << 6 | (static_cast<uint8_t>(utf8[i + n++]) & 0x3Fu);
    const bool whole = length > 0 && n == length && code >= Smallest[length] && code <= 0x10FFFF &&
                       (code < 0xD800 || code > 0xDFFF);
    if (!whole) {
      text += '?'; // the lead byte; what follows is looked at anew
      ++i;
      continue;
    }
    // C3 A9 gives 3 << 6 | 0x29 = 0xE9, one Latin-1 byte; E2 82 AC gives U+20AC and so a single
    // '?' for three bytes.
    text += code >= 0xA0 && code <= 0xFF ? static_cast<char>(code) : '?';
    i += length;
  }
  return text;
}

std::vector<std::string> AtrLines(const Bytes& atr, const std::string& protocol,
                                  const explain::TClock& clock,
                                  const std::vector<std::string>& cards) {
  std::vector<std::string> lines;
  lines.push_back("ATR: " + HexString(atr));
  lines.push_back("Protocol: " + protocol);
  for (std::string& line : explain::AtrLines(explain::DecodeAtr(atr), clock))
    lines.push_back(std::move(line));
  for (const std::string& card : cards)
    lines.push_back("Card: " + ReaderText(card));
  return lines;
}

const explain::TCardList& KnownCards() {
  // Concurrent first calls load the list once; later changes to the file go unseen while the
  // library stays loaded.
  static const explain::TCardList list = explain::LoadCardList(explain::CardListFile());
  return list;
}

} // namespace pcsc

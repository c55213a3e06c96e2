// The historical bytes of an ATR as ISO/IEC 7816-4 codes them: a category
// byte, then (categories 00 and 80) compact-TLV data objects, each a byte
// of tag and length (tag in the high half) and its value.
#include "explain/Atr.h"
#include "explain/StatusWords.h"

#include <string_view>

namespace explain {

namespace {

// The address is that of the parameter's own copy, which lives until HexBytes has built its
// string.
std::string Hex(uint8_t byte) {
  return HexBytes(&byte, 1);
}

// The names of the bits set in byte, from bit 8 down.
std::string Bits(uint8_t byte, const char* const names[8]) {
  std::string text;
  // The table runs the other way from the bit numbers: names[0] belongs to 0x80 and names[7] to
  // 0x01. A null entry leaves its bit out of the text without a word, for bits the caller reads
  // itself.
  for (int bit = 7; bit >= 0; --bit)
    if ((byte & (1 << bit)) && names[7 - bit] != nullptr)
      text += std::string(text.empty() ? "" : ", ") + names[7 - bit];
  return text;
}

// The upper four bits are flags named by Bits; the nulls leave the lower four to the code below. A
// byte of 31 gives both "data objects in" names, then access 0 for READ RECORD(S), then "card
// without MF" from its lowest bit.
std::string CardServiceData(uint8_t byte) {
  static constexpr const char* Names[8] = {"selection by full DF name",
                                           "selection by partial DF name",
                                           "data objects in EF.DIR",
                                           "data objects in EF.ATR",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};
  std::string text = Bits(byte, Names);
  const uint8_t access = (byte >> 1) & 0x07;
  // Three bits form one code here, not three flags, so they are compared as a whole and the five
  // other values come out as reserved.
  const char* how = access == 0x04   ? "EF.DIR and EF.ATR by READ BINARY"
                    : access == 0x00 ? "EF.DIR and EF.ATR by READ RECORD(S)"
                    : access == 0x02 ? "EF.DIR and EF.ATR by GET DATA"
                                     : "EF.DIR and EF.ATR access reserved";
  text += std::string(text.empty() ? "" : ", ") + how;
  text += (byte & 0x01) ? ", card without MF" : ", card with MF";
  return text;
}

// Reads as many of the first three bytes as the value has, one part of the text for each. Bytes
// after the third appear only in the hex that DataObject prints.
std::string CardCapabilities(const uint8_t* value, std::size_t length) {
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (!part.empty())
      text += (text.empty() ? "" : "; ") + part;
  };
  if (length >= 1) {
    static constexpr const char* Names[8] = {
        "by full DF name", "by partial DF name",  "by path",       "by file identifier",
        "implicit DF",     "short EF identifier", "record number", "record identifier"};
    const std::string methods = Bits(value[0], Names);
    // An empty list still gets words, so a first byte of 00 reads "selection methods none" and not
    // a bare "selection".
    add("selection " + (methods.empty() ? std::string("methods none") : methods));
  }
  if (length >= 2) {
    static constexpr const char* Writes[] = {"one-time write", "proprietary write", "write OR",
                                             "write AND"};
    // The mask keeps the index within the four names, and the low half is a power of two. A byte
    // of 21 gives index 1, "proprietary write", and 1 << 1 = 2 quartets; the largest unit is 1 <<
    // 15 = 32768.
    std::string coding = std::string(Writes[(value[1] >> 5) & 0x03]) + ", data unit " +
                         std::to_string(1u << (value[1] & 0x0F)) + " quartets";
    if (value[1] & 0x80)
      coding = "EFs of TLV structure, " + coding;
    add(coding);
  }
  if (length >= 3) {
    std::string third;
    if (value[2] & 0x80)
      third += "command chaining, ";
    if (value[2] & 0x40)
      third += "extended Lc and Le, ";
    const int channels = value[2] & 0x07;
    // The low three bits count only when one of the 0x18 bits is set. They hold the number of
    // channels less one, with 7 left open upwards: 92 gives "command chaining, 3 logical
    // channels".
    third += (value[2] & 0x18) == 0
                 ? std::string("no logical channels")
                 : (channels == 7 ? std::string("8 or more") : std::to_string(channels + 1)) +
                       " logical channels";
    add(third);
  }
  return text;
}

std::string LifeCycle(uint8_t lcs) {
  if (lcs == 0x00)
    return "no life cycle information";
  if (lcs == 0x01)
    return "life cycle: creation";
  if (lcs == 0x03)
    return "life cycle: initialisation";
  if (lcs == 0x05 || lcs == 0x07)
    return "life cycle: operational, activated";
  if (lcs == 0x04 || lcs == 0x06)
    return "life cycle: operational, deactivated";
  if (lcs >= 0x0C && lcs <= 0x0F)
    return "life cycle: termination";
  // Relies on the returns above: below 10 only 02 and 08 to 0B get this far, and those are the
  // reserved ones.
  return lcs >= 0x10 ? "life cycle proprietary" : "life cycle reserved";
}

// The length decides the layout: 1 is the life cycle byte alone, 2 the status word alone, 3 the
// life cycle byte and then the status word. Callers pass 1 to 3 bytes.
std::string StatusIndicator(const uint8_t* value, std::size_t length) {
  std::string text;
  if (length == 1 || length == 3)
    text = "LCS " + Hex(value[0]) + ": " + LifeCycle(value[0]);
  if (length >= 2) {
    // Counted from the end, so the same two lines serve both the 2-byte and the 3-byte form.
    const uint8_t sw1 = value[length - 2];
    const uint8_t sw2 = value[length - 1];
    text += std::string(text.empty() ? "" : "; ") + StatusWordLine(sw1, sw2);
  }
  return text;
}

// Adds exactly one line for each object, also for an empty value. The tag must be below 16, as it
// indexes Names directly; CompactTlv ensures that by taking it from half a byte.
void DataObject(uint8_t tag, const uint8_t* value, std::size_t length,
                std::vector<std::string>& lines) {
  static constexpr const char* Names[16] = {nullptr,
                                            "Country code",
                                            "Issuer identification",
                                            "Card service data",
                                            "Initial access data",
                                            "Card issuer's data",
                                            "Pre-issuing data",
                                            "Card capabilities",
                                            "Status indicator",
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            "Application identifier"};
  const char* name = Names[tag];
  std::string line = (name != nullptr ? std::string(name) : "Data object, tag " + Hex(tag)) + ": " +
                     HexBytes(value, length);
  // Stays empty for tags without a decoder and for lengths the decoder does not take; the line
  // then shows the hex alone, without brackets.
  std::string meaning;
  if (tag == 3 && length == 1)
    meaning = CardServiceData(value[0]);
  else if (tag == 7 && length >= 1)
    meaning = CardCapabilities(value, length);
  else if (tag == 8 && length >= 1 && length <= 3)
    meaning = StatusIndicator(value, length);
  if (!meaning.empty())
    line += " (" + meaning + ")";
  lines.push_back(line);
}

// A contactless card behind a PC/SC reader: after category 80, "4F" and a
// length give the registered application provider (RID), the standard the
// card follows and the card's name, as PC/SC part 3 lays them out.
bool PcscIdentifier(const uint8_t* at, std::size_t left, std::vector<std::string>& lines) {
  // Seven bytes are the tag, the length and a 5-byte RID, so the comparison below stays inside the
  // data. The length must cover all the rest; otherwise CompactTlv reads 4F as an ordinary object
  // with tag 4 and 15 bytes.
  if (left < 7 || at[0] != 0x4F || at[1] != left - 2)
    return false;
  std::string line = "Application identifier: " + HexBytes(at + 2, left - 2);
  static constexpr uint8_t PcscRid[] = {0xA0, 0x00, 0x00, 0x03, 0x06};
  // The standard is at offset 7 and the card name at 8 and 9, hence at least 10 bytes. A shorter
  // identifier, or one with another RID, is still listed, only without this explanation.
  if (std::string_view(reinterpret_cast<const char*>(at + 2), 5) ==
          std::string_view(reinterpret_cast<const char*>(PcscRid), 5) &&
      left >= 10)
    line += " (PC/SC: a storage card behind a contactless reader, standard " + Hex(at[7]) +
            ", card name " + HexBytes(at + 8, 2) + ")";
  lines.push_back(line);
  return true;
}

// The data objects in data; what runs past their end (where follows) is a
// problem.
void CompactTlv(const uint8_t* data, std::size_t length, const char* end, THistorical& out) {
  // Has to come before the loop, since this form has a whole length byte where compact-TLV has
  // half a byte.
  if (PcscIdentifier(data, length, out.lines))
    return;
  std::size_t i = 0;
  while (i < length) {
    const uint8_t tag = data[i] >> 4;
    const std::size_t size = data[i] & 0x0F;
    // Since i < length, the subtraction cannot wrap. With 4 bytes starting 73, 3 remain and size
    // is 3, so the object just fits; with 3 bytes only 2 remain and it is a problem. Reading stops
    // there because the start of the next object is unknown, but the lines already added stay.
    if (length - i - 1 < size) {
      out.problems.push_back("the historical data object " + Hex(data[i]) + " (" +
                             std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                             ") runs past " + end);
      return;
    }
    DataObject(tag, data + i + 1, size, out.lines);
    // Moves on by at least the tag byte, so the loop ends even on objects of length 0.
    i += 1 + size;
  }
}

} // namespace

THistorical DecodeHistorical(const std::vector<uint8_t>& historical) {
  THistorical out;
  // Must precede the reads below, which need a category byte to exist.
  if (historical.empty())
    return out;
  std::vector<std::string>& lines = out.lines;
  const uint8_t category = historical[0];
  const uint8_t* rest = historical.data() + 1;
  const std::size_t left = historical.size() - 1;
  switch (category) {
  case 0x00:
    lines.push_back("Category: 00 (compact-TLV data objects, then a status indicator)");
    // Also keeps left - 3 from wrapping below. With exactly 3 bytes left there are no data
    // objects, and CompactTlv adds nothing.
    if (left < 3) {
      out.problems.push_back("category 00 without its status indicator of 3 bytes at the end");
      return out;
    }
    // The last 3 bytes are held back, so an object whose length reaches into them is reported and
    // not shown with status bytes as its value. The status indicator is still decoded after such a
    // problem, as its place is fixed from the end.
    CompactTlv(rest, left - 3, "the status indicator at the end", out);
    lines.push_back("Status indicator: " + HexBytes(rest + left - 3, 3) + " (" +
                    StatusIndicator(rest + left - 3, 3) + ")");
    return out;
  case 0x10:
    lines.push_back("Category: 10 (DIR data reference)");
    if (left >= 1)
      lines.push_back("DIR data reference: " + HexBytes(rest, left));
    return out;
  case 0x80:
    lines.push_back("Category: 80 (compact-TLV data objects)");
    CompactTlv(rest, left, "the end of the historical bytes", out);
    return out;
  default:
    // 81 to 8F are reserved and the other values not handled above are proprietary; in both cases
    // the bytes after the category are not interpreted and no problem is raised.
    lines.push_back("Category: " + Hex(category) +
                    (category > 0x80 && category <= 0x8F ? " (reserved)" : " (proprietary)"));
    return out;
  }
}

} // namespace explain

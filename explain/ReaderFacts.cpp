/*
 * Turns the raw bytes a reader answers into lines of text, and serves the tables those lines are
 * named from. An attribute goes from AttributeValue, which picks a decoder by the row's kind, to
 * AttributeLine; numeric kinds pass through LittleEndian and NumberValue on the way. Feature lists
 * and TLV properties are walked record by record with the lengths checked before the bytes are
 * read, so a malformed list ends the walk with false. Nothing here keeps state between calls: the
 * tables are constant, and a value that does not fit is shown as its bytes instead of being
 * dropped.
 */
#include "explain/ReaderFacts.h"

#include "explain/Atr.h"

#include <array>
#include <cstdio>

namespace explain {

namespace {

// Class in the high word, tag in the low one: Attr(9, 0x0303) is 0x00090303. The shift binds
// tighter than the "|", so no brackets are needed.
constexpr uint32_t Attr(uint32_t attributeClass, uint32_t tag) {
  return attributeClass << 16 | tag;
}

using K = TAttributeKind;

// The order of the rows is the order ReaderAttributes hands out. The size must be kept in step
// with the rows: one row too many does not compile, while a size too large would leave a row with
// a null label, which FindAttribute cannot compare.
constexpr std::array<TReaderAttribute, 29> Attributes = {{
    {Attr(1, 0x0100), "SCARD_ATTR_VENDOR_NAME", "Vendor name", "vendor_name", K::Text},
    {Attr(1, 0x0101), "SCARD_ATTR_VENDOR_IFD_TYPE", "IFD type", "ifd_type", K::Text},
    {Attr(1, 0x0102), "SCARD_ATTR_VENDOR_IFD_VERSION", "IFD version", "ifd_version", K::Version},
    {Attr(1, 0x0103), "SCARD_ATTR_VENDOR_IFD_SERIAL_NO", "IFD serial number", "ifd_serial_number",
     K::Text},
    {Attr(2, 0x0110), "SCARD_ATTR_CHANNEL_ID", "Channel", "channel", K::Channel},
    {Attr(3, 0x0120), "SCARD_ATTR_ASYNC_PROTOCOL_TYPES", "Protocols", "protocols", K::Protocols},
    {Attr(3, 0x0121), "SCARD_ATTR_DEFAULT_CLK", "Default clock (kHz)", "default_clock_khz",
     K::Number},
    {Attr(3, 0x0122), "SCARD_ATTR_MAX_CLK", "Max clock (kHz)", "max_clock_khz", K::Number},
    {Attr(3, 0x0123), "SCARD_ATTR_DEFAULT_DATA_RATE", "Default data rate (bps)",
     "default_data_rate_bps", K::Number},
    {Attr(3, 0x0124), "SCARD_ATTR_MAX_DATA_RATE", "Max data rate (bps)", "max_data_rate_bps",
     K::Number},
    {Attr(3, 0x0125), "SCARD_ATTR_MAX_IFSD", "Max IFSD", "max_ifsd", K::Number},
    {Attr(7, 0xA007), "SCARD_ATTR_MAXINPUT", "Max input (bytes)", "max_input_bytes", K::Number},
    {Attr(6, 0x0150), "SCARD_ATTR_CHARACTERISTICS", "Characteristics", "characteristics",
     K::Characteristics},
    {Attr(4, 0x0131), "SCARD_ATTR_POWER_MGMT_SUPPORT", "Power management", "power_management",
     K::PowerManagement},
    {Attr(9, 0x0300), "SCARD_ATTR_ICC_PRESENCE", "Card presence", "card_presence", K::Presence},
    {Attr(9, 0x0301), "SCARD_ATTR_ICC_INTERFACE_STATUS", "Card contacts", "card_contacts",
     K::Contacts},
    {Attr(9, 0x0303), "SCARD_ATTR_ATR_STRING", "Card ATR", "card_atr", K::Bytes},
    {Attr(8, 0x0201), "SCARD_ATTR_CURRENT_PROTOCOL_TYPE", "Current protocol", "current_protocol",
     K::Protocol},
    {Attr(8, 0x0202), "SCARD_ATTR_CURRENT_CLK", "Current clock (kHz)", "current_clock_khz",
     K::Number},
    {Attr(8, 0x0203), "SCARD_ATTR_CURRENT_F", "Current F", "current_f", K::Number},
    {Attr(8, 0x0204), "SCARD_ATTR_CURRENT_D", "Current D", "current_d", K::Number},
    {Attr(8, 0x0205), "SCARD_ATTR_CURRENT_N", "Current N", "current_n", K::Number},
    {Attr(8, 0x0206), "SCARD_ATTR_CURRENT_W", "Current W", "current_w", K::Number},
    {Attr(8, 0x0207), "SCARD_ATTR_CURRENT_IFSC", "Current IFSC", "current_ifsc", K::Number},
    {Attr(8, 0x0208), "SCARD_ATTR_CURRENT_IFSD", "Current IFSD", "current_ifsd", K::Number},
    {Attr(8, 0x0209), "SCARD_ATTR_CURRENT_BWT", "Current BWT", "current_bwt", K::Number},
    {Attr(8, 0x020A), "SCARD_ATTR_CURRENT_CWT", "Current CWT", "current_cwt", K::Number},
    {Attr(8, 0x020B), "SCARD_ATTR_CURRENT_EBC_ENCODING", "Current EBC encoding",
     "current_ebc_encoding", K::Number},
    {Attr(8, 0x020C), "SCARD_ATTR_EXTENDED_BWT", "Extended BWT", "extended_bwt", K::Number},
}};

// One row serves both directions, tag to name and name to tag, so tags and names must each stay
// unique in the table.
struct TFeatureName {
  uint8_t tag;
  const char* name;
};
// The tags have a gap between 0x13 and 0x20, so the table is searched and not indexed.
constexpr TFeatureName FeatureNames[] = {
    {0x01, "FEATURE_VERIFY_PIN_START"},
    {0x02, "FEATURE_VERIFY_PIN_FINISH"},
    {0x03, "FEATURE_MODIFY_PIN_START"},
    {0x04, "FEATURE_MODIFY_PIN_FINISH"},
    {0x05, "FEATURE_GET_KEY_PRESSED"},
    {0x06, "FEATURE_VERIFY_PIN_DIRECT"},
    {0x07, "FEATURE_MODIFY_PIN_DIRECT"},
    {0x08, "FEATURE_MCT_READER_DIRECT"},
    {0x09, "FEATURE_MCT_UNIVERSAL"},
    {0x0A, "FEATURE_IFD_PIN_PROPERTIES"},
    {0x0B, "FEATURE_ABORT"},
    {0x0C, "FEATURE_SET_SPE_MESSAGE"},
    {0x0D, "FEATURE_VERIFY_PIN_DIRECT_APP_ID"},
    {0x0E, "FEATURE_MODIFY_PIN_DIRECT_APP_ID"},
    {0x0F, "FEATURE_WRITE_DISPLAY"},
    {0x10, "FEATURE_GET_KEY"},
    {0x11, "FEATURE_IFD_DISPLAY_PROPERTIES"},
    {0x12, "FEATURE_GET_TLV_PROPERTIES"},
    {0x13, "FEATURE_CCID_ESC_COMMAND"},
    {0x20, "FEATURE_EXECUTE_PACE"},
};

// PropertyValue chooses the decoding by these tag numbers, so a new row whose value is not a plain
// decimal number needs a case there too.
constexpr TReaderProperty Properties[] = {
    {1, "wLcdLayout"},   {2, "bEntryValidationCondition"},
    {3, "bTimeOut2"},    {4, "wLcdMaxCharacters"},
    {5, "wLcdMaxLines"}, {6, "bMinPINSize"},
    {7, "bMaxPINSize"},  {8, "sFirmwareID"},
    {9, "bPPDUSupport"}, {10, "dwMaxAPDUDataSize"},
    {11, "wIdVendor"},   {12, "wIdProduct"},
};

// digits is a minimum width, not a limit: Hex32(0x12345, 4) gives "0x12345" in full. With up to 8
// digits the text takes 11 characters with its NUL, which fits the buffer.
std::string Hex32(uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// The fallback for a value of the wrong length: the bytes stay visible, and an empty value says so
// in words, since the prefix alone would look like a cut line.
std::string Unreadable(const uint8_t* bytes, std::size_t length) {
  return std::string(UnreadablePrefix) + (length == 0 ? "no bytes" : HexBytes(bytes, length));
}

// 1 to 4 bytes, little-endian.
std::optional<uint32_t> LittleEndian(const uint8_t* bytes, std::size_t length) {
  // Zero bytes are refused, not read as 0, so that a missing value does not pass for a real one;
  // more than four would not fit into the result.
  if (length < 1 || length > 4)
    return std::nullopt;
  uint32_t value = 0;
  // Runs from the last byte, the most significant, down to the first. The bytes 05 01 give 0x01,
  // then 0x01 << 8 | 0x05 = 0x0105, which is 261. Testing i before the decrement lets the unsigned
  // index stop at 0.
  for (std::size_t i = length; i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

// A reader's text: up to its first NUL, control characters as '?'.
std::string ReaderText(const uint8_t* bytes, std::size_t length) {
  // Bytes from 0x80 up pass unchanged, so the result may be Latin-1 and need not be valid UTF-8.
  std::string text;
  for (std::size_t i = 0; i < length && bytes[i] != 0; ++i)
    text += bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : static_cast<char>(bytes[i]);
  // Covers both no bytes at all and a text that starts with a NUL.
  return text.empty() ? "empty" : text;
}

// The names of the bits set in value; what remains unnamed in hex.
std::string Bits(uint32_t value, std::initializer_list<std::pair<uint32_t, const char*>> names,
                 const char* none) {
  // Zero has no bits to name, so the caller's own word for it is returned.
  if (value == 0)
    return none;
  std::string text;
  for (const auto& [bit, name] : names)
    if (value & bit) {
      text += (text.empty() ? "" : ", ") + std::string(name);
      // value is this function's copy; clearing each named bit leaves just the unnamed ones for
      // the "other" part. With the protocol names, 0x00010001 gives "T=0, other 0x00010000".
      value &= ~bit;
    }
  if (value != 0)
    text += (text.empty() ? "" : ", ") + std::string("other ") + Hex32(value);
  return text;
}

// The high word is the channel's type, the low word its number: 0x00200003 gives "USB device 3
// (0x00200003)". The whole value is appended in hex, so what a branch leaves out, such as the
// number of a keyboard port, can still be read.
std::string ChannelText(uint32_t value) {
  const uint32_t type = value >> 16;
  const std::string number = std::to_string(value & 0xFFFF);
  std::string text;
  switch (type) {
  case 0x01:
    text = "serial port " + number;
    break;
  case 0x02:
    text = "parallel port " + number;
    break;
  case 0x04:
    text = "PS/2 keyboard port";
    break;
  case 0x08:
    text = "SCSI ID " + number;
    break;
  case 0x10:
    text = "IDE device " + number;
    break;
  case 0x20:
    text = "USB device " + number;
    break;
  default:
    // Types F0 to FF are the vendors' own, so the number's meaning is not known and both halves
    // are shown in hex: 0x00F10002 starts with "vendor-defined channel 0xF1 0x0002".
    text = (type >= 0xF0 && type <= 0xFF ? "vendor-defined channel " : "unknown channel ") +
           Hex32(type, 2) + " " + Hex32(value & 0xFFFF, 4);
  }
  return text + " (" + Hex32(value) + ")";
}

// Takes exactly one protocol, not a set: 3, both bits at once, comes out as "unknown 0x00000003".
// For sets NumberValue uses Bits.
std::string ProtocolText(uint32_t value) {
  switch (value) {
  case 0:
    return "none";
  case 1:
    return "T=0";
  case 2:
    return "T=1";
  case 4:       // pcsc-lite
  case 0x10000: // Windows
    return "raw";
  default:
    return "unknown " + Hex32(value);
  }
}

std::string NumberValue(TAttributeKind kind, uint32_t value) {
  switch (kind) {
  case K::Version:
    // Major and minor take a byte each, the build the low 16 bits: 0x01020003 gives "1.2.3".
    return std::to_string(value >> 24) + "." + std::to_string(value >> 16 & 0xFF) + "." +
           std::to_string(value & 0xFFFF);
  case K::Channel:
    return ChannelText(value);
  case K::Protocols:
    return Bits(value, {{1, "T=0"}, {2, "T=1"}}, "none");
  case K::Protocol:
    return ProtocolText(value);
  case K::Characteristics:
    return Bits(value, {{1, "card swallowing"}, {2, "card ejection"}, {4, "card capture"}}, "none");
  case K::PowerManagement:
    return value != 0 ? "supported" : "not supported";
  case K::Presence:
    // These are single values and not bits to be combined, so 3 is "unknown 0x03".
    return value == 0   ? "not present"
           : value == 1 ? "present"
           : value == 2 ? "present (swallowed)"
           : value == 4 ? "confiscated"
                        : "unknown " + Hex32(value, 2);
  case K::Contacts:
    return value != 0 ? "active" : "inactive";
  // Plain numbers end here. Text and Bytes do not arrive, as AttributeValue deals with them first.
  default:
    return std::to_string(value);
  }
}

std::string PropertyValue(uint8_t tag, const uint8_t* bytes, std::size_t length) {
  // Must come before the number is read: a firmware text may be longer than four bytes and would
  // be called unreadable.
  if (tag == 8) // sFirmwareID
    return ReaderText(bytes, length);
  const std::optional<uint32_t> number = LittleEndian(bytes, length);
  if (!number)
    return Unreadable(bytes, length);
  const uint32_t value = *number;
  switch (tag) {
  case 1: // wLcdLayout: lines in the high byte, characters in the low one
    // The value 0x0210, sent as 10 02, gives "2 lines of 16 characters".
    return value == 0 ? "no display"
                      : std::to_string(value >> 8 & 0xFF) + " lines of " +
                            std::to_string(value & 0xFF) + " characters";
  case 2:
    return Bits(value, {{1, "maximum size reached"}, {2, "validation key pressed"}, {4, "timeout"}},
                "none");
  case 9:
    return Bits(value, {{1, "over SCardControl"}, {2, "over SCardTransmit"}}, "none");
  case 11:
  case 12:
    // USB vendor and product IDs are customarily written as four hex digits, so 42 00 becomes
    // "0x0042".
    return Hex32(value, 4);
  default:
    return std::to_string(value);
  }
}

} // namespace

// The span points into a constant table with static storage, so it stays valid for the whole run
// of the program; the same holds for the pointers FindAttribute returns.
std::span<const TReaderAttribute> ReaderAttributes() {
  return Attributes;
}

const TReaderAttribute* FindAttribute(std::string_view label) {
  for (const TReaderAttribute& attribute : Attributes)
    if (label == attribute.label)
      return &attribute;
  return nullptr;
}

std::string AttributeValue(const TReaderAttribute& attribute, const uint8_t* bytes,
                           std::size_t length) {
  // Text and bytes may have any length, so they are settled before the value is read as a number
  // of at most four bytes.
  switch (attribute.kind) {
  case K::Text:
    return ReaderText(bytes, length);
  case K::Bytes:
    return length == 0 ? "empty" : HexBytes(bytes, length);
  default:
    break;
  }
  const std::optional<uint32_t> value = LittleEndian(bytes, length);
  return value ? NumberValue(attribute.kind, *value) : Unreadable(bytes, length);
}

std::string AttributeLine(const TReaderAttribute& attribute, std::string_view value) {
  return std::string(attribute.label) + ": " + std::string(value);
}

std::string FeatureName(uint8_t tag) {
  for (const TFeatureName& feature : FeatureNames)
    if (feature.tag == tag)
      return feature.name;
  // This text is for display and does not lead back: FeatureTag finds no tag for "unknown 0x21".
  return "unknown " + Hex32(tag, 2);
}

std::optional<uint8_t> FeatureTag(std::string_view name) {
  for (const TFeatureName& feature : FeatureNames)
    if (name == feature.name)
      return feature.tag;
  return std::nullopt;
}

bool ParseFeatureList(const uint8_t* bytes, std::size_t length,
                      std::vector<TReaderFeature>& features) {
  // Entries of an earlier call are dropped first. Empty input is a valid list without features and
  // returns true.
  features.clear();
  for (std::size_t i = 0; i < length; i += 6) {
    // The size test comes first, so that the length byte is read just when a whole six-byte record
    // is there. On false, features still holds the records read before the bad one.
    if (length - i < 6 || bytes[i + 1] != 4)
      return false;
    // Big-endian, unlike the property values: 06 04 42 33 00 06 is tag 06 with the code
    // 0x42330006. The casts keep the shifts unsigned, since a byte alone would be promoted to a
    // signed int.
    const uint32_t code = static_cast<uint32_t>(bytes[i + 2]) << 24 |
                          static_cast<uint32_t>(bytes[i + 3]) << 16 |
                          static_cast<uint32_t>(bytes[i + 4]) << 8 | bytes[i + 5];
    features.push_back({bytes[i], code});
  }
  return true;
}

std::string FeatureLine(const TReaderFeature& feature) {
  return FeatureLine(FeatureName(feature.tag), Hex32(feature.controlCode));
}

std::string FeatureLine(std::string_view name, std::string_view code) {
  return std::string(FeatureLabel) + std::string(name) + ": " + std::string(code);
}

std::span<const TReaderProperty> ReaderProperties() {
  return Properties;
}

const TReaderProperty* FindProperty(std::string_view name) {
  for (const TReaderProperty& property : Properties)
    if (name == property.name)
      return &property;
  return nullptr;
}

bool PropertyLines(const uint8_t* bytes, std::size_t length, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t i = 0;
  while (i < length) {
    // Two bytes for tag and length must be there before the length is read; after that the
    // subtraction cannot wrap, and the value must fit into what remains. On false, the lines
    // already built stay in lines.
    if (length - i < 2 || length - i - 2 < bytes[i + 1])
      return false;
    const uint8_t tag = bytes[i];
    const std::size_t size = bytes[i + 1];
    const TReaderProperty* known = nullptr;
    for (const TReaderProperty& property : Properties)
      if (property.tag == tag)
        known = &property;
    // A tag without a name still gets a line, its value as plain hex since its form is not known.
    // A known number of size 0 becomes "unreadable: no bytes".
    lines.push_back(PropertyLine(known ? std::string(known->name) : "unknown " + Hex32(tag, 2),
                                 known  ? PropertyValue(tag, bytes + i + 2, size)
                                 : size ? HexBytes(bytes + i + 2, size)
                                        : "empty"));
    // Moves on by at least 2, even for an empty value, so the loop ends. 0A 04 05 01 00 00 gives
    // "Property dwMaxAPDUDataSize: 261" and moves i by 6.
    i += 2 + size;
  }
  return true;
}

std::string PropertyLine(std::string_view name, std::string_view value) {
  return std::string(PropertyLabel) + std::string(name) + ": " + std::string(value);
}

} // namespace explain

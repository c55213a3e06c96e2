// What a reader says of itself: its attributes (SCardGetAttrib), the
// features of its driver's control interface (the PC/SC part 10 feature
// list and its TLV properties), each named and decoded. The card-server
// libraries answer "Device,Info,Attributes," and "Device,Info,Features,"
// with the lines built here, and dulmo probe reads them back:
//
//   Vendor name: ACME Readers              an attribute (label: value)
//   Max clock (kHz): not told              one the reader does not give
//   Features: not told | none              instead of the feature lines
//   Feature FEATURE_VERIFY_PIN_DIRECT: 0x42330006
//   Properties: not told | none | failed: <why>
//   Property dwMaxAPDUDataSize: 261
//
// A value that does not fit its kind is "unreadable: " and its bytes in
// hex. Texts are ASCII, or Latin-1 where a reader's own text holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace explain {

inline constexpr std::string_view NotTold = "not told";

enum class TAttributeKind {
  Text,            // the reader's own text
  Number,          // a DWORD (1 to 4 bytes, little-endian), in decimal
  Version,         // 0xMMmmbbbb: "MM.mm.bbbb" in decimal
  Channel,         // 0xDDDDCCCC: the channel's type and number
  Protocols,       // a set of protocols: "T=0, T=1"
  Protocol,        // one protocol: "T=1"
  Characteristics, // the mechanical ones: swallowing, ejection, capture
  PowerManagement, // nonzero: supported
  Presence,        // 0 not present, 1 present, 2 present (swallowed), 4 confiscated
  Contacts,        // nonzero: active
  Bytes,           // hex
};

struct TReaderAttribute {
  uint32_t id;       // SCARD_ATTR_...: the class in the high word, the tag in the low one
  const char* name;  // "SCARD_ATTR_VENDOR_NAME"
  const char* label; // "Vendor name", as the lines show it
  const char* key;   // "vendor_name", as dulmo's JSON names it
  TAttributeKind kind;
};

// Every attribute the libraries ask for, in the order of their lines.
std::span<const TReaderAttribute> ReaderAttributes();
// The attribute of that label (exactly as the table spells it); null for none.
const TReaderAttribute* FindAttribute(std::string_view label);
// The value as the line after "label: " shows it.
std::string AttributeValue(const TReaderAttribute& attribute, const uint8_t* bytes,
                           std::size_t length);
std::string AttributeLine(const TReaderAttribute& attribute, std::string_view value);

// A feature of the part 10 feature list: its tag and the control code the
// reader gives it (SCardControl).
struct TReaderFeature {
  uint8_t tag = 0;
  uint32_t controlCode = 0;
};
inline constexpr uint8_t FeatureVerifyPinStart = 0x01;
inline constexpr uint8_t FeatureVerifyPinFinish = 0x02;
inline constexpr uint8_t FeatureModifyPinStart = 0x03;
inline constexpr uint8_t FeatureModifyPinFinish = 0x04;
inline constexpr uint8_t FeatureVerifyPinDirect = 0x06;
inline constexpr uint8_t FeatureModifyPinDirect = 0x07;
inline constexpr uint8_t FeatureIfdPinProperties = 0x0A;
inline constexpr uint8_t FeatureGetTlvProperties = 0x12;

// "FEATURE_VERIFY_PIN_DIRECT"; "unknown 0x21" for a tag not named.
std::string FeatureName(uint8_t tag);
// The tag of a name FeatureName gives; none for another text.
std::optional<uint8_t> FeatureTag(std::string_view name);
// The feature list as the reader answers CM_IOCTL_GET_FEATURE_REQUEST: tag,
// length 4, the control code big-endian. False when it is not such a list.
bool ParseFeatureList(const uint8_t* bytes, std::size_t length,
                      std::vector<TReaderFeature>& features);
// "Feature FEATURE_VERIFY_PIN_DIRECT: 0x42330006"
std::string FeatureLine(const TReaderFeature& feature);
// The same for a name and a value as given ("0x42330006").
std::string FeatureLine(std::string_view name, std::string_view code);

struct TReaderProperty {
  uint8_t tag;
  const char* name; // "wLcdLayout", as the lines and dulmo's JSON name it
};
std::span<const TReaderProperty> ReaderProperties();
// The property of that name; null for none.
const TReaderProperty* FindProperty(std::string_view name);
// The properties as the reader answers FEATURE_GET_TLV_PROPERTIES (tag,
// length, value little-endian), one "Property name: value" line each, in
// the reader's order. False when the bytes are no such list.
bool PropertyLines(const uint8_t* bytes, std::size_t length, std::vector<std::string>& lines);
std::string PropertyLine(std::string_view name, std::string_view value);

// The line prefixes, for the lines' readers.
inline constexpr std::string_view FeaturesLabel = "Features: ";
inline constexpr std::string_view FeatureLabel = "Feature ";
inline constexpr std::string_view PropertiesLabel = "Properties: ";
inline constexpr std::string_view PropertyLabel = "Property ";
inline constexpr std::string_view NoneTold = "none";
inline constexpr std::string_view FailedPrefix = "failed: ";
inline constexpr std::string_view UnreadablePrefix = "unreadable: ";

} // namespace explain

// What a reader says of itself, decoded: its attributes by kind, the part
// 10 feature list and the TLV properties, and bytes that are no such thing.
#include "explain/ReaderFacts.h"

#include <gtest/gtest.h>

namespace explain {
namespace {

// The label has to be spelled exactly as FindAttribute knows it; one that isn't found is printed
// with the failure.
const TReaderAttribute& Named(const char* label) {
  const TReaderAttribute* attribute = FindAttribute(label);
  EXPECT_NE(attribute, nullptr) << label;
  return *attribute;
}

TEST(ReaderFacts, AttributesAreDecodedByTheirKind) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* value;
  };
  // Numbers arrive least significant byte first. IFD version 03 00 02 01 is therefore 0x01020003:
  // major 1, minor 2, build 3. Channel 02 00 20 00 is 0x00200002, whose upper half 0x0020 means
  // USB and whose lower half is the device number. Protocols 0x0A holds T=1 (0x02) and an unnamed
  // 0x08, which has to appear as a remainder instead of being dropped.
  const Case cases[] = {
      {"Vendor name", {'A', 'C', 'M', 'E', 0}, "ACME"},
      {"Vendor name", {'A', 0x07, 'B'}, "A?B"}, // no control character gets through
      {"IFD type", {0}, "empty"},
      {"IFD version", {0x03, 0x00, 0x02, 0x01}, "1.2.3"},
      {"Channel", {0x02, 0x00, 0x20, 0x00}, "USB device 2 (0x00200002)"},
      {"Channel", {0x01, 0x00, 0x01, 0x00}, "serial port 1 (0x00010001)"},
      {"Channel", {0x07, 0x00, 0xF3, 0x00}, "vendor-defined channel 0xF3 0x0007 (0x00F30007)"},
      {"Protocols", {0x03, 0, 0, 0}, "T=0, T=1"},
      {"Protocols", {0x0A, 0, 0, 0}, "T=1, other 0x00000008"},
      {"Protocols", {0, 0, 0, 0}, "none"},
      {"Default clock (kHz)", {0xA0, 0x0F, 0, 0}, "4000"},
      {"Max IFSD", {0xFE}, "254"}, // fewer than four bytes: the value as far as it goes
      {"Characteristics", {0x06, 0, 0, 0}, "card ejection, card capture"},
      {"Characteristics", {0, 0, 0, 0}, "none"},
      {"Power management", {1, 0, 0, 0}, "supported"},
      {"Card presence", {2}, "present (swallowed)"},
      {"Card contacts", {0}, "inactive"},
      {"Card ATR", {0x3B, 0x02, 0x14, 0x50}, "3B 02 14 50"},
      {"Current protocol", {2, 0, 0, 0}, "T=1"},
      {"Current protocol", {0, 0, 1, 0}, "raw"},
      {"Current protocol", {8, 0, 0, 0}, "unknown 0x00000008"},
      {"Current F", {0x74, 0x01, 0, 0}, "372"},
      // What fits no DWORD is not made one.
      {"Max IFSD", {1, 2, 3, 4, 5}, "unreadable: 01 02 03 04 05"},
      {"Current D", {}, "unreadable: no bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AttributeValue(Named(c.label), c.bytes.data(), c.bytes.size()), c.value) << c.label;
}

TEST(ReaderFacts, EveryAttributeHasItsOwnLabelKeyAndId) {
  const auto attributes = ReaderAttributes();
  // j starts after i, so each pair is compared once and no attribute meets itself.
  for (std::size_t i = 0; i < attributes.size(); ++i)
    for (std::size_t j = i + 1; j < attributes.size(); ++j) {
      EXPECT_NE(attributes[i].id, attributes[j].id) << attributes[i].name;
      // Labels and keys are C strings: EXPECT_STRNE compares their characters, where EXPECT_NE
      // would compare addresses and miss two equal texts.
      EXPECT_STRNE(attributes[i].label, attributes[j].label);
      EXPECT_STRNE(attributes[i].key, attributes[j].key);
    }
  // An id has its class in the upper 16 bits and its tag in the lower: 0x0007A007 is class 7, tag
  // 0xA007.
  EXPECT_EQ(Named("Vendor name").id, 0x00010100u); // SCARD_ATTR_VENDOR_NAME
  EXPECT_EQ(Named("Max input (bytes)").id, 0x0007A007u);
  EXPECT_EQ(Named("Current CWT").id, 0x0008020Au);
  // The lookup minds letter case.
  EXPECT_EQ(FindAttribute("vendor name"), nullptr);
}

TEST(ReaderFacts, FeatureListIsReadAndNamed) {
  // Three entries of six bytes: tag, length 4, then the control code, most significant byte first,
  // so 42 33 00 06 is 0x42330006.
  const uint8_t list[] = {0x06, 4,    0x42, 0x33, 0x00, 0x06, 0x12, 4,    0x42,
                          0x33, 0x00, 0x12, 0x21, 4,    0x00, 0x00, 0x00, 0x01};
  std::vector<TReaderFeature> features;
  ASSERT_TRUE(ParseFeatureList(list, sizeof list, features));
  ASSERT_EQ(features.size(), 3u);
  EXPECT_EQ(FeatureLine(features[0]), "Feature FEATURE_VERIFY_PIN_DIRECT: 0x42330006");
  EXPECT_EQ(FeatureLine(features[1]), "Feature FEATURE_GET_TLV_PROPERTIES: 0x42330012");
  EXPECT_EQ(FeatureLine(features[2]), "Feature unknown 0x21: 0x00000001");
  EXPECT_EQ(FeatureTag("FEATURE_GET_TLV_PROPERTIES"), FeatureGetTlvProperties);
  EXPECT_FALSE(FeatureTag("unknown 0x21"));

  // No bytes make a valid, empty list, and the three features of the first call must be gone from
  // the vector.
  EXPECT_TRUE(ParseFeatureList(list, 0, features));
  EXPECT_TRUE(features.empty());
  // Five bytes end after the third of the four value bytes.
  EXPECT_FALSE(ParseFeatureList(list, 5, features)) << "cut short";
  const uint8_t wrongLength[] = {0x06, 2, 0x42, 0x33, 0x00, 0x06};
  EXPECT_FALSE(ParseFeatureList(wrongLength, sizeof wrongLength, features));
}

TEST(ReaderFacts, PropertiesAreDecodedByTheirTag) {
  // Values of several bytes are least significant byte first here, unlike the feature list: 05 01
  // 00 00 is 0x105, or 261. wLcdLayout 10 02 is 0x0210, with the lines in the upper byte and the
  // characters in the lower. Tag 1 occurs twice and must give two lines, each in its place.
  const uint8_t tlv[] = {
      1,  2, 0x10, 0x02,             // wLcdLayout: 2 lines of 16 characters
      2,  1, 0x03,                   // bEntryValidationCondition
      6,  1, 4,                      // bMinPINSize
      8,  4, 'F',  'W',  ' ',  '1',  // sFirmwareID
      9,  1, 0x02,                   // bPPDUSupport
      10, 4, 0x05, 0x01, 0x00, 0x00, // dwMaxAPDUDataSize 261
      11, 2, 0x2F, 0x07,             // wIdVendor
      13, 1, 0xAA,                   // not named
      1,  2, 0x00, 0x00,             // no display
  };
  std::vector<std::string> lines;
  ASSERT_TRUE(PropertyLines(tlv, sizeof tlv, lines));
  const std::vector<std::string> expected = {
      "Property wLcdLayout: 2 lines of 16 characters",
      "Property bEntryValidationCondition: maximum size reached, validation key pressed",
      "Property bMinPINSize: 4",
      "Property sFirmwareID: FW 1",
      "Property bPPDUSupport: over SCardTransmit",
      "Property dwMaxAPDUDataSize: 261",
      "Property wIdVendor: 0x072F",
      "Property unknown 0x0D: AA",
      "Property wLcdLayout: no display",
  };
  EXPECT_EQ(lines, expected);
  const uint8_t cut[] = {10, 4, 0x05, 0x01};
  EXPECT_FALSE(PropertyLines(cut, sizeof cut, lines));
  // The entry itself is well formed, so parsing succeeds; only its value is too long for a DWORD
  // and is shown as raw bytes.
  const uint8_t tooLong[] = {10, 5, 1, 2, 3, 4, 5};
  ASSERT_TRUE(PropertyLines(tooLong, sizeof tooLong, lines));
  EXPECT_EQ(lines,
            std::vector<std::string>{"Property dwMaxAPDUDataSize: unreadable: 01 02 03 04 05"});
}

} // namespace
} // namespace explain

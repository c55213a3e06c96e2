// The replies of Device,Info,Attributes, and Device,Info,Features, from a
// reader whose SCardGetAttrib and SCardControl are scripted: what it tells,
// what it does not know, what it refuses, and a service that goes away.
#include "server/pcsc/ReaderFactLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

using namespace pcsc;

namespace {

using Bytes = std::vector<uint8_t>;

// A reader's answers: by attribute id and by control code; what is not
// there fails with missing.
struct ScriptedReader {
  std::map<DWORD, Bytes> attributes;
  // Looked up before attributes, so an id present in both fails with its error here.
  std::map<DWORD, LONG> attributeErrors;
  std::map<DWORD, Bytes> controls;
  // One default for both calls. Setting it to SCARD_E_NO_SERVICE makes whatever is not scripted
  // fail as if the service had gone.
  LONG missing = SCARD_E_UNSUPPORTED_FEATURE;
  std::vector<DWORD> controlCodes; // as asked

  // A reply exactly as long as the buffer still fits. A longer one leaves both out and length
  // untouched.
  static LONG Give(const Bytes& bytes, uint8_t* out, DWORD size, DWORD* length) {
    if (bytes.size() > size)
      return SCARD_E_INSUFFICIENT_BUFFER;
    std::copy(bytes.begin(), bytes.end(), out);
    *length = static_cast<DWORD>(bytes.size());
    return SCARD_S_SUCCESS;
  }

  // The calls hold this and look into the maps when they run, so the reader must outlive them, and
  // entries added later still count.
  ReaderFactCalls Calls() {
    return {
        [this](DWORD id, uint8_t* value, DWORD* length) -> LONG {
          if (const auto error = attributeErrors.find(id); error != attributeErrors.end())
            return error->second;
          const auto found = attributes.find(id);
          // *length is the buffer's size on the way in and the reply's length on the way out; it
          // is passed by value first, so Give compares with the size before it overwrites it.
          return found == attributes.end() ? missing : Give(found->second, value, *length, length);
        },
        [this](DWORD code, uint8_t* answer, DWORD size, DWORD* length) -> LONG {
          controlCodes.push_back(code);
          const auto found = controls.find(code);
          return found == controls.end() ? missing : Give(found->second, answer, size, length);
        },
        // The codes differ between the systems; their names do not.
        [](LONG rv) -> std::string {
          return rv == SCARD_E_UNSUPPORTED_FEATURE ? "unsupported"
                 : rv == SCARD_E_NOT_TRANSACTED    ? "not transacted"
                                                   : "other";
        },
    };
  }
};

// A missing line comes back as text naming its prefix, so the failed comparison shows which line
// was absent. A prefix counts only at the start of a line.
std::string Find(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0)
      return line;
  return "(no line " + prefix + ")";
}

} // namespace

TEST(PcscReaderFacts, EveryAttributeIsToldOrSaidNotTold) {
  ScriptedReader reader;
  reader.attributes[0x00010100] = {'T', 'e', 's', 't', 0};     // vendor name
  // Numbers come little-endian: FE 00 00 00 is 254.
  reader.attributes[0x00030125] = {0xFE, 0, 0, 0};             // max IFSD
  reader.attributeErrors[0x00030122] = SCARD_E_NOT_TRANSACTED; // max clock: refused
  std::vector<std::string> lines;
  ASSERT_EQ(AttributeLines(reader.Calls(), lines), SCARD_S_SUCCESS);
  EXPECT_EQ(lines.front(), "Vendor name: Test");
  EXPECT_EQ(Find(lines, "Max IFSD: "), "Max IFSD: 254");
  // Not scripted, so it fails as unsupported, and the line gives no reason. The clock below fails
  // with another error, which the line names.
  EXPECT_EQ(Find(lines, "IFD type: "), "IFD type: not told");
  EXPECT_EQ(Find(lines, "Max clock (kHz): "), "Max clock (kHz): not told (not transacted)");
  // Holds the lines of unanswered attributes too, so a change to the number of attributes asked
  // changes this count.
  EXPECT_EQ(lines.size(), 29u) << "one line for each attribute of the table";
}

TEST(PcscReaderFacts, AServiceThatGoesAwayEndsTheQuestions) {
  ScriptedReader reader;
  // Both maps are empty, so the first question already meets this error; it must come back as the
  // result and not become a "not told" line.
  reader.missing = SCARD_E_NO_SERVICE;
  std::vector<std::string> lines;
  EXPECT_EQ(AttributeLines(reader.Calls(), lines), SCARD_E_NO_SERVICE);
  EXPECT_EQ(FeatureLines(reader.Calls(), lines), SCARD_E_NO_SERVICE);
}

TEST(PcscReaderFacts, FeaturesAndTheirPropertiesAsTheReaderTellsThem) {
  // Tag, length, then the control code big-endian: 42 33 00 12 is 0x42330012, the key under which
  // the cases below script the properties.
  const Bytes tlvFeature = {0x12, 4, 0x42, 0x33, 0x00, 0x12};
  const Bytes verify = {0x06, 4, 0x42, 0x33, 0x00, 0x06};
  // Values here are little-endian, unlike the codes above: 05 01 00 00 is 0x0105, or 261, and the
  // second entry is tag 6 with the single byte 4.
  const Bytes properties = {10, 4, 0x05, 0x01, 0, 0, 6, 1, 4};
  struct Case {
    const char* what;
    std::map<DWORD, Bytes> controls;
    std::vector<std::string> lines;
  };
  Bytes both = verify;
  both.insert(both.end(), tlvFeature.begin(), tlvFeature.end());
  // The unreadable replies are cut short: 06 04 42 announces four bytes and has one, 0A 09 01
  // announces nine and has one. They are expected back in hex.
  const Case cases[] = {
      {"the feature request unknown", {}, {"Features: not told", "Properties: not told"}},
      {"an empty list",
       {{CM_IOCTL_GET_FEATURE_REQUEST, {}}},
       {"Features: none", "Properties: not told"}},
      {"no TLV feature: no properties asked",
       {{CM_IOCTL_GET_FEATURE_REQUEST, verify}},
       {"Feature FEATURE_VERIFY_PIN_DIRECT: 0x42330006", "Properties: not told"}},
      {"the properties at the feature's own code",
       {{CM_IOCTL_GET_FEATURE_REQUEST, both}, {0x42330012, properties}},
       {"Feature FEATURE_VERIFY_PIN_DIRECT: 0x42330006",
        "Feature FEATURE_GET_TLV_PROPERTIES: 0x42330012", "Property dwMaxAPDUDataSize: 261",
        "Property bMinPINSize: 4"}},
      {"the properties refused",
       {{CM_IOCTL_GET_FEATURE_REQUEST, tlvFeature}},
       {"Feature FEATURE_GET_TLV_PROPERTIES: 0x42330012", "Properties: failed: unsupported"}},
      {"no properties",
       {{CM_IOCTL_GET_FEATURE_REQUEST, tlvFeature}, {0x42330012, {}}},
       {"Feature FEATURE_GET_TLV_PROPERTIES: 0x42330012", "Properties: none"}},
      {"a list that is none",
       {{CM_IOCTL_GET_FEATURE_REQUEST, {0x06, 4, 0x42}}},
       {"Features: unreadable: 06 04 42", "Properties: not told"}},
      {"properties that are none",
       {{CM_IOCTL_GET_FEATURE_REQUEST, tlvFeature}, {0x42330012, {10, 9, 1}}},
       {"Feature FEATURE_GET_TLV_PROPERTIES: 0x42330012", "Properties: unreadable: 0A 09 01"}},
  };
  for (const Case& c : cases) {
    ScriptedReader reader;
    reader.controls = c.controls;
    std::vector<std::string> lines;
    // Refused or unreadable replies still count as success; the lines tell of them.
    ASSERT_EQ(FeatureLines(reader.Calls(), lines), SCARD_S_SUCCESS) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

// dulmo probe's report without a server: the figures, what the libraries'
// lines declare, the flags where declared and measured disagree, the
// comparison with an earlier report, and text and JSON with one set of
// figures.
#include "cli/ProbeJson.h"
#include "cli/ProbeReport.h"
#include "cli/ProbeText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace probe {
namespace {

TEST(ProbeFigures, NearestRankAndTheHalves) {
  std::vector<double> ms;
  for (int i = 100; i >= 1; --i)
    ms.push_back(i);
  // Nearest rank picks a measured value instead of interpolating: of the values 1 to 100, p95 is
  // the 95th smallest, 95. A single value is its own p99, and an empty series has no figures at
  // all.
  const TFigures f = *Figures(ms);
  EXPECT_EQ(f.min, 1);
  EXPECT_EQ(f.p50, 50);
  EXPECT_EQ(f.p95, 95);
  EXPECT_EQ(f.p99, 99);
  EXPECT_EQ(f.max, 100);
  EXPECT_EQ(Figures({7}).value().p99, 7);
  EXPECT_FALSE(Figures({}));
  // In the order of the runs: the first half took 100 down to 51.
  const TSteadiness steady = *Steadiness(ms);
  // Each half has 50 runs, so its p50 is its 25th smallest: 75 of 51 to 100, and 25 of 1 to 50.
  // The spread is relative to the first half, (25 - 75) / 75 = -66.7 %, so a negative value means
  // the runs got faster. One run alone cannot be halved.
  EXPECT_EQ(steady.firstP50, 75);
  EXPECT_EQ(steady.secondP50, 25);
  EXPECT_DOUBLE_EQ(steady.spreadPercent, -200.0 / 3);
  EXPECT_FALSE(Steadiness({1}));
  // Rounding is to three decimals: 0.00061 goes up to 0.001, not down to zero.
  EXPECT_DOUBLE_EQ(RoundMs(10.01234), 10.012);
  EXPECT_DOUBLE_EQ(RoundMs(0.00061), 0.001);
}

TEST(ProbeFigures, ApduShapes) {
  struct Case {
    Bytes apdu;
    bool valid, extended;
    std::size_t data;
  };
  // The fifth byte decides the form. As the last byte it is Le; with more behind it, a value other
  // than zero is a short Lc, and zero opens the extended form, whose next two bytes are the
  // length: 00 01 00 at the end is Le 256, 00 00 02 before AA BB is Lc 2. After the data, Le takes
  // one byte in the short form and two in the extended one.
  const Case cases[] = {
      {{0x00, 0x84, 0x00, 0x00}, true, false, 0},
      {{0x00, 0x84, 0x00, 0x00, 0x08}, true, false, 0},
      {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}, true, false, 2},
      {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00, 0x00}, true, false, 2},
      {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F}, false, false, 2},
      {{0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, true, true, 0}, // Le 256, extended
      {{0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB}, true, true, 2},
      {{0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x00}, true, true, 2},
      {{0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x03, 0xAA}, false, true, 3},
      {{0x00, 0xD6, 0x00, 0x00, 0x00, 0x00}, false, false, 0},
      {{0x00, 0x84}, false, false, 0},
  };
  for (const Case& c : cases) {
    const TApduShape shape = ShapeOf(c.apdu);
    EXPECT_EQ(shape.valid, c.valid) << Hex(c.apdu);
    // For an APDU that is not valid, the extended and data columns of the table are not compared.
    if (shape.valid) {
      EXPECT_EQ(shape.extended, c.extended) << Hex(c.apdu);
      EXPECT_EQ(shape.dataLength, c.data) << Hex(c.apdu);
    }
  }
  Bytes bytes;
  std::string error;
  // Colons and blanks between bytes are optional. A lone last digit is refused, and so is a
  // character that is no hex digit.
  EXPECT_TRUE(ParseHex("00:84 0000 08", bytes, error));
  EXPECT_EQ(Hex(bytes), "00 84 00 00 08");
  EXPECT_FALSE(ParseHex("00 8", bytes, error));
  EXPECT_FALSE(ParseHex("00 8G", bytes, error));
}

TEST(ProbeDeclared, TheLibrariesLinesAreReadBack) {
  TDeclared declared;
  ReadAttributes({"Vendor name: ACME", "Max IFSD: 254",
                  "Max clock (kHz): not told (Transaction failed. (0x80100016))",
                  "Sleep mode (ms): 20"},
                 declared);
  // The key is made from the label: lower case, with underscores for blanks and no brackets, so
  // "Max clock (kHz)" is found as max_clock_khz.
  EXPECT_EQ(Attribute(declared, "vendor_name"), "ACME");
  EXPECT_EQ(Attribute(declared, "max_ifsd"), "254");
  EXPECT_EQ(Attribute(declared, "ifd_type"), std::nullopt) << "a line missing: not told";
  EXPECT_EQ(Attribute(declared, "max_clock_khz"), std::nullopt);
  // Only the outer brackets of the "not told" text are taken off; the inner ones round the code
  // belong to the note.
  EXPECT_EQ(declared.attributes[7].note, "Transaction failed. (0x80100016)");
  EXPECT_EQ(Attribute(declared, "sleep_mode_ms"), "20") << "a label of a later library is kept";
  ReadFeatures({"Feature FEATURE_VERIFY_PIN_DIRECT: 0x42330006", "Properties: failed: refused"},
               declared);
  EXPECT_EQ(Feature(declared, "FEATURE_VERIFY_PIN_DIRECT"), "0x42330006");
  EXPECT_FALSE(declared.properties);
  EXPECT_EQ(declared.propertiesNote, "failed: refused");
  // A later call replaces what an earlier one read. "Features: none" leaves a list that is present
  // but empty, while FeaturesNotTold leaves no list, so having none and not knowing stay apart.
  ReadFeatures({"Features: none", "Properties: not told"}, declared);
  ASSERT_TRUE(declared.features);
  EXPECT_TRUE(declared.features->empty());
  EXPECT_FALSE(declared.properties);
  FeaturesNotTold("the library does not tell", declared);
  EXPECT_FALSE(declared.features);
}

// A reader that keeps every promise: 10 ms for GET CHALLENGE, an extended
// APDU of 300 data bytes within its declared 65535.
TDeviceReport Honest() {
  // The tests of flags, comparison and output change copies of this report, so a value changed
  // here can move their expected texts too. It gives no vendor name, and the comparison and output
  // tests rely on that when they expect "not told".
  TDeviceReport report;
  report.device = 0;
  report.name = "Test Reader 00 00";
  report.cardInfo = {"ATR: 3B 80 80 01 01", "Protocol: T=1"};
  ReadAttributes({"Protocols: T=0, T=1", "Current protocol: T=1", "Card ATR: 3B 80 80 01 01",
                  "Max IFSD: 254", "Current IFSD: 254", "Max input (bytes): 65544"},
                 report.declared);
  ReadFeatures({"Feature FEATURE_VERIFY_PIN_DIRECT: 0x42330006",
                "Feature FEATURE_MODIFY_PIN_DIRECT: 0x42330007",
                "Feature FEATURE_GET_TLV_PROPERTIES: 0x42330012", "Property bMinPINSize: 4",
                "Property dwMaxAPDUDataSize: 65535"},
               report.declared);
  report.runs = 4;
  report.stackCommand = "System,Info,Version,";
  report.stack.calls = 4;
  report.stack.ms = {0.1, 0.12, 0.1, 0.11};
  TApduRun run{{0x00, 0x84, 0x00, 0x00, 0x08}, {}};
  run.series.calls = 4;
  // With four runs the nearest rank of p95 is the fourth (0.95 * 4 = 3.8, rounded up), so p95 is
  // the slowest run, 10.3 ms. The comparison tests count on it.
  run.series.ms = {10.1, 10.2, 10.15, 10.3};
  run.series.sw = "90 00";
  report.apdus.push_back(run);
  TExtendedRun extended;
  // 307 bytes are 4 of header, 3 of extended Lc and 300 of data, without Le. The Lc is 00 01 2C,
  // and 0x012C is 300; its leading zero comes from assign.
  extended.apdu.assign(307, 0);
  extended.apdu[5] = 0x01;
  extended.apdu[6] = 0x2C;
  extended.dataLength = 300;
  extended.sent = extended.accepted = true;
  extended.sw = "90 00";
  report.extended = extended;
  return report;
}

struct FlagCase {
  const char* what;
  std::function<void(TDeviceReport&)> change;
  std::string flag;
};

// Each changes the honest reader in one way, and that one flag follows.
std::vector<FlagCase> FlagCases() {
  // The line is captured by value because the returned function runs after this lambda has
  // returned. ReadFeatures replaces the honest reader's features and properties, so the given
  // property is the only one declared.
  const auto property = [](const std::string& line) {
    return [line](TDeviceReport& r) {
      ReadFeatures({"Feature FEATURE_VERIFY_PIN_DIRECT: 1", line}, r.declared);
    };
  };
  const auto refused = [](TDeviceReport& r) {
    // A Max input of 65544 covers the 307 bytes as well, so if it stayed declared, the refusal
    // would contradict two claims where this case expects one flag.
    r.declared.attributes[11].value.reset(); // Max input: its own case below
    r.extended->accepted = false;
    r.extended->error = "error 5: the card went away";
  };
  return {
      {"a declared 261-byte limit with 300 bytes accepted",
       property("Property dwMaxAPDUDataSize: 261"),
       "dwMaxAPDUDataSize declares at most 261 bytes, but the reader carried an APDU of 300 data "
       "bytes"},
      {"short APDUs only, and an extended one accepted", property("Property dwMaxAPDUDataSize: 0"),
       "dwMaxAPDUDataSize 0 (short APDUs only) declares at most 255 bytes, but the reader carried "
       "an APDU of 300 data bytes"},
      {"extended support declared and refused", refused,
       "dwMaxAPDUDataSize declares up to 65535 bytes, but an APDU of 300 data bytes was refused "
       "(error 5: the card went away)"},
      {"refused by the card's wrong length",
       [](TDeviceReport& r) {
         // Without an error text the flag quotes the status word; the case before has both and
         // quotes the error. Reading no attribute lines drops Max input, which leaves the property
         // as the one size declared.
         r.extended->accepted = false;
         r.extended->sw = "67 00";
         ReadAttributes({}, r.declared);
       },
       "dwMaxAPDUDataSize declares up to 65535 bytes, but an APDU of 300 data bytes was refused "
       "(SW 67 00)"},
      {"a whole APDU beyond Max input",
       [](TDeviceReport& r) {
         // Max input is held against the whole APDU, 307 bytes, and dwMaxAPDUDataSize against its
         // 300 data bytes. Both reads replace what Honest declared, so Max input is the only limit
         // left.
         ReadAttributes({"Max input (bytes): 261"}, r.declared);
         ReadFeatures({}, r.declared);
       },
       "Max input declares at most 261 bytes, but the reader carried an APDU of 307 bytes"},
      {"a PIN pad declared with no verify feature",
       [](TDeviceReport& r) {
         ReadFeatures({"Feature FEATURE_MODIFY_PIN_DIRECT: 0x42330007", "Property bMaxPINSize: 8"},
                      r.declared);
       },
       "a PIN pad is declared (FEATURE_MODIFY_PIN_DIRECT, bMaxPINSize), but no feature verifies a "
       "PIN (FEATURE_VERIFY_PIN_DIRECT or FEATURE_VERIFY_PIN_START)"},
      {"a protocol the reader does not declare",
       [](TDeviceReport& r) { r.declared.attributes[5].value = "T=0"; },
       "the card session uses T=1, which the reader does not declare (Protocols: T=0)"},
      {"a current protocol the session does not use",
       [](TDeviceReport& r) { r.cardInfo[1] = "Protocol: T=0"; },
       "the reader declares the current protocol T=1, but the card session uses T=0"},
      {"the ATR", [](TDeviceReport& r) { r.cardInfo[0] = "ATR: 3B 02 14 50"; },
       "the reader declares the card's ATR 3B 80 80 01 01, but the card session has 3B 02 14 50"},
      {"properties declared and refused",
       [](TDeviceReport& r) {
         ReadFeatures({"Feature FEATURE_VERIFY_PIN_DIRECT: 1",
                       "Feature FEATURE_GET_TLV_PROPERTIES: 0x42330012",
                       "Properties: failed: Transaction failed."},
                      r.declared);
       },
       "FEATURE_GET_TLV_PROPERTIES is declared (0x42330012), but the properties could not be "
       "read (failed: Transaction failed.)"},
      {"a current IFSD above the maximum",
       [](TDeviceReport& r) { r.declared.attributes[24].value = "255"; },
       "the current IFSD 255 is above the declared maximum 254"},
  };
}

TEST(ProbeFlags, EveryDisagreementIsFlaggedAndNothingElse) {
  EXPECT_EQ(Flags(Honest()), std::vector<std::string>{});
  EXPECT_EQ(ExtendedClaim(Honest()), "held");
  // Some cases reach attributes by index. If their order changes, these assertions stop the test
  // before a case alters the wrong attribute.
  ASSERT_EQ(Honest().declared.attributes[5].key, "protocols");
  ASSERT_EQ(Honest().declared.attributes[11].key, "max_input_bytes");
  ASSERT_EQ(Honest().declared.attributes[24].key, "current_ifsd");
  for (const FlagCase& c : FlagCases()) {
    TDeviceReport report = Honest();
    c.change(report);
    EXPECT_EQ(Flags(report), std::vector<std::string>{c.flag}) << c.what;
    // A flag that names an APDU means a declared size was contradicted by the extended run, so
    // ExtendedClaim has to come to the same verdict.
    if (c.flag.find("APDU of") != std::string::npos) {
      EXPECT_EQ(ExtendedClaim(report), "did not hold") << c.what;
    }
  }
  TDeviceReport undeclared = Honest();
  // With neither Max input nor the property declared, the accepted 300 bytes have no claim to be
  // measured against.
  ReadAttributes({}, undeclared.declared);
  ReadFeatures({}, undeclared.declared);
  EXPECT_EQ(ExtendedClaim(undeclared), "nothing declared");
  // A card that is not there, an APDU not sent: nothing to judge.
  TDeviceReport noCard = Honest();
  noCard.cardInfo.clear();
  noCard.extended->sent = noCard.extended->accepted = false;
  // A limit of 261 is flagged in FlagCases, where the 300 bytes were accepted; here nothing was
  // sent, so it is not. Empty card information likewise gives the declared protocol and ATR
  // nothing to differ from.
  ReadFeatures({"Feature FEATURE_VERIFY_PIN_DIRECT: 1", "Property dwMaxAPDUDataSize: 261"},
               noCard.declared);
  EXPECT_EQ(Flags(noCard), std::vector<std::string>{});
}

// The earlier report as --json wrote it.
std::vector<nlohmann::ordered_json> Earlier(const TDeviceReport& report) {
  std::vector<nlohmann::ordered_json> reports;
  std::string error;
  // The added blank line must be skipped. ASSERT_TRUE cannot be used in a function that returns a
  // value, so after a failure here the calling test goes on.
  EXPECT_TRUE(ReadReports(ReportJson(report).dump() + "\n\n", "old.json", reports, error)) << error;
  return reports;
}

TEST(ProbeCompare, AChangedAttributeAndASlowerP95Regress) {
  const TDeviceReport before = Honest();
  TDeviceReport now = Honest();
  now.declared.attributes[0].value = "New Vendor"; // vendor name: was not told
  // p95 goes from 10.3 to 12.4 ms: 2.1 / 10.3 is 20.4 %, past the limit of a fifth and written as
  // 20 %.
  now.apdus[0].series.ms = {12.1, 12.2, 12.25, 12.4};
  CompareWith(Earlier(before), now);
  ASSERT_TRUE(now.changes);
  EXPECT_EQ(*now.changes,
            (std::vector<std::string>{"attribute vendor_name: not told, now New Vendor",
                                      "APDU 00 84 00 00 08: p95 12.400 ms, 20 % slower than "
                                      "10.300 ms"}));
  EXPECT_TRUE(now.regressed);

  // The same again, and a p95 less than a fifth slower: nothing changed.
  TDeviceReport same = Honest();
  // 12.3 ms is 2.0 / 10.3 = 19.4 % slower, just under the limit. The higher min and p50 are not
  // reported either.
  same.apdus[0].series.ms = {11.0, 11.1, 11.2, 12.3};
  CompareWith(Earlier(before), same);
  EXPECT_EQ(same.changes, std::vector<std::string>{});
  EXPECT_FALSE(same.regressed);

  TDeviceReport worse = Honest();
  // The failed call counts in calls but adds no time, so p95 stays 10.3 ms and the failure is all
  // that is reported for this APDU.
  worse.apdus[0].series.errors = 1;
  worse.apdus[0].series.calls = 5;
  worse.apdus[0].series.firstError = "error 5: No card";
  worse.flags = {"a new flag"};
  // Both lists go from told to not told, and each gives one change, not one for each of its
  // entries.
  ReadFeatures({}, worse.declared);
  CompareWith(Earlier(before), worse);
  EXPECT_EQ(*worse.changes,
            (std::vector<std::string>{
                "feature: told, now not told", "property: told, now not told",
                "APDU 00 84 00 00 08: 1 of 5 calls failed, none before (error 5: No card)",
                "new flag: a new flag"}));
}

TEST(ProbeCompare, DevicesByName) {
  TDeviceReport other = Honest();
  other.name = "Another Reader";
  // Reports are matched by name, so equal figures under another name count as a new device, which
  // is no regression. The reverse, an earlier name that is missing now, is what GoneDevices finds.
  CompareWith(Earlier(Honest()), other);
  EXPECT_EQ(*other.changes, std::vector<std::string>{"new: the earlier report has no such device"});
  EXPECT_FALSE(other.regressed);
  EXPECT_EQ(GoneDevices(Earlier(Honest()), {"Another Reader"}),
            std::vector<std::string>{"Test Reader 00 00"});
  EXPECT_EQ(GoneDevices(Earlier(Honest()), {"Test Reader 00 00"}), std::vector<std::string>{});
  std::vector<nlohmann::ordered_json> reports;
  std::string error;
  // A device that was gone then is read over.
  EXPECT_TRUE(ReadReports(ReportJson(Honest()).dump() + "\n{\"name\":\"Lost\",\"gone\":true}\n",
                          "old.json", reports, error))
      << error;
  EXPECT_EQ(reports.size(), 1u);
  // JSON that parses but is no report is refused with file and line; when there are only blank
  // lines, the error names the file alone.
  EXPECT_FALSE(ReadReports("{\"name\": \"x\"}\n", "old.json", reports, error));
  EXPECT_EQ(error, "old.json:1: not a report of dulmo probe --json");
  EXPECT_FALSE(ReadReports("\n", "old.json", reports, error));
  EXPECT_EQ(error, "old.json: no report of dulmo probe --json in it");
}

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", ms);
  return text;
}

TEST(ProbeOutput, TextAndJsonGiveTheSameFigures) {
  TDeviceReport report = Honest();
  report.apdus[0].series.ms = {10.01234, 10.2, 10.15, 10.3};
  report.flags = Flags(report);
  const nlohmann::ordered_json json = ReportJson(report);
  std::string text;
  for (const std::string& line : ReportText(report, ""))
    text += line + "\n";
  const auto& apdu = json["measured"]["apdus"][0];
  for (const char* figure : {"min", "p50", "p95", "p99", "max"}) {
    const double ms = apdu["ms"][figure].get<double>();
    EXPECT_NE(text.find(std::string(figure) + " " + Ms(ms)), std::string::npos)
        << figure << " " << ms << "\n"
        << text;
  }
  // The loop above cannot notice a JSON value left unrounded, since Ms rounds it again: 10.01234
  // prints as 10.012 too. This comparison can.
  EXPECT_EQ(apdu["ms"]["min"], 10.012);
  EXPECT_NE(text.find("card's share " + Ms(apdu["card_ms"].get<double>())), std::string::npos);
  EXPECT_NE(
      text.find(Ms(apdu["steadiness"]["first_half_p50"].get<double>()) + " in the first half"),
      std::string::npos);
  EXPECT_EQ(json["declared"]["attributes"]["max_ifsd"], 254) << "a whole number is a number";
  EXPECT_EQ(json["declared"]["attributes"]["protocols"], "T=0, T=1");
  EXPECT_TRUE(json["declared"]["attributes"]["vendor_name"].is_null()) << "not told: null";
  EXPECT_NE(text.find("    Vendor name              not told\n"), std::string::npos) << text;
  EXPECT_EQ(json["measured"]["extended"]["accepted"], true);
  EXPECT_EQ(json["measured"]["extended"]["claim"], "held");
  EXPECT_NE(text.find("extended APDU of 307 bytes (300 data bytes): accepted, SW 90 00; the "
                      "declared APDU size: held"),
            std::string::npos);
}

} // namespace
} // namespace probe

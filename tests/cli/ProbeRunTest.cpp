// dulmo probe as a user runs it: against the simulated server with a
// scenario that declares what a device says of itself and how long its
// card takes, against a library that tells nothing, with --compare, and
// what it sends.
#include "tests/cli/CliSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace clitest {
namespace {

using Json = nlohmann::json;

// The number in a device line ends up in the reader's name (device 1 Desk is shown as Desk on
// COM1), while the other lines count devices from 0, so card 0 belongs to Desk. Door gets nothing
// but its name. The compare test searches for the Max IFSD and apdudelay texts here and replaces
// them, so both must change together.
const char* const Scenario = "device 1 Desk\n"
                             "device 2 Door\n"
                             "card 0 3B 02 14 50\n"
                             "attribute 0 Vendor name: ACME Readers\n"
                             "attribute 0 Max IFSD: 254\n"
                             "attribute 0 Protocols: T=0\n"
                             "feature 0 FEATURE_VERIFY_PIN_DIRECT 0x42330006\n"
                             "property 0 dwMaxAPDUDataSize 261\n"
                             "apdudelay 0 10\n";

// With --json dulmo prints one object per line, and their order is kept. A line that is no JSON
// makes parse throw, which fails the calling test.
std::vector<Json> Reports(const TResult& r) {
  std::vector<Json> reports;
  for (const std::string& line : Lines(r.out))
    reports.push_back(Json::parse(line));
  return reports;
}

class ProbeRunTest : public CliTest {};

TEST_F(ProbeRunTest, ReportsWhatTheScenarioDeclaresAndWhatTheCardTakes) {
  const TResult r = Execute(Program(), Sim({"probe", "--json", "--runs", "20"}, Scenario));
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::vector<Json> reports = Reports(r);
  ASSERT_EQ(reports.size(), 2u) << "one object per device";
  const Json& desk = reports[0];
  EXPECT_EQ(desk["device"], 0);
  EXPECT_EQ(desk["name"], "Desk on COM1");
  const Json& attributes = desk["declared"]["attributes"];
  EXPECT_EQ(attributes["vendor_name"], "ACME Readers");
  EXPECT_EQ(attributes["max_ifsd"], 254);
  EXPECT_TRUE(attributes["max_clock_khz"].is_null());
  // Comparing whole objects also shows that nothing beyond the declared entry is reported. The
  // doubled braces make an object of one pair, not an array.
  EXPECT_EQ(desk["declared"]["features"], (Json{{"FEATURE_VERIFY_PIN_DIRECT", "0x42330006"}}));
  EXPECT_EQ(desk["declared"]["properties"], (Json{{"dwMaxAPDUDataSize", 261}}));
  EXPECT_EQ(desk["server"]["card_info"][3], "ATR: 3B 02 14 50");
  EXPECT_NE(std::find(desk["server"]["card_info"].begin(), desk["server"]["card_info"].end(),
                      "TS: 3B (direct convention)"),
            desk["server"]["card_info"].end())
      << "the ATR decoded";
  const Json& apdu = desk["measured"]["apdus"][0];
  EXPECT_EQ(apdu["apdu"], "00 84 00 00 08");
  EXPECT_EQ(apdu["calls"], 20);
  EXPECT_EQ(apdu["errors"], 0);
  EXPECT_EQ(apdu["sw"], "90 00");
  // The card's 10 ms are there (a wait ends no earlier than it was set for).
  EXPECT_GE(apdu["ms"]["min"].get<double>(), 10.0);
  // card_ms is the card's share and not the raw time of a call, hence the slightly lower bound.
  // Neither figure has an upper bound, because a busy machine adds time.
  EXPECT_GE(apdu["card_ms"].get<double>(), 9.9);
  EXPECT_EQ(desk["measured"]["stack"]["calls"], 20);
  EXPECT_EQ(desk["flags"], Json::array());

  // The door reader: no card, nothing declared.
  const Json& door = reports[1];
  EXPECT_EQ(door["declared"]["attributes"]["vendor_name"], nullptr);
  EXPECT_EQ(door["declared"]["features"], nullptr);
  // Twenty runs were asked for, but the first error ends the series.
  EXPECT_EQ(door["measured"]["apdus"][0]["calls"], 1) << "not sent again to a missing card";
  EXPECT_EQ(door["measured"]["apdus"][0]["stopped"], true);
  EXPECT_EQ(door["measured"]["apdus"][0]["error"].get<std::string>().rfind("error 5: ", 0), 0u);
}

TEST_F(ProbeRunTest, TextSaysWhatWasSentAndFlagsAtTheTop) {
  // The ATR 3B 02 14 50 has no interface bytes (the high half of 02 is 0), which means T=0.
  // Declaring T=1 therefore contradicts the session and must raise a flag.
  const std::string scenario = std::string(Scenario) + "attribute 0 Current protocol: T=1\n";
  const TResult r = Execute(Program(), Sim({"probe", "--device", "0", "--runs", "3"}, scenario));
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "device 0: Desk on COM1");
  EXPECT_EQ(lines[1], "  flags:");
  EXPECT_EQ(lines[2],
            "    ! the reader declares the current protocol T=1, but the card session uses T=0");
  EXPECT_EQ(lines[3], "  the server says:");
  EXPECT_EQ(lines.back(), "  sent to the card: 00 84 00 00 08 3 times, and System,Info,Version, 3 "
                          "times to the stack alone");
  // The line break in front anchors the text at a line start, so indentation and column width are
  // checked too.
  EXPECT_NE(r.out.find("\n    Vendor name              ACME Readers\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n      FEATURE_VERIFY_PIN_DIRECT  0x42330006\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Door"), std::string::npos) << "--device 0 probes device 0 alone";
}

TEST_F(ProbeRunTest, CompareFlagsAChangedAttributeAndASlowerP95) {
  const TResult before = Execute(Program(), Sim({"probe", "--json", "--runs", "20"}, Scenario));
  ASSERT_EQ(before.exitCode, 0) << Describe(before);
  // Only the desk's APDU is to be slower: every other series of the earlier
  // report is given a p95 that no run reaches, so that the machine's load,
  // which can double a fraction of a millisecond, flags nothing else.
  std::string old;
  for (Json report : Reports(before)) {
    Json& measured = report["measured"];
    measured["stack"]["ms"]["p95"] = 1e6;
    if (report["device"] != 0)
      for (Json& apdu : measured["apdus"])
        apdu["ms"]["p95"] = 1e6;
    old += report.dump() + "\n";
  }
  File("old.json", old);
  std::string changed = Scenario;
  // 13 and 14 are the lengths of the texts searched for. The delay grows fivefold, from 10 to 50
  // ms, so that the slower p95 does not hinge on chance.
  changed.replace(changed.find("Max IFSD: 254"), 13, "Max IFSD: 252");
  changed.replace(changed.find("apdudelay 0 10"), 14, "apdudelay 0 50");
  const TResult r =
      Execute(Program(), Sim({"probe", "--compare", "old.json", "--runs", "20"}, changed));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  const std::vector<std::string> lines = Lines(r.out);
  const auto at = std::find(lines.begin(), lines.end(), "  changes since old.json:");
  ASSERT_NE(at, lines.end()) << r.out;
  ASSERT_GE(lines.end() - at, 3);
  EXPECT_EQ(at[1], "    ! attribute max_ifsd: 254, now 252");
  // A 50 ms delay gives a p95 of fifty-odd ms, so the prefix stops after the first digit; the rest
  // depends on the machine.
  EXPECT_EQ(at[2].rfind("    ! APDU 00 84 00 00 08: p95 5", 0), 0u) << at[2];
  EXPECT_EQ(at[3], "  the server says:") << "nothing else changed";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  no changes since old.json"), lines.end())
      << "the door reader is as it was\n"
      << r.out;

  // A device of the earlier report that is gone is a regression too.
  File("gone.json", before.out + "{\"name\": \"Lost reader\", \"measured\": {}}\n");
  // The added object needs a line of its own, which relies on before.out ending with a line break.
  // Its name belongs to no device of the scenario.
  const TResult gone = Execute(
      Program(), Sim({"probe", "--compare", "gone.json", "--runs", "2", "--json"}, Scenario));
  EXPECT_EQ(gone.exitCode, 1) << Describe(gone);
  EXPECT_EQ(Reports(gone).back(), (Json{{"name", "Lost reader"}, {"gone", true}}));
}

// The scenario names no device, yet the simulated server offers device 0. Its error lines make two
// queries fail with code 1, and the probe must still end with 0: a query the library lacks is no
// failure of the probe.
TEST_F(ProbeRunTest, ALibraryThatCannotTellIsNotTold) {
  // As the real card server answers a command it does not have.
  const TResult r = Execute(
      Program(), Sim({"probe", "--json", "--device", "0", "--runs", "2"},
                     "error Device,Info,Attributes 1 Unknown command: Device,Info,Attributes,\n"
                     "error Device,Info,Features 1 Unknown command: Device,Info,Features,\n"));
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const Json declared = Reports(r).at(0)["declared"];
  EXPECT_EQ(declared["why_not_told"],
            "the library does not tell: error 1: Unknown command: Device,Info,Attributes,");
  // The size is asserted first because the loop below would also pass on an empty object. An
  // attribute added to the report changes this number.
  ASSERT_EQ(declared["attributes"].size(), 29u) << "every attribute, each null";
  for (const auto& [key, value] : declared["attributes"].items())
    EXPECT_TRUE(value.is_null()) << key;
  EXPECT_TRUE(declared["features"].is_null());
  EXPECT_TRUE(declared["properties"].is_null());
}

// The library in CallLogDir() logs the commands it receives to the file in DULMO_CALL_LOG, one per
// line, so dulmo is judged by what arrived and not just by what it prints.
TEST_F(ProbeRunTest, SendsTheCardOnlyWhatItWasToldTo) {
  TLaunch launch;
  // In the extended APDU the bytes 00 00 02 after the four header bytes are the length in extended
  // form, 2, followed by the data 01 02.
  launch.args = {"-L",
                 CallLogDir(),
                 "probe",
                 "--runs",
                 "3",
                 "--apdu",
                 "00 A4 00 0C 02 3F 00",
                 "--extended-apdu",
                 "00 D6 00 00 00 00 02 01 02"};
  launch.cwd = FDir.Path().string();
  launch.env["DULMO_CALL_LOG"] = Path("calls.log");
  launch.env["DULMO_LIBRARY_DIR"] = std::nullopt;
  const TResult r = Execute(Program(), launch);
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  std::map<std::string, int> calls;
  for (const std::string& line : Lines(ReadBack("calls.log")))
    ++calls[line];
  EXPECT_EQ(calls["Card,Apdu,"], 4) << "three runs and the extended APDU";
  EXPECT_EQ(calls["System,Info,Version,"], 3) << "the stack's round trip, three runs";
  // A list of what is allowed, in no required order: a logged command outside it fails the test,
  // while a listed one that was not called goes unnoticed by the loop. A new query in the probe
  // has to be entered here.
  const std::vector<std::string> asked = {"(open)",
                                          "System,AddHWndMsg,1,1134",
                                          "Device,List,",
                                          "Device,Info,Index,",
                                          "Device,Info,Mode,",
                                          "Device,Select,0",
                                          "System,Info,Version,",
                                          "Card,Apdu,",
                                          "Device,Info,",
                                          "Card,Info,",
                                          "Device,Info,Attributes,",
                                          "Device,Info,Features,",
                                          "System,DelHWnd,1",
                                          "System,Destroy,"};
  for (const auto& [command, count] : calls)
    EXPECT_NE(std::find(asked.begin(), asked.end(), command), asked.end()) << command;
  EXPECT_NE(r.out.find("sent to the card: 00 A4 00 0C 02 3F 00 3 times, the extended APDU once"),
            std::string::npos)
      << r.out;
}

// A device that is not there gives exit code 1 and not the 2 of a usage error, with the message on
// standard error and no report on standard output.
TEST_F(ProbeRunTest, ADeviceThatIsNotThere) {
  const TResult r = Execute(Program(), Sim({"probe", "--device", "5"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dulmo: no device 5 (dulmo devices lists them)\n");
  const TResult none = Execute(Program(), Sim({"probe"}, "nodevices\n"));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "dulmo: the server knows no devices\n");
}

} // namespace
} // namespace clitest

// What a simulated device says of itself: the scenario lines that declare
// it, good and bad, and the server's answers to Device,Info,Attributes,
// and Device,Info,Features, for the current device, and its card's time.
#include "server/sim/Scenario.h"
#include "tests/server/sim/SimHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using simserver::ParseScenario;
using simserver::Scenario;

TEST(SimServerFacts, LinesDeclareWhatADeviceSays) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario("attribute 1 Vendor name: ACME Readers\n"
                            "attribute 1 Max IFSD: 254\n"
                            "feature 1 FEATURE_VERIFY_PIN_DIRECT 0x42330006\n"
                            "feature 1 FEATURE_GET_TLV_PROPERTIES 1110638610\n"
                            "property 1 dwMaxAPDUDataSize 261\n"
                            "property 0 none\n"
                            "apdudelay 1 25\n",
                            scenario, error))
      << error;
  const simserver::ScenarioFacts& facts = scenario.devices[1].facts;
  using Lines = simserver::ScenarioFacts::Lines;
  EXPECT_EQ(facts.attributes, (Lines{{"Vendor name", "ACME Readers"}, {"Max IFSD", "254"}}));
  EXPECT_EQ(facts.features, (Lines{{"FEATURE_VERIFY_PIN_DIRECT", "0x42330006"},
                                   {"FEATURE_GET_TLV_PROPERTIES", "0x42330012"}}));
  EXPECT_EQ(facts.properties, (Lines{{"dwMaxAPDUDataSize", "261"}}));
  EXPECT_EQ(facts.apduDelayMs, 25u);
  EXPECT_FALSE(scenario.devices[0].facts.features) << "not declared: not told";
  EXPECT_EQ(scenario.devices[0].facts.properties, Lines{}) << "none: told, and empty";
}

TEST(SimServerFacts, BadLinesNameTheProblem) {
  const std::pair<std::string, std::string> files[] = {
      {"attribute 0 Vendor: ACME",
       "line 1: unknown attribute 'Vendor' (an attribute's label and ': ', as in Max IFSD: 254)"},
      {"attribute 0 Vendor name ACME",
       "line 1: unknown attribute 'Vendor name ACME' (an attribute's label and ': ', as in Max "
       "IFSD: 254)"},
      {"attribute 0 Max IFSD: ", "line 1: missing value of Max IFSD"},
      {"attribute 0 Max IFSD: 1\nattribute 0 Max IFSD: 2",
       "line 2: attribute Max IFSD declared already"},
      {"attribute 7 Max IFSD: 1", "line 1: no device 7 (there are 2)"},
      {"feature 0 VERIFY_PIN 0x42330006",
       "line 1: unknown feature 'VERIFY_PIN' (FEATURE_VERIFY_PIN_DIRECT, ...)"},
      {"feature 0 FEATURE_ABORT 0x1234567890",
       "line 1: bad control code '0x1234567890' of FEATURE_ABORT"},
      {"feature 0 FEATURE_ABORT", "line 1: bad control code '' of FEATURE_ABORT"},
      {"feature 0 FEATURE_ABORT 1\nfeature 0 none",
       "line 2: features declared already: none is none"},
      {"property 0 bMinPINSize", "line 1: missing value of bMinPINSize"},
      {"property 0 wLcd 2", "line 1: unknown property 'wLcd' (wLcdLayout, ...)"},
      {"property 0 none 1", "line 1: unexpected '1'"},
      {"apdudelay 0 10001", "line 1: bad APDU delay '10001' (0 to 10000 ms)"},
      {"apdudelay 0", "line 1: bad APDU delay '' (0 to 10000 ms)"},
  };
  for (const auto& [text, expected] : files) {
    Scenario scenario;
    std::string error;
    EXPECT_FALSE(ParseScenario(text, scenario, error)) << text;
    EXPECT_EQ(error, expected);
  }
}

class SimServerFactsFile : public ::testing::Test {
protected:
  void SetUp() override { testsys::UnsetEnv("DULMO_SIM_SCENARIO"); }
};

TEST_F(SimServerFactsFile, TheCurrentDeviceTellsWhatItDeclares) {
  simtest::ScenarioFile file("device 1 Desk\ndevice 2 Door\nselect 1\n"
                             "attribute 1 IFD type: Door reader\n"
                             "feature 1 FEATURE_MODIFY_PIN_DIRECT 0x42330007\n"
                             "property 1 bMaxPINSize 8\n");
  simtest::Server server;
  const std::string attributes = server.Exec("Device,Info,Attributes,").reply;
  EXPECT_EQ(attributes.rfind("Vendor name: not told\r\nIFD type: Door reader\r\n", 0), 0u)
      << attributes;
  EXPECT_NE(attributes.find("\r\nCurrent CWT: not told\r\n"), std::string::npos) << attributes;
  EXPECT_EQ(server.Exec("Device,Info,Features,").reply,
            "Feature FEATURE_MODIFY_PIN_DIRECT: 0x42330007\r\nProperty bMaxPINSize: 8\r\n");
  // Device 0 declares nothing, and a device a search adds has no line.
  ASSERT_EQ(server.Exec("Device,Select,0").result, 0);
  EXPECT_EQ(server.Exec("Device,Info,Features,").reply,
            "Features: not told\r\nProperties: not told\r\n");
  ASSERT_EQ(server.Exec("Device,SearchComPort,9").result, 0);
  ASSERT_EQ(server.Exec("Device,Select,2").result, 0);
  EXPECT_EQ(server.Exec("Device,Info,Attributes,").reply.substr(0, 23),
            "Vendor name: not told\r\n");
}

TEST_F(SimServerFactsFile, NoDeviceNoFacts) {
  simtest::ScenarioFile file("nodevices\n");
  simtest::Server server;
  EXPECT_EQ(server.Exec("Device,Info,Attributes,").result, 4);
  EXPECT_EQ(server.ErrText(), "Device,Info,Attributes: no device");
}

TEST_F(SimServerFactsFile, TheCardTakesItsTimeForEachApdu) {
  simtest::ScenarioFile file("apdudelay 0 30\n");
  simtest::Server server;
  ASSERT_EQ(server.Exec("Card,Unlock,").result, 0);
  const auto start = std::chrono::steady_clock::now();
  const simtest::Answer answer = server.Exec("Card,Apdu,", std::string("\x00\x84\x00\x00\x08", 5));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(answer.result, 0);
  EXPECT_EQ(answer.reply.size(), 10u);
  // A wait ends no earlier than it was set for (only a lower bound: no
  // timing of the machine is judged here).
  EXPECT_GE(took, std::chrono::milliseconds(30));
}

} // namespace

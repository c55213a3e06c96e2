// The simulated server playing a recording back, through its entry point:
// answers by command and request in recorded order, the component's own
// questions from the recorded devices and card, a clear error for what was
// never recorded, and a broken recording named with its line.
#include "tests/server/sim/SimHarness.h"

#include "recording/Recording.h"

#include <gtest/gtest.h>

namespace {

class SimServerReplay : public ::testing::Test {
protected:
  // Recordings are handed over through the same ScenarioFile as scenarios, so each test starts
  // with the variable cleared.
  void SetUp() override { testsys::UnsetEnv("DULMO_SIM_SCENARIO"); }
};

// The header lines describe devices and card, the timed lines hold command, request and answer.
// The same request appears twice with different answers, and a command containing a space is
// quoted. The three Card,Apdu, lines are counted in an error text below, so adding one changes
// that text.
const char* const Session = "dulmo recording 1\n"
                            "tool dulmo 2.04\n"
                            "library PC/SC card-server library 2.04\n"
                            "device 0 Virtual PCD 00 00\n"
                            "device 1 Virtual PCD 00 01\n"
                            "current 1 manual\n"
                            "atr 3B 80 80 01 01\n"
                            "protocol T=1\n"
                            "0.100 command 0.4ms Card,Apdu, 00 84 00 00 02 -> 11 22 90 00\n"
                            "0.200 command 0.4ms Card,Apdu, 00 84 00 00 02 -> 33 44 90 00\n"
                            "0.300 command 0.1ms Card,Apdu, 00 B0 00 00 02 -> error 5 \"No card\"\n"
                            "0.400 command 0.1ms \"Card,Echo, a\" 41 -> 41\n";

TEST_F(SimServerReplay, AnswersInRecordedOrderAndTheLastAnswerAgain) {
  simtest::ScenarioFile file(Session);
  simtest::Server server;
  // The length is given because the first byte is zero and would otherwise end the string at once.
  const std::string challenge("\x00\x84\x00\x00\x02", 5);
  EXPECT_EQ(server.Exec("Card,Apdu,", challenge).reply, std::string("\x11\x22\x90\x00", 4));
  // Lower case and a missing last comma still match the recorded command, and this second call
  // takes the second answer. The third call finds no further one and gets 33 44 90 00 again.
  EXPECT_EQ(server.Exec("card,apdu", challenge).reply, std::string("\x33\x44\x90\x00", 4));
  EXPECT_EQ(server.Exec("Card,Apdu,", challenge).reply, std::string("\x33\x44\x90\x00", 4));
  const simtest::Answer failed = server.Exec("Card,Apdu,", std::string("\x00\xB0\x00\x00\x02", 5));
  EXPECT_EQ(failed.result, 5);
  EXPECT_EQ(server.ErrText(), "No card");
  EXPECT_EQ(server.Exec("Card,Echo, a", "A").reply, "A");
}

TEST_F(SimServerReplay, TheRecordedDevicesAndCardAnswerTheComponentsQuestions) {
  simtest::ScenarioFile file(Session);
  simtest::Server server;
  // None of the commands in this test is among the recorded ones. The answers are built from the
  // device, current, atr and protocol lines.
  EXPECT_EQ(server.Exec("Device,List,").reply, "Virtual PCD 00 00\r\nVirtual PCD 00 01\r\n");
  EXPECT_EQ(server.Exec("Device,Info,Index,").reply, "1");
  EXPECT_EQ(server.Exec("Device,Info,Mode,").reply, "manual");
  const std::string card = server.Exec("Card,Info,").reply;
  EXPECT_NE(card.find("ATR: 3B 80 80 01 01\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("Protocol: T=1\r\n"), std::string::npos) << card;
  // Selecting moves the current device away from the recorded 1. Index 5 is not among the two
  // recorded devices and gives 4.
  EXPECT_EQ(server.Exec("Device,Select,0").result, 0);
  EXPECT_EQ(server.Exec("Device,Info,Index,").reply, "0");
  EXPECT_EQ(server.Exec("Device,Select,5").result, 4);
}

TEST_F(SimServerReplay, WhatWasNeverRecordedFailsNamingIt) {
  simtest::ScenarioFile file(Session);
  simtest::Server server;
  const struct {
    std::string command;
    std::string request;
    std::string text;
  } cases[] = {
      {"Card,Apdu,", std::string("\x00\x84\x00\x00\x08", 5),
       "Not recorded: Card,Apdu, 00 84 00 00 08 (" + file.Path() +
           " sends this command 3 times, never with this request)"},
      {"Card,Mifare,Auth,", "",
       "Not recorded: Card,Mifare,Auth, (" + file.Path() + " never sends this command)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server.Exec(c.command, c.request).result, 12) << c.command;
    EXPECT_EQ(server.ErrText(), c.text);
  }
}

// A recording of a server whose tree is not the replay's: its tree,
// commands below the component's own questions and its version.
std::string OtherServer() {
  recording::Recording session;
  session.header = {"dulmo 2.04",
                    "",
                    "PC/SC card-server library 2.04",
                    {"Virtual PCD 00 00"},
                    0,
                    true,
                    {0x3B, 0x80, 0x80, 0x01, 0x01},
                    "T=1"};
  int64_t at = 100000;
  const auto command = [&](const std::string& text, const std::string& reply) {
    recording::Entry entry;
    entry.atUs = at += 1000;
    entry.exchange.command = text;
    entry.exchange.reply.assign(reply.begin(), reply.end());
    session.entries.push_back(entry);
  };
  command("System,Comands,", "System\r\nDevice\r\nCard\r\nVendor\r\n");
  command("System,Comands,Card", "Info\r\nApdu\r\nReset\r\n");
  command("System,Comands,Card,Info", "Extra\r\n");
  command("Device,Info,Extra,", "Vendor: 0x1234\r\n");
  command("Card,Info,Extra,", "Clock: 4 MHz\r\n");
  command("System,Info,Version,", "PC/SC card-server library 2.04\r\n");
  command("Vendor,Map,a->b", "mapped\r\n");
  command("Card,Reset,", std::string("\x3B\x80\x80\x01\x01", 5));
  command("System,Info,", "Windows: 1\r\n");
  command("System,Info,", "Windows: 2\r\n");
  return recording::Format(session);
}

// Whatever the replay's own tree holds, what was recorded is answered as
// recorded: the tree at every level, commands the replay's tree lacks or
// would refuse (Device,Info,Extra, Card,Info,Extra), odd names.
TEST_F(SimServerReplay, EveryRecordedCommandIsAnsweredAsRecorded) {
  simtest::ScenarioFile file(OtherServer());
  simtest::Server server;
  const struct {
    const char* command;
    std::string reply;
  } cases[] = {
      {"System,Comands,", "System\r\nDevice\r\nCard\r\nVendor\r\n"},
      {"system,comands", "System\r\nDevice\r\nCard\r\nVendor\r\n"},
      {"System,Comands,Card", "Info\r\nApdu\r\nReset\r\n"},
      {"System,Comands,Card,Info", "Extra\r\n"},
      {"Device,Info,Extra,", "Vendor: 0x1234\r\n"},
      {"Card,Info,Extra,", "Clock: 4 MHz\r\n"},
      {"System,Info,Version,", "PC/SC card-server library 2.04\r\n"},
      {"Vendor,Map,a->b", "mapped\r\n"},
      {"Card,Reset,", std::string("\x3B\x80\x80\x01\x01", 5)},
      // A question about the server asked twice gets its two answers.
      {"System,Info,", "Windows: 1\r\n"},
      {"System,Info,", "Windows: 2\r\n"},
      // Asked again: the last answer again.
      {"System,Info,", "Windows: 2\r\n"},
      {"System,Comands,", "System\r\nDevice\r\nCard\r\nVendor\r\n"},
      {"Device,Info,Extra,", "Vendor: 0x1234\r\n"},
  };
  for (const auto& c : cases) {
    const simtest::Answer answer = server.Exec(c.command);
    EXPECT_EQ(answer.result, 0) << c.command << ": " << server.ErrText();
    EXPECT_EQ(answer.reply, c.reply) << c.command;
  }
  // What was not recorded is the replay's own, or not recorded.
  EXPECT_EQ(server.Exec("System,Comands,Device").reply, "List\r\nSelect\r\nInfo\r\n");
  EXPECT_EQ(server.Exec("Device,Info,Other,").result, 12);
  EXPECT_EQ(server.ErrText(),
            "Not recorded: Device,Info,Other, (" + file.Path() + " never sends this command)");
  EXPECT_EQ(server.Exec("System,Info,ErrText,").reply.rfind("Not recorded: ", 0), 0u);
}

// The questions the component asks by itself take the answer recorded in
// the same state: at the start of a recording that had no card, Card,Info
// says so, though a card's Card,Info was recorded later.
TEST_F(SimServerReplay, AQuestionOfTheComponentIsAnsweredForTheStateReached) {
  simtest::ScenarioFile file("dulmo recording 1\n"
                             "device 0 Desk\n"
                             "current 0 auto\n"
                             "0.100 command 0.1ms Card,Insert,0 ->\n"
                             "0.101 event CardActive 0\n"
                             "0.101 card \"T=1\" 3B 80 80 01 01\n"
                             "0.200 command 0.1ms Card,Info, -> 41 54 52 0D 0A\n");
  simtest::Server server;
  EXPECT_EQ(server.Exec("Card,Info,").reply, "Device: 0\r\nState: no card\r\n");
  EXPECT_EQ(server.Exec("Card,Insert,0").result, 0);
  EXPECT_TRUE(simtest::WaitFor([&] { return server.Exec("Card,Info,").reply == "ATR\r\n"; }));
}

// A reset that was not recorded is the replay's own: the current card's
// ATR again, as the simulated card answers one; without a card, error 5.
TEST_F(SimServerReplay, AResetThatWasNotRecordedAnswersTheCardsAtr) {
  simtest::ScenarioFile file(Session);
  simtest::Server server;
  const simtest::Answer reset = server.Exec("Card,Reset,");
  EXPECT_EQ(reset.result, 0) << server.ErrText();
  EXPECT_EQ(reset.reply, std::string("\x3B\x80\x80\x01\x01", 5));
  EXPECT_EQ(server.Exec("Card,Reset,cold").result, 0);
  EXPECT_EQ(server.Exec("Card,Reset,hot").result, 2);
  EXPECT_EQ(server.ErrText(), "Card,Reset: bad reset 'hot' (warm or cold)");
  EXPECT_EQ(server.Exec("Device,Select,0").result, 0);
  EXPECT_EQ(server.Exec("Card,Reset,").result, 5);
  EXPECT_EQ(server.ErrText(), "Card,Reset: no card in device 0");
}

TEST_F(SimServerReplay, ABrokenRecordingFailsEveryCommandWithFileAndLine) {
  // The answer on the third line is a single digit, while a byte takes two.
  simtest::ScenarioFile file("dulmo recording 1\ntool t\n0.1 command 0.1ms C, -> 9\n");
  simtest::Server server;
  // The connection itself opens, and the fault is reported by the command, even one that has
  // nothing to do with the bad line. Destroy still answers 0.
  EXPECT_EQ(server.Exec("Device,List,").result, 6);
  EXPECT_EQ(server.ErrText(), "Recording " + file.Path() + ":3: '9' is no hex bytes");
  EXPECT_EQ(server.Destroy(), 0);
}

} // namespace

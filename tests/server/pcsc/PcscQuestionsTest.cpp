// The PC/SC DULMO32.DLL's questions about readers, which it answers from
// what one thread of the process last saw of them: an answer after the
// client changed something shows the change, and several connections of
// one process each hear of the cards and ask at the same time.
#include "tests/server/pcsc/PcscStack.h"

#include <future>

namespace {

using namespace pcsctest;

std::string AtrLine(const Bytes& atr) {
  std::string line = "ATR:";
  char hex[4];
  for (const uint8_t b : atr) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  return line;
}

std::string StateLine(TSmartCard& sc) {
  const auto& info = sc.DeviceInfo()->Strings();
  return info.size() > 3 ? info[3] : "(no state line)";
}

TEST_F(PcscStack, AnAnswerShowsWhatTheClientJustChanged) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();
  // pcscd ends no wait for a change of sharing: only a look taken after it
  // sees it.
  struct Step {
    const char* command;
    const char* state;
  };
  const Step steps[] = {
      {"Card,Connect,exclusive", "State: card present, in exclusive use"},
      {"Card,Disconnect,", "State: card present"},
      {"Card,Connect,shared", "State: card present, in use"},
      {"Card,Disconnect,", "State: card present"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    ExecText(step.command);
    EXPECT_EQ(StateLine(*sc), step.state);
  }
  EXPECT_TRUE(errorBoxes.empty());
}

// The test reader gives another ATR after a warm reset.
TEST_F(PcscStack, AResetAnswersWithTheNewAtrAndCardInfoShowsIt) {
  const std::string file = std::string(std::getenv("DULMO_PCSC_STATE")) + "/reset.reader";
  std::ofstream(file) << "card 3B 81 80 01 52 52\nreset 3B 02 14 50\n";
  ASSERT_TRUE(Stack("testreader 'Dulmo Reset Reader' " + file));
  RestartPcscdWithReaders("Virtual PCD");
  ASSERT_TRUE(Stack("testreaders-clear")); // the next start is as usual again
  ASSERT_TRUE(AwaitEvents({"DeviceListChange 3"})) << EventsText();
  const auto& names = sc->DeviceList()->Strings();
  const auto found = std::find_if(names.begin(), names.end(), [](const std::string& name) {
    return name.rfind("Dulmo Reset Reader", 0) == 0;
  });
  ASSERT_NE(found, names.end());
  const std::string index = std::to_string(found - names.begin());
  ExecText("Device,Select," + index);
  ASSERT_TRUE(AwaitEvents({"CardActive " + index})) << EventsText();
  EXPECT_EQ(sc->CardInfo()->Strings().at(0), "ATR: 3B 81 80 01 52 52");

  EXPECT_EQ(Exec("Card,Reset,", {}), (Bytes{0x3B, 0x02, 0x14, 0x50}));
  EXPECT_EQ(sc->CardInfo()->Strings().at(0), "ATR: 3B 02 14 50");
  const Bytes cold = Exec("Card,Reset,cold", {});
  ASSERT_FALSE(cold.empty());
  EXPECT_EQ(sc->CardInfo()->Strings().at(0), AtrLine(cold));
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(PcscStack, SeveralConnectionsOfOneProcessEachHearOfTheCardsAndAsk) {
  auto first = std::make_unique<PlainClient>();
  PlainClient second;
  for (PlainClient* client : {first.get(), &second}) {
    ASSERT_TRUE(client->Open());
    ASSERT_TRUE(client->Listen());
  }
  InsertCard(0);
  for (PlainClient* client : {first.get(), &second})
    ASSERT_TRUE(client->Await({"120 0", "140 0", "150 0"})) << client->NotesText();

  // Both ask at once, each on a thread of its own.
  const auto ask = [](PlainClient& client) {
    return std::async(std::launch::async, [&client] {
      std::vector<std::string> replies;
      for (int i = 0; i < 50; ++i) {
        replies.push_back(client.Text("Device,Info,Index,"));
        replies.push_back(client.Text("Device,List,"));
      }
      return replies;
    });
  };
  auto one = ask(*first);
  auto two = ask(second);
  const std::string list = std::string(Reader0) + "\r\n" + Reader1 + "\r\n";
  for (auto* replies : {&one, &two})
    for (const std::string& reply : replies->get())
      ASSERT_TRUE(reply == "0" || reply == list) << reply;

  // One goes; the other hears on, and one that comes later hears too.
  first.reset();
  PullCard(0);
  EXPECT_TRUE(second.Await({"110 0"})) << second.NotesText();
  PlainClient third;
  ASSERT_TRUE(third.Open());
  ASSERT_TRUE(third.Listen());
  InsertCard(0);
  EXPECT_TRUE(second.Await({"110 0", "120 0", "150 0"})) << second.NotesText();
  EXPECT_TRUE(third.Await({"120 0", "150 0"})) << third.NotesText();
  EXPECT_EQ(third.Text("Device,Info,Index,"), "0");
}

} // namespace

// TSmartCard driving the PC/SC DULMO32.DLL against a real pcscd with the
// vpcd virtual readers and vicc cards. run_with_stack.sh starts pcscd; the
// tests start and stop cards and pcscd itself through pcsc_stack.sh. Without
// the stack the program prints why and exits 77 (skipped).
#include "tests/server/pcsc/PcscStack.h"

#include <functional>

namespace {

using namespace pcsctest;

TEST_F(PcscStack, ListsAndSelectsTheVirtualReaders) {
  EXPECT_EQ(sc->DeviceList()->Strings(), (std::vector<std::string>{Reader0, Reader1}));
  EXPECT_EQ(ExecText("Device,Info,Mode,"), "auto");
  EXPECT_EQ(ExecText("Device,Info,Index,"), "-1"); // no card anywhere

  ExecText("Device,Select,1");
  EXPECT_EQ(ExecText("Device,Info,Index,"), "1");
  EXPECT_EQ(ExecText("Device,Info,Mode,"), "manual");
  const auto& info = sc->DeviceInfo()->Strings();
  ASSERT_GE(info.size(), 4u);
  EXPECT_EQ(info[0], std::string("Reader: ") + Reader1);
  EXPECT_EQ(info[3], "State: no card");

  EXPECT_NE(ErrorOf([&] { ExecText("Device,Select,2"); }).find("No reader 2"), std::string::npos);
  EXPECT_EQ(ExecText("Device,Info,Index,"), "1") << "a failed select keeps the selection";
  ExecText("Device,Select,-1");
  EXPECT_EQ(ExecText("Device,Info,Mode,"), "auto");

  const std::string search = ErrorOf([&] { ExecText("Device,SearchComPort,3"); });
  EXPECT_NE(search.find("COM3 not searched"), std::string::npos) << search;
  EXPECT_NE(search.find("pcscd"), std::string::npos) << search;

  TStringList tree;
  sc->CommandToList("System,Comands,Card", &tree);
  EXPECT_NE(std::find(tree.Strings().begin(), tree.Strings().end(), "ApduAuto"),
            tree.Strings().end());
  EXPECT_EQ(ErrorOf([&] { Exec("Card,Apdu,", SelectMf); }).rfind("No card in any reader", 0), 0u);
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(PcscStack, CardInsertionAndRemovalComeAsEvents) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardDetect 0", "CardValid 0", "CardActive 0"})) << EventsText();
  EXPECT_EQ(ExecText("Device,Info,Index,"), "0");
  EXPECT_EQ(sc->TaskList()->Strings(),
            (std::vector<std::string>{std::string("0: ") + Reader0 + ", shared, T=1"}));
  events.clear();
  PullCard(0);
  ASSERT_TRUE(AwaitEvents({"CardWait 0"})) << EventsText();
  EXPECT_EQ(sc->TaskList()->Count(), 0);

  // A window that registers later hears of the card that is already there.
  InsertCard(1);
  ASSERT_TRUE(AwaitEvents({"CardDetect 1", "CardActive 1"})) << EventsText();
  TSmartCard late(nullptr);
  std::vector<std::string> lateEvents;
  late.OnCardDetect = [&](TObject*, int32_t d) {
    lateEvents.push_back("detect " + std::to_string(d));
  };
  late.OnCardActive = [&](TObject*, int32_t d) {
    lateEvents.push_back("active " + std::to_string(d));
  };
  late.SetActive(true);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (lateEvents.size() < 2 && Clock::now() < until) {
    PumpMessages(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(lateEvents, (std::vector<std::string>{"detect 1", "active 1"}));
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(PcscStack, ExchangesApdusWithTheCard) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();

  const Bytes select = Exec("Card,Apdu,", SelectMf);
  EXPECT_EQ(select, (Bytes{0x90, 0x00}));

  const Bytes challenge = Exec("Card,Apdu,", GetChallenge);
  ASSERT_EQ(challenge.size(), 10u);
  EXPECT_EQ(Bytes(challenge.end() - 2, challenge.end()), (Bytes{0x90, 0x00}));
  EXPECT_NE(Exec("Card,Apdu,", GetChallenge), challenge) << "a challenge is new each time";
  EXPECT_EQ(Exec("Card,ApduAuto,", SelectMf), select);

  // The ATR from Card,Info and from a reset agree.
  const auto& info = sc->CardInfo()->Strings();
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[1], "Protocol: T=1");
  const Bytes atr = Exec("Card,Reset,", {});
  ASSERT_FALSE(atr.empty());
  char hex[4];
  std::string atrText = "ATR:";
  for (uint8_t b : atr) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    atrText += std::string(" ") + hex;
  }
  EXPECT_EQ(info[0], atrText);

  // A transaction shows in the task list until it ends.
  ExecText("Card,Lock,");
  EXPECT_NE(sc->TaskList()->Strings().at(0).find(", locked"), std::string::npos);
  ExecText("Card,Unlock,");
  EXPECT_EQ(sc->TaskList()->Strings().at(0).find(", locked"), std::string::npos);

  // Exclusive use by this client, then shared again for another one.
  ExecText("Card,Connect,exclusive");
  EXPECT_NE(sc->TaskList()->Strings().at(0).find("exclusive"), std::string::npos);
  ExecText("Card,Disconnect,");
  EXPECT_EQ(sc->TaskList()->Count(), 0);
  EXPECT_EQ(Exec("Card,Apdu,", SelectMf), select) << "the next APDU connects again";

  // Short and oversized requests, and a reply that does not fit.
  EXPECT_NE(ErrorOf([&] {
              Exec("Card,Apdu,", {0x00, 0xA4});
            }).find("at least 4 bytes"),
            std::string::npos);
  std::vector<uint8_t> small(2);
  const std::string tooSmall = ErrorOf([&] {
    sc->ExecCommand("Card,Apdu,", const_cast<uint8_t*>(GetChallenge.data()), 5, small.data(), 2);
  });
  EXPECT_NE(tooSmall.find("does not fit"), std::string::npos) << tooSmall;
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(PcscStack, AnotherApplicationHoldingTheCardIsAnnounced) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();
  ExecText("Card,Disconnect,");
  SCARDCONTEXT context = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(
      SCardConnect(context, Reader0, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card, &protocol),
      SCARD_S_SUCCESS);
  EXPECT_TRUE(AwaitEvents({"CardLock 0 -1"})) << EventsText();
  const std::string held = ErrorOf([&] { Exec("Card,Apdu,", SelectMf); });
  EXPECT_NE(held.find("exclusively"), std::string::npos) << held;
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  EXPECT_EQ(Exec("Card,Apdu,", SelectMf).back(), 0x00);
}

TEST_F(PcscStack, APulledCardGivesAnErrorText) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();
  ASSERT_EQ(Exec("Card,Apdu,", SelectMf).back(), 0x00);
  // Pull the card and send at once, before the removal has been noticed.
  PullCard(0);
  const auto start = Clock::now();
  const std::string pulled = ErrorOf([&] { Exec("Card,Apdu,", SelectMf); });
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(pulled.find("went away during the exchange") != std::string::npos ||
              pulled.rfind("No card in any reader", 0) == 0)
      << pulled;
  ASSERT_TRUE(AwaitEvents({"CardWait 0"})) << EventsText();
  const std::string after = ErrorOf([&] { Exec("Card,Apdu,", SelectMf); });
  EXPECT_EQ(after.rfind("No card in any reader", 0), 0u) << after;
  EXPECT_EQ(ErrorOf([&] { sc->CardInfo(); }).rfind("No card in any reader", 0), 0u);
}

TEST_F(PcscStack, RecoversWhenPcscdRestarts) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();
  events.clear();

  ASSERT_TRUE(Stack("pcscd-stop"));
  ASSERT_TRUE(AwaitEvents({"DeviceError 0", "DeviceError 1", "DeviceListChange 0"}))
      << EventsText();
  const std::string down = ErrorOf([&] { Exec("Card,Apdu,", SelectMf); });
  EXPECT_NE(down.find("pcscd"), std::string::npos) << down;
  EXPECT_EQ(sc->DeviceList()->Count(), 0);

  events.clear();
  ASSERT_TRUE(Stack("pcscd-start"));
  ASSERT_TRUE(AwaitEvents({"DeviceListChange 2"})) << EventsText();
  EXPECT_EQ(sc->DeviceList()->Strings(), (std::vector<std::string>{Reader0, Reader1}));
  // vicc ends with its reader; a new card is seen as usual.
  PullCardAndWait(0);
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardDetect 0", "CardValid 0", "CardActive 0"})) << EventsText();
  EXPECT_EQ(Exec("Card,Apdu,", SelectMf).back(), 0x00);
  EXPECT_TRUE(errorBoxes.empty());
}

// A card that is connected again is the card announced already: no 150
// comes, so the host's automatic unlock cannot end the transaction that
// Card,Lock, begins next.
TEST_F(PcscStack, ACardConnectedAgainIsNotAnnouncedAgainAndItsLockHolds) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();
  struct Way {
    const char* name;
    std::function<void()> connect;
  };
  const Way ways[] = {
      {"Card,Connect,shared", [&] { ExecText("Card,Connect,shared"); }},
      {"Card,Connect,exclusive", [&] { ExecText("Card,Connect,exclusive"); }},
      {"the first card command after Card,Disconnect,",
       [&] {
         ExecText("Card,Disconnect,");
         ASSERT_EQ(Exec("Card,Apdu,", SelectMf), (Bytes{0x90, 0x00}));
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    events.clear();
    way.connect();
    ExecText("Card,Lock,");
    // The monitor would have announced it within a round of 500 ms.
    EXPECT_FALSE(AwaitEvents({"CardActive 0"}, 2)) << EventsText();
    ASSERT_EQ(sc->TaskList()->Count(), 1);
    EXPECT_NE(sc->TaskList()->Strings()[0].find(", locked"), std::string::npos)
        << sc->TaskList()->Strings()[0];
    ExecText("Card,Unlock,");
    EXPECT_EQ(sc->TaskList()->Strings().at(0).find(", locked"), std::string::npos);
  }
  EXPECT_TRUE(errorBoxes.empty());
}

// An announcement that comes while the client holds a transaction (here: a
// window registered again hears of the card anew) is answered by the
// component's Card,Unlock,; that answer leaves the transaction alone.
TEST_F(PcscStack, TheUnlockThatAnswersAnAnnouncementLeavesTheLockAlone) {
  PlainClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Listen());
  InsertCard(0);
  ASSERT_TRUE(client.Await({"150 0"})) << client.NotesText();
  // The client answers each 150 as the component does.
  ASSERT_EQ(client.Call("Card,Unlock,").result, 0);
  ASSERT_EQ(client.Call("Card,Lock,").result, 0) << client.ErrText();
  client.notes.clear();
  ASSERT_TRUE(client.Listen());
  ASSERT_TRUE(client.Await({"150 0"})) << client.NotesText();
  ASSERT_EQ(client.Call("Card,Unlock,").result, 0);
  EXPECT_NE(client.Text("System,TaskList,").find(", locked"), std::string::npos)
      << client.Text("System,TaskList,");
  // The client's own unlock ends it.
  ASSERT_EQ(client.Call("Card,Unlock,").result, 0);
  EXPECT_EQ(client.Text("System,TaskList,").find(", locked"), std::string::npos)
      << client.Text("System,TaskList,");
}

// The answers owed to an announcement are owed by the windows it went to:
// with the window withdrawn before it answered, none is owed and the
// client's own Card,Unlock, ends its transaction; a window registered anew
// owes only the answer to its own announcement.
TEST_F(PcscStack, AnAnnouncementNobodyAnsweredIsForgottenWithTheWindows) {
  InsertCard(0);
  for (const bool registerAgain : {false, true}) {
    SCOPED_TRACE(registerAgain ? "registered anew" : "without a window");
    PlainClient client;
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Listen());
    ASSERT_TRUE(client.Await({"150 0"})) << client.NotesText();
    ASSERT_TRUE(client.Unlisten()) << client.ErrText();
    if (registerAgain) {
      client.notes.clear();
      ASSERT_TRUE(client.Listen());
      ASSERT_TRUE(client.Await({"150 0"})) << client.NotesText();
      ASSERT_EQ(client.Call("Card,Unlock,").result, 0); // the answer
    }
    ASSERT_EQ(client.Call("Card,Lock,").result, 0) << client.ErrText();
    ASSERT_EQ(client.Call("Card,Unlock,").result, 0) << client.ErrText();
    EXPECT_EQ(client.Text("System,TaskList,").find(", locked"), std::string::npos)
        << client.Text("System,TaskList,");
  }
}

// PC/SC names readers in UTF-8; the library's replies and texts are
// Latin-1, with '?' for what Latin-1 cannot show.
TEST_F(PcscStack, ReaderNamesReachTheClientInLatin1) {
  RestartPcscdWithReaders("Lecteur \xC3\xA0 puce \xE2\x82\xAC");
  ASSERT_TRUE(AwaitEvents({"DeviceListChange 2"})) << EventsText();
  const std::string reader0 = "Lecteur \xE0 puce ? 00 00";
  EXPECT_EQ(sc->DeviceList()->Strings(),
            (std::vector<std::string>{reader0, "Lecteur \xE0 puce ? 00 01"}));
  ExecText("Device,Select,0");
  EXPECT_EQ(sc->DeviceInfo()->Strings().at(0), "Reader: " + reader0);
  const std::string noCard = ErrorOf([&] { Exec("Card,Apdu,", SelectMf); });
  EXPECT_NE(noCard.find("\"" + reader0 + "\""), std::string::npos) << noCard;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], AwaitReaderOption) == 0)
    return AwaitReaderMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("DULMO_PCSC_STACK") == nullptr) {
    std::printf("SKIPPED: start through run_with_stack.sh, which starts pcscd with vpcd\n");
    return SkipCode;
  }
  const auto readers = PcscReaders(5);
  if (readers.size() < 2) {
    std::printf("SKIPPED: pcscd runs but the two vpcd readers did not appear\n");
    return SkipCode;
  }
  return RUN_ALL_TESTS();
}

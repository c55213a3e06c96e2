// The PC/SC DULMO32.DLL when things go wrong around it: pcscd restarts
// under a connected card, a card that does not answer, a selected reader
// that is gone, a reply buffer too small for any answer; and where the
// automatic selection goes.
#include "tests/server/pcsc/PcscStack.h"

#include <atomic>
#include <future>

namespace {

using namespace pcsctest;

// A client that sends nothing when notified (the component reads the
// device list on 300, which hid the dead connection).
TEST_F(PcscStack, TheCardIsBackAtOnceAfterPcscdRestarts) {
  PlainClient client;
  // Call uses the library's entry point without a check, so the test must stop here if the library
  // or its session did not open.
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Listen());
  // Listen comes first, or the window could miss the card's notifications. An ASSERT inside
  // InsertCard only leaves that helper; the Await below is what stops the test if no card came.
  InsertCard(0);
  ASSERT_TRUE(client.Await({"120 0", "150 0"})) << client.NotesText();
  ASSERT_EQ(client.Call("Card,Apdu,", SelectMf).reply, (Bytes{0x90, 0x00})) << client.ErrText();

  for (const bool waitForTheAnnouncement : {true, false}) {
    SCOPED_TRACE(waitForTheAnnouncement ? "command after 150"
                                        : "command as soon as the card is in");
    // Await searches the whole log from its start, so notes of an earlier round would satisfy it.
    // They are cleared before pcscd stops, as the stop itself brings new ones.
    client.notes.clear();
    ASSERT_TRUE(Stack("pcscd-stop"));
    // The device is the low byte of LParam read as signed, so FF is logged as -1.
    ASSERT_TRUE(client.Await({"100 0", "100 1", "300 -1"})) << client.NotesText();
    ASSERT_TRUE(Stack("pcscd-start"));
    // vicc ended with its reader; started again, it is the same card back.
    PullCard(0);
    InsertCard(0);
    if (waitForTheAnnouncement)
      ASSERT_TRUE(client.Await({"300 -1", "120 0", "150 0"})) << client.NotesText();
    else
      ASSERT_TRUE(AwaitReader(0, true, 15));
    // The first command after the restart has to succeed by itself; the client neither retries nor
    // reconnects.
    const auto first = client.Call("Card,Apdu,", SelectMf);
    EXPECT_EQ(first.result, 0) << client.ErrText();
    EXPECT_EQ(first.reply, (Bytes{0x90, 0x00}));
    // In the first round the note is already in the log; in the second, AwaitReader pumped no
    // messages, so it may still have to arrive.
    EXPECT_TRUE(client.Await({"150 0"})) << client.NotesText();
  }
}

TEST_F(PcscStack, ReaderCommandsDoNotWaitForACardThatDoesNotAnswer) {
  PlainClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Listen());
  InsertCard(0);
  ASSERT_TRUE(client.Await({"150 0"})) << client.NotesText();

  // Written by the thread of the exchange and read by the test's own, hence atomic. It is declared
  // before the future, whose destructor waits for that thread.
  std::atomic<bool> answered{false};
  auto exchange = std::async(std::launch::async, [&] {
    const auto answer = client.Call("Card,Apdu,", HeldApdu);
    answered = true;
    return answer;
  });
  // Only now is the card known to be busy; commands sent earlier could return in time and prove
  // nothing.
  ASSERT_TRUE(AwaitHeldApdu(0, 30)) << "the card did not get the APDU";

  // Another caller on the same session while the card holds the APDU.
  const std::vector<std::string> commands = {
      "Device,List,",       "System,Info,",     "Device,Info,",         "Device,Info,Index,",
      "Device,Info,Mode,",  "System,TaskList,", "Card,Unlock,",         "Device,Select,1",
      "Device,Info,Index,", "Device,Select,-1", "System,Comands,Device"};
  // One thread sends them in order, since the replies depend on it: Device,Select,1 turns the
  // index from "0" in replies[3] into "1" in replies[8].
  auto others = std::async(std::launch::async, [&] {
    std::vector<std::string> replies;
    for (const auto& command : commands)
      replies.push_back(client.Text(command));
    return replies;
  });
  // The time is no measure here, only a guard against waiting for ever.
  const bool returned = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // EXPECT and not ASSERT, so that a failure still reaches ReleaseCard; both threads could
  // otherwise wait for the card for ever.
  EXPECT_TRUE(returned) << "the reader commands waited for the card";
  EXPECT_FALSE(answered) << "the card answered before it was released";
  ReleaseCard(0);
  ASSERT_EQ(exchange.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto held = exchange.get();
  EXPECT_EQ(held.result, 0) << client.ErrText();
  EXPECT_EQ(held.reply.size(), 2u) << "a status word for an instruction the card does not know";

  const auto replies = others.get();
  ASSERT_EQ(replies.size(), commands.size());
  EXPECT_EQ(replies[0], std::string(Reader0) + "\r\n" + Reader1 + "\r\n");
  EXPECT_NE(replies[1].find("Readers: 2"), std::string::npos) << replies[1];
  EXPECT_EQ(replies[2].rfind(std::string("Reader: ") + Reader0, 0), 0u) << replies[2];
  EXPECT_EQ(replies[3], "0");
  EXPECT_EQ(replies[4], "auto");
  EXPECT_EQ(replies[5], std::string("0: ") + Reader0 + ", shared, T=1\r\n");
  EXPECT_EQ(replies[6], "");
  EXPECT_EQ(replies[8], "1");
  // These replies are not compared in full; Text starts a failed one with "error".
  for (const std::size_t i : {7u, 9u, 10u})
    EXPECT_EQ(replies[i].rfind("error", 0), std::string::npos) << commands[i] << ": " << replies[i];
}

TEST_F(PcscStack, AutomaticSelectionGoesToTheFirstReaderHoldingACard) {
  InsertCard(0);
  InsertCard(1);
  // Two calls, because the cards may be noticed in either order and one call would demand a fixed
  // one.
  ASSERT_TRUE(AwaitEvents({"CardDetect 0"})) << EventsText();
  ASSERT_TRUE(AwaitEvents({"CardDetect 1"})) << EventsText();
  ExecText("Device,Select,1");
  ASSERT_TRUE(AwaitEvents({"CardActive 1"})) << EventsText();
  // Drops any CardActive 0 from before the manual selection, which would satisfy the wait below.
  events.clear();

  ExecText("Device,Select,-1");
  EXPECT_EQ(ExecText("Device,Info,Index,"), "0");
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();
  EXPECT_EQ(sc->TaskList()->Strings(),
            (std::vector<std::string>{std::string("0: ") + Reader0 + ", shared, T=1"}));
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(PcscStack, ASelectedReaderThatIsGoneIsNamed) {
  ExecText("Device,Select,1");
  // Both old names vanish, Reader1 with them, and TearDown brings them back. AwaitReader is no
  // help until then, as it asks for the old names.
  RestartPcscdWithReaders("Spare PCD");
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"DeviceListChange 2", "CardDetect 0"})) << EventsText();
  EXPECT_EQ(sc->DeviceList()->Strings(),
            (std::vector<std::string>{"Spare PCD 00 00", "Spare PCD 00 01"}));

  const std::string gone = std::string("The selected reader \"") + Reader1 + "\" is gone";
  const std::string info = ErrorOf([&] { sc->CardInfo(); });
  EXPECT_EQ(info.rfind(gone, 0), 0u) << info;
  const std::string apdu = ErrorOf([&] { Exec("Card,Apdu,", SelectMf); });
  EXPECT_EQ(apdu.rfind(gone, 0), 0u) << apdu;
  // The manual selection stays in force although a card waits in another reader.
  EXPECT_EQ(ExecText("Device,Info,Index,"), "-1");
  EXPECT_EQ(ExecText("Device,Info,Mode,"), "manual");
}

TEST_F(PcscStack, AnApduWhoseAnswerCannotFitIsNotSent) {
  InsertCard(0);
  ASSERT_TRUE(AwaitEvents({"CardActive 0"})) << EventsText();
  ASSERT_EQ(Exec("Card,Apdu,", SelectMf), (Bytes{0x90, 0x00}));
  const int before = ApdusReceived(0);
  // Without this, an unreadable log would count 0 before and after, and the comparison below would
  // pass without proof.
  ASSERT_GT(before, 0);

  Bytes reply(2);
  Bytes request = SelectMf;
  const auto size = static_cast<int32_t>(request.size());
  for (const char* command : {"Card,Apdu,", "Card,ApduAuto,"}) {
    // Even the shortest answer, a status word, takes two bytes.
    for (const int32_t capacity : {0, 1}) {
      SCOPED_TRACE(std::string(command) + " capacity " + std::to_string(capacity));
      const std::string error =
          ErrorOf([&] { sc->ExecCommand(command, request.data(), size, reply.data(), capacity); });
      EXPECT_NE(error.find("cannot hold a response APDU"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(ApdusReceived(0), before) << "the card ran commands whose answers were lost";
  // A status word alone fits into two bytes.
  EXPECT_EQ(sc->ExecCommand("Card,Apdu,", request.data(), size, reply.data(), 2), 2);
  EXPECT_EQ(reply, (Bytes{0x90, 0x00}));
  EXPECT_TRUE(errorBoxes.empty());
}

} // namespace

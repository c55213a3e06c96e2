// The recorder: the header it reads from the card, every exchange and
// event it is fed, and a recording that reads back and replays the same
// notifications; each line on disk without waiting for the next one; a
// recording abandoned during a call; a write that fails.
#include "core/Recorder.h"
#include "core/CommandTree.h"
#include "core/EventBinding.h"
#include "core/Exchange.h"
#include "recording/Recording.h"
#include "tests/component/SmartCardFixture.h"
#include "tests/support/RecordingLibrary.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Fixture for the recorder's tests: the component is already active when a test begins, and each
// test works on a file of its own. A test feeds the recorder through real sends and notifications,
// then judges it by the file, either as raw text or parsed back into entries.
class Recorder : public SmartCardTest {
protected:
  void SetUp() override {
    SmartCardTest::SetUp();
    Activate();
    // The test's name is part of the file name, so two tests of one run never write to the same
    // recording.
    FFile = std::filesystem::temp_directory_path() /
            ("dulmo-recorder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dlr");
  }
  // The hook goes first: a test's hook refers to that test's locals, which are gone by now if the
  // test ended early. The error code keeps a failed removal from throwing.
  void TearDown() override {
    CommandHook = nullptr;
    std::error_code ignored;
    std::filesystem::remove(FFile, ignored);
    SmartCardTest::TearDown();
  }
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an
  // empty string.
  std::string Text() const {
    std::ifstream in(FFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Polls the file until it holds text (or 10 s have passed).
  bool OnDisk(const std::string& text) const {
    for (int i = 0; i < 1000 && Text().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reads once more after the loop, so a text that arrives during the last sleep still counts.
    return Text().find(text) != std::string::npos;
  }
  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a parse
  // error the caller goes on with whatever was read, so callers check the number of entries before
  // they index them.
  recording::Recording ReadBack() {
    std::ifstream in(FFile, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    recording::Recording read;
    std::string error;
    EXPECT_TRUE(recording::ParseRecording(text, "r", read, error)) << error << "\n" << text;
    return read;
  }
  std::filesystem::path FFile;
};

TEST_F(Recorder, WritesTheHeaderEveryExchangeAndEveryEvent) {
  // These replies must be in place before Start, which reads the header from them: the version
  // loses its line end, index "1" becomes the current device 1, "manual" gives automatic = false,
  // and the ATR text becomes four bytes.
  Fake.Reply("System,Info,Version,", "Test library 1.0\r\n");
  Fake.ReplyLines("Device,List,", {"Reader A", "Reader B"});
  Fake.Reply("Device,Info,Index,", "1");
  Fake.Reply("Device,Info,Mode,", "manual");
  Fake.Reply("Card,Info,", "Device: 1\r\nATR: 3B 02 14 50\r\nProtocol: T=0\r\n");
  // The explicit length 2 keeps the zero byte, which would otherwise end the string after 90.
  Fake.Reply("Card,Echo,", std::string("\x90\x00", 2));
  Fake.Fail("Card,Apdu,", 5, "No card");
  std::vector<TCardEventInfo> delivered;
  BindEvents(*Card, [&](const TCardEventInfo& event) { delivered.push_back(event); });

  TRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(FFile.string(), error)) << error;
  recorder.Start(*Card, "dulmo 9.9");
  TExchange exchange;
  exchange.Send(*Card, "Card,Echo,", std::vector<uint8_t>{0x00, 0xA4});
  exchange.Send(*Card, "Card,Apdu,", std::vector<uint8_t>{0x00, 0xB0, 0x00, 0x00});
  Notify(dnCardActive, DulmoPackLParam(1));
  Notify(dnDeviceSearch, DulmoPackLParam(0, 0xC8, 0x32));
  ASSERT_TRUE(recorder.Finish(error)) << error;
  EXPECT_EQ(delivered.size(), 2u) << "the sink still gets every event";
  // After Finish nothing more is recorded.
  exchange.Send(*Card, "Card,Echo,", std::vector<uint8_t>{0x01});

  // Read only after the extra send above, so an exchange recorded after Finish would show up as a
  // sixth entry.
  const recording::Recording read = ReadBack();
  EXPECT_EQ(read.header.tool, "dulmo 9.9");
  EXPECT_EQ(read.header.library, "Test library 1.0");
  EXPECT_EQ(read.header.devices, (std::vector<std::string>{"Reader A", "Reader B"}));
  EXPECT_EQ(read.header.current, 1);
  EXPECT_FALSE(read.header.automatic);
  EXPECT_EQ(read.header.atr, (recording::Bytes{0x3B, 0x02, 0x14, 0x50}));
  EXPECT_EQ(read.header.protocol, "T=0");
  // Two exchanges, the activation's event, the card entry that follows it, and the search event
  // make five. ASSERT stops the test here because the lines below index up to 4.
  ASSERT_EQ(read.entries.size(), 5u);
  EXPECT_EQ(read.entries[0].exchange.request, (recording::Bytes{0x00, 0xA4}));
  EXPECT_EQ(read.entries[0].exchange.reply, (recording::Bytes{0x90, 0x00}));
  EXPECT_TRUE(read.entries[1].exchange.failed);
  EXPECT_EQ(read.entries[1].exchange.errorCode, 5);
  EXPECT_EQ(read.entries[1].exchange.errorText, "No card");
  EXPECT_EQ(read.entries[2].kind, recording::Entry::Kind::Event);
  EXPECT_EQ(read.entries[3].kind, recording::Entry::Kind::Card) << "an activation reads the card";
  // Played back, each event brings the notification that made it.
  EXPECT_EQ(recording::EventLParam(read.entries[2].event), DulmoPackLParam(1));
  // The search was notified with 0 as its first argument, while the value expected back is packed
  // from -1; C8 and 32 are the same in both.
  EXPECT_EQ(recording::EventLParam(read.entries[4].event), DulmoPackLParam(-1, 0xC8, 0x32));
  // Equal times are allowed, since two entries can follow each other within one tick of the clock.
  for (std::size_t i = 1; i < read.entries.size(); ++i)
    EXPECT_LE(read.entries[i - 1].atUs, read.entries[i].atUs);
}

// The walk of the command tree is part of the session: each query with the
// lines it brought, and the one that failed with its error, so that a
// replay shows the window the same tree.
TEST_F(Recorder, KeepsTheWalkOfTheCommandTree) {
  Fake.ReplyLines("System,Comands,", {"System", "Vendor"});
  Fake.ReplyLines("System,Comands,System", {});
  Fake.ReplyLines("System,Comands,Vendor", {"Map"});
  // The walk goes depth first, so this is its last query: the root, System (no lines below it),
  // Vendor, then Vendor,Map.
  Fake.Fail("System,Comands,Vendor,Map", 2, "no such path");
  TRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(FFile.string(), error)) << error;
  recorder.Start(*Card, "dulmo 9.9");
  // The walk needs a visitor, but this test looks only at the queries it sends.
  struct : TTreeVisitor {
    void Added(const TTreeItem*, const TTreeItem&) override {}
  } ignore;
  TStringList reply;
  EXPECT_THROW(WalkCommandTree(*Card, &reply, ignore), Exception);
  // A command that fails is an entry like the others, so Finish still succeeds after the walk has
  // thrown.
  ASSERT_TRUE(recorder.Finish(error)) << error;

  std::vector<std::string> lines;
  for (const recording::Entry& entry : ReadBack().entries) {
    std::string line;
    // Each entry is written out again as a recording line with fixed times, and the part up to "ms
    // " is cut off, so only the command and its result are compared. The error text is not passed
    // on, which is why the last line expected ends in "" and not in "no such path".
    recording::AppendCommand(line, 0,
                             {entry.exchange.command,
                              {},
                              entry.exchange.failed,
                              entry.exchange.reply,
                              entry.exchange.errorCode,
                              {},
                              0});
    lines.push_back(line.substr(line.find("ms ") + 3));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "System,Comands, -> 53 79 73 74 65 6D 0D 0A 56 65 6E 64 6F 72 0D 0A\n",
                       "System,Comands,System ->\n",
                       "System,Comands,Vendor -> 4D 61 70 0D 0A\n",
                       "System,Comands,Vendor,Map -> error 2 \"\"\n",
                   }));
}

// A line goes to the file by itself, whatever comes next, or nothing does.
TEST_F(Recorder, EachLineReachesTheFileWithoutWaitingForTheNext) {
  BindEvents(*Card, [](const TCardEventInfo&) {});
  TRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(FFile.string(), error)) << error;
  recorder.Start(*Card, "dulmo 9.9");
  TExchange exchange;
  exchange.Send(*Card, "Card,Echo,", std::vector<uint8_t>{0x01});
  // Checked before anything else is sent, so no later line can have pushed this one out.
  EXPECT_TRUE(OnDisk("Card,Echo, 01 ->\n")) << Text();
  exchange.Send(*Card, "Card,Echo,", std::vector<uint8_t>{0x02});
  Notify(dnCardWait, DulmoPackLParam(0));
  EXPECT_TRUE(OnDisk(" event CardWait 0\n")) << Text();
  // No polling is needed here: the event came after this exchange, so once its line is on disk the
  // exchange's line must be there too.
  EXPECT_NE(Text().find("Card,Echo, 02 ->\n"), std::string::npos) << Text();
  ASSERT_TRUE(recorder.Finish(error)) << error;
}

// Abandoned while a call is under way (the process ends next): what was
// recorded, the call marked unfinished and what ended the session; a
// recording that ended takes nothing more.
TEST_F(Recorder, AnAbandonedRecordingEndsWithTheCallUnderWayAndWhatHappened) {
  TRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(FFile.string(), error)) << error;
  recorder.Start(*Card, "dulmo 9.9");
  TExchange exchange;
  exchange.Send(*Card, "Card,Echo,", std::vector<uint8_t>{0x01});
  CommandHook = [&](const std::string& command) {
    // Abandon runs on a second thread while Send is still inside the call, and the join holds the
    // call until Abandon returns. An Abandon that waited for the call to end would hang here.
    if (command == "Card,Apdu,")
      std::thread([&] { recorder.Abandon("no answer from the card within 1 s"); }).join();
  };
  exchange.Send(*Card, "Card,Apdu,", std::vector<uint8_t>{0x00, 0xB0, 0x00, 0x00, 0x04});
  CommandHook = nullptr;
  exchange.Send(*Card, "Card,Echo,", std::vector<uint8_t>{0x02});
  Notify(dnCardWait, DulmoPackLParam(0));

  const std::vector<std::string> lines = [this] {
    std::vector<std::string> all;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);)
      all.push_back(line);
    return all;
  }();
  // Guards the index below: with fewer than three lines, size() - 3 would wrap round to a huge
  // number.
  ASSERT_GE(lines.size(), 3u) << Text();
  EXPECT_NE(lines[lines.size() - 3].find(" command "), std::string::npos) << Text();
  // The times differ from run to run, so only their form is matched; the five request bytes must
  // appear in full.
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2],
                               std::regex("# [0-9]+\\.[0-9]{3} unfinished [0-9]+\\.[0-9]{3}ms "
                                          "Card,Apdu, 00 B0 00 00 04 -> no reply")))
      << Text();
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("# [0-9]+\\.[0-9]{3} end: no answer "
                                                        "from the card within 1 s")))
      << Text();
  const recording::Recording read = ReadBack();
  // Only the first echo counts: the lines that begin with "#" are skipped by the parser, and the
  // send and the notification after Abandon left nothing.
  ASSERT_EQ(read.entries.size(), 1u) << "the comments are no entries";
  EXPECT_EQ(read.entries[0].exchange.request, recording::Bytes{0x01});
}

// A write that fails ends the recording, with the file and the system's
// reason; nothing more is kept.
TEST_F(Recorder, AWriteThatFailsEndsTheRecordingAndSaysWhy) {
  // On Linux this device opens normally but fails every write with "No space left on device", so
  // Open succeeds and the error first shows at a write.
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full on this system";
  TRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open("/dev/full", error)) << error;
  recorder.Start(*Card, "dulmo 9.9");
  // Asked without polling, so the failed write must be known by the time Start returns.
  EXPECT_TRUE(recorder.Failed(error));
  EXPECT_EQ(error, "cannot write the recording /dev/full: No space left on device");
  TExchange exchange;
  exchange.Send(*Card, "Card,Echo,", std::vector<uint8_t>{0x01});
  // Finish reports the same error again, although another exchange was sent in between.
  EXPECT_FALSE(recorder.Finish(error));
  EXPECT_EQ(error, "cannot write the recording /dev/full: No space left on device");
}

TEST_F(Recorder, AFileThatCannotBeCreatedSaysWhy) {
  TRecorder recorder;
  std::string error;
  // Nothing has created FFile, so the folders above "such.dlr" do not exist and the file cannot be
  // made. Only the start of the message is checked, because the reason after it comes from the
  // system.
  EXPECT_FALSE(recorder.Open((FFile / "no" / "such.dlr").string(), error));
  EXPECT_NE(error.find("cannot write the recording"), std::string::npos) << error;
}

} // namespace

// The recorder: the header it reads from the card, every exchange and
// event it is fed, and a recording that reads back and replays the same
// notifications.
#include "core/Recorder.h"
#include "core/CommandTree.h"
#include "core/EventBinding.h"
#include "core/Exchange.h"
#include "recording/Recording.h"
#include "tests/component/SmartCardFixture.h"

#include <filesystem>
#include <fstream>

namespace {

class Recorder : public SmartCardTest {
protected:
  void SetUp() override {
    SmartCardTest::SetUp();
    Activate();
    FFile = std::filesystem::temp_directory_path() /
            ("dulmo-recorder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dlr");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(FFile, ignored);
    SmartCardTest::TearDown();
  }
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
  Fake.Reply("System,Info,Version,", "Test library 1.0\r\n");
  Fake.ReplyLines("Device,List,", {"Reader A", "Reader B"});
  Fake.Reply("Device,Info,Index,", "1");
  Fake.Reply("Device,Info,Mode,", "manual");
  Fake.Reply("Card,Info,", "Device: 1\r\nATR: 3B 02 14 50\r\nProtocol: T=0\r\n");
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

  const recording::Recording read = ReadBack();
  EXPECT_EQ(read.header.tool, "dulmo 9.9");
  EXPECT_EQ(read.header.library, "Test library 1.0");
  EXPECT_EQ(read.header.devices, (std::vector<std::string>{"Reader A", "Reader B"}));
  EXPECT_EQ(read.header.current, 1);
  EXPECT_FALSE(read.header.automatic);
  EXPECT_EQ(read.header.atr, (recording::Bytes{0x3B, 0x02, 0x14, 0x50}));
  EXPECT_EQ(read.header.protocol, "T=0");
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
  EXPECT_EQ(recording::EventLParam(read.entries[4].event), DulmoPackLParam(-1, 0xC8, 0x32));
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
  Fake.Fail("System,Comands,Vendor,Map", 2, "no such path");
  TRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open(FFile.string(), error)) << error;
  recorder.Start(*Card, "dulmo 9.9");
  struct : TTreeVisitor {
    void Added(const TTreeItem*, const TTreeItem&) override {}
  } ignore;
  TStringList reply;
  EXPECT_THROW(WalkCommandTree(*Card, &reply, ignore), Exception);
  ASSERT_TRUE(recorder.Finish(error)) << error;

  std::vector<std::string> lines;
  for (const recording::Entry& entry : ReadBack().entries) {
    std::string line;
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

TEST_F(Recorder, AFileThatCannotBeCreatedSaysWhy) {
  TRecorder recorder;
  std::string error;
  EXPECT_FALSE(recorder.Open((FFile / "no" / "such.dlr").string(), error));
  EXPECT_NE(error.find("cannot write the recording"), std::string::npos) << error;
}

} // namespace

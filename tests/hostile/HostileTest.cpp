// The component against a library that misbehaves in every way it can.
#include "component/DulmoC32.h"
#include "platform/Forms.h"
#include "tests/support/Directories.h"
#include "tests/support/PlatformScope.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

class HostileLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    Application->SetErrorBoxHook([this](const std::string& m) { FErrors.push_back(m); });
    FCard = std::make_unique<TSmartCard>(nullptr);
    FCard->SetActive(true);
  }
  // The platform scope then delivers whatever is left for a window that is
  // gone.
  void TearDown() override { FCard.reset(); }

  CurrentDirectory FInHostile{DULMO_FAKES_DIR "/hostile"};
  std::vector<std::string> FErrors;
  std::unique_ptr<TSmartCard> FCard;
  PlatformScope FPlatform;
};

TEST_F(HostileLibrary, ReplyLengthsStayWithinTheBuffer) {
  struct Case {
    const char* command;
    int32_t capacity;
    int32_t expected;
  };
  const Case cases[] = {
      {"Hostile,Long,", 16, 16},    // reported capacity + 1000
      {"Hostile,Long,", 0, 0},      //
      {"Hostile,Negative,", 16, 0}, // reported -5
      {"Hostile,Silent,", 16, 16},  // length left as the capacity
      {"Hostile,Silent,", -8, 0},   // a negative capacity is no capacity
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 32> buffer{};
    EXPECT_EQ(FCard->ExecCommand(c.command, nullptr, 0, buffer.data(), c.capacity), c.expected)
        << c.command << " capacity " << c.capacity;
  }
  // Without a reply buffer there is nothing to report, whatever the library says.
  EXPECT_EQ(FCard->ExecCommand("Hostile,Long,", nullptr, 0, nullptr, 100), 0);
}

TEST_F(HostileLibrary, OverlongErrorTextIsCutToItsCapacity) {
  try {
    FCard->ExecCommand("Hostile,Fail,", nullptr, 0, nullptr, 0);
    FAIL() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), std::string(TSmartCard::ErrTextCapacity, 'E'));
  }
}

TEST_F(HostileLibrary, ShortRepliesStayWithinTheirCapacity) {
  std::string reply;
  FCard->ExecShort("Hostile,Long,", "", reply);
  EXPECT_EQ(reply, std::string(TSmartCard::ShortReplyCapacity, 'L'));
  FCard->ExecShort("Hostile,Negative,", "x", reply);
  EXPECT_EQ(reply, "");
}

TEST_F(HostileLibrary, StormFromFourThreadsArrivesInOrderPerThread) {
#ifdef _WIN32
  // The system queue holds at most 10,000 posted messages per thread (and
  // under wine each post is a call of its server).
  constexpr int PerThread = 2000;
#else
  constexpr int PerThread = 250000;
#endif
  constexpr int Threads = 4;
  std::array<int, Threads> received{};
  int outOfOrder = 0;
  int strangers = 0;
  FCard->OnCardLock = [&](TObject*, int32_t device, int32_t task) {
    if (device < 0 || device >= Threads) {
      ++strangers;
      return;
    }
    const int expected = static_cast<int8_t>(received[device] & 0xFF);
    if (task != expected)
      ++outOfOrder;
    ++received[device];
  };
  FCard->ExecCommand("Hostile,Storm," + std::to_string(PerThread) + "," + std::to_string(Threads),
                     nullptr, 0, nullptr, 0);
  // Commands go on while the storm is under way.
  std::array<uint8_t, 64> buffer{};
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(FCard->ExecCommand("Hostile,Long,", nullptr, 0, buffer.data(), 64), 64);
    PumpMessages(1000);
  }
  FCard->ExecCommand("Hostile,Wait,", nullptr, 0, nullptr, 0);
  DrainMessages();
  EXPECT_EQ(strangers, 0);
  EXPECT_EQ(outOfOrder, 0);
  for (int t = 0; t < Threads; ++t)
    EXPECT_EQ(received[t], PerThread) << "thread " << t;
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(HostileLibrary, MessagesOutsideTheTablesChangeNothing) {
  int events = 0;
  FCard->OnCardDetect = [&](TObject*, int32_t) { ++events; };
  FCard->OnCardLock = [&](TObject*, int32_t, int32_t) { ++events; };
  FCard->ExecCommand("Hostile,Odd,", nullptr, 0, nullptr, 0);
  Application->ProcessMessages();
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(HostileLibrary, PostsAfterWithdrawalReachOnlyALiveWindow) {
  int detects = 0;
  FCard->OnCardDetect = [&](TObject*, int32_t) { ++detects; };
  FCard->OnCardWait = [&](TObject*, int32_t) { ++detects; };
  const HWND window = FCard->NotifyWnd();
  FCard->SetActive(false); // the library posts on withdrawal and on closing
  Application->ProcessMessages();
  EXPECT_EQ(detects, 2); // the window still lives: both arrive
  FCard->SetActive(true);
  FCard->SetActive(false);
  FCard.reset(); // the window goes before the queued posts are pumped
  Application->ProcessMessages();
  EXPECT_EQ(detects, 2);
  EXPECT_EQ(PostMessageA(window, WM_CARDNOTIFY, dnCardDetect, 0), 0);
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(HostileLibrary, SlowAnswerBlocksOnlyItsCall) {
  std::array<uint8_t, 8> buffer{};
  EXPECT_EQ(FCard->ExecCommand("Hostile,Slow,", nullptr, 0, buffer.data(), 8), 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "slow");
}

} // namespace

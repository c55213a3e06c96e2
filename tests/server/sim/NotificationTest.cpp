// Notifications of the simulated server: posted from a thread of its own
// through the host's PostMessageA, delivered in order on the thread that
// pumps the messages, with the codes and lParam packing of the message.
#include "platform/WinApi.h"
#include "tests/server/sim/SimHarness.h"
#include "tests/support/PlatformScope.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using simtest::Server;

struct Received {
  UINT msg;
  int32_t code;
  uint32_t lParam;
};

// A message of the test's own, posted behind the server's.
constexpr UINT SentinelMessage = WM_USER + 999;

// A hidden window that records what reaches it, and on which thread.
class Recorder {
public:
  Recorder() {
    FWnd = AllocateHWnd([this](TMessage& message) {
      FMessages.push_back({message.Msg, static_cast<int32_t>(message.WParam),
                           static_cast<uint32_t>(message.LParam)});
      if (std::this_thread::get_id() != FOwner)
        ++FForeign;
    });
  }
  ~Recorder() { DeallocateHWnd(FWnd); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::string Number() const { return std::to_string(HandleToInt(FWnd)); }
  std::string Register(UINT msg = WM_CARDNOTIFY) const {
    return "System,AddHWndMsg," + Number() + "," + std::to_string(msg);
  }
  // Pumps until count messages have arrived; false on time-out.
  bool PumpUntil(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return simtest::WaitFor(
        [&] {
          PumpMessages(100000);
          return FMessages.size() >= count;
        },
        timeout);
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const auto& m : FMessages)
      codes.push_back(m.code);
    return codes;
  }
  const std::vector<Received>& Messages() const { return FMessages; }
  int Foreign() const { return FForeign; }
  int PostSentinel() const { return PostMessageA(FWnd, SentinelMessage, 0, 0); }
  void Clear() { FMessages.clear(); }

private:
  HWND FWnd = nullptr;
  std::vector<Received> FMessages;
  std::thread::id FOwner = std::this_thread::get_id();
  int FForeign = 0;
};

class SimServerNotify : public ::testing::Test {
protected:
  void SetUp() override { testsys::UnsetEnv("DULMO_SIM_SCENARIO"); }
  PlatformScope Platform;
};

TEST_F(SimServerNotify, CardInsertPostsDetectValidActiveAndChangesInOrder) {
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  ASSERT_EQ(server.Exec("Card,Insert,1").result, 0);
  ASSERT_TRUE(window.PumpUntil(5));
  EXPECT_EQ(window.Codes(), (std::vector<int32_t>{dnCardDetect, dnCardValid, dnCardActive,
                                                  dnCardInfoChange, dnTaskListChange}));
  for (const auto& m : window.Messages()) {
    EXPECT_EQ(m.msg, WM_CARDNOTIFY);
    EXPECT_EQ(m.lParam, static_cast<uint32_t>(DulmoPackLParam(1)));
  }
  EXPECT_EQ(window.Foreign(), 0) << "delivered on the pumping thread";

  window.Clear();
  ASSERT_EQ(server.Exec("Card,Unlock,").result, 0);
  ASSERT_EQ(server.Exec("Card,Remove,1").result, 0);
  ASSERT_TRUE(window.PumpUntil(5));
  EXPECT_EQ(window.Codes(), (std::vector<int32_t>{dnCardInfoChange, dnTaskListChange, dnCardWait,
                                                  dnCardInfoChange, dnTaskListChange}));
}

// A reset announces the card as an insertion does, without the detection:
// valid, active (the component unlocks it), its card information anew.
TEST_F(SimServerNotify, CardResetPostsValidActiveAndCardInfo) {
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  ASSERT_EQ(server.Exec("Card,Reset,").result, 0);
  ASSERT_TRUE(window.PumpUntil(3));
  EXPECT_EQ(window.Codes(), (std::vector<int32_t>{dnCardValid, dnCardActive, dnCardInfoChange}));
  for (const auto& m : window.Messages())
    EXPECT_EQ(m.lParam, static_cast<uint32_t>(DulmoPackLParam(0)));
}

// A command returns once its notifications are in the host's queue: a host
// that pumps what is waiting before its next command (as dulmo does between
// steps) has seen them, and its component has answered them, by then.
TEST_F(SimServerNotify, ACommandReturnsWithItsNotificationsQueued) {
  simtest::ScenarioFile file("searchtime 0\nnoreader 4\n");
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  struct Case {
    const char* command;
    int32_t result;
    std::size_t queued;
  };
  const Case cases[] = {
      {"Card,Insert,1", 0, 5},          // detect, valid, active, card info, task list
      {"Card,Unlock,", 0, 2},           // card info, task list
      {"Card,Echo,", 0, 2},             // progress 0 and 100
      {"Device,Select,0", 0, 1},        // card info
      {"Device,Select,-1", 0, 1},       // card info
      {"Card,Reset,", 0, 3},            // valid, active, card info
      {"Card,Remove,1", 0, 3},          // wait, card info, task list
      {"Card,Insert,1,12", 0, 4},       // detect, invalid, card info, task list
      {"System,Sleep,0", 0, 5},         // progress 0 to 100
      {"Device,SearchComPort,9", 0, 7}, // search progress, device list, task list
      {"Device,SearchComPort,4", 4, 5}, // search progress, then no reader there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DrainMessages();
    window.Clear();
    EXPECT_EQ(server.Exec(c.command).result, c.result);
    // Posted right after the command returned, with nothing pumped or waited
    // for in between: what the command posted comes before it.
    ASSERT_NE(window.PostSentinel(), 0);
    DrainMessages();
    const auto& got = window.Messages();
    const auto sentinel = std::find_if(got.begin(), got.end(),
                                       [](const auto& m) { return m.msg == SentinelMessage; });
    ASSERT_NE(sentinel, got.end());
    EXPECT_EQ(static_cast<std::size_t>(sentinel - got.begin()), c.queued);
  }
}

TEST_F(SimServerNotify, AnInvalidCardPostsInvalid) {
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  ASSERT_EQ(server.Exec("Card,Insert,1,1234").result, 0);
  ASSERT_TRUE(window.PumpUntil(4));
  EXPECT_EQ(window.Codes(), (std::vector<int32_t>{dnCardDetect, dnCardInvalid, dnCardInfoChange,
                                                  dnTaskListChange}));
}

TEST_F(SimServerNotify, PostsTheRegisteredMessageNumberToEveryWindow) {
  Recorder first;
  Recorder second;
  Server server;
  ASSERT_EQ(server.Exec(first.Register(2000)).result, 0);
  ASSERT_EQ(server.Exec(second.Register()).result, 0);
  ASSERT_EQ(server.Exec("System,Notify,160,0x00020001").result, 0);
  ASSERT_TRUE(first.PumpUntil(1));
  ASSERT_TRUE(second.PumpUntil(1));
  EXPECT_EQ(first.Messages()[0].msg, 2000u);
  EXPECT_EQ(second.Messages()[0].msg, WM_CARDNOTIFY);
  EXPECT_EQ(second.Messages()[0].code, dnCardLock);
  EXPECT_EQ(second.Messages()[0].lParam, static_cast<uint32_t>(DulmoPackLParam(1, 2)));
}

TEST_F(SimServerNotify, SearchPostsProgressThenTheListChange) {
  simtest::ScenarioFile file("searchtime 0\n");
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  ASSERT_EQ(server.Exec("Device,SearchComPort,200").result, 0);
  ASSERT_TRUE(window.PumpUntil(7));
  const auto& m = window.Messages();
  for (int step = 0; step <= 4; ++step) {
    EXPECT_EQ(m[step].code, dnDeviceSearch);
    EXPECT_EQ(m[step].lParam, static_cast<uint32_t>(DulmoPackLParam(-1, 200, step * 25)));
  }
  EXPECT_EQ(m[5].code, dnDeviceListChange);
  EXPECT_EQ(m[6].code, dnTaskListChange);

  // A device that exists already: progress, but no list change.
  window.Clear();
  ASSERT_EQ(server.Exec("Device,SearchComPort,1").result, 0);
  ASSERT_EQ(server.Exec("System,Sleep,0").result, 0);
  ASSERT_TRUE(window.PumpUntil(10));
  EXPECT_EQ(window.Codes(), (std::vector<int32_t>{dnDeviceSearch, dnDeviceSearch, dnDeviceSearch,
                                                  dnDeviceSearch, dnDeviceSearch, dnProgress,
                                                  dnProgress, dnProgress, dnProgress, dnProgress}));
}

TEST_F(SimServerNotify, SleepAndEchoPostProgress) {
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  ASSERT_EQ(server.Exec("System,Sleep,8").result, 0);
  ASSERT_EQ(server.Exec("Card,Echo,", "x").result, 0);
  ASSERT_TRUE(window.PumpUntil(7));
  const std::vector<int> progress = {0, 25, 50, 75, 100, 0, 100};
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(window.Messages()[i].code, dnProgress);
    EXPECT_EQ(window.Messages()[i].lParam, static_cast<uint32_t>(DulmoPackLParam(0, progress[i])));
  }
}

TEST_F(SimServerNotify, ManyRawNotificationsArriveInOrder) {
#ifdef _WIN32
  // The system queue holds at most 10,000 posted messages per thread (and
  // under wine each post is a call of its server).
  constexpr int Many = 5000;
#else
  constexpr int Many = 20000;
#endif
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  ASSERT_EQ(server.Exec("System,Notify,200,0x00010000," + std::to_string(Many)).result, 0);
  ASSERT_EQ(server.Exec("System,Notify,-5,-1").result, 0);
  ASSERT_TRUE(window.PumpUntil(Many + 1));
  EXPECT_EQ(window.Messages().front().lParam, 0x00010000u);
  EXPECT_EQ(window.Messages()[Many - 1].code, dnProgress);
  EXPECT_EQ(window.Messages().back().code, -5);
  EXPECT_EQ(window.Messages().back().lParam, 0xFFFFFFFFu);
}

TEST_F(SimServerNotify, DelHWndStopsThePostsAtOnce) {
  Recorder kept;
  Recorder dropped;
  Server server;
  ASSERT_EQ(server.Exec(dropped.Register()).result, 0);
  ASSERT_EQ(server.Exec("System,Notify,200,0,1000000").result, 0);
  ASSERT_EQ(server.Exec(kept.Register()).result, 0);
  ASSERT_EQ(server.Exec("System,DelHWnd," + dropped.Number()).result, 0);
  // Whatever reached the queue did so before DelHWnd returned: before this.
  ASSERT_NE(dropped.PostSentinel(), 0);
  ASSERT_EQ(server.Exec("System,Notify,140,0").result, 0);
  ASSERT_TRUE(kept.PumpUntil(1));
  DrainMessages();
  EXPECT_EQ(kept.Codes(), std::vector<int32_t>{dnCardValid});
  ASSERT_FALSE(dropped.Messages().empty());
  EXPECT_EQ(dropped.Messages().back().msg, SentinelMessage) << "nothing after DelHWnd";
  EXPECT_LT(dropped.Messages().size(), 1000000u) << "what was still queued was dropped";
  EXPECT_EQ(server.Exec("System,DelHWnd," + dropped.Number()).result, 2) << "gone already";
}

TEST_F(SimServerNotify, NothingIsPostedAfterDestroyReturns) {
  Recorder window;
  {
    Server server;
    ASSERT_EQ(server.Exec(window.Register()).result, 0);
    ASSERT_EQ(server.Exec("System,Notify,200,0,1000000").result, 0);
    ASSERT_EQ(server.Destroy(), 0);
  }
  ASSERT_NE(window.PostSentinel(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  DrainMessages();
  ASSERT_FALSE(window.Messages().empty());
  EXPECT_EQ(window.Messages().back().msg, SentinelMessage) << "nothing after Destroy";
}

TEST_F(SimServerNotify, DestroyEndsASleepOnAnotherThread) {
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  std::atomic<int32_t> result{-1};
  int32_t handle = server.Handle();
  std::thread sleeper([&] { result = simtest::Call(handle, "System,Sleep,10000").result; });
  ASSERT_TRUE(window.PumpUntil(1)) << "the sleep has begun: progress 0";
  EXPECT_EQ(server.Destroy(), 0);
  sleeper.join();
  EXPECT_EQ(result.load(), 7); // a sleep that ran out would have answered 0
}

TEST_F(SimServerNotify, ScenarioEventsHappenAfterTheFirstRegistration) {
  simtest::ScenarioFile file("at 0 insert 1\n"
                             "at 15 remove 1\n"
                             "at 30 notify 301 -1 3 50\n");
  Recorder window;
  Server server;
  EXPECT_EQ(server.Exec("Card,Info,").reply.find("Device: 0"), 0u);
  ASSERT_EQ(server.Exec(window.Register()).result, 0);
  ASSERT_TRUE(window.PumpUntil(9));
  EXPECT_EQ(window.Codes(),
            (std::vector<int32_t>{dnCardDetect, dnCardValid, dnCardActive, dnCardInfoChange,
                                  dnTaskListChange, dnCardWait, dnCardInfoChange, dnTaskListChange,
                                  dnDeviceSearch}));
  EXPECT_EQ(window.Messages()[0].lParam, static_cast<uint32_t>(DulmoPackLParam(1)));
  EXPECT_EQ(window.Messages()[8].lParam, static_cast<uint32_t>(DulmoPackLParam(-1, 3, 50)));
  EXPECT_EQ(server.Exec("Card,Info,").reply.find("Device: 0"), 0u) << "the card is gone again";
}

TEST_F(SimServerNotify, RegisteringAgainChangesTheMessageNumber) {
  Recorder window;
  Server server;
  ASSERT_EQ(server.Exec(window.Register(1500)).result, 0);
  ASSERT_EQ(server.Exec(window.Register(1600)).result, 0);
  ASSERT_EQ(server.Exec("System,Notify,100,0").result, 0);
  ASSERT_TRUE(window.PumpUntil(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  PumpMessages(100);
  ASSERT_EQ(window.Messages().size(), 1u);
  EXPECT_EQ(window.Messages()[0].msg, 1600u);
}

} // namespace

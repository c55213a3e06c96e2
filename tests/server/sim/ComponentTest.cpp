// TSmartCard against the simulated card server: the component loads the
// library from the current directory, as the test tool does on a machine
// without readers, and turns the server's notifications into events.
#include "component/DulmoC32.h"
#include "platform/Forms.h"
#include "platform/Menus.h"
#include "tests/server/sim/SimHarness.h"
#include "tests/support/Directories.h"
#include "tests/support/MessagesWaiting.h"
#include "tests/support/PlatformScope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class SimServerComponent : public ::testing::Test {
protected:
  void SetUp() override {
    FScenario = std::make_unique<simtest::ScenarioFile>("searchtime 0\n");
    Card = std::make_unique<TSmartCard>(nullptr);
    Card->SetAutoUnlock(true);
    Card->SetConfigPopupMenu(&Menu);
    // LoadLibraryA finds the simulated server's DULMO32.DLL in the current
    // directory.
    CurrentDirectory here(DULMO_SIMSERVER_DIR);
    Card->SetActive(true);
  }
  void TearDown() override {
    Card.reset();
    FScenario.reset();
  }

  // Pumps the posted messages until the condition holds.
  bool PumpUntil(const std::function<bool()>& condition) {
    return simtest::WaitFor([&] {
      PumpMessages(1000);
      return condition();
    });
  }

  std::vector<std::string> Lines(TStringList* list) { return list->Strings(); }

  std::vector<std::string> Events;
  TPopupMenu Menu{nullptr};
  std::unique_ptr<TSmartCard> Card;

private:
  std::unique_ptr<simtest::ScenarioFile> FScenario;
  PlatformScope FPlatform;
};

TEST_F(SimServerComponent, ActivatesAndReadsTheDeviceList) {
  ASSERT_TRUE(Card->Active());
  EXPECT_GT(Card->ServerHandle(), 0);
  EXPECT_EQ(Lines(Card->DeviceList()),
            (std::vector<std::string>{"Reader 0 on COM1", "Reader 1 on COM2"}));
  std::vector<std::string> captions;
  for (int i = 0; i < Menu.Items()->Count(); ++i)
    captions.push_back(Menu.Items()->Items(i)->Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "-", "Autoselect",
                                                "-", "Reader 0 on COM1", "Reader 1 on COM2"}));
}

TEST_F(SimServerComponent, ListsAndTheCommandTree) {
  EXPECT_EQ(Lines(Card->CardInfo()).at(2), "State: active");
  EXPECT_EQ(Lines(Card->TaskList()).size(), 3u);
  EXPECT_EQ(Lines(Card->DeviceInfo()).at(0), "Index: 0");
  TStringList list;
  Card->CommandToList("System,Comands,Device,Info", &list);
  EXPECT_EQ(Lines(&list), (std::vector<std::string>{"Index", "Mode", "Attributes", "Features"}));
}

TEST_F(SimServerComponent, ServerErrorsCarryTheServerText) {
  try {
    Card->ExecCommand("Device,Select,7", nullptr, 0, nullptr, 0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Device,Select: no device 7");
  }
}

TEST_F(SimServerComponent, EchoUsesOneBufferForRequestAndReply) {
  std::vector<char> buffer(32000);
  const std::string text = "hello card";
  std::copy(text.begin(), text.end(), buffer.begin());
  const int32_t length = Card->ExecCommand("Card,Echo,", buffer.data(),
                                           static_cast<int32_t>(text.size()), buffer.data(), 32000);
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)), text);
}

TEST_F(SimServerComponent, CardInsertFiresEventsAndTheCardIsUnlocked) {
  Card->OnCardDetect = [&](TObject*, int32_t device) {
    Events.push_back("detect " + std::to_string(device));
  };
  Card->OnCardValid = [&](TObject*, int32_t device) {
    Events.push_back("valid " + std::to_string(device));
  };
  Card->OnCardActive = [&](TObject*, int32_t device) {
    Events.push_back("active " + std::to_string(device));
  };
  Card->OnCardInfoChange = [&](TObject*) { Events.push_back("card info"); };
  Card->OnTaskListChange = [&](TObject*) { Events.push_back("task list"); };
  Card->ExecCommand("Card,Insert,1", nullptr, 0, nullptr, 0);
  // The component unlocks the active card (AutoUnlock), which the server
  // answers with two more changes.
  ASSERT_TRUE(PumpUntil([&] { return Events.size() >= 7; }));
  EXPECT_EQ(Events, (std::vector<std::string>{"detect 1", "valid 1", "active 1", "card info",
                                              "task list", "card info", "task list"}));
  EXPECT_EQ(Lines(Card->CardInfo()).back(), "Locked: no");
}

// What dulmo does between the steps of a script: it pumps what is waiting,
// without waiting for more. A card command right after Card,Insert must
// find the card unlocked every time, with no wait in the script.
TEST_F(SimServerComponent, ACardCommandRightAfterInsertFindsTheCardUnlocked) {
  const auto pumpWaiting = [] {
    while (PumpMessages(1024)) {
    }
  };
  constexpr int Rounds = 300;
  int failed = 0;
  std::string firstFailure;
  for (int round = 0; round < Rounds; ++round) {
    pumpWaiting();
    Card->ExecCommand("Card,Insert,1", nullptr, 0, nullptr, 0);
    pumpWaiting();
    std::vector<uint8_t> buffer(32000, 0);
    const std::vector<uint8_t> challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
    std::copy(challenge.begin(), challenge.end(), buffer.begin());
    try {
      const int32_t length =
          Card->ExecCommand("Card,Apdu,", buffer.data(), 5, buffer.data(), 32000);
      EXPECT_EQ(length, 10);
    } catch (const Exception& e) {
      if (failed++ == 0)
        firstFailure = e.Message();
    }
    pumpWaiting();
    Card->ExecCommand("Card,Remove,1", nullptr, 0, nullptr, 0);
  }
  EXPECT_EQ(failed, 0) << "of " << Rounds << " rounds; the first: " << firstFailure;
}

// The server's timed events are posted from a thread of its own; the events
// run on the thread that pumps, and only when it pumps.
TEST_F(SimServerComponent, NotificationsReachTheComponentOnThePumpingThread) {
  std::vector<std::thread::id> threads;
  Card->OnCardDetect = [&](TObject*, int32_t) { threads.push_back(std::this_thread::get_id()); };
  Card->ExecCommand("System,Notify,120,1,2", nullptr, 0, nullptr, 0);
  ASSERT_TRUE(simtest::WaitFor(AnyMessageWaiting)) << "the server posted";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(threads.empty()) << "nothing is delivered without a pump";
  ASSERT_TRUE(PumpUntil([&] { return threads.size() >= 2; }));
  EXPECT_EQ(threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

TEST_F(SimServerComponent, SearchingAPortAddsADeviceToTheMenu) {
  std::vector<int> progress;
  bool listChanged = false;
  Card->OnDeviceSearch = [&](TObject*, int32_t port, int32_t value) {
    EXPECT_EQ(port, 3);
    progress.push_back(value);
  };
  Card->OnDeviceListChange = [&](TObject*) { listChanged = true; };
  // A click on the menu's COM3 entry searches that port.
  Menu.Items()->Items(2)->Click();
  ASSERT_TRUE(PumpUntil([&] { return listChanged; }));
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(Lines(Card->DeviceList()).back(), "Reader 2 on COM3");
  EXPECT_EQ(Menu.Items()->Items(Menu.Items()->Count() - 1)->Caption, "Reader 2 on COM3");
}

TEST_F(SimServerComponent, MenuMarksTheSelectedDevice) {
  Menu.Items()->Items(8)->Click(); // "Reader 1 on COM2": Device,Select,1
  Menu.Popup(0, 0);
  EXPECT_EQ(Card->DeviceIndex(), 1);
  EXPECT_TRUE(Menu.Items()->Items(8)->Checked);
  EXPECT_FALSE(Menu.Items()->Items(5)->Checked);
  Menu.Items()->Items(5)->Click(); // "Autoselect": Device,Select,-1
  Menu.Popup(0, 0);
  EXPECT_TRUE(Menu.Items()->Items(5)->Checked);
}

// The stand-in queue refuses posts as Windows does at its limit once it
// holds the most it may, while the host does not pump: the server
// keeps what was refused and posts it later, in order, with what came
// after it (the command's own notifications too), and says so in
// System,Info. (Windows' own queue is the system's.)
#ifndef _WIN32
TEST_F(SimServerComponent, AFullQueueLosesNoNotificationAndSystemInfoCountsWhatWaited) {
  SetPostLimits({100, 300, std::chrono::milliseconds(20)});
  struct Restore {
    ~Restore() { SetPostLimits({}); }
  } restore;
  PumpMessages(1); // this thread pumps, and is then away in the calls
  int detects = 0;
  int detectsBeforeValid = -1;
  Card->OnCardDetect = [&](TObject*, int32_t) { ++detects; };
  Card->OnCardValid = [&](TObject*, int32_t) { detectsBeforeValid = detects; };
  Card->ExecCommand("System,Notify,120,1,2000", nullptr, 0, nullptr, 0);
  // Not pumping: the queue fills up to the most it holds.
  ASSERT_TRUE(simtest::WaitFor([] { return WaitingMessageCount() == 300; }));
  Card->ExecCommand("Card,Insert,1", nullptr, 0, nullptr, 0);
  ASSERT_TRUE(PumpUntil([&] { return detectsBeforeValid >= 0; })) << detects;
  EXPECT_EQ(detectsBeforeValid, 2001) << "the storm's 2,000, then the card's";
  std::string info;
  Card->ExecShort("System,Info,", "", info);
  EXPECT_NE(info.find("\r\nHeld back: "), std::string::npos) << info;
}
#endif

TEST_F(SimServerComponent, DeactivationClosesTheConnection) {
  int32_t handle = Card->ServerHandle();
  Card->SetActive(false);
  EXPECT_FALSE(Card->Active());
  // The library was released with the connection closed; loaded anew, it
  // knows no such handle.
  EXPECT_EQ(simtest::Call(handle, "Device,List,").result, 3);
  CurrentDirectory here(DULMO_SIMSERVER_DIR);
  Card->SetActive(true);
  EXPECT_EQ(Lines(Card->DeviceList()).size(), 2u);
}

} // namespace

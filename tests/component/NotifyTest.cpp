/*
 * Posts notification messages to the component's window and checks which event fires, which
 * commands reach the recording library and what lands in the error box. SetUp gives the library a
 * device list, activates the component and binds handlers that append a line to Events. Notify
 * posts a message and has it processed before returning, so a test can read the results straight
 * after it. Tests that check commands take Fake.CallCount() first and look only at the calls made
 * from there on. Later tests replace single handlers to check the unlock rule, the order of steps
 * and the handling of failures.
 */
#include "tests/component/SmartCardFixture.h"

#include "platform/Forms.h"

namespace {

// Binds every event of the component to a handler that writes one line.
class Notifications : public SmartCardTest {
protected:
  void SetUp() override {
    SmartCardTest::SetUp();
    Fake.Reply("Device,List,", "Reader A\r\n");
    // Handlers are bound only after activation, so an event raised while activating leaves no line
    // in Events.
    Activate();
    Bind();
  }

  // The two factories build handlers that also check the sender. They capture the name as a bare
  // pointer, which is sound because each caller passes a string literal. The handlers for two
  // arguments ignore the sender.
  void Bind() {
    TSmartCard& c = *Card;
    const auto card = [this](const char* name) {
      return [this, name](TObject* sender, int32_t device) {
        EXPECT_EQ(sender, Card.get());
        Note(std::string(name) + " " + std::to_string(device));
      };
    };
    const auto plain = [this](const char* name) {
      return [this, name](TObject* sender) {
        EXPECT_EQ(sender, Card.get());
        Note(name);
      };
    };
    c.OnDeviceError = card("DeviceError");
    c.OnCardWait = card("CardWait");
    c.OnCardDetect = card("CardDetect");
    c.OnCardInvalid = card("CardInvalid");
    c.OnCardValid = card("CardValid");
    c.OnCardActive = card("CardActive");
    c.OnCardLock = [this](TObject*, int32_t device, int32_t task) {
      Note("CardLock " + std::to_string(device) + " " + std::to_string(task));
    };
    c.OnProgress = [this](TObject*, int32_t device, int32_t progress) {
      Note("Progress " + std::to_string(device) + " " + std::to_string(progress));
    };
    c.OnDeviceSearch = [this](TObject*, int32_t port, int32_t progress) {
      Note("DeviceSearch " + std::to_string(port) + " " + std::to_string(progress));
    };
    c.OnDeviceListChange = plain("DeviceListChange");
    c.OnTaskListChange = plain("TaskListChange");
    c.OnCardInfoChange = plain("CardInfoChange");
  }

  // Both vectors grow together: CallsAtEvent[i] is the number of library calls already made when
  // Events[i] was written, which lets a test tell whether a command went out before or after a
  // handler.
  void Note(const std::string& line) {
    Events.push_back(line);
    CallsAtEvent.push_back(Fake.CallCount());
  }

  std::vector<std::string> Events;
  std::vector<std::size_t> CallsAtEvent;
};

// One row of the decoding table. The name doubles as the test's suffix, so it has to be unique and
// made of letters, digits or underscores. The lParam is pointer-sized so that -1 sets the upper
// half too on a 64-bit build.
struct DecodeCase {
  const char* name;
  int32_t code;
  intptr_t lParam;
  std::string event;
  friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
};

class NotificationDecoding : public Notifications,
                             public testing::WithParamInterface<DecodeCase> {};

TEST_P(NotificationDecoding, FiresTheEventWithItsArguments) {
  const std::size_t before = Fake.CallCount();
  Notify(GetParam().code, GetParam().lParam);
  EXPECT_EQ(Events, std::vector<std::string>{GetParam().event});
  EXPECT_TRUE(ErrorBox.empty());
  // The call count is compared only for codes below 300 other than dnCardActive, which may send an
  // unlock command once its handler returns.
  if (GetParam().code < 300 && GetParam().code != dnCardActive) {
    EXPECT_EQ(Fake.CallCount(), before) << "nothing is sent";
  }
}

// The rows fix which byte feeds which argument and its sign. The device is the lowest byte,
// signed: 0x80 gives -128. Lock task and progress are the second byte, also signed: 0xC8 is 200 -
// 256 = -56. A device search skips the lowest byte, reads the port from the second as unsigned, so
// 0xC8 stays 200, and the progress from the third as signed.
INSTANTIATE_TEST_SUITE_P(
    Table, NotificationDecoding,
    testing::Values(
        DecodeCase{"DeviceError", dnDeviceError, DulmoPackLParam(3), "DeviceError 3"},
        DecodeCase{"CardWait", dnCardWait, DulmoPackLParam(0), "CardWait 0"},
        DecodeCase{"CardDetectFFIsMinus1", dnCardDetect, DulmoPackLParam(0xFF), "CardDetect -1"},
        DecodeCase{"CardInvalid127", dnCardInvalid, DulmoPackLParam(0x7F), "CardInvalid 127"},
        DecodeCase{"CardValidIgnoresByte1", dnCardValid, 0x0000AB02, "CardValid 2"},
        DecodeCase{"CardValidIgnoresHighBytes", dnCardValid, DulmoPackLParam(1, 0x33, 0x44),
                   "CardValid 1"},
        DecodeCase{"CardActive80IsMinus128", dnCardActive, DulmoPackLParam(0x80),
                   "CardActive -128"},
        DecodeCase{"CardLock", dnCardLock, DulmoPackLParam(2, 5), "CardLock 2 5"},
        DecodeCase{"CardLockTaskSigned", dnCardLock, DulmoPackLParam(1, 0xFE), "CardLock 1 -2"},
        DecodeCase{"Progress", dnProgress, DulmoPackLParam(1, 100), "Progress 1 100"},
        DecodeCase{"ProgressSigned", dnProgress, DulmoPackLParam(1, 0xC8), "Progress 1 -56"},
        DecodeCase{"SearchPortUnsigned", dnDeviceSearch, DulmoPackLParam(0, 0xC8, 0x32),
                   "DeviceSearch 200 50"},
        DecodeCase{"SearchProgressSigned", dnDeviceSearch, DulmoPackLParam(7, 2, 0xFF),
                   "DeviceSearch 2 -1"},
        // A 32-bit lParam with its top bit set arrives sign-extended.
        DecodeCase{"SearchAllBitsSet", dnDeviceSearch, -1, "DeviceSearch 255 -1"},
        DecodeCase{"DetectAllBitsSet", dnCardDetect, -1, "CardDetect -1"},
        DecodeCase{"DeviceListChange", dnDeviceListChange, 0, "DeviceListChange"},
        DecodeCase{"TaskListChange", dnTaskListChange, DulmoPackLParam(4), "TaskListChange"},
        DecodeCase{"CardInfoChange", dnCardInfoChange, 0, "CardInfoChange"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST_F(Notifications, ServerPostsReachTheRegisteredWindow) {
  EXPECT_NE(Fake.Notify(dnCardDetect, DulmoPackLParam(1)), 0);
  EXPECT_NE(Fake.Notify(dnCardLock, DulmoPackLParam(1, 3)), 0);
  // The library's posts wait in the message queue, so no event has to have fired before this call.
  // Both are then delivered in the order they were posted.
  Application->ProcessMessages();
  EXPECT_EQ(Events, (std::vector<std::string>{"CardDetect 1", "CardLock 1 3"}));
  Card->SetActive(false);
  EXPECT_EQ(Fake.Notify(dnCardDetect, 0), -1) << "the server forgot the window";
}

TEST_F(Notifications, ListChangesRereadTheirListBeforeTheEvent) {
  const struct {
    int32_t code;
    const char* command;
    TStringList* (TSmartCard::*read)();
    const char* event;
  } cases[] = {
      {dnDeviceListChange, "Device,List,", &TSmartCard::DeviceList, "DeviceListChange"},
      {dnTaskListChange, "System,TaskList,", &TSmartCard::TaskList, "TaskListChange"},
      {dnCardInfoChange, "Card,Info,", &TSmartCard::CardInfo, "CardInfoChange"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Fake.Reply(c.command, "old\r\n");
    // The pointer is kept across the notifications, so the test also requires the component to
    // refill this same list object instead of replacing it.
    TStringList* list = (Card.get()->*c.read)();
    Fake.Reply(c.command, "new 1\r\nnew 2\r\n");
    // The order matters: the handler captures the local variable seen by reference, and the second
    // pass sets the event to nullptr, so no handler outlives the variable it writes to.
    for (const bool handled : {true, false}) {
      std::vector<std::string> seen;
      TNotifyEvent handler = [&](TObject*) { seen = list->Strings(); };
      TNotifyEvent& event = c.code == dnDeviceListChange ? Card->OnDeviceListChange
                            : c.code == dnTaskListChange ? Card->OnTaskListChange
                                                         : Card->OnCardInfoChange;
      event = handled ? handler : nullptr;
      // Without clearing, the second pass would find the lines left by the first and pass even if
      // nothing had been read again.
      list->Clear();
      const std::size_t before = Fake.CallCount();
      Notify(c.code);
      EXPECT_EQ(Fake.Commands(before), std::vector<std::string>{c.command});
      EXPECT_EQ(list->Strings(), (std::vector<std::string>{"new 1", "new 2"}));
      if (handled) {
        EXPECT_EQ(seen, (std::vector<std::string>{"new 1", "new 2"}))
            << "refreshed before the event";
      }
    }
  }
}

TEST_F(Notifications, DeviceListChangeRebuildsTheMenuWithoutAHandler) {
  Card->SetConfigMaxPort(0);
  // With the maximum port at 0 the menu holds three leading entries followed by the readers, so
  // the second reader lands at index 4 and carries Tag 2.
  Card->SetConfigPopupMenu(Popup.get());
  ASSERT_EQ(Popup->Items()->Count(), 4); // "-", Autoselect, "-", Reader A
  Card->OnDeviceListChange = nullptr;
  Fake.Reply("Device,List,", "Reader A\r\nReader B\r\n");
  Notify(dnDeviceListChange);
  ASSERT_EQ(Popup->Items()->Count(), 5);
  EXPECT_EQ(Popup->Items()->Items(4)->Caption, "Reader B");
  EXPECT_EQ(Popup->Items()->Items(4)->Tag, 2);
}

// The columns follow two rules: fired is enabled && handler, and unlocked is !fired || autoUnlock.
// So the card stays locked in one combination only, where a handler ran and AutoUnlock is off.
struct UnlockCase {
  bool enabled;
  bool handler;
  bool autoUnlock;
  bool fired;
  bool unlocked;
};

TEST_F(Notifications, UnlockRule) {
  const UnlockCase cases[] = {
      {false, false, false, false, true}, {false, false, true, false, true},
      {false, true, false, false, true},  {false, true, true, false, true},
      {true, false, false, false, true},  {true, false, true, false, true},
      {true, true, false, true, false},   {true, true, true, true, true},
  };
  // A copy is needed because rows without a handler overwrite the event with nullptr, and later
  // rows put the recording handler back.
  const TCardEvent handler = Card->OnCardActive;
  for (const UnlockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Enabled " << c.enabled << ", handler " << c.handler
                                    << ", AutoUnlock " << c.autoUnlock);
    Card->SetEnabled(c.enabled);
    Card->SetAutoUnlock(c.autoUnlock);
    Card->OnCardActive = c.handler ? handler : nullptr;
    Events.clear();
    // Cleared along with Events, since index 0 must belong to this row's event when the order is
    // checked below.
    CallsAtEvent.clear();
    const std::size_t before = Fake.CallCount();
    Notify(dnCardActive, DulmoPackLParam(2));
    EXPECT_EQ(Events,
              c.fired ? std::vector<std::string>{"CardActive 2"} : std::vector<std::string>{});
    EXPECT_EQ(Fake.Commands(before),
              c.unlocked ? std::vector<std::string>{"Card,Unlock,"} : std::vector<std::string>{});
    if (c.fired && c.unlocked) {
      EXPECT_EQ(CallsAtEvent[0], before) << "the unlock comes after the handler";
    }
    if (c.unlocked) {
      // The unlock is the last call made, and it passes neither a request nor a reply buffer.
      const FakeCallInfo call = Fake.Calls().back();
      EXPECT_TRUE(call.requestNull);
      EXPECT_TRUE(call.replyNull);
      EXPECT_EQ(call.replyCapacity, 0);
    }
  }
}

// AutoUnlock is off when the notification arrives and is switched on by the handler itself. The
// unlock still goes out, so the property's value is taken after the handler returns.
TEST_F(Notifications, AutoUnlockIsReadAfterTheHandler) {
  Card->SetAutoUnlock(false);
  Card->OnCardActive = [this](TObject*, int32_t) { Card->SetAutoUnlock(true); };
  const std::size_t before = Fake.CallCount();
  Notify(dnCardActive);
  EXPECT_EQ(Fake.Commands(before), std::vector<std::string>{"Card,Unlock,"});
}

TEST_F(Notifications, RaisingCardActiveHandler) {
  const struct {
    const char* what;
    bool autoUnlock;
    bool unlockFails;
    std::vector<std::string> commands;
    std::string reported;
  } cases[] = {
      {"unlocked, then reported", true, false, {"Card,Unlock,"}, "handler failed"},
      {"not unlocked without AutoUnlock", false, false, {}, "handler failed"},
      {"failing unlock is the error reported",
       true,
       true,
       {"Card,Unlock,", "System,Info,ErrText,"},
       "unlock failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each row, because a failing reply would otherwise carry over. The nonzero
    // result makes the component ask for the error text, which explains the second command
    // expected in the last row.
    Fake.Reply("Card,Unlock,", "", c.unlockFails ? 9 : 0);
    Fake.ErrText("unlock failed");
    Card->SetAutoUnlock(c.autoUnlock);
    // 99 means that no unlock was seen, so the check for 0 below also fails if the command is not
    // sent.
    std::size_t reportsAtUnlock = 99;
    CommandHook = [&](const std::string& command) {
      if (command == "Card,Unlock,")
        reportsAtUnlock = ErrorBox.size();
    };
    Card->OnCardActive = [](TObject*, int32_t) { throw Exception("handler failed"); };
    ErrorBox.clear();
    const std::size_t before = Fake.CallCount();
    Notify(dnCardActive);
    // The hook refers to locals of this pass and must be removed before they go out of scope.
    CommandHook = nullptr;
    EXPECT_EQ(Fake.Commands(before), c.commands);
    // Exactly one message is expected even when both the handler and the unlock fail: the unlock's
    // error replaces the handler's.
    EXPECT_EQ(ErrorBox, std::vector<std::string>{c.reported});
    if (c.autoUnlock) {
      EXPECT_EQ(reportsAtUnlock, 0u) << "the card is unlocked before the error is reported";
    }
  }
  // The window goes on receiving notifications.
  Events.clear();
  Notify(dnCardDetect, DulmoPackLParam(4));
  EXPECT_EQ(Events, std::vector<std::string>{"CardDetect 4"});
}

TEST_F(Notifications, AFailureEndsTheNotificationAndIsReported) {
  const struct {
    int32_t code;
    const char* failing;
  } cases[] = {
      {dnDeviceListChange, "Device,List,"},
      {dnTaskListChange, "System,TaskList,"},
      {dnCardInfoChange, "Card,Info,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The recording handlers are still bound here, so an empty Events shows that the failed read
    // kept the event from firing, not that a handler was absent.
    Fake.Fail(c.failing, std::string("cannot read ") + c.failing);
    Events.clear();
    ErrorBox.clear();
    Notify(c.code);
    EXPECT_TRUE(Events.empty()) << "the event after the failing read does not fire";
    EXPECT_EQ(ErrorBox, std::vector<std::string>{std::string("cannot read ") + c.failing});
  }
  Notify(dnCardWait, DulmoPackLParam(1));
  EXPECT_EQ(Events, std::vector<std::string>{"CardWait 1"});
}

// Covers both the platform's Exception and a plain std::exception type; each must reach the error
// box with its own text.
TEST_F(Notifications, AHandlerThatRaisesIsReportedWithItsMessage) {
  Card->OnProgress = [](TObject*, int32_t, int32_t) { throw Exception("gauge broken"); };
  Card->OnCardLock = [](TObject*, int32_t, int32_t) { throw std::runtime_error("lock broken"); };
  Notify(dnProgress, DulmoPackLParam(0, 50));
  Notify(dnCardLock, DulmoPackLParam(0, 1));
  EXPECT_EQ(ErrorBox, (std::vector<std::string>{"gauge broken", "lock broken"}));
}

TEST_F(Notifications, DisabledComponentOnlyUnlocks) {
  Card->SetEnabled(false);
  Card->SetConfigPopupMenu(Popup.get());
  const int entries = Popup->Items()->Count();
  // A second reader is offered so that a rebuild would change the number of menu entries and be
  // noticed.
  Fake.Reply("Device,List,", "Reader A\r\nReader B\r\n");
  const std::size_t before = Fake.CallCount();
  // dnCardActive is left out because a disabled component still unlocks the card on it, as
  // UnlockRule checks.
  for (const int32_t code :
       {dnDeviceError, dnCardWait, dnCardDetect, dnCardInvalid, dnCardValid, dnCardLock, dnProgress,
        dnDeviceListChange, dnDeviceSearch, dnTaskListChange, dnCardInfoChange})
    Notify(code, DulmoPackLParam(1, 1, 1));
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(Fake.CallCount(), before) << "no list is read";
  EXPECT_EQ(Popup->Items()->Count(), entries) << "the menu is not rebuilt";

  Card->SetEnabled(true);
  Notify(dnCardDetect, DulmoPackLParam(1));
  EXPECT_EQ(Events, std::vector<std::string>{"CardDetect 1"}) << "holds from the next notification";
}

TEST_F(Notifications, UnknownCodesAndOtherMessagesDoNothing) {
  const std::size_t before = Fake.CallCount();
  // Adding 0x10000 leaves the low 16 bits equal to a known code, so decoding that looked at those
  // bits alone would fire an event here.
  for (const WPARAM code : {WPARAM{0}, WPARAM{999}, WPARAM{dnCardDetect + 0x10000},
                            WPARAM{dnCardActive + 0x10000}, ~WPARAM{0}})
    Notify(static_cast<int32_t>(code), DulmoPackLParam(1));
  // These carry known codes under other message numbers, so the message itself must be checked
  // before its wParam is read as a code.
  Post(WM_CARDNOTIFY + 1, dnCardActive, 0);
  Post(WM_USER, dnCardDetect, 0);
  Post(0, 0, 0);
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(Fake.CallCount(), before);
  EXPECT_TRUE(ErrorBox.empty());
}

TEST_F(Notifications, AreHandledWhileInactiveToo) {
  // Deactivating leaves the window in place, so posted notifications are still decoded and events
  // still fire.
  Card->SetActive(false);
  Notify(dnCardDetect, DulmoPackLParam(3));
  EXPECT_EQ(Events, std::vector<std::string>{"CardDetect 3"});
  // Without a handler the card is to be unlocked, which an inactive
  // component cannot do: that error goes to the error box.
  Card->OnCardActive = nullptr;
  Notify(dnCardActive, 0);
  EXPECT_EQ(ErrorBox, std::vector<std::string>{"SmartCard component not activated"});
}

} // namespace

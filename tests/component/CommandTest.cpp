/*
 * Drives the component's command methods against a fake card library and checks both what the
 * library receives and what the caller gets back. A test registers answers by command text,
 * activates the component, calls a method and then reads the fake's call record; a call count
 * taken beforehand separates the calls under test from earlier ones. A positive result from the
 * library leads to a second command that fetches the error text, which then becomes the exception
 * message. The list properties and CommandToList turn a reply into lines, and the parameterized
 * table at the end pins down that splitting byte by byte.
 */
#include "tests/component/SmartCardFixture.h"

#include <array>
#include <cstring>

namespace {

using Commands = SmartCardTest;

// The message expected from each entry point when the component is inactive, whether it was never
// activated or has been switched off again.
const char* const NotActivated = "SmartCard component not activated";

// Every way of sending a command, each to be tried on an inactive component.
struct Sender {
  const char* name;
  // Takes the component as a parameter because the table outlives the single tests, while each
  // test brings its own Card.
  std::function<void(TSmartCard&)> send;
};

// Replies and returned lists are dropped here: the callers look only at the exception message and
// at the number of library calls.
const Sender Senders[] = {
    {"ExecCommand", [](TSmartCard& c) { c.ExecCommand("Card,Info,", nullptr, 0, nullptr, 0); }},
    {"ExecShort",
     [](TSmartCard& c) {
       std::string reply;
       c.ExecShort("Device,Info,Index,", "", reply);
     }},
    {"CommandToList",
     [](TSmartCard& c) {
       TStringList list;
       c.CommandToList("System,Comands,", &list);
     }},
    {"DeviceInfo", [](TSmartCard& c) { c.DeviceInfo(); }},
    {"DeviceList", [](TSmartCard& c) { c.DeviceList(); }},
    {"TaskList", [](TSmartCard& c) { c.TaskList(); }},
    {"CardInfo", [](TSmartCard& c) { c.CardInfo(); }},
};

// Covers both ways of being inactive, since a component that was active once could still reach the
// library if only the loading were checked.
TEST_F(Commands, InactiveComponentRefusesEveryCommand) {
  for (const Sender& sender : Senders) {
    EXPECT_EQ(MessageOf([&] { sender.send(*Card); }), NotActivated)
        << sender.name << ", never active";
  }
  // Once deactivated the library is still loaded here, so a stray call would show.
  Activate();
  Card->SetActive(false);
  // Counted after deactivation, so that calls made by switching on and off are not mistaken for
  // commands that slipped through.
  const std::size_t before = Fake.CallCount();
  for (const Sender& sender : Senders) {
    EXPECT_EQ(MessageOf([&] { sender.send(*Card); }), NotActivated)
        << sender.name << ", deactivated";
  }
  EXPECT_EQ(Fake.CallCount(), before) << "nothing is sent";
}

// Pairs a list property with the command it must send; the same text serves as the key for the
// fake's answer and as the expected call.
struct ListProperty {
  const char* command;
  TStringList* (*read)(TSmartCard&);
};

// The lambdas capture nothing and so convert to the plain function pointers that the struct holds.
const ListProperty ListProperties[] = {
    {"Device,Info,", [](TSmartCard& c) { return c.DeviceInfo(); }},
    {"Device,List,", [](TSmartCard& c) { return c.DeviceList(); }},
    {"System,TaskList,", [](TSmartCard& c) { return c.TaskList(); }},
    {"Card,Info,", [](TSmartCard& c) { return c.CardInfo(); }},
};

TEST_F(Commands, ListPropertiesSendTheirCommandOnEveryRead) {
  // The first line of each answer is the command itself, so a property that sent its neighbour's
  // command would also show the wrong text. Reading the card property, for example, must give
  // "Card,Info," and "second".
  for (const ListProperty& p : ListProperties)
    Fake.Reply(p.command, std::string(p.command) + "\r\nsecond\r\n");
  Activate();
  for (const ListProperty& p : ListProperties) {
    SCOPED_TRACE(p.command);
    const std::size_t before = Fake.CallCount();
    // Two reads in a row must give two calls: the lines are fetched anew each time, while the list
    // object they land in stays the same.
    TStringList* first = p.read(*Card);
    TStringList* second = p.read(*Card);
    EXPECT_EQ(first, second) << "always the same list object";
    EXPECT_EQ(first->Strings(), (std::vector<std::string>{p.command, "second"}));
    ASSERT_EQ(Fake.Commands(before), (std::vector<std::string>{p.command, p.command}));
    const FakeCallInfo call = Fake.Calls().back();
    // The last recorded call belongs to the second read. It carries no request, only a reply
    // buffer of the list capacity.
    EXPECT_TRUE(call.requestNull);
    EXPECT_EQ(call.requestLength, 0);
    EXPECT_FALSE(call.replyNull);
    EXPECT_EQ(call.replyCapacity, TSmartCard::ListReplyCapacity);
  }
}

TEST_F(Commands, ListPropertiesKeepTheirLinesWhenAReadFails) {
  for (const ListProperty& p : ListProperties)
    Fake.Reply(p.command, "kept\r\n");
  Activate();
  // The list objects are kept from the first, successful read, because a later read raises and
  // returns nothing through which the lines could be examined.
  std::vector<TStringList*> lists;
  for (const ListProperty& p : ListProperties)
    lists.push_back(p.read(*Card));
  // From here on the same commands fail, so the lines already held must survive an attempt to
  // replace them.
  for (const ListProperty& p : ListProperties)
    Fake.Fail(p.command, "gone");
  for (std::size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(MessageOf([&] { ListProperties[i].read(*Card); }), "gone");
    EXPECT_EQ(lists[i]->Strings(), std::vector<std::string>{"kept"}) << ListProperties[i].command;
  }
  // The second round fails earlier, at the activation check, and must leave the lines just as
  // untouched.
  Card->SetActive(false);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(MessageOf([&] { ListProperties[i].read(*Card); }), NotActivated);
    EXPECT_EQ(lists[i]->Strings(), std::vector<std::string>{"kept"}) << ListProperties[i].command;
  }
}

// In design mode an inactive component does not raise on a read. It returns the usual list object,
// emptied, so a designer sees no stale lines.
TEST_F(Commands, ListPropertiesInDesignModeWhileInactiveGiveEmptyListsAndSendNothing) {
  for (const ListProperty& p : ListProperties)
    Fake.Reply(p.command, "line\r\n");
  Activate();
  std::vector<TStringList*> lists;
  for (const ListProperty& p : ListProperties)
    lists.push_back(p.read(*Card));
  Card->SetActive(false);
  for (TStringList* list : lists) {
    EXPECT_EQ(list->Count(), 1) << "deactivation does not empty the lists";
  }

  const std::size_t before = Fake.CallCount();
  // Design mode is switched on only after the lists were filled and the component deactivated, so
  // the drop from one line to none can come only from the reads below.
  Card->SetDesigning(true);
  for (std::size_t i = 0; i < std::size(ListProperties); ++i) {
    TStringList* list = ListProperties[i].read(*Card);
    EXPECT_EQ(list, lists[i]);
    EXPECT_EQ(list->Count(), 0) << ListProperties[i].command;
  }
  EXPECT_EQ(Fake.CallCount(), before);
}

// Design mode alone does not keep a property from the library; an active component still sends the
// command and returns the server's lines.
TEST_F(Commands, ListPropertiesInDesignModeWhileActiveAskTheServer) {
  Card->SetDesigning(true);
  Activate();
  for (const ListProperty& p : ListProperties) {
    Fake.Reply(p.command, "line\r\n");
    const std::size_t before = Fake.CallCount();
    EXPECT_EQ(p.read(*Card)->Strings(), std::vector<std::string>{"line"}) << p.command;
    EXPECT_EQ(Fake.Commands(before), std::vector<std::string>{p.command});
  }
}

TEST_F(Commands, ServerErrorRaisesTheFetchedErrorText) {
  const std::string long300(300, 'e');
  // Each case gives the error text the fake holds, the length it claims to have written, and the
  // message the caller must see. A claimed 4 cuts "Card missing" to "Card", a claimed -3 counts as
  // 0 and gives an empty message, and 300 characters arrive as 254.
  const struct {
    const char* what;
    std::string errText;
    int32_t reported;
    std::string message;
  } cases[] = {
      {"plain text", "Card missing", FakeLengthAsWritten, "Card missing"},
      {"empty text", "", FakeLengthAsWritten, ""},
      {"text only as long as reported", "Card missing", 4, "Card"},
      {"text longer than the buffer", long300, FakeLengthAsWritten, std::string(254, 'e')},
      {"negative length", "Card missing", -3, ""},
  };
  Activate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result 7 is positive and so marks a failure; the reply text that comes with it must play
    // no part in the message.
    Fake.Reply("Card,Info,", "ignored", 7);
    Fake.Reply("System,Info,ErrText,", c.errText, 0, c.reported);
    const std::size_t before = Fake.CallCount();
    std::array<uint8_t, 64> reply{};
    int32_t result = -1;
    EXPECT_EQ(MessageOf([&] {
                result = Card->ExecCommand("Card,Info,", nullptr, 0, reply.data(), reply.size());
              }),
              c.message);
    // The error text is fetched by a command of its own directly after the failed one. The
    // assertion also ensures that the call examined next is that fetch.
    ASSERT_EQ(Fake.Commands(before),
              (std::vector<std::string>{"Card,Info,", "System,Info,ErrText,"}));
    const FakeCallInfo errCall = Fake.Calls().back();
    EXPECT_EQ(errCall.handle, 77);
    // "System,Info,ErrText," has 7 + 5 + 8 = 20 characters, so the length passed to the library
    // counts no terminator.
    EXPECT_EQ(errCall.commandLength, 20);
    EXPECT_TRUE(errCall.requestNull);
    EXPECT_EQ(errCall.requestLength, 0);
    EXPECT_FALSE(errCall.replyNull);
    EXPECT_EQ(errCall.replyCapacity, TSmartCard::ErrTextCapacity);
  }
}

// Zero and all the negative results tried here are successes that return the reply length, 3 for
// "abc"; only the positive ones raise.
TEST_F(Commands, OnlyAResultAbove0IsAnError) {
  Activate();
  const struct {
    int32_t result;
    bool error;
  } cases[] = {{0, false}, {-1, false}, {INT32_MIN, false}, {1, true}, {0x7FFFFFFE, true}};
  Fake.ErrText("boom");
  for (const auto& c : cases) {
    Fake.Reply("Card,Info,", "abc", c.result);
    std::array<uint8_t, 16> reply{};
    const std::size_t before = Fake.CallCount();
    if (c.error) {
      EXPECT_EQ(MessageOf([&] { Card->ExecCommand("Card,Info,", nullptr, 0, reply.data(), 16); }),
                "boom");
      // Two calls: the command itself and the fetch of its error text.
      EXPECT_EQ(Fake.CallCount(), before + 2);
    } else {
      EXPECT_EQ(Card->ExecCommand("Card,Info,", nullptr, 0, reply.data(), 16), 3) << c.result;
      EXPECT_EQ(Fake.CallCount(), before + 1) << "no error text fetched";
    }
  }
}

TEST_F(Commands, ReplyLengthIsHeldWithinTheBuffer) {
  Activate();
  // The length the library reports is held between 0 and the capacity: with a buffer of 100, a
  // report of 500 returns 100 and a report of -5 returns 0. Within that range the report is passed
  // on as it is, so 100 is returned although the fake's answer has only 40 characters.
  const struct {
    int32_t reported;
    int32_t capacity;
    int32_t expected;
  } cases[] = {
      {40, 100, 40}, {100, 100, 100}, {500, 100, 100}, {-5, 100, 0}, {INT32_MIN + 1, 100, 0},
  };
  for (const auto& c : cases) {
    Fake.Reply("X,", std::string(40, 'r'), 0, c.reported);
    std::vector<uint8_t> reply(static_cast<std::size_t>(c.capacity));
    EXPECT_EQ(Card->ExecCommand("X,", nullptr, 0, reply.data(), c.capacity), c.expected)
        << "reported " << c.reported;
    EXPECT_EQ(Fake.Calls().back().replyCapacity, c.capacity);
  }
  std::string reply;
  // ExecShort has a buffer of its own, and the string it hands back ends at 255 characters
  // although 300 were answered and reported.
  Fake.Reply("Device,Info,Mode,", std::string(300, 'm'), 0, 300);
  Card->ExecShort("Device,Info,Mode,", "", reply);
  EXPECT_EQ(reply, std::string(255, 'm'));
}

TEST_F(Commands, CommandTextIsCutTo255AndEmptyIsNull) {
  Activate();
  std::string longCommand;
  // Counting up as "0,1,2," until at least 300 characters are reached gives a text that varies
  // along its length, so a wrong cut or offset would show in the comparison, which a run of one
  // letter would hide.
  for (int i = 0; longCommand.size() < 300; ++i)
    longCommand += std::to_string(i) + ",";
  Card->ExecCommand(longCommand, nullptr, 0, nullptr, 0);
  FakeCallInfo call = Fake.Calls().back();
  EXPECT_FALSE(call.commandNull);
  EXPECT_EQ(call.commandLength, 255);
  EXPECT_EQ(CommandText(call), longCommand.substr(0, 255));

  // An empty command is not refused: it still reaches the library with the handle, but as a null
  // pointer with length 0.
  Card->ExecCommand("", nullptr, 0, nullptr, 0);
  call = Fake.Calls().back();
  EXPECT_TRUE(call.commandNull);
  EXPECT_EQ(call.commandLength, 0);
  EXPECT_EQ(call.handle, 77);
}

TEST_F(Commands, RequestAndReplyMayBeOneBuffer) {
  // The length is given because the second byte is zero and would end a C string. The escape stops
  // before "reply", as 'r' is no hexadecimal digit, which leaves 2 + 5 = 7 bytes.
  const std::string answer("\x90\x00reply", 7);
  Fake.Reply("Card,Apdu,", answer);
  Activate();
  std::vector<uint8_t> buffer(32000, 0);
  // Copied with an explicit count, since the request both starts with and contains a zero byte.
  std::memcpy(buffer.data(), "\x00\xA4\x04\x00\x07", 5);
  const int32_t length = Card->ExecCommand("Card,Apdu,", buffer.data(), 5, buffer.data(),
                                           static_cast<int32_t>(buffer.size()));
  ASSERT_EQ(length, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 7), answer);
  const FakeCallInfo call = Fake.Calls().back();
  EXPECT_TRUE(call.sameBuffer);
  EXPECT_EQ(call.requestLength, 5);
  // The buffer holds the answer by now, so the request is checked in the fake's record, which must
  // show the five bytes as they were before the reply overwrote them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.request), 5),
            std::string("\x00\xA4\x04\x00\x07", 5));
  EXPECT_EQ(call.replyCapacity, 32000);
}

TEST_F(Commands, ExecShortPassesTheRequestTextOrNothing) {
  Fake.Reply("Device,Info,Index,", "2");
  Activate();
  // Only an empty text becomes a null request. A text of one zero byte has length 1 and must be
  // passed on, so the decision rests on the length and not on the first character.
  const struct {
    std::string request;
    bool null;
  } cases[] = {{"abc", false}, {"", true}, {std::string(1, '\0'), false}};
  for (const auto& c : cases) {
    // The old content shows that the reply replaces the string rather than being appended to it.
    std::string reply = "old";
    Card->ExecShort("Device,Info,Index,", c.request, reply);
    EXPECT_EQ(reply, "2");
    const FakeCallInfo call = Fake.Calls().back();
    EXPECT_EQ(static_cast<bool>(call.requestNull), c.null);
    EXPECT_EQ(call.requestLength, static_cast<int32_t>(c.request.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.request), c.request.size()),
              c.request);
    EXPECT_FALSE(call.replyNull);
    EXPECT_EQ(call.replyCapacity, TSmartCard::ShortReplyCapacity);
    EXPECT_FALSE(call.sameBuffer);
  }
}

// In design mode all three kinds of failure, an inactive component, a server error and a fault in
// the library, end in a plain 0 for the caller instead of an exception.
TEST_F(Commands, DesignModeDropsErrors) {
  Card->SetDesigning(true);
  std::array<uint8_t, 8> reply{};
  EXPECT_EQ(Card->ExecCommand("Card,Info,", nullptr, 0, reply.data(), 8), 0) << "inactive";

  Activate();
  Fake.Fail("Card,Info,", "Card missing");
  EXPECT_EQ(Card->ExecCommand("Card,Info,", nullptr, 0, reply.data(), 8), 0) << "server error";
  Fake.Reply("Card,Fault,", "", FakeResultThrow);
  EXPECT_EQ(Card->ExecCommand("Card,Fault,", nullptr, 0, reply.data(), 8), 0) << "library fault";
  // A dropped error still clears the caller's string, so "old" cannot be taken for an answer.
  std::string text = "old";
  EXPECT_NO_THROW(Card->ExecShort("Card,Info,", "", text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(ErrorBox.empty());
}

TEST_F(Commands, AFaultInsideTheLibraryReachesTheCaller) {
  Activate();
  Fake.Reply("Card,Fault,", "", FakeResultThrow);
  EXPECT_THROW(Card->ExecCommand("Card,Fault,", nullptr, 0, nullptr, 0), std::runtime_error);
  // Looks at the last recorded call alone: had an error text been fetched after the fault, that
  // command would stand here instead.
  EXPECT_EQ(Fake.Commands(Fake.CallCount() - 1), std::vector<std::string>{"Card,Fault,"})
      << "a fault is no server error: no error text is fetched";
}

struct SplitCase {
  // Also becomes the suffix of the test's name, for which GoogleTest accepts only unique names
  // without blanks or punctuation.
  const char* name;
  std::string reply;
  std::vector<std::string> lines;
  // GoogleTest finds this through argument-dependent lookup and prints the short name instead of
  // dumping replies of several hundred bytes.
  friend void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture is a GoogleTest fixture already, so the parameter is added through the interface
// class alone.
class CommandToListSplit : public SmartCardTest, public testing::WithParamInterface<SplitCase> {};

TEST_P(CommandToListSplit, SplitsTheReplyIntoLines) {
  Activate();
  Fake.Reply("System,Comands,", GetParam().reply);
  TStringList list;
  // No case expects this line, so it proves that a successful command replaces the caller's list,
  // even when the reply is empty.
  list.Add("previous line");
  Card->CommandToList("System,Comands,", &list);
  EXPECT_EQ(list.Strings(), GetParam().lines);
  const FakeCallInfo call = Fake.Calls().back();
  EXPECT_EQ(CommandText(call), "System,Comands,");
  EXPECT_TRUE(call.requestNull);
  EXPECT_EQ(call.replyCapacity, TSmartCard::ListReplyCapacity);
}

// Builds texts from byte values, since a literal passed as a C string would stop at the zero byte
// and values such as 200 read better as numbers.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes)
    text += static_cast<char>(b);
  return text;
}

// A carriage return ends a line and a line feed is skipped, so "A\r\rB" has an empty line in the
// middle while "A\nB" is one line. Bytes below 32 become '#' and two hexadecimal digits; 127 and
// above stay. A line holds 255 characters and drops the rest up to the next carriage return. After
// 253 characters only two places are left, so byte 1, written "#01", appears as "#0".
INSTANTIATE_TEST_SUITE_P(
    Table, CommandToListSplit,
    testing::Values(
        SplitCase{"CrLfSeparates", "A\r\nB", {"A", "B"}},
        SplitCase{"TwoCrGiveAnEmptyLine", "A\r\rB", {"A", "", "B"}},
        SplitCase{"TrailingCrLfAddsNothing", "A\r\n", {"A"}},
        SplitCase{"LoneLfIsSkipped", "A\nB", {"AB"}},
        SplitCase{"LeadingCrGivesAnEmptyLine", "\rA", {"", "A"}},
        SplitCase{"ControlBytesEscaped", Bytes({'A', 9, 0, 27, 31, 'B'}), {"A#09#00#1B#1FB"}},
        SplitCase{
            "HighAndDelBytesUnchanged", Bytes({200, 127, 128, 255}), {Bytes({200, 127, 128, 255})}},
        SplitCase{"LongLineCutAt255", std::string(300, 'x'), {std::string(255, 'x')}},
        SplitCase{"CutLineTakesNothingUntilCr",
                  std::string(256, 'x') + "\r\nnext",
                  {std::string(255, 'x'), "next"}},
        SplitCase{"EscapeCutWhereItDoesNotFit",
                  std::string(253, 'y') + Bytes({1}),
                  {std::string(253, 'y') + "#0"}},
        SplitCase{"EscapeOnFullLineDropped",
                  std::string(255, 'z') + Bytes({1}) + "\r",
                  {std::string(255, 'z')}},
        SplitCase{"EmptyReplyClearsTheList", "", {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(Commands, CommandToListStopsAtTheReportedLength) {
  Activate();
  // The reported 4 covers "A", the line break and "B". The rest is ignored although it was
  // written, and "B" still counts as a line without a carriage return after it.
  Fake.Reply("System,Comands,", "A\r\nB\r\nC", 0, 4);
  TStringList list;
  Card->CommandToList("System,Comands,", &list);
  EXPECT_EQ(list.Strings(), (std::vector<std::string>{"A", "B"}));
}

// The list is replaced only once the command has succeeded; clearing it beforehand would lose the
// caller's lines on an error.
TEST_F(Commands, CommandToListLeavesTheListAloneOnError) {
  Activate();
  Fake.Fail("System,Comands,", "no commands");
  TStringList list;
  list.Add("kept");
  EXPECT_EQ(MessageOf([&] { Card->CommandToList("System,Comands,", &list); }), "no commands");
  EXPECT_EQ(list.Strings(), std::vector<std::string>{"kept"});
}

// The missing list is noticed before the activation check, so the call does nothing at all,
// whether the component is active or not.
TEST_F(Commands, CommandToListWithoutAListSendsNothing) {
  Activate();
  const std::size_t before = Fake.CallCount();
  Card->CommandToList("System,Comands,", nullptr);
  EXPECT_EQ(Fake.CallCount(), before);
  Card->SetActive(false);
  EXPECT_NO_THROW(Card->CommandToList("System,Comands,", nullptr)) << "not even while inactive";
}

} // namespace

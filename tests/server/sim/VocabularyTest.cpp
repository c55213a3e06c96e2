// The simulated server answers its whole vocabulary: a table of commands,
// run in order on one connection of the built-in scenario, with the reply
// or the error code and error text that each one gives.
#include "tests/server/sim/SimHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using simtest::Server;

// Results of the entry point as this table expects them. Errors are positive and come with a text
// that System,Info,ErrText, returns. A card that rejects an APDU is not among them: that exchange
// gives Ok, with the card's status bytes in the reply.
constexpr int32_t Ok = 0;
constexpr int32_t Unknown = 1;
constexpr int32_t BadArgument = 2;
constexpr int32_t NoDevice = 4;
constexpr int32_t CardError = 5;

// Written the way Card,Info, prints an ATR, in upper-case hex with single spaces, because the
// expected replies are joined from it. It belongs to the card in device 0 and to one inserted
// without an ATR of its own.
const std::string Atr = "3B F8 13 00 00 81 31 FE 45 4A 43 4F 50 76 32 34 31 B7";

// One command with its outcome. The request travels in a separate buffer from the command text, so
// it can hold any bytes, while the command's arguments are part of the command itself.
struct Step {
  std::string command;
  std::string request;
  int32_t result;
  // Ok: the reply ("{handle}" stands for the connection's handle); an
  // error: the text that System,Info,ErrText, gives afterwards.
  std::string expected;
};

// Builds request and reply bytes, including 0 and 255. A plain string literal would end at the
// first NUL, and many of the APDUs below begin with one.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int b : bytes)
    text += static_cast<char>(b);
  return text;
}

// The ATR above as the bytes a reset answers.
std::string AtrBytes() {
  std::string bytes;
  for (std::size_t i = 0; i < Atr.size(); i += 3)
    bytes += static_cast<char>(std::stoi(Atr.substr(i, 2), nullptr, 16));
  return bytes;
}

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      // The command tree.
      {"System,Comands,", "", Ok, "System\r\nDevice\r\nCard\r\n"},
      {"System,Comands", "", Ok, "System\r\nDevice\r\nCard\r\n"},
      {"System,Comands,System", "", Ok, "Comands\r\nInfo\r\nTaskList\r\nSleep\r\nNotify\r\n"},
      {"System,Comands,System,Info", "", Ok, "ErrText\r\nVersion\r\n"},
      {"System,Comands,Device", "", Ok, "List\r\nSelect\r\nInfo\r\nSearchComPort\r\n"},
      {"System,Comands,Device,Info", "", Ok, "Index\r\nMode\r\nAttributes\r\nFeatures\r\n"},
      {"System,Comands,Device,Info,", "", Ok, "Index\r\nMode\r\nAttributes\r\nFeatures\r\n"},
      {"System,Comands,Card", "", Ok,
       "Info\r\nUnlock\r\nEcho\r\nApdu\r\nApduAuto\r\nTrace\r\nReset\r\nInsert\r\nRemove\r\n"},
      {"System,Comands,Card,Echo", "", Ok, ""},
      {"System,Comands,Foo", "", BadArgument, "System,Comands: no command Foo"},
      {"System,Comands,Device,Inf", "", BadArgument, "System,Comands: no command Device,Inf"},

      // Server information.
      {"System,Info,", "", Ok,
       "Server: DULMO simulated card server 2.04\r\nHandle: {handle}\r\nDevices: 2\r\n"
       "Windows: 0\r\nNotifications: posted\r\nScenario: built-in\r\n"},
      {"System,Info,Version,", "", Ok, "DULMO simulated card server 2.04\r\n"},
      {"System,TaskList,", "", Ok,
       "Task 0: card server, 2 devices\r\nTask 1: Reader 0 on COM1, card active\r\n"
       "Task 2: Reader 1 on COM2, waiting for card\r\n"},

      // Devices and their selection.
      {"Device,List,", "", Ok, "Reader 0 on COM1\r\nReader 1 on COM2\r\n"},
      {"Device,Info,Index,", "", Ok, "0"},
      {"Device,Info,Mode,", "", Ok, "auto"},
      {"Device,Info,", "", Ok,
       "Index: 0\r\nMode: auto\r\nName: Reader 0\r\nPort: COM1\r\nCard: card active\r\n"
       "Firmware: SIM 2.04\r\n"},
      {"Device,Select,1", "", Ok, ""},
      {"Device,Info,Index,", "", Ok, "1"},
      {"Device,Info,Mode,", "", Ok, "manual"},
      {"Device,Info,", "", Ok,
       "Index: 1\r\nMode: manual\r\nName: Reader 1\r\nPort: COM2\r\nCard: no card\r\n"
       "Firmware: SIM 2.04\r\n"},
      {"Card,Info,", "", Ok, "Device: 1\r\nPort: COM2\r\nState: no card\r\n"},
      {"Card,Unlock,", "", CardError, "Card,Unlock: no card in device 1"},
      {"Card,Apdu,", Bytes({0x00, 0xA4, 0x04, 0x00}), CardError, "Card,Apdu: no card in device 1"},
      {"Card,Reset,", "", CardError, "Card,Reset: no card in device 1"},
      {"Device,Select,7", "", NoDevice, "Device,Select: no device 7"},
      {"Device,Select,-2", "", BadArgument, "Device,Select: bad device number '-2'"},
      {"Device,Select,x", "", BadArgument, "Device,Select: bad device number 'x'"},
      {"Device,Select,", "", BadArgument,
       "Device,Select: missing argument (Device,Select,<device>|-1)"},
      {"Device,Select,1,2", "", BadArgument,
       "Device,Select: unexpected argument '2' (Device,Select,<device>|-1)"},
      {"Device,Select,-1", "", Ok, ""},
      {"Device,Info,Mode,", "", Ok, "auto"},
      {"Device,Info,Index,", "", Ok, "0"},

      // The card in device 0.
      {"Card,Info,", "", Ok,
       "Device: 0\r\nPort: COM1\r\nState: active\r\nATR: " + Atr +
           "\r\nProtocol: T=1\r\nLocked: no\r\n"},
      {"Card,Unlock,", "", Ok, ""},
      {"Card,Echo,", "abc", Ok, "abc"},
      {"Card,Echo,", "", Ok, ""},
      {"Card,Echo,", Bytes({0, 13, 10, 255}), Ok, Bytes({0, 13, 10, 255})},
      // SELECT answers with the name selected, READ BINARY with the low
      // bytes of the offsets read, GET CHALLENGE with Le bytes.
      {"Card,Apdu,", Bytes({0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}), Ok,
       Bytes({0x3F, 0x00, 0x90, 0x00})},
      {"Card,Apdu,", Bytes({0x00, 0xB0, 0x01, 0x10, 0x04}), Ok,
       Bytes({0x10, 0x11, 0x12, 0x13, 0x90, 0x00})},
      {"Card,Apdu,", Bytes({0x00, 0xD6, 0x00, 0x00, 0x01, 0x55}), Ok, Bytes({0x90, 0x00})},
      {"Card,Apdu,", Bytes({0x00, 0x12, 0x00, 0x00}), Ok, Bytes({0x6D, 0x00})},
      {"Card,Apdu,", Bytes({0x00, 0xA4, 0x04}), Ok, Bytes({0x67, 0x00})},
      {"Card,Apdu,", Bytes({0x00, 0xA4, 0x04, 0x00, 0x05, 0x3F}), Ok, Bytes({0x67, 0x00})},
      {"Card,Apdu,", Bytes({0x00, 0xB0, 0x00, 0x00}), Ok, Bytes({0x67, 0x00})},
      // As a T=0 card: INTERNAL AUTHENTICATE leaves its 8 bytes for GET
      // RESPONSE (61 08), GET DATA wants Le 04 (6C 04). Card,Apdu, sends
      // the bytes as typed and gives the procedure bytes back; Card,Trace,
      // tells the one exchange.
      {"Card,Apdu,", Bytes({0x00, 0x88, 0x00, 0x00, 0x01, 0x00}), Ok, Bytes({0x61, 0x08})},
      {"Card,Trace,", "", Ok, "> 00 88 00 00 01 00\r\n< 61 08\r\n"},
      {"Card,Apdu,", Bytes({0x00, 0xC0, 0x00, 0x00, 0x0A}), Ok, Bytes({0x6C, 0x08})},
      {"Card,Apdu,", Bytes({0x00, 0xC0, 0x00, 0x00, 0x08}), Ok,
       Bytes({0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0x90, 0x00})},
      {"Card,Apdu,", Bytes({0x00, 0xC0, 0x00, 0x00, 0x08}), Ok, Bytes({0x69, 0x85})},
      {"Card,Apdu,", Bytes({0x00, 0xCA, 0x01, 0x02, 0x00}), Ok, Bytes({0x6C, 0x04})},
      // Card,ApduAuto, follows them, each exchange in the trace.
      {"Card,ApduAuto,", Bytes({0x00, 0x88, 0x00, 0x00, 0x01, 0x00}), Ok,
       Bytes({0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0x90, 0x00})},
      {"Card,Trace,", "", Ok,
       "> 00 88 00 00 01 00\r\n< 61 08\r\n> 00 C0 00 00 08\r\n"
       "< A5 A6 A7 A8 A9 AA AB AC 90 00\r\n"},
      {"Card,ApduAuto,", Bytes({0x00, 0xCA, 0x01, 0x02, 0x00}), Ok,
       Bytes({0x01, 0x02, 0x01, 0x02, 0x90, 0x00})},
      {"Card,Trace,", "", Ok,
       "> 00 CA 01 02 00\r\n< 6C 04\r\n> 00 CA 01 02 04\r\n< 01 02 01 02 90 00\r\n"},
      {"Card,ApduAuto,", Bytes({0x00, 0xA4, 0x04, 0x00, 0x01, 0x3F}), Ok,
       Bytes({0x3F, 0x90, 0x00})},
      // A reset answers the ATR again; what waited for GET RESPONSE is gone.
      {"Card,Apdu,", Bytes({0x00, 0x88, 0x00, 0x00, 0x01, 0x00}), Ok, Bytes({0x61, 0x08})},
      {"Card,Reset,", "", Ok, AtrBytes()},
      {"Card,Apdu,", Bytes({0x00, 0xC0, 0x00, 0x00, 0x08}), Ok, Bytes({0x69, 0x85})},
      {"Card,Reset,cold", "", Ok, AtrBytes()},
      {"card,reset,warm", "", Ok, AtrBytes()},
      {"Card,Reset,hot", "", BadArgument, "Card,Reset: bad reset 'hot' (warm or cold)"},
      {"Card,Reset,warm,cold", "", BadArgument,
       "Card,Reset: unexpected argument 'cold' (Card,Reset,[warm|cold])"},

      // Card events: insert into device 1, which automatic selection follows.
      {"Card,Insert,1", "", Ok, ""},
      {"Device,Info,Index,", "", Ok, "1"},
      {"Card,Info,", "", Ok,
       "Device: 1\r\nPort: COM2\r\nState: active\r\nATR: " + Atr +
           "\r\nProtocol: T=1\r\nLocked: yes\r\n"},
      {"Card,Apdu,", Bytes({0x00, 0xA4, 0x04, 0x00, 0x01, 0x3F}), CardError,
       "Card,Apdu: the card in device 1 is locked (Card,Unlock, releases it)"},
      {"Card,Reset,", "", CardError,
       "Card,Reset: the card in device 1 is locked (Card,Unlock, releases it)"},
      {"Card,Unlock,", "", Ok, ""},
      {"Card,Apdu,", Bytes({0x00, 0xA4, 0x04, 0x00, 0x01, 0x3F}), Ok, Bytes({0x3F, 0x90, 0x00})},
      {"Card,Insert,1", "", CardError, "Card,Insert: device 1 holds a card already"},
      {"Card,Remove,1", "", Ok, ""},
      {"Device,Info,Index,", "", Ok, "0"},
      {"Card,Remove,1", "", CardError, "Card,Remove: no card in device 1"},
      {"Card,Remove,2", "", NoDevice, "Card,Remove: no device 2"},
      {"Card,Insert,1,3B0011", "", Ok, ""},
      {"Card,Remove,1", "", Ok, ""},
      {"Card,Insert,1,0011", "", Ok, ""},
      {"System,TaskList,", "", Ok,
       "Task 0: card server, 2 devices\r\nTask 1: Reader 0 on COM1, card active\r\n"
       "Task 2: Reader 1 on COM2, invalid card\r\n"},
      {"Card,Remove,1", "", Ok, ""},
      {"Card,Insert,1,0", "", BadArgument, "Card,Insert: bad ATR '0' (1 to 33 hex bytes)"},
      {"Card,Insert,one", "", BadArgument, "Card,Insert: bad device number 'one'"},

      // Searching COM ports: an existing device is found, a new one added.
      {"Device,SearchComPort,2", "", Ok, "Reader 1 on COM2\r\n"},
      {"Device,SearchComPort,5", "", Ok, "Reader 2 on COM5\r\n"},
      {"Device,List,", "", Ok, "Reader 0 on COM1\r\nReader 1 on COM2\r\nReader 2 on COM5\r\n"},
      {"Device,SearchComPort,0", "", BadArgument, "Device,SearchComPort: bad port '0' (1 to 255)"},
      {"Device,SearchComPort,256", "", BadArgument,
       "Device,SearchComPort: bad port '256' (1 to 255)"},

      // Slow commands and raw notifications.
      {"System,Sleep,0", "", Ok, ""},
      {"System,Sleep,2", "", Ok, ""},
      {"System,Sleep,10001", "", BadArgument, "System,Sleep: bad time '10001' (0 to 10000 ms)"},
      {"System,Sleep,", "", BadArgument,
       "System,Sleep: missing argument (System,Sleep,<milliseconds>)"},
      {"System,Notify,200,0", "", Ok, ""},
      {"System,Notify,200,0x00320000,3", "", Ok, ""},
      {"System,Notify,200", "", BadArgument,
       "System,Notify: missing argument (System,Notify,<code>,<lparam>[,<count>])"},
      {"System,Notify,x,0", "", BadArgument, "System,Notify: bad code 'x'"},
      {"System,Notify,200,0x123456789", "", BadArgument, "System,Notify: bad lparam '0x123456789'"},
      {"System,Notify,200,0,1000001", "", BadArgument,
       "System,Notify: bad count '1000001' (1 to 1000000)"},

      // Windows.
      {"System,AddHWndMsg,0,1134", "", BadArgument, "System,AddHWndMsg: bad window '0'"},
      {"System,AddHWndMsg,2000000000,x", "", BadArgument,
       "System,AddHWndMsg: bad message number 'x'"},
      {"System,DelHWnd,2000000000", "", BadArgument,
       "System,DelHWnd: window 2000000000 is not registered"},
      {"System,AddHWndMsg,2000000000,1134", "", Ok, ""},
      {"System,AddHWndMsg,-2000000000,1134", "", Ok, ""},
      {"System,DelHWnd,2000000000", "", Ok, ""},
      {"System,DelHWnd,-2000000000", "", Ok, ""},

      // What is not a command.
      {"Foo,Bar,", "", Unknown, "Unknown command: Foo,Bar,"},
      {"System", "", Unknown,
       "Incomplete command: System (System,Comands,System lists its commands)"},
      {"System,", "", Unknown,
       "Incomplete command: System, (System,Comands,System lists its commands)"},
      {"System,Foo,", "", Unknown, "Unknown command: System,Foo,"},
      {"Device,Info,Foo,", "", Unknown, "Unknown command: Device,Info,Foo,"},
      {"device,list,", "", Ok, "Reader 0 on COM1\r\nReader 1 on COM2\r\nReader 2 on COM5\r\n"},
      {"DEVICE,info,MODE", "", Ok, "auto"},
      {"device,select,9", "", NoDevice, "Device,Select: no device 9"},
      {"Card,Info,x", "", BadArgument, "Card,Info: unexpected argument 'x' (Card,Info,)"},
      {"Card\t,Info\x01", "", Unknown, "Unknown command: Card#09,Info#01"},
      {"System,Info,ErrText,", "", Ok, "Unknown command: Card#09,Info#01"},
  };
  return steps;
}

// Runs the whole table on one connection, so the state left by one step is the starting point of
// the next.
TEST(SimServerVocabulary, AnswersEveryCommandOfTheTable) {
  // Has to come before the server is created, because the opening call reads the variable. The
  // replies in the table hold for the built-in scenario alone.
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  Server server;
  for (const Step& step : Steps()) {
    SCOPED_TRACE(step.command);
    const simtest::Answer answer = server.Exec(step.command, step.request);
    // Fatal, because a step with the wrong result leaves a different state behind and the steps
    // after it would fail for no reason of their own. The error text is fetched just when the
    // check fails.
    ASSERT_EQ(answer.result, step.result) << server.ErrText();
    if (step.result == Ok) {
      // A copy, since the table is const and shared. The handle is known only once the connection
      // is open, so it is filled in here; 8 is the length of "{handle}".
      std::string expected = step.expected;
      const auto at = expected.find("{handle}");
      if (at != std::string::npos)
        expected.replace(at, 8, std::to_string(server.Handle()));
      EXPECT_EQ(answer.reply, expected);
    } else {
      EXPECT_EQ(answer.reply, "") << "an error gives no reply";
      // Asked straight after the failing command, because the next failure would replace the text.
      // Asking is a command too, but a successful one, and so leaves the error in place.
      EXPECT_EQ(server.ErrText(), step.expected);
    }
  }
}

// The error text is not a status of the latest command: a success does not clear it. Callers
// therefore have to look at the result first and read the text only after a failure.
TEST(SimServerVocabulary, ErrTextKeepsTheLastErrorAcrossSuccesses) {
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  Server server;
  // A new connection has no error yet, and asking for the text then gives an empty reply instead
  // of failing.
  EXPECT_EQ(server.ErrText(), "");
  EXPECT_EQ(server.Exec("Foo,").result, Unknown);
  EXPECT_EQ(server.Exec("Device,List,").result, Ok);
  EXPECT_EQ(server.ErrText(), "Unknown command: Foo,");
}

// Index and Mode reply with the bare value, whereas Device,Info, ends each of its lines with CR
// LF. The scenario without devices also shows what the commands say when there is nothing to
// select.
TEST(SimServerVocabulary, IndexAndModeRepliesCarryNoLineEnd) {
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  // Sets the variable again after the line above cleared it, and must stand before the server,
  // which reads the file while opening.
  simtest::ScenarioFile file("nodevices\n");
  Server server;
  // With no device the index is -1, and the mode remains auto because nothing was selected by
  // hand.
  EXPECT_EQ(server.Exec("Device,Info,Index,", {}, 255).reply, "-1");
  EXPECT_EQ(server.Exec("Device,Info,Mode,", {}, 255).reply, "auto");
  EXPECT_EQ(server.Exec("Device,List,").reply, "");
  EXPECT_EQ(server.Exec("Device,Info,").reply, "Index: -1\r\nMode: auto\r\nNo device\r\n");
  EXPECT_EQ(server.Exec("Card,Info,").reply, "Device: -1\r\nState: no device\r\n");
  // No number is given, so the command falls back on the current device, and there is none. The
  // message then carries no number either, unlike the one for Device,Select,0 below.
  EXPECT_EQ(server.Exec("Card,Insert,").result, NoDevice);
  EXPECT_EQ(server.ErrText(), "Card,Insert: no device");
  EXPECT_EQ(server.Exec("Device,Select,0").result, NoDevice);
  EXPECT_EQ(server.ErrText(), "Device,Select: no device 0");
}

// Device 1 is selected by hand first because automatic selection would start on device 0, which
// already holds a card, and the insert would be refused.
TEST(SimServerVocabulary, InsertAndRemoveWithoutDeviceUseTheCurrentOne) {
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  Server server;
  ASSERT_EQ(server.Exec("Device,Select,1").result, Ok);
  ASSERT_EQ(server.Exec("Card,Insert,").result, Ok);
  // An inserted card starts out locked, and the task list says so; the built-in card in device 0
  // is active from the start.
  EXPECT_EQ(server.Exec("System,TaskList,").reply,
            "Task 0: card server, 2 devices\r\nTask 1: Reader 0 on COM1, card active\r\n"
            "Task 2: Reader 1 on COM2, card locked\r\n");
  ASSERT_EQ(server.Exec("Card,Remove,").result, Ok);
  // The current device is still 1 after the card has gone, because the selection is manual. In the
  // command table the same removal under automatic selection moves the index back to 0.
  EXPECT_EQ(server.Exec("Card,Info,").reply, "Device: 1\r\nPort: COM2\r\nState: no card\r\n");
}

TEST(SimServerVocabulary, GetChallengeGivesLeBytes) {
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  Server server;
  // The length is given because the first byte is NUL and the string would otherwise be empty. The
  // last byte, 08, is Le, the number of bytes asked for.
  const std::string apdu("\x00\x84\x00\x00\x08", 5);
  const auto first = server.Exec("Card,Apdu,", apdu);
  const auto second = server.Exec("Card,Apdu,", apdu);
  ASSERT_EQ(first.result, Ok);
  // Eight challenge bytes and two status bytes make ten. Fatal, since substr(8) below throws on a
  // reply shorter than eight bytes.
  ASSERT_EQ(first.reply.size(), 10u);
  EXPECT_EQ(first.reply.substr(8), std::string("\x90\x00", 2));
  EXPECT_NE(first.reply, second.reply) << "a new challenge each time";
}

// Both connections are open at the same time in the same loaded library. A selection made on one
// and an error caused on the other must each stay where they arose.
TEST(SimServerVocabulary, ConnectionsKeepTheirOwnState) {
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  Server first;
  Server second;
  EXPECT_NE(first.Handle(), second.Handle());
  ASSERT_EQ(first.Exec("Device,Select,1").result, Ok);
  EXPECT_EQ(first.Exec("Device,Info,Mode,").reply, "manual");
  EXPECT_EQ(second.Exec("Device,Info,Mode,").reply, "auto");
  ASSERT_EQ(second.Exec("Foo,").result, Unknown);
  // The failure belongs to the second connection, so the first, which has had none, still reports
  // an empty text.
  EXPECT_EQ(first.ErrText(), "");
}

} // namespace

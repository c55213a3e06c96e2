// Scenario files: the parser on good and bad texts, and what the server
// does with a scenario, a broken one or a missing one.
#include "server/sim/Scenario.h"
#include "tests/server/sim/SimHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using simserver::EventKind;
using simserver::ParseScenario;
using simserver::Scenario;

// Takes ints so that callers can write 0x3B without a cast. The range constructor narrows each to
// uint8_t, so the values passed have to lie between 0 and 255.
std::vector<uint8_t> Hex(std::initializer_list<int> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A text that has to parse, with a check of the scenario it gives. The check is a void function,
// which lets it use ASSERT macros; a fatal failure leaves that check but not the loop over the
// files.
struct Good {
  const char* name;
  std::string text;
  std::function<void(const Scenario&)> check;
};

// Built on the first call and shared afterwards. Each entry is parsed into a scenario of its own,
// so the order of the entries carries no meaning.
const std::vector<Good>& GoodFiles() {
  static const std::vector<Good> files = {
      {"empty file: the built-in scenario", "",
       [](const Scenario& s) {
         // Fatal, because the lines below index both devices and would read past the end of a
         // shorter list.
         ASSERT_EQ(s.devices.size(), 2u);
         EXPECT_EQ(s.devices[0].port, 1);
         EXPECT_EQ(s.devices[0].name, "Reader 0");
         EXPECT_TRUE(s.devices[0].card);
         EXPECT_EQ(s.devices[0].atr, simserver::DefaultAtr());
         EXPECT_EQ(s.devices[1].port, 2);
         EXPECT_FALSE(s.devices[1].card);
         // -1 stands for automatic selection, the same value that "select auto" restores in a
         // later entry.
         EXPECT_EQ(s.selected, -1);
         EXPECT_EQ(s.searchMs, 100u);
         EXPECT_TRUE(s.commands.empty());
         EXPECT_TRUE(s.events.empty());
       }},
      {"comments, blanks and CR LF", "# a comment\r\n\r\n   \t\r\n  # another\r\nsearchtime 5\r\n",
       [](const Scenario& s) {
         // The value comes from the last line, so 5 instead of the built-in 100 shows that the
         // comment and blank lines were passed over and that the CR did not end up in the number.
         EXPECT_EQ(s.searchMs, 5u);
         EXPECT_EQ(s.devices.size(), 2u);
       }},
      {"device lines replace the built-in devices",
       "device 3 Alpha Reader\ndevice 4\ncard 1 3B 00\n",
       [](const Scenario& s) {
         // Two lines give two devices, not four: the first device line drops the built-in pair.
         // Since the count alone would look the same, port 3 is what proves the replacement.
         ASSERT_EQ(s.devices.size(), 2u);
         EXPECT_EQ(s.devices[0].port, 3);
         EXPECT_EQ(s.devices[0].name, "Alpha Reader");
         EXPECT_FALSE(s.devices[0].card);
         // A device line without a name is named after its index, not its port: "device 4" is the
         // second device, index 1, and becomes "Reader 1".
         EXPECT_EQ(s.devices[1].name, "Reader 1");
         EXPECT_TRUE(s.devices[1].card);
         EXPECT_EQ(s.devices[1].atr, Hex({0x3B, 0x00}));
       }},
      {"no devices", "nodevices\n", [](const Scenario& s) { EXPECT_TRUE(s.devices.empty()); }},
      {"cards and selection", "nocard 0\ncard 1\nselect 1\n",
       [](const Scenario& s) {
         // There is no device line here, so indexes 0 and 1 mean the built-in devices, whose card
         // states are swapped. A card line without bytes gets the default ATR.
         EXPECT_FALSE(s.devices[0].card);
         EXPECT_TRUE(s.devices[1].card);
         EXPECT_EQ(s.devices[1].atr, simserver::DefaultAtr());
         EXPECT_EQ(s.selected, 1);
       }},
      {"select auto", "select 1\nselect auto\n",
       [](const Scenario& s) { EXPECT_EQ(s.selected, -1); }},
      {"ports without reader", "noreader 7\nnoreader 9\n",
       [](const Scenario& s) {
         EXPECT_EQ(s.noReaderPorts, (std::vector<int>{7, 9}));
       }},
      {"commands, replies and errors",
       "command Card,Mifare,Auth,\n"
       "reply Card,X Hello\\tWorld\n"
       "reply Card,X \\x41\\\\b\n"
       "replyhex Card,Y 90 00\n"
       "replyhex Card,Y 6A82\n"
       "error Card,Z 9 Write protected\n"
       "error Card,W 12\n"
       "reply Device,Info,Mode manual\n"
       "command Card,Mifare,Auth\n",
       [](const Scenario& s) {
         // Nine lines make six commands. The two reply lines for Card,X join into one entry, as do
         // the two replyhex lines for Card,Y, and the last line repeats the first path without its
         // trailing comma and adds nothing.
         ASSERT_EQ(s.commands.size(), 6u);
         EXPECT_EQ(s.commands[0].path, "Card,Mifare,Auth");
         EXPECT_EQ(s.commands[0].reply, "");
         EXPECT_EQ(s.commands[0].line, 1);
         // Escapes are decoded first, then each reply line gets its own CR LF. In the second line
         // \x41 becomes "A" and the doubled backslash becomes one, which leaves the letter b after
         // it as plain text.
         EXPECT_EQ(s.commands[1].reply, "Hello\tWorld\r\nA\\b\r\n");
         EXPECT_FALSE(s.commands[1].data);
         // The length 4 is needed because the second byte is NUL, where a plain literal would end.
         // Replyhex lines are joined without line ends, and "90 00" and "6A82" show that the
         // spaces between bytes are optional.
         EXPECT_EQ(s.commands[2].reply, std::string("\x90\x00\x6A\x82", 4));
         EXPECT_TRUE(s.commands[2].data);
         EXPECT_EQ(s.commands[3].errorCode, 9);
         EXPECT_EQ(s.commands[3].errorText, "Write protected");
         // Without a text of its own, an error gets one made from its path and code.
         EXPECT_EQ(s.commands[4].errorText, "Card,W: error 12");
         EXPECT_EQ(s.commands[5].path, "Device,Info,Mode");
         EXPECT_EQ(s.commands[5].reply, "manual\r\n");
       }},
      {"paths that differ in letter case only are one command, spelled as first written",
       "reply Vendor,Serial one\nreply VENDOR,serial two\nreplyhex vendor,SERIAL 01\n",
       [](const Scenario& s) {
         ASSERT_EQ(s.commands.size(), 1u);
         EXPECT_EQ(s.commands[0].path, "Vendor,Serial");
         // Reply lines bring their CR LF and the replyhex line adds just its byte, so text and
         // bytes stand in one reply in file order.
         EXPECT_EQ(s.commands[0].reply, "one\r\ntwo\r\n\x01");
         EXPECT_TRUE(s.commands[0].data) << "a replyhex line makes the reply data";
       }},
      {"an empty reply line", "reply Card,Blank\n",
       [](const Scenario& s) { EXPECT_EQ(s.commands.at(0).reply, "\r\n"); }},
      {"events after the devices they name, and raw notifications before any",
       "at 5 notify 110 1\nnodevices\ndevice 5 Only\nat 100 insert 0\nat 200 remove 0\n",
       [](const Scenario& s) {
         ASSERT_EQ(s.devices.size(), 1u);
         ASSERT_EQ(s.events.size(), 3u);
         EXPECT_EQ(s.events[1].device, 0);
       }},
      {"timed events",
       "at 100 insert 1\nat 5 notify 160 1 2\nat 0 remove 0\nat 7 insert 1 3F 01\n"
       "at 8 notify 200\nat 9 notify 301 -1 5 100\n",
       [](const Scenario& s) {
         // Events stay in file order and are not sorted by time: the one at 100 ms comes first,
         // before those at 5 and 0 ms.
         ASSERT_EQ(s.events.size(), 6u);
         EXPECT_EQ(s.events[0].atMs, 100u);
         EXPECT_EQ(s.events[0].kind, EventKind::Insert);
         EXPECT_EQ(s.events[0].device, 1);
         EXPECT_EQ(s.events[0].atr, simserver::DefaultAtr());
         EXPECT_EQ(s.events[1].kind, EventKind::Notify);
         // The numbers after notify are the code, the device, byte2 and byte3. "160 1 2" therefore
         // gives code 160, device 1 and byte2 2.
         EXPECT_EQ(s.events[1].code, 160);
         EXPECT_EQ(s.events[1].device, 1);
         EXPECT_EQ(s.events[1].byte2, 2);
         EXPECT_EQ(s.events[2].kind, EventKind::Remove);
         EXPECT_EQ(s.events[3].atr, Hex({0x3F, 0x01}));
         // "notify 200" leaves the device out, and it becomes 0. In the next event -1 is taken as
         // written, a number that insert and remove events have no device for.
         EXPECT_EQ(s.events[4].device, 0);
         EXPECT_EQ(s.events[5].device, -1);
         EXPECT_EQ(s.events[5].byte2, 5);
         EXPECT_EQ(s.events[5].byte3, 100);
       }},
  };
  return files;
}

TEST(SimServerScenario, GoodFilesParse) {
  for (const Good& file : GoodFiles()) {
    SCOPED_TRACE(file.name);
    Scenario scenario;
    // The list starts empty, yet the empty file must yield two devices, so the parser has to put
    // the built-in ones there itself and cannot lean on what the caller passes in.
    scenario.devices.clear();
    // A successful parse must clear the error text, which an initially empty string could not
    // show.
    std::string error = "stale";
    ASSERT_TRUE(ParseScenario(file.text, scenario, error)) << error;
    EXPECT_EQ(error, "");
    file.check(scenario);
  }
}

// A text that must be refused and the complete message it must give, line number included.
struct Bad {
  std::string text;
  std::string error;
};

std::string ManyDevices(int count) {
  std::string text;
  for (int port = 1; port <= count; ++port)
    text += "device " + std::to_string(port) + "\n";
  return text;
}

TEST(SimServerScenario, BadFilesNameTheLineAndTheProblem) {
  const std::vector<Bad> files = {
      {"foo", "line 1: unknown keyword 'foo'"},
      {"\n\nDevice 1", "line 3: unknown keyword 'Device'"},
      {"device", "line 1: missing port"},
      {"device 0", "line 1: bad port '0' (1 to 255)"},
      {"device 256", "line 1: bad port '256' (1 to 255)"},
      {"device COM1", "line 1: bad port 'COM1' (1 to 255)"},
      {"device 1\ndevice 1 again", "line 2: a device on COM1 exists already"},
      {ManyDevices(128), "line 128: more than 127 devices"},
      {"nodevices extra", "line 1: unexpected 'extra'"},
      {"card 5", "line 1: no device 5 (there are 2)"},
      {"nodevices\ncard 0", "line 2: no device 0 (there are 0)"},
      {"card", "line 1: missing device"},
      {"card 0 3G", "line 1: bad ATR '3G' (hex bytes)"},
      {"card 0 3B 0", "line 1: bad ATR '3B 0' (hex bytes)"},
      {"card 0 " + std::string(34 * 2, 'A'), "line 1: ATR longer than 33 bytes"},
      {"nocard 0 1", "line 1: unexpected '1'"},
      {"select 2", "line 1: no device 2 (there are 2)"},
      {"select", "line 1: missing device"},
      {"select manual", "line 1: bad device 'manual' (0 to 126)"},
      {"searchtime 10001", "line 1: bad search time '10001' (0 to 10000)"},
      {"searchtime -1", "line 1: bad search time '-1' (0 to 10000)"},
      {"noreader", "line 1: missing port"},
      {"command", "line 1: missing command path"},
      {"command System,Destroy",
       "line 1: command System,Destroy is built in and cannot be changed"},
      {"reply System,Info,ErrText x",
       "line 1: command System,Info,ErrText is built in and cannot be changed"},
      {"reply system,info,ERRTEXT x",
       "line 1: command system,info,ERRTEXT is built in and cannot be changed"},
      {"command system,comands,Foo",
       "line 1: command system,comands,Foo is built in and cannot be changed"},
      {"command System,Comands,Foo",
       "line 1: command System,Comands,Foo is built in and cannot be changed"},
      {"command Card,,X", "line 1: bad command path 'Card,,X'"},
      {"command ,Card", "line 1: bad command path ',Card'"},
      {"command Card,X y", "line 1: unexpected 'y'"},
      {"reply Card,X \\q", "line 1: unknown escape \\q"},
      {"reply Card,X a\\", "line 1: text ends in a lone backslash"},
      {"reply Card,X \\x4", "line 1: \\x needs two hex digits"},
      {"replyhex Card,X 9", "line 1: bad hex bytes '9'"},
      {"error Card,X 0 zero", "line 1: bad error code '0' (1 to 2147483647)"},
      {"error Card,X", "line 1: missing error code"},
      {"reply Card,X a\nerror Card,X 5 e",
       "line 2: command Card,X has a reply or an error already"},
      {"error Card,X 5 e\nreply Card,X a", "line 2: command Card,X has an error already"},
      {"at 10 explode", "line 1: unknown event 'explode' (insert, remove or notify)"},
      {"at 10", "line 1: missing event (insert, remove or notify)"},
      {"at -1 insert 0", "line 1: bad time '-1' (0 to 3600000)"},
      {"at 1 insert 9", "line 1: no device 9 (there are 2)"},
      {"at 1 remove 0 now", "line 1: unexpected 'now'"},
      {"at 1 notify", "line 1: missing notification code"},
      {"at 1 notify 200 0 50 1 9", "line 1: unexpected '9'"},
      {"at 1 notify 200 256", "line 1: bad device '256' (-1 to 255)"},
      {std::string("searchtime 1\nfoo\0bar", 20), "line 2: NUL byte in the text"},
      // A device that an event names cannot be dropped by a later line.
      {"at 100 insert 1\nnodevices",
       "line 2: nodevices drops device 1, which the event on line 1 names (put the events after "
       "the devices)"},
      {"at 100 insert 1\ndevice 5 Only",
       "line 2: the first device line drops the built-in device 1, which the event on line 1 "
       "names (put the events after the devices)"},
      {"at 100 remove 1\nnodevices\ndevice 7 X",
       "line 2: nodevices drops device 1, which the event on line 1 names (put the events after "
       "the devices)"},
      {"device 1 A\ndevice 2 B\n# later\nat 5 remove 0\nat 6 insert 1\nnodevices\ndevice 3 C",
       "line 6: nodevices drops device 0, which the event on line 4 names (put the events after "
       "the devices)"},
      {"device 1 A\x01", "line 1: bad device name 'A#01'"},
  };
  for (const Bad& file : files) {
    // Cut to 60 characters so that a failure in the 128-line text stays readable.
    SCOPED_TRACE(file.text.substr(0, 60));
    Scenario scenario;
    std::string error;
    EXPECT_FALSE(ParseScenario(file.text, scenario, error));
    EXPECT_EQ(error, file.error);
  }
}

// Builds random texts from words the parser knows and checks the form of the failures. The fixed
// seed and the use of % on the raw numbers, instead of a library distribution, make each run
// produce the same texts, so a failure can be repeated.
TEST(SimServerScenario, AnyTextParsesOrNamesALine) {
  std::mt19937 random(7);
  // Keywords are mixed with numbers, a protected path, a cut-off escape and separators. Since "\n"
  // is itself a word, a round can hold more lines than the loop below counts.
  const std::vector<std::string> words = {
      "device",   "nodevices",      "card",  "nocard",   "select", "auto", "searchtime",
      "noreader", "command",        "reply", "replyhex", "error",  "at",   "insert",
      "remove",   "notify",         "0",     "1",        "-1",     "255",  "3B",
      "Card,X",   "System,Destroy", "\\x4",  "#",        ",",      "\r",   "\n",
      "\t"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int lines = static_cast<int>(random() % 6);
    for (int line = 0; line < lines; ++line) {
      const int count = static_cast<int>(random() % 6);
      for (int w = 0; w < count; ++w) {
        // One piece in eight is a raw byte, which can be NUL, a control character or a value above
        // 127.
        if (random() % 8 == 0)
          text += static_cast<char>(random() % 256);
        else
          text += words[random() % words.size()];
        // One time in four no space follows, so neighbouring words run together into one, such as
        // "cardselect".
        text += random() % 4 ? " " : "";
      }
      text += "\n";
    }
    Scenario scenario;
    std::string error;
    // Either outcome is accepted; a refusal just has to begin with "line ". The rfind from
    // position 0 tests the start of the text without searching the rest.
    if (!ParseScenario(text, scenario, error)) {
      EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
  }
}

// The example of the format's description, in server/sim/README.md.
std::string ReadmeExample() {
  std::ifstream in(std::string(DULMO_SOURCE_DIR) + "/server/sim/README.md");
  std::string line;
  std::string example;
  bool inside = false;
  while (std::getline(in, line)) {
    // The heading must match the whole line. If it is never found, or the file cannot be opened,
    // the result is an empty string, which the caller has to check for.
    if (line == "Example:") {
      inside = true;
    } else if (inside && !line.empty() && line.rfind("    ", 0) != 0) {
      // The first non-blank line without a four-space indent ends the example. Blank lines do not,
      // so they may stand between its indented lines.
      break;
    } else if (inside) {
      // A non-blank line that gets here starts with four spaces, so substr(4) stays in range.
      // Blank lines are kept, and line numbers in a parse error then match the example.
      example += line.empty() ? "" : line.substr(4);
      example += "\n";
    }
  }
  return example;
}

TEST(SimServerScenario, TheReadmeExampleParses) {
  const std::string example = ReadmeExample();
  // An empty text is a valid scenario, so an example that was not found would still parse. This
  // stops first and prints what was extracted.
  ASSERT_NE(example.find("device 1 Desk"), std::string::npos) << example;
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(example, scenario, error)) << error;
  EXPECT_EQ(scenario.devices.size(), 2u);
  EXPECT_EQ(scenario.events.size(), 3u);
}

class SimServerScenarioFile : public ::testing::Test {
protected:
  // A value set outside the test program would otherwise be read by the servers opened here.
  void SetUp() override { testsys::UnsetEnv("DULMO_SIM_SCENARIO"); }
};

TEST_F(SimServerScenarioFile, SetsDevicesCardsAndSelection) {
  // The file object comes before the server because its constructor sets the variable that the
  // opening call reads. Destruction runs the other way, so the connection closes before the file
  // is removed.
  simtest::ScenarioFile file("# two readers of our own\n"
                             "device 3 Desk\n"
                             "device 7 Door\n"
                             "card 1 3B 02 14 50\n"
                             "select 1\n");
  simtest::Server server;
  EXPECT_EQ(server.Exec("Device,List,").reply, "Desk on COM3\r\nDoor on COM7\r\n");
  EXPECT_EQ(server.Exec("Device,Info,Mode,").reply, "manual");
  EXPECT_EQ(server.Exec("Device,Info,Index,").reply, "1");
  // The card comes from the file and is active and unlocked at once, unlike one put in by
  // Card,Insert, which starts locked.
  EXPECT_EQ(server.Exec("Card,Info,").reply,
            "Device: 1\r\nPort: COM7\r\nState: active\r\nATR: 3B 02 14 50\r\n"
            "Protocol: T=0\r\nLocked: no\r\n");
  EXPECT_EQ(server.Exec("System,Info,").reply.find("Scenario: " + file.Path() + "\r\n") !=
                std::string::npos,
            true);
}

TEST_F(SimServerScenarioFile, PortWithoutReaderFailsTheSearch) {
  simtest::ScenarioFile file("searchtime 0\nnoreader 4\n");
  simtest::Server server;
  EXPECT_EQ(server.Exec("Device,SearchComPort,4").result, 4);
  EXPECT_EQ(server.ErrText(), "Device,SearchComPort: no reader on COM4");
  // Port 3 is not listed as empty, so the search adds a device. The file has no device lines, the
  // two built-in ones are still there, and the new one takes index 2 and the name "Reader 2".
  EXPECT_EQ(server.Exec("Device,SearchComPort,3").reply, "Reader 2 on COM3\r\n");
}

TEST_F(SimServerScenarioFile, ABrokenFileFailsEveryCommandWithItsProblem) {
  simtest::ScenarioFile file("device 1\nfrobnicate 3\n");
  simtest::Server server; // the opening call succeeds
  const std::string problem = "Scenario " + file.Path() + ": line 2: unknown keyword 'frobnicate'";
  // The list includes "Foo,", which normally gives result 1 as an unknown command. Getting 6 for
  // it shows that the scenario's problem is reported before the command is looked up.
  for (const std::string command :
       {"System,AddHWndMsg,2000000002,1134", "Device,List,", "System,Comands,", "Foo,"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(server.Exec(command).result, 6);
    EXPECT_EQ(server.ErrText(), problem);
  }
  // Result 2 is the answer for a window that is not registered: the AddHWndMsg above was refused,
  // so there is nothing to remove. A 6 would mean that the broken scenario blocked this command
  // too.
  EXPECT_EQ(server.Exec("System,DelHWnd,2000000002").result, 2) << "DelHWnd still runs";
  EXPECT_EQ(server.Destroy(), 0) << "and so does Destroy";
}

TEST_F(SimServerScenarioFile, AMissingFileOrADirectoryIsReported) {
  const std::string directory = std::filesystem::temp_directory_path().string();
  for (const std::string& file :
       {(std::filesystem::temp_directory_path() / "nonexistent-4711" / "dulmo-scenario.txt")
            .string(),
        directory}) {
    SCOPED_TRACE(file);
    // The variable is needed just for the opening call, which reads it, and is unset straight
    // after. The opening still succeeds; the problem appears with the first command.
    testsys::SetEnv("DULMO_SIM_SCENARIO", file);
    simtest::Server server;
    testsys::UnsetEnv("DULMO_SIM_SCENARIO");
    EXPECT_EQ(server.Exec("Device,List,").result, 6);
    EXPECT_EQ(server.ErrText(), "Scenario " + file + ": cannot be read");
  }
}

// Events that would reach a device a later line drops: the file is
// refused, the window registers in vain and no event runs.
TEST_F(SimServerScenarioFile, AnEventForADeviceThatALaterLineDropsIsRefused) {
  for (const std::string text :
       {"at 0 insert 1\nnodevices\n", "at 0 insert 1\ndevice 5 Only\n",
        "at 0 remove 1\nnodevices\ndevice 7 X\n", "at 0 remove 0\nnodevices\n"}) {
    SCOPED_TRACE(text);
    simtest::ScenarioFile file(text);
    simtest::Server server;
    EXPECT_EQ(server.Exec("System,AddHWndMsg,2000000002,1134").result, 6);
    EXPECT_EQ(server.ErrText().rfind("Scenario " + file.Path() + ": line 2: ", 0), 0u)
        << server.ErrText();
    EXPECT_EQ(server.Exec("Device,List,").result, 6);
  }
}

// Reading stops one byte past 16 MiB, whatever the file: /dev/zero is
// refused as too large, without filling the memory first.
TEST_F(SimServerScenarioFile, AFileLargerThan16MiBIsRefusedWithoutReadingItAll) {
  constexpr long Limit = 16 * 1024 * 1024;
#ifndef _WIN32
  {
    // First, before the files below take their memory: what reading takes
    // shows in the peak.
    const long before = testsys::PeakMemoryKiB();
    testsys::SetEnv("DULMO_SIM_SCENARIO", "/dev/zero");
    simtest::Server server;
    testsys::UnsetEnv("DULMO_SIM_SCENARIO");
    EXPECT_EQ(server.Exec("Device,List,").result, 6);
    EXPECT_EQ(server.ErrText(), "Scenario /dev/zero: larger than 16 MiB");
    // The bound is 4 × 16 MiB, or 65536 KiB, which leaves room for buffers that grow or are copied
    // while the text is read.
    EXPECT_LT(testsys::PeakMemoryKiB() - before, 4 * Limit / 1024) << "KiB more at the peak";
  }
#endif
  // A comment line as long as wanted.
  const auto comment = [](long size) {
    // The "#" and the line end take two bytes, so the result has exactly the given size, which
    // must be at least 2.
    return "#" + std::string(static_cast<std::size_t>(size - 2), 'x') + "\n";
  };
  // The two sizes lie on either side of the limit: 16777216 bytes are accepted, one more is
  // refused. The accepted file holds just a comment, so it acts like an empty one and the built-in
  // devices are listed.
  for (const long size : {Limit, Limit + 1}) {
    SCOPED_TRACE(size);
    simtest::ScenarioFile file(comment(size));
    simtest::Server server;
    const auto list = server.Exec("Device,List,");
    if (size <= Limit) {
      EXPECT_EQ(list.result, 0) << server.ErrText();
    } else {
      EXPECT_EQ(list.result, 6);
      EXPECT_EQ(server.ErrText(), "Scenario " + file.Path() + ": larger than 16 MiB");
    }
  }
}

TEST_F(SimServerScenarioFile, IsReadAtEachOpeningCall) {
  // Opened before the file exists but asked after it is gone, so its reply shows that another
  // connection's opening leaves its scenario alone.
  simtest::Server before;
  {
    // The inner scope ends the file's life: its destructor unsets the variable, and the next
    // opening call gets the built-in scenario again.
    simtest::ScenarioFile file("nodevices\n");
    simtest::Server during;
    EXPECT_EQ(during.Exec("Device,List,").reply, "");
  }
  simtest::Server after;
  EXPECT_EQ(before.Exec("Device,List,").reply, "Reader 0 on COM1\r\nReader 1 on COM2\r\n");
  EXPECT_EQ(after.Exec("Device,List,").reply, "Reader 0 on COM1\r\nReader 1 on COM2\r\n");
}

} // namespace

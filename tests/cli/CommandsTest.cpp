// devices, select, tree, exec and watch, run as a user runs them, against
// the simulated card server with scenario files.
#include "tests/cli/CliSupport.h"

#include <nlohmann/json.hpp>

#include <regex>

namespace clitest {
namespace {

// The numbers 1 and 3 come out as the ports COM1 and COM3. Commands name a device by its place in
// the list instead, so Desk is device 0 and Door is device 1.
const char* const TwoReaders = "device 1 Desk\n"
                               "device 3 Door\n"
                               "card 0 3B 02 14 50\n"
                               "searchtime 20\n"
                               "noreader 4\n";

using CommandsTest = CliTest;

TEST_F(CommandsTest, DevicesShowTheMenuMarksAndSelectClicksItsEntries) {
  // err is searched for within standard error, not compared with all of it. An empty err is found
  // in any text, so the cases that succeed say nothing about standard error.
  struct Case {
    std::string scenario;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
  };
  // Starts with the second reader already chosen, so the star has to move from auto to entry 1,
  // and select auto has something to undo.
  const std::string manual = std::string(TwoReaders) + "select 1\n";
  // The exit code separates two kinds of refusal. 2147483647 still reads as a device number and
  // fails with 1 because no such device is listed; 2147483648 is one too large to be read as one
  // and fails with 2, as do port 0 and the word first.
  const Case cases[] = {
      {TwoReaders, {"devices"}, 0, "* auto\n  0  Desk on COM1\n  1  Door on COM3\n", ""},
      {manual, {"devices"}, 0, "  auto\n  0  Desk on COM1\n* 1  Door on COM3\n", ""},
      {TwoReaders, {"select", "1"}, 0, "  auto\n  0  Desk on COM1\n* 1  Door on COM3\n", ""},
      {manual, {"select", "auto"}, 0, "* auto\n  0  Desk on COM1\n  1  Door on COM3\n", ""},
      // A search on a port beyond the menu's four: the device it finds is listed.
      {TwoReaders,
       {"select", "com", "7"},
       0,
       "* auto\n  0  Desk on COM1\n  1  Door on COM3\n  2  Reader 2 on COM7\n",
       ""},
      {TwoReaders, {"select", "com", "4"}, 1, "", "error 4: "},
      {TwoReaders, {"select", "5"}, 1, "", "dulmo: no device 5 (dulmo devices lists them)\n"},
      // The largest device number a select can name: its menu tag would
      // be one beyond the 32-bit range.
      {TwoReaders,
       {"select", "2147483647"},
       1,
       "",
       "dulmo: no device 2147483647 (dulmo devices lists them)\n"},
      {TwoReaders, {"select", "2147483648"}, 2, "", "select takes a device number, auto, or com"},
      {TwoReaders, {"select", "com", "0"}, 2, "", "select takes a device number, auto, or com"},
      {TwoReaders, {"select", "first"}, 2, "", "select takes a device number, auto, or com"},
      {"nodevices\n", {"devices"}, 0, "* auto\n", ""},
  };
  for (const Case& c : cases) {
    const TResult r = Execute(Program(), Sim(c.args, c.scenario));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args.back() << "\n" << Describe(r);
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << Describe(r);
  }

  const TResult json = Execute(Program(), Sim({"--json", "devices"}, manual));
  ASSERT_EQ(json.exitCode, 0) << Describe(json);
  const std::vector<std::string> lines = Lines(json.out);
  // One object a line: auto, Desk, Door. The count is asserted because lines[2] is read next. The
  // select field is the text one would pass to select, device is a number, and the auto entry must
  // be unchecked since the scenario chose device 1.
  ASSERT_EQ(lines.size(), 3u) << json.out;
  const auto door = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(door["select"], "1");
  EXPECT_EQ(door["device"], 1);
  EXPECT_EQ(door["name"], "Door on COM3");
  EXPECT_EQ(door["checked"], true);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["checked"], false);
}

// What select chooses belongs to the connection of one dulmo: a later one
// starts afresh. --device selects for the command of the same call, and a
// script selects with the server's own command.
TEST_F(CommandsTest, DeviceSelectsForTheCommandOfTheSameCall) {
  const TResult selected = Execute(Program(), Sim({"select", "1"}, TwoReaders));
  ASSERT_EQ(selected.exitCode, 0) << Describe(selected);
  const TResult later = Execute(Program(), Sim({"devices"}, TwoReaders));
  EXPECT_EQ(later.out, "* auto\n  0  Desk on COM1\n  1  Door on COM3\n") << Describe(later);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
  };
  // Device,Info,Index, answers 1 only if the selection was made before the command ran. With
  // device 5 the output stays empty, so the echo is not run on some other reader when the
  // selection fails.
  const Case cases[] = {
      {{"--device", "1", "devices"}, 0, "  auto\n  0  Desk on COM1\n* 1  Door on COM3\n", ""},
      {{"-d", "1", "exec", "Device,Info,Index,", "-o", "text"}, 0, "1\n", ""},
      {{"--device", "auto", "exec", "Device,Info,Mode,", "-o", "text"}, 0, "auto\n", ""},
      {{"--device", "5", "exec", "Card,Echo,", "01"},
       1,
       "",
       "dulmo: no device 5 (dulmo devices lists them)\n"},
      {{"--device", "first", "devices"},
       2,
       "",
       "dulmo: --device takes a device number or auto, not 'first'\n"},
  };
  for (const Case& c : cases) {
    const TResult r = Execute(Program(), Sim(c.args, TwoReaders));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << "\n" << Describe(r);
    EXPECT_EQ(r.out, c.out) << Describe(r);
    // Compared whole, unlike in the test above: the cases that succeed must leave standard error
    // empty.
    EXPECT_EQ(r.err, c.err) << Describe(r);
  }

  // The same script is run without and with --device. It has to fail the first time, exit code 1,
  // or the pass with --device 1 would not show that the option made the difference. The second
  // script needs no option because its first step selects the reader.
  File("index.dls", "Device,Info,Index, -> \"1\"\n");
  File("select.dls", "Device,Select,1\nDevice,Info,Index, -> \"1\"\n");
  EXPECT_EQ(Execute(Program(), Sim({"run", "index.dls"}, TwoReaders)).exitCode, 1);
  EXPECT_EQ(Execute(Program(), Sim({"--device", "1", "run", "index.dls"}, TwoReaders)).exitCode, 0);
  EXPECT_EQ(Execute(Program(), Sim({"run", "select.dls"}, TwoReaders)).exitCode, 0);
}

TEST_F(CommandsTest, TreeWalksTheCommandsDepthFirstAsTheWindowDoes) {
  // Vendor,Raw has no line of its own; it has to appear in the tree as the parent of Sub and
  // Other.
  const std::string scenario = "reply Vendor,Serial SN 0042\n"
                               "command Vendor,Raw,Sub\n"
                               "command Vendor,Raw,Other\n";
  const TResult tree = Execute(Program(), Sim({"tree"}, scenario));
  ASSERT_EQ(tree.exitCode, 0) << Describe(tree);
  // rfind with position 0 tests for a prefix, so the rest of the tree may grow without breaking
  // this. The spelling Comands is what the program prints and has to stay.
  EXPECT_EQ(tree.out.rfind("System\n  Comands\n  Info\n    ErrText\n    Version\n", 0), 0u)
      << tree.out;
  EXPECT_NE(tree.out.find("Device\n  List\n"), std::string::npos) << tree.out;
  const std::string vendor = "Vendor\n  Serial\n  Raw\n    Sub\n    Other\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap round, and
  // substr would throw instead of the test failing with the output shown.
  ASSERT_GE(tree.out.size(), vendor.size());
  EXPECT_EQ(tree.out.substr(tree.out.size() - vendor.size()), vendor) << tree.out;

  // Every command as one types it, those with commands below them too; the
  // top-level groups are no commands.
  const TResult paths = Execute(Program(), Sim({"tree", "--paths"}, scenario));
  ASSERT_EQ(paths.exitCode, 0) << Describe(paths);
  const std::vector<std::string> lines = Lines(paths.out);
  EXPECT_EQ(lines.front(), "System,Comands,");
  // A parent comes before its children, and each path ends in a comma, the form exec takes.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Vendor,Serial,", "Vendor,Raw,", "Vendor,Raw,Sub,",
                                      "Vendor,Raw,Other,"}));
  // Exactly one, so that a command with others below it is neither left out nor printed a second
  // time with its children.
  for (const char* command : {"Card,Apdu,", "System,Info,", "System,Info,ErrText,", "Device,Info,",
                              "Device,Info,Index,", "Device,Info,Mode,"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), command), 1) << command << "\n" << paths.out;
  // Whole lines are compared, so System,Info, does not count as System, here.
  for (const char* group : {"System,", "Device,", "Card,", "Vendor,"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), group), 0) << group << "\n" << paths.out;
  // As many lines as the indented tree has items below the top level.
  const std::vector<std::string> items = Lines(tree.out);
  // Items below the top level are the ones indented by two spaces or more. In the Vendor part that
  // is four of five lines, matching its four paths.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::count_if(
                              items.begin(), items.end(),
                              [](const std::string& item) { return item.rfind("  ", 0) == 0; })));

  // The path in JSON has no closing comma, and depth counts from 0 at the top level: Vendor 0, Raw
  // 1, Other 2.
  const TResult json = Execute(Program(), Sim({"tree", "--json"}, scenario));
  const auto last = nlohmann::json::parse(Lines(json.out).back());
  EXPECT_EQ(last["path"], "Vendor,Raw,Other");
  EXPECT_EQ(last["depth"], 2);
  EXPECT_EQ(last["leaf"], true);
  const TResult jsonPaths = Execute(Program(), Sim({"tree", "--paths", "--json"}, scenario));
  const std::vector<std::string> objects = Lines(jsonPaths.out);
  EXPECT_EQ(objects.size(), lines.size()) << jsonPaths.out;
  const auto info = std::find_if(objects.begin(), objects.end(), [](const std::string& object) {
    return nlohmann::json::parse(object)["path"] == "Device,Info";
  });
  ASSERT_NE(info, objects.end()) << jsonPaths.out;
  EXPECT_EQ(nlohmann::json::parse(*info)["leaf"], false);
}

// A tree deeper than a command can name (131 levels of one letter): the
// walk ends where queries end, 120 levels down, with the window's message.
TEST_F(CommandsTest, TreeDeeperThanACommandCanNameEndsWithAMessage) {
  // Gives 131 letters joined by 130 commas, 261 characters in all. The message quotes the first 60
  // of them, which is 30 levels.
  std::string path = "L";
  for (int level = 2; level <= 131; ++level)
    path += ",L";
  const std::string message =
      "dulmo: the command tree goes deeper than a command can name: " + path.substr(0, 60) +
      "...\n";
  // Both expected lines are level 120. The tree indents it by two spaces for each of the 119
  // levels above it; as a path it is 120 letters and 119 commas, 239 characters, plus the closing
  // comma.
  const struct {
    std::vector<std::string> args;
    std::string last; // the last line printed
  } cases[] = {
      {{"tree"}, std::string(119 * 2, ' ') + "L"},
      {{"tree", "--paths"}, path.substr(0, 239) + ","},
  };
  for (const auto& c : cases) {
    const TResult r = Execute(Program(), Sim(c.args, "command " + path + "\n"));
    // The walk fails with 1, yet what it printed on the way down must still be there, ending at
    // the deepest level reached.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err, message);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(Lines(r.out).back(), c.last) << c.args.back();
  }
}

TEST_F(CommandsTest, ExecSendsTheRequestAndPrintsTheReplyAsThePaneShowsIt) {
  // The length is given because the text holds a zero byte; without it the string would end after
  // AB.
  const std::string binary("AB\0\xE9\r\n", 6);
  File("request.bin", binary);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  // Hex output puts eight bytes on a row with a space after each, so 20 bytes give rows of 8, 8
  // and 4. Hex input may be run together, prefixed with 0x or a single digit: 7 is sent as 07. As
  // text, the reply ends at the first zero byte, and CR LF, CR and LF each show as one line end.
  // An é typed as two UTF-8 bytes is sent as the one byte E9 and is turned back into UTF-8 when
  // shown. Raw output changes nothing.
  const Case cases[] = {
      {{"exec", "Card,Echo,", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14"},
       "",
       "01 02 03 04 05 06 07 08 \n09 0A 0B 0C 0D 0E 0F 10 \n11 12 13 14 \n"},
      {{"exec", "Card,Echo,", "00A4", "0x1F", "7"}, "", "00 A4 00 1F 07 \n"},
      {{"exec", "Card,Echo,"}, "", ""},
      {{"exec", "Card,Echo,", "--text", "AB\r\nC\rD\nE", "-o", "text"}, "", "AB\nC\nD\nE\n"},
      {{"exec", "Card,Echo,", "41 00 42", "-o", "text"}, "", "A\n"},
      {{"exec", "Card,Echo,", "-t", "\xC3\xA9"}, "", "E9 \n"},
      {{"exec", "Card,Echo,", "E9 0D 0A", "-o", "text"}, "", "\xC3\xA9\n"},
      // Control bytes as \xHH, as run shows them; line ends and tabs stay.
      {{"exec", "Card,Echo,", "41 01 1B 42 09 43 0D 0A 7F 85", "-o", "text"},
       "",
       "A\\x01\\x1B"
       "B\tC\n\\x7F\\x85\n"},
      {{"exec", "Card,Echo,", "-i", "request.bin", "-o", "raw"}, "", binary},
      {{"exec", "Card,Echo,", "-i", "-"}, "xyz", "78 79 7A \n"},
      {{"exec", "Vendor,Serial,", "-o", "text"}, "", "SN 0042\n"},
  };
  for (const Case& c : cases) {
    TLaunch launch = Sim(c.args, "reply Vendor,Serial SN 0042\n");
    launch.input = c.input;
    const TResult r = Execute(Program(), launch);
    EXPECT_EQ(r.exitCode, 0) << c.args.back() << "\n" << Describe(r);
    EXPECT_EQ(r.out, c.out) << c.args.back() << "\n" << Describe(r);
  }

  // length counts the bytes of the reply, 5, while text has only 4 characters because CR LF has
  // become one line end. The hex here has no space at its end. Only the type of ms is tested, as
  // the time differs from run to run.
  const TResult json = Execute(Program(), Sim({"--json", "exec", "Card,Echo,", "41 42 0D 0A 43"}));
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["length"], 5);
  EXPECT_EQ(object["hex"], "41 42 0D 0A 43");
  EXPECT_EQ(object["text"], "AB\nC");
  EXPECT_TRUE(object["ms"].is_number());
}

TEST_F(CommandsTest, ExecReportsTheServersErrorCodeAndText) {
  const std::string scenario = "error Vendor,Format 17 Card is write protected\n";
  const TResult r = Execute(Program(), Sim({"exec", "Vendor,Format,"}, scenario));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dulmo: error 17: Card is write protected\n");

  // With --json the error is an object on standard output, where the plain form leaves that stream
  // empty and writes to standard error. The exit code is 1 in both.
  const TResult json = Execute(Program(), Sim({"exec", "--json", "Vendor,Format,"}, scenario));
  EXPECT_EQ(json.exitCode, 1) << Describe(json);
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["error"], 17);
  EXPECT_EQ(object["message"], "Card is write protected");
}

TEST_F(CommandsTest, ExecRepeatCountsCallsAndErrorsAndGivesTimeFigures) {
  // The values and their units depend on the machine, so only the form is checked, and each figure
  // may have its own unit. The units are alternatives in a group because the micro sign takes more
  // than one byte in UTF-8.
  const std::regex figures("time per call: min [0-9.]+ (ms|\u00B5s), median [0-9.]+ (ms|\u00B5s), "
                           "p95 [0-9.]+ (ms|\u00B5s), max [0-9.]+ (ms|\u00B5s), mean [0-9.]+ "
                           "(ms|\u00B5s)\n");
  const TResult ok = Execute(Program(), Sim({"exec", "Card,Echo,", "01", "--repeat", "25"}));
  EXPECT_EQ(ok.exitCode, 0) << Describe(ok);
  const std::vector<std::string> lines = Lines(ok.out);
  ASSERT_EQ(lines.size(), 2u) << ok.out;
  EXPECT_EQ(lines[0], "Card,Echo,: 25 calls, 0 errors");
  // Lines drops the line end that the pattern closes with, so it is put back for the match.
  EXPECT_TRUE(std::regex_match(lines[1] + "\n", figures)) << lines[1];
  EXPECT_EQ(ok.err, "") << "no progress line where no one watches";

  // A failing call does not end the repetition: all three are made and counted, the last error is
  // quoted, and the exit code is 1.
  const TResult failing =
      Execute(Program(), Sim({"exec", "Vendor,Format,", "-n", "3", "--interval", "10"},
                             "error Vendor,Format 17 Card is write protected\n"));
  EXPECT_EQ(failing.exitCode, 1) << Describe(failing);
  EXPECT_EQ(Lines(failing.out).at(0),
            "Vendor,Format,: 3 calls, 3 errors (last: error 17: Card is write protected)");

  const TResult json = Execute(Program(), Sim({"--json", "exec", "Card,Echo,", "-n", "4"}));
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["calls"], 4);
  EXPECT_EQ(object["time"]["count"], 4);
  // The order of the figures holds on a machine of any speed, so it can be tested where the values
  // cannot.
  EXPECT_LE(object["time"]["min_ms"].get<double>(), object["time"]["median_ms"].get<double>());
  EXPECT_LE(object["time"]["median_ms"].get<double>(), object["time"]["p95_ms"].get<double>());
  EXPECT_LE(object["time"]["p95_ms"].get<double>(), object["time"]["max_ms"].get<double>());
}

TEST_F(CommandsTest, WatchPrintsEventsAsTheLogWritesThemUntilTheOneWaitedFor) {
  // The last line is there to be missed: watch must have stopped at CardWait on device 1 before
  // its event is due. The 30 seconds given to --for only keep a failing run from waiting without
  // end.
  const std::string scenario = std::string(TwoReaders) + "at 100 notify 100 2\n"
                                                         "at 150 notify 200 1 50\n"
                                                         "at 200 notify 301 0 2 50\n"
                                                         "at 300 insert 1\n"
                                                         "at 400 notify 160 1 3\n"
                                                         "at 500 remove 1\n"
                                                         "at 5000 notify 120 1\n";
  const TResult r =
      Execute(Program(), Sim({"watch", "--until", "CardWait,1", "--for", "30"}, scenario));
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  std::vector<std::string> events;
  const std::regex line("([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}) (.*)");
  for (const std::string& text : Lines(r.out)) {
    std::smatch m;
    // Each line must be a time with milliseconds, a space and the event. The time is checked for
    // its form only, and the second group is kept for the comparison.
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    events.push_back(m[2]);
  }
  // The card's own events in order; the unlock that follows its activation
  // changes the card information and the task list.
  const std::vector<std::string> wanted = {
      "2 DecviceError",  "1 Progress 50%", "Device Search COM2 50", "1 CardDetect",
      "1 CardValid",     "1 CardActive",   "CardInfo Change",       "TaskList Change",
      "1 CardLock by 3", "1 CardWait"};
  // Looks for the wanted events as a subsequence: next moves on only when the event it points at
  // turns up, so other events may lie between, but a missing or misplaced one leaves next below
  // 10.
  std::size_t next = 0;
  for (const std::string& event : events)
    if (next < wanted.size() && event == wanted[next])
      ++next;
  EXPECT_EQ(next, wanted.size()) << r.out;
  // The search above lets extra events pass, even at the end, so the last one is checked on its
  // own.
  EXPECT_EQ(events.back(), "1 CardWait") << "nothing after the event waited for";

  // Without a device number the event ends the watch whichever reader it comes from, so the last
  // object is the CardLock. Its task is the 3 that the text gives after by.
  const TResult json =
      Execute(Program(), Sim({"watch", "--json", "--until", "CardLock", "--for", "30"}, scenario));
  const auto lock = nlohmann::json::parse(Lines(json.out).back());
  EXPECT_EQ(lock["event"], "CardLock");
  EXPECT_EQ(lock["device"], 1);
  EXPECT_EQ(lock["task"], 3);
  EXPECT_EQ(lock["text"], "1 CardLock by 3");

  // The scenario has no timed events, so the time given to --for runs out in this and the next
  // run. With nothing waited for that is a success, exit code 0; with --until it means the event
  // did not come, exit code 1 and a message. An event name that is not known is a usage error, 2.
  const TResult quiet = Execute(Program(), Sim({"watch", "--for", "0.3"}, TwoReaders));
  EXPECT_EQ(quiet.exitCode, 0) << Describe(quiet);
  EXPECT_EQ(quiet.out, "");

  const TResult missed =
      Execute(Program(), Sim({"watch", "--until", "CardWait,0", "--for", "0.3"}, TwoReaders));
  EXPECT_EQ(missed.exitCode, 1) << Describe(missed);
  EXPECT_EQ(missed.err, "dulmo: no CardWait on device 0 within 0.3 s\n");

  const TResult bad = Execute(Program(), Sim({"watch", "--until", "CardGone"}, TwoReaders));
  EXPECT_EQ(bad.exitCode, 2) << Describe(bad);
  EXPECT_NE(bad.err.find("unknown event 'CardGone'"), std::string::npos) << bad.err;
}

} // namespace
} // namespace clitest

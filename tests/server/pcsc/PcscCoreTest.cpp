// The PC/SC library's command table in the command tree, the lines of
// Card,Info and the reader list, without a PC/SC stack.
#include "server/pcsc/PcscCore.h"
#include "server/pcsc/ReaderList.h"

#include "server/kit/CommandError.h"
#include "server/kit/CommandTree.h"
#include "server/kit/Vocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

using namespace pcsc;

// Checks the PC/SC library's logic mostly from tables of input and expected output. Command texts
// go through one tree, built from CommandTable() on first use and only read afterwards: Match
// yields a Route, and RequireCommand throws if the route names no command or its arguments do not
// fit. The reader list is read through scripted calls whose answer can change from call to call,
// so the order of size query and fill matters. The ATR lines, the choice of a reader and the text
// conversion are plain functions of their arguments.
const serverkit::CommandTree& Tree() {
  static const serverkit::CommandTree tree(CommandTable());
  return tree;
}

TEST(PcscCommandParse, FindsLongestPathAndArguments) {
  struct Case {
    const char* command;
    int id;
    std::vector<std::string_view> args;
  };
  // How the text after the path is split depends on the command: "-5,1134" gives AddHWndMsg two
  // arguments, while Comands takes "Card,Apdu" whole as one. Arguments stay text, so "-1" is not
  // turned into a number here.
  const Case cases[] = {
      {"Device,Info,", serverkit::CmdDeviceInfo, {}},
      {"Device,Info,Index,", serverkit::CmdDeviceIndex, {}},
      {"device,info,mode,", serverkit::CmdDeviceMode, {}},
      {"Device,Select,-1", serverkit::CmdDeviceSelect, {"-1"}},
      {"Device,Select,1,", serverkit::CmdDeviceSelect, {"1"}},
      {"System,AddHWndMsg,-5,1134", serverkit::CmdAddHWndMsg, {"-5", "1134"}},
      {"System,DelHWnd,-5", serverkit::CmdDelHWnd, {"-5"}},
      {"System,Destroy,", serverkit::CmdDestroy, {}},
      {"System,Info,ErrText,", serverkit::CmdErrText, {}},
      {"System,Info,Version,", CmdVersion, {}},
      {"System,Comands,", serverkit::CmdComands, {}},
      {"System,Comands,Card,Apdu", serverkit::CmdComands, {"Card,Apdu"}},
      {"Card,Apdu,", serverkit::CmdCardApdu, {}},
      {"Card,ApduAuto", serverkit::CmdCardApduAuto, {}},
      {"card,trace,", serverkit::CmdCardTrace, {}},
      {"Card,Connect,exclusive,T1", CmdCardConnect, {"exclusive", "T1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const serverkit::Route route = Tree().Match(c.command);
    // Stops the whole test, since the checks below need an entry; the cases after a failing one do
    // not run.
    ASSERT_NE(route.entry, nullptr);
    EXPECT_NO_THROW(serverkit::RequireCommand(route));
    EXPECT_EQ(route.Id(), c.id);
    EXPECT_EQ(route.args, c.args);
  }
}

TEST(PcscCommandParse, RejectsUnknownCommandsAndWrongArgumentCounts) {
  struct Case {
    const char* command;
    const char* text;
  };
  // The comma that closes "Device,Select," is no empty argument, which is why the error is a
  // missing argument. A group by itself is incomplete, while a first name that the tree lacks is
  // unknown.
  const Case cases[] = {
      {"", "Empty command"},
      {"Card,", "Incomplete command: Card, (System,Comands,Card lists its commands)"},
      {"Reader,List,", "Unknown command: Reader,List,"},
      {"Device,Select,", "Device,Select: missing argument (Device,Select,<device>|-1)"},
      {"Device,List,3", "Device,List: unexpected argument '3' (Device,List,)"},
      {"System,AddHWndMsg,5",
       "System,AddHWndMsg: missing argument (System,AddHWndMsg,<window>,<message>)"},
      {"Card,Reset,warm,cold", "Card,Reset: unexpected argument 'cold' (Card,Reset,[warm|cold])"},
  };
  // Turns the outcome into text, so that a command wrongly accepted shows up as "no error" beside
  // the expected message. Any exception other than CommandError passes through and fails the test.
  const auto errorOf = [](const char* command) -> std::string {
    try {
      serverkit::RequireCommand(Tree().Match(command));
    } catch (const serverkit::CommandError& e) {
      return e.what();
    }
    return "no error";
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(c.command), c.text) << c.command;
}

TEST(PcscCommandTree, NamesOneLevelBelowAPath) {
  // Whole vectors are compared, so the order of the names counts too, and a listed command added
  // to one of these groups has to be added here.
  EXPECT_EQ(Tree().Children(""), (std::vector<std::string>{"System", "Device", "Card"}));
  EXPECT_EQ(Tree().Children("Device,Info"),
            (std::vector<std::string>{"Index", "Mode", "Attributes", "Features"}));
  EXPECT_EQ(Tree().Children("card"),
            (std::vector<std::string>{"Info", "Apdu", "ApduAuto", "Reset", "Connect", "Disconnect",
                                      "Lock", "Unlock", "Trace"}));
  // A command without children ends its branch; a path that is nothing is no branch.
  EXPECT_EQ(Tree().Children("Card,Apdu"), std::vector<std::string>{});
  EXPECT_EQ(Tree().Children("Card,Nothing"), std::nullopt);
}

TEST(PcscCommandTree, LeavesOutTheCommandsOfTheSessionItself) {
  // Run from the tree, they would unregister the tool's window or end its
  // session; the parser still accepts them (see the parse table).
  EXPECT_EQ(Tree().Children("System"), (std::vector<std::string>{"Comands", "Info", "TaskList"}));
  // An unlisted command answers nullopt just as an unknown path does, not an empty list, so
  // Children alone cannot tell the two apart.
  for (const char* path : {"System,AddHWndMsg", "System,DelHWnd", "System,Destroy"})
    EXPECT_EQ(Tree().Children(path), std::nullopt) << path;
}

TEST(PcscCommandTree, EveryTreePathParsesAsItsCommand) {
  // The tool puts a tree item's path and "," on its command line.
  for (const auto& entry : CommandTable()) {
    // A path with only a comma after it carries no argument, so RequireCommand would throw for
    // these commands, Device,Select for one.
    if (entry.minArgs > 0)
      continue;
    const serverkit::Route route = Tree().Match(std::string(entry.path) + ",");
    // Compares addresses, not ids: the route must point at the table's own entry, and
    // CommandTable() must refer to the same storage at each call. A path listed twice would fail
    // as well, because one text cannot lead to both entries.
    EXPECT_EQ(route.entry, &entry) << entry.path;
    EXPECT_NO_THROW(serverkit::RequireCommand(route)) << entry.path;
  }
}

// The ATR itself is decoded by explain (tests/explain); Card,Info puts the
// ATR and the protocol first and the names of known cards last.
TEST(PcscAtr, InfoLinesShowAtrProtocolPartsAndKnownCards) {
  // T0 is 02: its high half 0 announces no interface bytes, its low half 2 counts the historical
  // bytes 14 50. Without a known clock the rate is 4000000 / 372 = 10752.7, cut to 10752. The byte
  // 14 is not printable and shows as a dot; the euro sign has no Latin-1 form and becomes '?'.
  const auto lines =
      AtrLines({0x3B, 0x02, 0x14, 0x50}, "T=0", {}, {"Caf\xc3\xa9 card", "\xe2\x82\xac"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ATR: 3B 02 14 50", "Protocol: T=0", "TS: 3B (direct convention)",
                       "T0: 02 (2 historical bytes)", "Protocols: T=0 (no TD1: T=0 only)",
                       "Bit rate: 10752 bit/s at 4 MHz (clock assumed), Fi/Di 372/1 (no TA1: the "
                       "defaults)",
                       "Historical bytes: 14 50 \".P\"", "Category: 14 (proprietary)",
                       "Card: Caf\xe9 card", "Card: ?"}));
  // With the clock given as 3571 kHz the rate is 3571000 / 372 = 9599.5, cut to 9599, and the
  // remark about an assumed clock is gone.
  const auto clocked = AtrLines({0x3B, 0x02, 0x14, 0x50}, "T=0", {3571, false});
  EXPECT_EQ(clocked[5], "Bit rate: 9599 bit/s at 3.571 MHz, Fi/Di 372/1 (no TA1: the defaults)");
}

// PC/SC as the reader list sees it, from a script: each SCardListReaders
// call sees the next list of readers (the last one stays).
struct ScriptedReaders {
  // Must hold at least one list, because Current() takes the front unchecked; "no readers" is
  // therefore one empty list, not an empty deque.
  std::deque<std::vector<std::string>> lists;
  int listCalls = 0;

  const std::vector<std::string>& Current() const { return lists.front(); }
  void Advance() {
    if (lists.size() > 1)
      lists.pop_front();
  }
  // The returned function keeps a pointer to this object, which must stay alive and in place for
  // as long as the calls are used.
  ReaderCalls Calls() {
    return {[this](SCARDCONTEXT, char* names, DWORD* size) -> LONG {
              ++listCalls;
              // Builds the multi-string PC/SC returns: a NUL after each name and one more at the
              // end, so "A" and "B" take 5 bytes.
              std::string multi;
              for (const auto& name : Current())
                multi += name + '\0';
              multi += '\0';
              // Has to be read before Advance(), which may put the next list in front; otherwise
              // {"A"} followed by {} would report no readers already at the size query.
              const bool none = Current().empty();
              Advance();
              if (none)
                return SCARD_E_NO_READERS_AVAILABLE;
              const DWORD needed = static_cast<DWORD>(multi.size());
              // A null buffer only asks for the size. With {"A"} and then {"A", "Second reader"},
              // the query says 3 bytes but the fill needs 17, so a buffer of the size first given
              // is refused.
              if (names != nullptr && *size < needed) {
                *size = needed;
                return SCARD_E_INSUFFICIENT_BUFFER;
              }
              if (names != nullptr)
                std::memcpy(names, multi.data(), needed);
              *size = needed;
              return SCARD_S_SUCCESS;
            },
            {}};
  }
};

using Lists = std::deque<std::vector<std::string>>;

// count lists, each with one reader more than the one before.
Lists Growing(int count) {
  // With one size query and one fill a round, 20 lists last 10 rounds, each fill finding one
  // reader more than its query. After that the last list stays and a fill would succeed, so
  // ListReaders must give up by then for the error to appear.
  Lists lists;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("Reader " + std::to_string(i));
    lists.push_back(names);
  }
  return lists;
}

TEST(PcscReaderList, ListsTheReadersWhileTheyComeAndGo) {
  struct Case {
    const char* name;
    Lists lists;
    LONG rv;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"two readers", {{"A", "B"}}, SCARD_S_SUCCESS, {"A", "B"}},
      {"no reader is no error", {{}}, SCARD_S_SUCCESS, {}},
      {"a reader that comes after the size query makes the list be read again",
       {{"A"}, {"A", "Second reader"}},
       SCARD_S_SUCCESS,
       {"A", "Second reader"}},
      {"a reader that goes after the size query", {{"A", "B"}, {"B"}}, SCARD_S_SUCCESS, {"B"}},
      {"every reader goes after the size query", {{"A"}, {}}, SCARD_S_SUCCESS, {}},
      {"readers that keep coming end in an error, not in no readers",
       Growing(20),
       SCARD_E_INSUFFICIENT_BUFFER,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReaders pcsc{c.lists};
    // Starts with a leftover name to show that the output is replaced in every case, even when the
    // result is an error or no readers.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(ListReaders(pcsc.Calls(), 0, names), c.rv);
    EXPECT_EQ(names, c.names);
  }
}

TEST(PcscReaderChoice, FollowsTheSelectionAndSaysWhyThereIsNone) {
  const DWORD card = SCARD_STATE_PRESENT;
  // A mute card sets the present bit as well, so testing that bit alone would choose a reader
  // whose card does not answer.
  const DWORD mute = SCARD_STATE_PRESENT | SCARD_STATE_MUTE;
  const DWORD empty = SCARD_STATE_EMPTY;
  struct Case {
    const char* name;
    std::vector<ReaderStatus> readers;
    // In order: whether the choice is automatic, the reader selected by hand, and the reader of
    // the open connection. The last counts only in automatic mode; by hand, "B" wins over a
    // connection to "A".
    Selection selection;
    std::string reader;
    std::string whyNone;
  };
  const Case cases[] = {
      {"automatic: the first reader holding a card that answers",
       {{"A", empty, {}}, {"B", mute, {}}, {"C", card, {}}, {"D", card, {}}},
       {true, "", ""},
       "C",
       ""},
      {"automatic: the open connection stays while its card is there",
       {{"A", card, {}}, {"B", card, {}}},
       {true, "", "B"},
       "B",
       ""},
      {"automatic: a connection whose card went counts no more",
       {{"A", card, {}}, {"B", empty, {}}},
       {true, "", "B"},
       "A",
       ""},
      {"automatic: no card anywhere",
       {{"A", empty, {}}, {"B", mute, {}}},
       {true, "", ""},
       "",
       "No card in any reader (2 reader(s) known)"},
      {"manual: the selected reader, card or not",
       {{"A", card, {}}, {"B", empty, {}}},
       {false, "B", "A"},
       "B",
       ""},
      {"manual: the selected reader is gone while others hold cards",
       {{"A", card, {}}, {"C", card, {}}},
       {false, "B", ""},
       "",
       "The selected reader \"B\" is gone (2 reader(s) known; Device,Select, chooses another)"},
      {"manual: the text names the reader in Latin-1, the choice keeps PC/SC's name",
       {{"A", card, {}}},
       {false, "Lecteur \xC3\xA0 puce", ""},
       "",
       "The selected reader \"Lecteur \xE0 puce\" is gone (1 reader(s) known; Device,Select, "
       "chooses another)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderChoice choice = ChooseReader(c.readers, c.selection);
    EXPECT_EQ(choice.reader, c.reader);
    EXPECT_EQ(choice.whyNone, c.whyNone);
    // The index is the chosen reader's place in the list.
    const auto at = std::find_if(c.readers.begin(), c.readers.end(),
                                 [&c](const ReaderStatus& r) { return r.name == c.reader; });
    // When no reader is chosen the search ends past the list, and its distance would be the reader
    // count, so -1 is expected instead. In the first case "C" gives 2.
    EXPECT_EQ(choice.index, c.reader.empty() ? -1 : static_cast<int>(at - c.readers.begin()));
  }
}

// Reader names come from PC/SC in UTF-8 and go to the client in Latin-1.
TEST(PcscReaderText, PutsUtf8NamesIntoLatin1AndShowsTheRestAsQuestionMarks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string latin1;
  };
  // The literal "a\xC2\x85" is kept apart from "b" because b is a hex digit and would be read as
  // part of the escape.
  const Case cases[] = {
      {"ASCII as it is", "Virtual PCD 00 00", "Virtual PCD 00 00"},
      {"two-byte characters of Latin-1", "Lecteur \xC3\xA0 puce \xC3\xBF\xC2\xA0",
       "Lecteur \xE0 puce \xFF\xA0"},
      {"beyond Latin-1: one '?' a character", "\xE2\x82\xAC 5 \xE6\x97\xA5\xF0\x9F\x92\xB3",
       "? 5 ??"},
      {"C1 control characters",
       "a\xC2\x85"
       "b",
       "a?b"},
      {"bytes that are no UTF-8: one '?' each", "\xE0 x\xFF\x80", "? x??"},
      {"a character cut short", "ab\xE2\x82", "ab??"},
      {"a longer form than needed", "\xC0\xAF\xE0\x80\xAF", "?????"},
      {"UTF-16 surrogates", "\xED\xA0\x80", "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // C3 A0 decodes to E0 and fits in one byte. A well-formed character beyond Latin-1 costs one
    // '?', but an invalid sequence costs one for each byte, and decoding resumes at the very next
    // byte: after a lone E0 the space and the x survive.
    EXPECT_EQ(ReaderText(c.utf8), c.latin1);
  }
  EXPECT_EQ(Quoted("Lecteur \xC3\xA0 puce"), "\"Lecteur \xE0 puce\"");
}

// The list of known cards: its format (patterns, description lines,
// comments), the patterns it may hold, and lines it must survive.
#include "explain/CardList.h"
#include "tests/support/TestSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace explain {
namespace {

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

// Parses a small card list and checks which description lines an ATR brings back. The sample text
// mixes usable patterns with entries the parser must drop, and the same text is later written to a
// file to test loading. Other tests feed patterns that are costly to match and arbitrary bytes,
// and check where the file's path comes from.
const char* const List = "# a comment\n"
                         "#\n"
                         "\n"
                         "3B 02 14 50\n"
                         "\tPlain T=0 card\n"
                         "\tsecond line of its description\n"
                         "\n"
                         "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A\r\n"
                         "\tStorage card 1K (\xc3\xa9tiquette)\r\n"
                         "\n"
                         "3B F8 13 00 00 81 31 FE 45 .. .. .. .. .. .. .. .. ..\n"
                         "\tAny T=1 card with eight historical bytes\n"
                         "\n"
                         "3B [89]. 80 01 .*\n"
                         "\tContactless card, TD1 80\n"
                         "\n"
                         "3b 02 14 5[0-3]\n"
                         "\tlower case, a set\n"
                         "\n"
                         "3B 02 (14|15) 50\n"
                         "\tan alternative this reader leaves out\n"
                         "\n"
                         "3B 02 14 5[0-\n"
                         "\ta set not closed\n"
                         "\n"
                         "3B 02 14 51\n"
                         "\n"
                         "\tdescription without an ATR\n"
                         "3B 02 14 52\n"
                         "\tcontrol \x01 characters \x7f shown\n";

TEST(CardList, NamesTheCardsWhoseAtrMatches) {
  const TCardList list = TCardList::Parse(List);
  EXPECT_EQ(list.Size(), 6u);
  struct Case {
    Bytes atr;
    Names names;
  };
  const Case cases[] = {
      {{0x3B, 0x02, 0x14, 0x50},
       {"Plain T=0 card", "second line of its description", "lower case, a set"}},
      {{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
        0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A},
       {"Storage card 1K (\xc3\xa9tiquette)", "Contactless card, TD1 80"}},
      {{0x3B, 0xF8, 0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x4A, 0x43, 0x4F, 0x50, 0x76, 0x32,
        0x34, 0x31, 0xB7},
       {"Any T=1 card with eight historical bytes"}},
      {{0x3B, 0xF8, 0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x4A}, {}},
      {{0x3B, 0x89, 0x80, 0x01, 0x80}, {"Contactless card, TD1 80"}},
      {{0x3B, 0x89, 0x80, 0x01}, {}},
      {{0x3B, 0x02, 0x14, 0x53}, {"lower case, a set"}},
      {{0x3B, 0x02, 0x14, 0x51}, {"lower case, a set"}},
      {{0x3B, 0x02, 0x14, 0x52}, {"lower case, a set", "control ? characters ? shown"}},
      {{0x3B, 0x02, 0x15, 0x50}, {}},
      {{}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.Match(c.atr), c.names) << c.atr.size();
  EXPECT_EQ(list.Match({0x3B, 0x02, 0x14, 0x50}, 2),
            (Names{"Plain T=0 card", "second line of its description", "(and 1 more line)"}));
}

// Every description line comes, each whole; beyond the most shown, a line
// says how many more there are. A line longer than a screenful is cut after
// a word, never inside a character.
TEST(CardList, DescriptionsComeWholeOrSayHowManyMore) {
  std::string longLine;
  for (int i = 0; i < 30; ++i)
    longLine += "word" + std::to_string(i) + " of a long description, ";
  longLine += "the end"; // 750 characters, a line of the list had 276
  std::string text = "3B 02 14 50\n";
  for (int i = 1; i <= 20; ++i)
    text += "\tline " + std::to_string(i) + "\n";
  text += "\t" + longLine + "\n3B 02 14 ..\n\tsecond card\n";
  std::string wide(1500, 'x');
  wide.replace(999, 2, "\xc3\xa9"); // the character at the limit is not split
  text += "3B 02 14 51\n\t" + wide + "\n";
  std::string spaced;
  while (spaced.size() < 1200)
    spaced += "abcdefghi ";
  text += "3B 02 14 52\n\t" + spaced; // the list's last line, without a line end
  const TCardList list = TCardList::Parse(text);
  EXPECT_EQ(list.Size(), 4u);

  const Names all = list.Match({0x3B, 0x02, 0x14, 0x50});
  ASSERT_EQ(all.size(), 22u);
  EXPECT_EQ(all[19], "line 20");
  EXPECT_EQ(all[20], longLine);
  EXPECT_EQ(all[21], "second card");
  const Names cut = list.Match({0x3B, 0x02, 0x14, 0x50}, 5);
  EXPECT_EQ(cut, (Names{"line 1", "line 2", "line 3", "line 4", "line 5", "(and 17 more lines)"}));

  EXPECT_EQ(list.Match({0x3B, 0x02, 0x14, 0x51}),
            (Names{"second card", std::string(999, 'x') + " ..."}));
  EXPECT_EQ(list.Match({0x3B, 0x02, 0x14, 0x52}),
            (Names{"second card", spaced.substr(0, 999) + " ..."}));
}

// The list names an inverse-convention card by its values ("3F ..."); an
// ATR read as 03 in the direct convention is looked up by those.
TEST(CardList, AnInverseCardReadAs03IsNamedByItsValues) {
  const TCardList list = TCardList::Parse("3F 65 25 00 2C 09 69 90 00\n\tInverse card\n");
  EXPECT_EQ(list.Match({0x03, 0x59, 0x5B, 0xFF, 0xCB, 0x6F, 0x69, 0xF6, 0xFF}),
            Names{"Inverse card"});
  EXPECT_EQ(list.Match({0x3F, 0x65, 0x25, 0x00, 0x2C, 0x09, 0x69, 0x90, 0x00}),
            Names{"Inverse card"});
}

TEST(CardList, PatternsThatWouldTakeLongStillMatchAtOnce) {
  // Patterns that make a backtracking matcher take exponential time, and a
  // line far longer than an ATR.
  std::string text;
  for (int k = 0; k < 50; ++k) {
    // Each pattern gets 80 stars and then an X, which no hex digit can match, so naive
    // backtracking would try every way of splitting the text before giving up.
    for (int i = 0; i < 40; ++i)
      text += ".*.*";
    text += "X\n\tnever\n";
  }
  text += std::string(100000, '.') + "\n\ttoo long\n";
  text += "3B.*\n\tany 3B card\n";
  const TCardList list = TCardList::Parse(text);
  // Parentheses make 33 copies of 3B; braces would make a vector of two bytes.
  Bytes atr(33, 0x3B);
  EXPECT_EQ(list.Match(atr), Names{"any 3B card"});
}

TEST(CardList, AnyTextParsesAndAnEmptyListNamesNothing) {
  std::string bytes;
  // 7919 is odd, so any 256 successive steps give every byte value once, line ends, tabs and zeros
  // included.
  for (int i = 0; i < 4096; ++i)
    bytes += static_cast<char>((i * 7919) & 0xFF);
  EXPECT_NO_THROW(TCardList::Parse(bytes).Match({0x3B, 0x00}));
  EXPECT_TRUE(TCardList().Match({0x3B, 0x02, 0x14, 0x50}).empty());
}

TEST(CardList, IsReadFromTheFileTheEnvironmentNamesOrNone) {
  const std::string file = ::testing::TempDir() + "/cards.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // list is loaded.
  std::ofstream(file) << List;
  EXPECT_EQ(LoadCardList(file).Size(), 6u);
  // A missing file, an empty name and a directory each give an empty list instead of an error.
  EXPECT_EQ(LoadCardList(file + ".missing").Size(), 0u);
  EXPECT_EQ(LoadCardList("").Size(), 0u);
  EXPECT_EQ(LoadCardList(::testing::TempDir()).Size(), 0u); // a directory
  testsys::SetEnv("DULMO_CARD_LIST", file);
  EXPECT_EQ(CardListFile(), file);
#ifndef _WIN32 // Windows has no empty variables: an empty value removes it
  testsys::SetEnv("DULMO_CARD_LIST", "");
  EXPECT_EQ(CardListFile(), "");
#endif
  // The default path applies only once the variable is gone, so this check has to follow the ones
  // that set it.
  testsys::UnsetEnv("DULMO_CARD_LIST");
  EXPECT_EQ(CardListFile(), "/usr/share/pcsc/smartcard_list.txt");
  std::remove(file.c_str());
}

} // namespace
} // namespace explain

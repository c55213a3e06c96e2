// The names of known cards by their ATR, from a list in the format of
// pcsc-tools' smartcard_list.txt: a line with an ATR pattern, the ATR's hex
// bytes as "3B 02 14 50" in which "." stands for any character, "[...]" for
// one of a set and "*", "+" and "?" repeat what stands before them; then the
// card's description, one or more lines that start with a tab; "#" starts a
// comment line. The list is outside input: a pattern this reader does not
// understand is left out, and no line can make the matching slow.
//
// The list keeps the text it was read from (what names nothing left out)
// and reads each pattern again as it matches, so that it takes no more
// memory than the file: a pattern compiled ahead would take tens of bytes
// for each of its characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace explain {

class TCardList {
public:
  // At most this many description lines by default; a last line says how
  // many more matched.
  static constexpr std::size_t MaxLines = 64;

  // Reads the list from its text, which it keeps. Never fails: what cannot
  // be read is left out.
  static TCardList Parse(std::string text);

  // The description lines of every card whose pattern matches the ATR, in
  // the list's order, UTF-8 as the list has it, control characters as '?',
  // a line longer than a screenful cut after a word with " ...". Beyond max
  // lines, one more line says how many were left out ("(and 3 more
  // lines)"). An ATR read as 03 (an inverse-convention card read in the
  // direct convention) is looked up by its values, as the list has them.
  std::vector<std::string> Match(const uint8_t* atr, std::size_t length,
                                 std::size_t max = MaxLines) const;
  std::vector<std::string> Match(const std::vector<uint8_t>& atr,
                                 std::size_t max = MaxLines) const {
    return Match(atr.data(), atr.size(), max);
  }
  // The number of cards in the list.
  std::size_t Size() const { return FSize; }

private:
  // Each card a line with its pattern, then its description lines, each
  // begun by a tab, every line ended by '\n'.
  std::string FText;
  std::size_t FSize = 0;
};

// Where the list is looked for: $DULMO_CARD_LIST when set (set empty: no
// list), else pcsc-tools' /usr/share/pcsc/smartcard_list.txt.
std::string CardListFile();
// The list in file; an empty list where there is none or it cannot be
// read. Reads at most 16 MiB.
TCardList LoadCardList(const std::string& file);

} // namespace explain

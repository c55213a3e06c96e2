// The names of known cards by their ATR, from a list in the format of
// pcsc-tools' smartcard_list.txt: a line with an ATR pattern, the ATR's hex
// bytes as "3B 02 14 50" in which "." stands for any character, "[...]" for
// one of a set and "*", "+" and "?" repeat what stands before them; then the
// card's description, one or more lines that start with a tab; "#" starts a
// comment line. The list is outside input: a pattern this reader does not
// understand is left out, and no line can make the matching slow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace explain {

class TCardList {
public:
  // Reads the list from its text. Never fails: what cannot be read is
  // left out.
  static TCardList Parse(std::string_view text);

  // The description lines of every card whose pattern matches the ATR, in
  // the list's order, at most max lines; UTF-8 as the list has it, control
  // characters as '?'.
  std::vector<std::string> Match(const uint8_t* atr, std::size_t length,
                                 std::size_t max = 12) const;
  std::vector<std::string> Match(const std::vector<uint8_t>& atr, std::size_t max = 12) const {
    return Match(atr.data(), atr.size(), max);
  }
  std::size_t Size() const { return FEntries.size(); }

  // One element of a pattern: the set of characters it takes (bit per
  // byte value) and how often.
  struct TAtom {
    uint64_t set[4] = {0, 0, 0, 0};
    enum class TRepeat : uint8_t { Once, Any, Optional } repeat = TRepeat::Once;
    bool Takes(uint8_t c) const { return (set[c >> 6] >> (c & 63)) & 1; }
  };

private:
  struct TEntry {
    std::vector<TAtom> pattern;
    bool fixedLength = true; // no repeat: the text is as long as the pattern
    std::vector<std::string> names;
  };
  std::vector<TEntry> FEntries;
};

// Where the list is looked for: $DULMO_CARD_LIST when set (set empty: no
// list), else pcsc-tools' /usr/share/pcsc/smartcard_list.txt.
std::string CardListFile();
// The list in file; an empty list where there is none or it cannot be
// read. Reads at most 16 MiB.
TCardList LoadCardList(const std::string& file);

} // namespace explain

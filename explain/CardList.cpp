/*
 * Turns a text list of ATR patterns into compiled patterns with their description lines, and looks
 * up an ATR in them. LoadCardList reads the file into one string; TCardList::Parse walks it line
 * by line and has Compile make a row of character sets from each pattern line. Match writes the
 * ATR as hex text and runs the patterns over that text, not over the raw bytes, until max lines
 * are gathered. A pattern line that cannot be used is skipped and reading goes on.
 */
#include "explain/CardList.h"

#include "explain/Atr.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace explain {

namespace {

using TAtom = TCardList::TAtom;

constexpr std::size_t MaxFileBytes = 16 * 1024 * 1024;
// A pattern longer than this is no ATR (33 bytes are 98 characters).
constexpr std::size_t MaxPatternLength = 512;
constexpr std::size_t MaxNameLength = 256;
constexpr std::size_t MaxNamesPerCard = 16;

void Add(TAtom& atom, uint8_t c) {
  // The top two bits of c choose one of the four words and the low six the bit in it: 'A' is 65,
  // so word 1, bit 1. Takes reads the set with the same split.
  atom.set[c >> 6] |= uint64_t{1} << (c & 63);
}

// Hex letters match in either case.
void AddFolded(TAtom& atom, uint8_t c) {
  Add(atom, c);
  if (c >= 'a' && c <= 'z')
    Add(atom, static_cast<uint8_t>(c - 'a' + 'A'));
  else if (c >= 'A' && c <= 'Z')
    Add(atom, static_cast<uint8_t>(c - 'A' + 'a'));
}

// "[0-9A-F]", "[^3]"; i on the '['. Leaves i behind the ']'.
bool ReadSet(std::string_view text, std::size_t& i, TAtom& atom) {
  ++i;
  bool negate = false;
  if (i < text.size() && text[i] == '^') {
    negate = true;
    ++i;
  }
  // The listed characters are gathered, in both cases, before the inversion below, so "[^a]"
  // refuses 'A' as well.
  TAtom set;
  bool first = true;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    // A ']' right behind "[" or "[^" is a member, not the end: "[]3]" takes ']' and '3'.
    if (c == ']' && !first)
      break;
    first = false;
    if (i + 2 < text.size() && text[i + 1] == '-' && text[i + 2] != ']') {
      const auto last = static_cast<uint8_t>(text[i + 2]);
      if (last < c)
        return false;
      for (unsigned v = c; v <= last; ++v)
        AddFolded(set, static_cast<uint8_t>(v));
      i += 2;
    } else {
      AddFolded(set, c);
    }
  }
  if (i >= text.size())
    return false; // not closed
  ++i;
  for (int k = 0; k < 4; ++k)
    atom.set[k] = negate ? ~set.set[k] : set.set[k];
  return true;
}

// The pattern of an ATR line; nothing where it holds what this reader does
// not take (groups, alternatives, escapes).
std::optional<std::vector<TAtom>> Compile(std::string_view text, bool& fixedLength) {
  std::vector<TAtom> pattern;
  fixedLength = true;
  if (!text.empty() && text.front() == '^')
    text.remove_prefix(1);
  if (!text.empty() && text.back() == '$')
    text.remove_suffix(1);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '*' || c == '+' || c == '?') {
      // A repeat needs an element before it that is not repeated yet, so "*3" and "3+*" are
      // refused.
      if (pattern.empty() || pattern.back().repeat != TAtom::TRepeat::Once)
        return std::nullopt;
      fixedLength = false;
      if (c == '+')
        pattern.push_back(pattern.back()); // one, then any number
      // For "B+" the copy just pushed becomes the repeated one: B once, then B any number of
      // times.
      pattern.back().repeat = c == '?' ? TAtom::TRepeat::Optional : TAtom::TRepeat::Any;
      ++i;
      continue;
    }
    TAtom atom;
    if (c == '.') {
      atom.set[0] = atom.set[1] = atom.set[2] = atom.set[3] = ~uint64_t{0};
      ++i;
    } else if (c == '[') {
      if (!ReadSet(text, i, atom))
        return std::nullopt;
    } else if (c == '(' || c == ')' || c == '|' || c == '\\' || c == '{' || c == '}' || c == '^' ||
               c == '$') {
      return std::nullopt;
    } else {
      AddFolded(atom, static_cast<uint8_t>(c));
      ++i;
    }
    pattern.push_back(atom);
  }
  return pattern;
}

// Whether the pattern takes the whole text: the set of pattern positions
// reached is carried along the text, so the time grows with the text times
// the pattern, whatever the pattern.
bool Matches(const std::vector<TAtom>& pattern, std::string_view text) {
  // now[k] says that the first k elements can account for the text read so far; now[n] at the end
  // is a match. For "3B+", compiled to 3, B and a repeated B, the text "3BB" leads from position 0
  // to 1, then to 2 and 3, and the last B keeps both.
  const std::size_t n = pattern.size();
  std::vector<char> now(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  // Positions reachable without taking a character.
  const auto close = [&pattern, n](std::vector<char>& states) {
    // One pass upward is enough, since a mark set at k + 1 is seen in the next round.
    for (std::size_t k = 0; k < n; ++k)
      if (states[k] && pattern[k].repeat != TAtom::TRepeat::Once)
        states[k + 1] = 1;
  };
  now[0] = 1;
  close(now);
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (!now[k] || !pattern[k].Takes(c))
        continue;
      any = true;
      if (pattern[k].repeat == TAtom::TRepeat::Any)
        next[k] = 1;
      next[k + 1] = 1;
    }
    if (!any)
      return false;
    close(next);
    now.swap(next);
  }
  return now[n] != 0;
}

// A description line as it is shown: control characters as '?', cut.
std::string Name(std::string_view line) {
  std::string name;
  for (const char c : line.substr(0, MaxNameLength)) {
    // Compared as an unsigned byte: where char is signed, the bytes of UTF-8 letters would be
    // negative and turn into '?'.
    const auto byte = static_cast<uint8_t>(c);
    name += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return name;
}

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

} // namespace

TCardList TCardList::Parse(std::string_view text) {
  TCardList list;
  // Points into FEntries, whose storage may move when an entry is added, so it is set anew after
  // each push_back.
  TEntry* open = nullptr; // the entry whose names are being read
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#') {
      open = nullptr;
      continue;
    }
    if (Blank(line.front())) {
      while (!line.empty() && Blank(line.front()))
        line.remove_prefix(1);
      if (open != nullptr && !line.empty() && open->names.size() < MaxNamesPerCard)
        open->names.push_back(Name(line));
      continue;
    }
    // Cleared before the pattern is tried, so that the descriptions of a skipped pattern do not go
    // to the card before it.
    open = nullptr;
    while (!line.empty() && Blank(line.back()))
      line.remove_suffix(1);
    if (line.size() > MaxPatternLength)
      continue;
    bool fixedLength = true;
    std::optional<std::vector<TAtom>> pattern = Compile(line, fixedLength);
    if (!pattern)
      continue;
    list.FEntries.push_back({std::move(*pattern), fixedLength, {}});
    open = &list.FEntries.back();
  }
  // An ATR without a description names nothing.
  std::erase_if(list.FEntries, [](const TEntry& entry) { return entry.names.empty(); });
  return list;
}

std::vector<std::string> TCardList::Match(const uint8_t* atr, std::size_t length,
                                          std::size_t max) const {
  std::vector<std::string> names;
  if (length == 0)
    return names;
  const std::string text = HexBytes(atr, length);
  for (const TEntry& entry : FEntries) {
    if (names.size() >= max)
      break;
    // Without a repeat each element takes one character, so a different length rules the entry out
    // without running Matches: an ATR of 4 bytes is 11 characters.
    if (entry.fixedLength && entry.pattern.size() != text.size())
      continue;
    if (!Matches(entry.pattern, text))
      continue;
    for (const std::string& name : entry.names)
      if (names.size() < max)
        names.push_back(name);
  }
  return names;
}

std::string CardListFile() {
  if (const char* file = std::getenv("DULMO_CARD_LIST"))
    return file;
  return "/usr/share/pcsc/smartcard_list.txt";
}

TCardList LoadCardList(const std::string& file) {
  if (file.empty())
    return {};
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return {};
  std::string text;
  std::vector<char> block(64 * 1024);
  while (in && text.size() < MaxFileBytes) {
    in.read(block.data(),
            static_cast<std::streamsize>(std::min(block.size(), MaxFileBytes - text.size())));
    // The last read usually comes up short and sets the fail state, yet gcount still tells what it
    // delivered. Appending before the loop tests the stream again keeps that tail.
    text.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  return TCardList::Parse(text);
}

} // namespace explain

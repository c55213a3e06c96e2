#include "explain/CardList.h"

#include "explain/Atr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace explain {

namespace {

constexpr std::size_t MaxFileBytes = 16 * 1024 * 1024;
// A pattern longer than this is no ATR (33 bytes are 98 characters).
constexpr std::size_t MaxPatternLength = 512;
// A description line longer than this is cut after a word.
constexpr std::size_t MaxNameLength = 1000;

// One element of a pattern: the set of characters it takes (bit per byte
// value) and how often.
struct TAtom {
  uint64_t set[4] = {0, 0, 0, 0};
  enum class TRepeat : uint8_t { Once, Any, Optional } repeat = TRepeat::Once;
  bool Takes(uint8_t c) const { return (set[c >> 6] >> (c & 63)) & 1; }
};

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

// The pattern of an ATR line into pattern; false where it holds what this
// reader does not take (groups, alternatives, escapes).
bool Compile(std::string_view text, std::vector<TAtom>& pattern, bool& fixedLength) {
  pattern.clear();
  fixedLength = true;
  if (!text.empty() && text.front() == '^')
    text.remove_prefix(1);
  if (!text.empty() && text.back() == '$')
    text.remove_suffix(1);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '*' || c == '+' || c == '?') {
      if (pattern.empty() || pattern.back().repeat != TAtom::TRepeat::Once)
        return false;
      fixedLength = false;
      if (c == '+')
        pattern.push_back(pattern.back()); // one, then any number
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
        return false;
    } else if (c == '(' || c == ')' || c == '|' || c == '\\' || c == '{' || c == '}' || c == '^' ||
               c == '$') {
      return false;
    } else {
      AddFolded(atom, static_cast<uint8_t>(c));
      ++i;
    }
    pattern.push_back(atom);
  }
  return true;
}

// Whether a pattern line takes the whole text. The set of pattern
// positions reached is carried along the text, so the time grows with the
// text times the pattern, whatever the pattern. Keeps its buffers from one
// pattern to the next.
class TMatcher {
public:
  explicit TMatcher(std::string_view text) : FText(text) {}

  bool Matches(std::string_view line) {
    bool fixedLength = true;
    if (!Compile(line, FPattern, fixedLength))
      return false;
    if (fixedLength && FPattern.size() != FText.size())
      return false;
    const std::size_t n = FPattern.size();
    FNow.assign(n + 1, 0);
    FNext.assign(n + 1, 0);
    FNow[0] = 1;
    Close(FNow);
    for (const char ch : FText) {
      const auto c = static_cast<uint8_t>(ch);
      std::fill(FNext.begin(), FNext.end(), 0);
      bool any = false;
      for (std::size_t k = 0; k < n; ++k) {
        if (!FNow[k] || !FPattern[k].Takes(c))
          continue;
        any = true;
        if (FPattern[k].repeat == TAtom::TRepeat::Any)
          FNext[k] = 1;
        FNext[k + 1] = 1;
      }
      if (!any)
        return false;
      Close(FNext);
      FNow.swap(FNext);
    }
    return FNow[n] != 0;
  }

private:
  // Adds the positions reachable without taking a character.
  void Close(std::vector<char>& states) const {
    for (std::size_t k = 0; k < FPattern.size(); ++k)
      if (states[k] && FPattern[k].repeat != TAtom::TRepeat::Once)
        states[k + 1] = 1;
  }

  std::string_view FText;
  std::vector<TAtom> FPattern;
  std::vector<char> FNow;
  std::vector<char> FNext;
};

// Where a line of at most MaxNameLength bytes ends: after the last word
// that fits, or at the last whole UTF-8 character.
std::size_t CutAt(std::string_view line) {
  const std::size_t blank = line.rfind(' ', MaxNameLength);
  if (blank != std::string_view::npos && blank > MaxNameLength / 2)
    return blank;
  std::size_t cut = MaxNameLength;
  while (cut > 0 && (static_cast<uint8_t>(line[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

// A description line as it is shown: control characters as '?', a line
// too long for a screen cut after a word.
std::string Name(std::string_view line) {
  const bool cut = line.size() > MaxNameLength;
  if (cut)
    line = line.substr(0, CutAt(line));
  std::string name;
  name.reserve(line.size() + 4);
  for (const char c : line) {
    const auto byte = static_cast<uint8_t>(c);
    name += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return cut ? name + " ..." : name;
}

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

} // namespace

TCardList TCardList::Parse(std::string text) {
  TCardList list;
  // What is kept is written over the text from its start: each line kept
  // is no longer than it was, so the writing never passes the reading.
  std::size_t kept = 0;
  std::size_t entry = std::string::npos; // where the open card's pattern line is kept
  bool named = false;                    // it has a description line
  const auto put = [&text, &kept](char c) {
    if (kept < text.size())
      text[kept] = c;
    else
      text.push_back(c); // the last line, without its line end
    ++kept;
  };
  const auto keep = [&text, &kept](std::size_t from, std::size_t to) {
    std::memmove(text.data() + kept, text.data() + from, to - from);
    kept += to - from;
  };
  const auto close = [&] {
    if (entry != std::string::npos && !named)
      kept = entry; // an ATR without a description names nothing
    else if (entry != std::string::npos)
      ++list.FSize;
    entry = std::string::npos;
    named = false;
  };
  std::vector<TAtom> pattern;
  const std::size_t size = text.size();
  std::size_t next = 0;
  while (next < size) {
    std::size_t from = next;
    std::size_t to = std::min(text.find('\n', from), size);
    next = to + 1;
    if (to > from && text[to - 1] == '\r')
      --to;
    if (from == to || text[from] == '#') {
      close();
      continue;
    }
    if (Blank(text[from])) {
      while (from < to && Blank(text[from]))
        ++from;
      if (entry == std::string::npos || from == to)
        continue;
      put('\t');
      keep(from, to);
      put('\n');
      named = true;
      continue;
    }
    close();
    while (to > from && Blank(text[to - 1]))
      --to;
    bool fixedLength = true;
    if (to - from > MaxPatternLength ||
        !Compile(std::string_view(text.data() + from, to - from), pattern, fixedLength))
      continue;
    entry = kept;
    keep(from, to);
    put('\n');
  }
  close();
  text.resize(kept);
  if (text.size() < text.capacity() / 2)
    text.shrink_to_fit();
  list.FText = std::move(text);
  return list;
}

std::vector<std::string> TCardList::Match(const uint8_t* atr, std::size_t length,
                                          std::size_t max) const {
  std::vector<std::string> names;
  if (length == 0)
    return names;
  const std::string text = HexBytes(AtrValues(atr, length));
  TMatcher matcher(text);
  bool matched = false;
  std::size_t more = 0;
  const std::string_view all = FText;
  for (std::size_t from = 0; from < all.size();) {
    const std::size_t to = all.find('\n', from); // every line ends in one
    const std::string_view line = all.substr(from, to - from);
    from = to + 1;
    if (line.front() != '\t')
      matched = matcher.Matches(line);
    else if (matched && names.size() < max)
      names.push_back(Name(line.substr(1)));
    else if (matched)
      ++more;
  }
  if (more > 0)
    names.push_back("(and " + std::to_string(more) + (more == 1 ? " more line)" : " more lines)"));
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
  // Room for the whole file at once (and the line end the parser may add
  // to its last line): growing as it reads would take twice the file.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (!error)
    text.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, MaxFileBytes)) + 1);
  std::vector<char> block(64 * 1024);
  while (in && text.size() < MaxFileBytes) {
    in.read(block.data(),
            static_cast<std::streamsize>(std::min(block.size(), MaxFileBytes - text.size())));
    text.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  return TCardList::Parse(std::move(text));
}

} // namespace explain

// Reading the lines of a recording, one entry at a time.
#include "recording/Recording.h"

#include "recording/Capture.h"
#include "recording/Lines.h"

#include "component/DulmoComand.h"

#include <limits>
#include <stdexcept>

namespace recording {

namespace {

// A line that cannot be read; line 0: the line being read.
struct ParseError : std::runtime_error {
  explicit ParseError(const std::string& what, int at = 0) : std::runtime_error(what), line(at) {}
  int line;
};

[[noreturn]] void Fail(const std::string& message) {
  throw ParseError(message);
}

// The words of a line; a word that starts with a quote runs to its closing
// quote, escapes included, and is kept with its quotes.
void Words(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i)
        if (line[i] == '\\')
          ++i;
      if (i >= line.size())
        Fail("a text is not closed: a '\"' is missing");
      ++i;
      if (i < line.size() && !IsBlank(line[i]))
        Fail("a blank must follow the closing '\"'");
    } else {
      while (i < line.size() && !IsBlank(line[i]))
        ++i;
    }
    words.push_back(line.substr(begin, i - begin));
  }
}

// The text of a word into text, whose room is kept.
void TextInto(std::string_view word, std::string& text) {
  std::string problem;
  if (!UnescapeText(word, text, problem))
    Fail(problem);
}

std::string Text(std::string_view word) {
  std::string text;
  TextInto(word, text);
  return text;
}

void QuotedInto(std::string_view word, std::string& text) {
  if (word.size() < 2 || word.front() != '"')
    Fail("'" + Shown(word) + "' is no quoted text");
  TextInto(word.substr(1, word.size() - 2), text);
}

int64_t Number(std::string_view word, int64_t min, int64_t max, const char* what) {
  bool negative = false;
  std::string_view digits = word;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  int64_t value = 0;
  bool ok = !digits.empty() && digits.size() <= 12;
  for (const char c : digits) {
    ok = ok && c >= '0' && c <= '9';
    if (ok)
      value = value * 10 + (c - '0');
  }
  if (negative)
    value = -value;
  if (!ok || value < min || value > max)
    Fail("'" + Shown(word) + "' is no " + what + " (" + std::to_string(min) + " to " +
         std::to_string(max) + ")");
  return value;
}

// "12.345" (seconds) or "0.412" (milliseconds) into microseconds; at most
// 10^9 of the unit.
int64_t Decimal(std::string_view word, int64_t usPerUnit, const char* what) {
  const std::optional<int64_t> us =
      recording::Decimal(word, usPerUnit, usPerUnit == 1000000 ? 6 : 3);
  if (!us)
    Fail("'" + Shown(word) + "' is no " + what);
  return *us;
}

// The hex bytes of words[from, to) into bytes, whose room is kept.
void HexWords(const std::vector<std::string_view>& words, std::size_t from, std::size_t to,
              Bytes& bytes) {
  bytes.clear();
  for (std::size_t k = from; k < to; ++k)
    if (!AppendParsedHex(words[k], bytes))
      Fail("'" + Shown(words[k]) + "' is no hex bytes");
}

// An entry made empty, the room of its texts and bytes kept.
void Clear(Entry& entry) {
  entry.kind = Entry::Kind::Command;
  entry.atUs = 0;
  entry.line = 0;
  Exchange& exchange = entry.exchange;
  exchange.command.clear();
  exchange.request.clear();
  exchange.failed = false;
  exchange.reply.clear();
  exchange.errorCode = 0;
  exchange.errorText.clear();
  exchange.tookUs = 0;
  entry.event = Event();
  entry.card.protocol.clear();
  entry.card.atr.clear();
}

class Parser {
public:
  Parser(const std::string& name, Visitor& visitor) : FName(name), FVisitor(visitor) {}

  void First(std::string_view line) {
    if (line.substr(0, FormatName.size()) != FormatName)
      Fail("not a recording: the first line is not '" + std::string(FormatName) + " " +
           std::to_string(FormatVersion) + "'");
    std::vector<std::string_view>& words = FWords;
    Words(line.substr(FormatName.size()), words);
    if (words.size() != 1)
      Fail("the first line is '" + std::string(FormatName) + "' and the format's version");
    const int64_t version = Number(words[0], 1, 1000000, "format version");
    if (version > FormatVersion)
      Fail("a recording of format version " + std::to_string(version) +
           ", newer than this one reads (" + std::to_string(FormatVersion) + ")");
  }

  // False where the visitor stopped the reading.
  bool Line(std::string_view line, int number) {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
      ++start;
    if (start == line.size() || line[start] == '#')
      return true;
    line.remove_prefix(start);
    if (line[0] >= '0' && line[0] <= '9') {
      if (!FEntries)
        HeaderDone();
      FEntries = true;
      return Entry(line, number);
    }
    Field(line, number);
    return true;
  }

  // The end of the text: a header without entries is handed on now.
  void Finish() {
    if (!FEntries)
      HeaderDone();
  }

private:
  // The header is complete: checked and handed on.
  void HeaderDone() {
    const Header& header = FHeader;
    if (header.current >= static_cast<int64_t>(header.devices.size()))
      throw ParseError("current device " + std::to_string(header.current) +
                           " is not in the device list (" + std::to_string(header.devices.size()) +
                           " devices)",
                       FCurrentLine);
    FVisitor.Begin(FHeader);
  }

  void Field(std::string_view line, int number) {
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end]))
      ++end;
    const std::string_view keyword = line.substr(0, end);
    // The rest of the line after one blank, as it stands.
    const std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
    Header& header = FHeader;
    const auto once = [this, keyword](unsigned bit) {
      if (FSeen & bit)
        Fail("a second '" + std::string(keyword) + "' line");
      FSeen |= bit;
    };
    if (keyword == "tool" || keyword == "started" || keyword == "library" || keyword == "device" ||
        keyword == "current" || keyword == "atr" || keyword == "protocol") {
      if (FEntries)
        Fail("the header line '" + std::string(keyword) +
             "' comes after the first entry: the header comes first");
    }
    if (keyword == "tool") {
      once(1);
      header.tool = Text(rest);
    } else if (keyword == "started") {
      once(2);
      header.started = Text(rest);
    } else if (keyword == "library") {
      once(4);
      header.library = Text(rest);
    } else if (keyword == "device") {
      std::size_t blank = 0;
      while (blank < rest.size() && !IsBlank(rest[blank]))
        ++blank;
      const int64_t index = Number(rest.substr(0, blank), 0, 127, "device number");
      if (index != static_cast<int64_t>(header.devices.size()))
        Fail("device " + std::to_string(index) + " where device " +
             std::to_string(header.devices.size()) + " comes next (devices are listed in order)");
      header.devices.push_back(Text(blank < rest.size() ? rest.substr(blank + 1) : ""));
    } else if (keyword == "current") {
      once(8);
      std::vector<std::string_view>& words = FWords;
      Words(rest, words);
      if (words.size() != 2 || (words[1] != "auto" && words[1] != "manual"))
        Fail("write current DEVICE auto|manual (-1 for no device)");
      header.current = static_cast<int32_t>(Number(words[0], -1, 127, "device number"));
      header.automatic = words[1] == "auto";
      FCurrentLine = number;
    } else if (keyword == "atr") {
      once(16);
      const std::optional<Bytes> atr = ParseHex(rest);
      if (!atr)
        Fail("the ATR is hex bytes");
      header.atr = *atr;
    } else if (keyword == "protocol") {
      once(32);
      header.protocol = Text(rest);
    } else {
      Fail("unknown line '" + Shown(line) +
           "' (header: tool, started, library, device, current, atr, protocol; entries start "
           "with their time)");
    }
  }

  bool Entry(std::string_view line, int number) {
    std::vector<std::string_view>& words = FWords;
    Words(line, words);
    recording::Entry& entry = FEntry;
    Clear(entry);
    entry.line = number;
    entry.atUs = Decimal(words[0], 1000000, "time in seconds (as 12.345)");
    if (words.size() < 2)
      Fail("an entry names its kind after the time: command, event or card");
    const std::string_view kind = words[1];
    if (kind == "command")
      Command(words, entry);
    else if (kind == "event")
      EventEntry(words, entry);
    else if (kind == "card")
      CardEntry(words, entry);
    else
      Fail("unknown entry '" + Shown(kind) + "' (known: command, event, card)");
    CheckTimes(entry);
    return FVisitor.Take(entry);
  }

  // Lines are written as they happen, so their times only go forwards: an
  // event or card at its time, a command when its call returned (events
  // during the call come before it). A millisecond is left for the
  // rounding of the times.
  void CheckTimes(const recording::Entry& entry) {
    constexpr int64_t Rounding = 1000;
    constexpr int64_t Day = 24LL * 3600 * 1000000;
    const bool command = entry.kind == Entry::Kind::Command;
    const int64_t took = command ? entry.exchange.tookUs : 0;
    const auto where = [this, &entry] { return FName + ":" + std::to_string(entry.line) + ": "; };
    if (took > Day)
      FVisitor.Warn(where() + "a call of " + Milliseconds(took) + " ms, longer than a day");
    const int64_t moment = entry.atUs + took;
    if (FLastLine > 0 && moment + Rounding < FLast)
      FVisitor.Warn(where() + "the time goes backwards: " +
                    (command ? "this command ends at " + Seconds(moment) + " s (" +
                                   Seconds(entry.atUs) + " s and " + Milliseconds(took) + " ms)"
                             : Seconds(moment) + " s") +
                    ", after " + Seconds(FLast) + " s on line " + std::to_string(FLastLine));
    if (moment > FLast || FLastLine == 0) {
      FLast = moment;
      FLastLine = entry.line;
    }
  }

  static void Command(const std::vector<std::string_view>& words, recording::Entry& entry) {
    entry.kind = Entry::Kind::Command;
    Exchange& exchange = entry.exchange;
    if (words.size() < 5)
      Fail("write TIME command TOOKms COMMAND [REQUEST] -> [REPLY | error CODE \"TEXT\"]");
    std::string_view took = words[2];
    if (took.size() < 3 || took.substr(took.size() - 2) != "ms")
      Fail("'" + Shown(took) + "' is no time of the call (as 0.412ms)");
    took.remove_suffix(2);
    exchange.tookUs = Decimal(took, 1000, "time of the call (as 0.412ms)");
    if (words[3] == "->")
      Fail("the command is missing before '->'");
    if (words[3].front() == '"')
      QuotedInto(words[3], exchange.command);
    else
      TextInto(words[3], exchange.command);
    if (exchange.command.size() > MaxCommand)
      Fail("the command is longer than " + std::to_string(MaxCommand) + " characters");
    std::size_t arrow = 4;
    while (arrow < words.size() && words[arrow] != "->")
      ++arrow;
    if (arrow == words.size())
      Fail("'->' is missing between the request and the reply");
    HexWords(words, 4, arrow, exchange.request);
    if (arrow + 1 < words.size() && words[arrow + 1] == "error") {
      if (words.size() != arrow + 4)
        Fail("write -> error CODE \"TEXT\"");
      exchange.failed = true;
      exchange.errorCode = static_cast<int32_t>(
          Number(words[arrow + 2], 0, std::numeric_limits<int32_t>::max(), "error code"));
      QuotedInto(words[arrow + 3], exchange.errorText);
      return;
    }
    HexWords(words, arrow + 1, words.size(), exchange.reply);
  }

  static void EventEntry(const std::vector<std::string_view>& words, recording::Entry& entry) {
    entry.kind = Entry::Kind::Event;
    if (words.size() < 3)
      Fail("write TIME event NAME [NUMBERS]");
    const std::optional<int32_t> code = EventCode(words[2]);
    if (!code)
      Fail("unknown event '" + Shown(words[2]) + "' (" + EventNameList() + ")");
    const DulmoEventRow& row = *DulmoEventOfCode(*code);
    const int arguments = row.Arguments();
    if (static_cast<int>(words.size()) - 3 != arguments)
      Fail(std::string(row.name) + " takes " + EventNumbersMeant(*code));
    Event& event = entry.event;
    event.code = *code;
    if (row.place == DulmoEventPlace::Port)
      event.device = static_cast<int32_t>(Number(words[3], 0, 255, "port"));
    else if (row.place == DulmoEventPlace::Device)
      event.device = static_cast<int32_t>(Number(words[3], -128, 127, "device number"));
    if (row.value != DulmoEventValue::None)
      event.value = static_cast<int32_t>(
          Number(words[3 + arguments - 1], -128, 127,
                 row.value == DulmoEventValue::Task ? "task number" : "progress"));
  }

  static void CardEntry(const std::vector<std::string_view>& words, recording::Entry& entry) {
    entry.kind = Entry::Kind::Card;
    if (words.size() < 3)
      Fail("write TIME card \"PROTOCOL\" ATR");
    QuotedInto(words[2], entry.card.protocol);
    HexWords(words, 3, words.size(), entry.card.atr);
  }

  const std::string& FName;
  Visitor& FVisitor;
  Header FHeader;
  recording::Entry FEntry; // the entry being read, reused with its room
  std::vector<std::string_view> FWords;
  unsigned FSeen = 0;
  bool FEntries = false;
  int FCurrentLine = 0;
  int64_t FLast = 0; // the latest time so far, and its line
  int FLastLine = 0;
};

// Hands the entries to a recording.
class Collector : public Visitor {
public:
  explicit Collector(Recording& out) : FOut(out) {}
  void Begin(const Header& header) override { FOut.header = header; }
  bool Take(Entry& entry) override {
    FOut.entries.push_back(std::move(entry));
    return true;
  }

private:
  Recording& FOut;
};

} // namespace

bool IsRecording(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  return text.substr(0, FormatName.size()) == FormatName || IsCapture(text);
}

bool ReadRecording(std::string_view text, const std::string& name, Visitor& visitor,
                   std::string& error) {
  error.clear();
  if (IsCapture(text))
    return ReadCaptureAsRecording(text, name, visitor, error);
  Parser parser(name, visitor);
  LineWalk walk;
  try {
    if (!ParseLines(text, walk, parser))
      return false;
    if (walk.EndsCut())
      visitor.Warn(name + ":" + std::to_string(walk.number) +
                   ": the last line has no line end: the recording may be cut short");
    parser.Finish();
  } catch (const ParseError& e) {
    const int line = e.line > 0 ? e.line : walk.number;
    error = name + ":" + std::to_string(line) + ": " +
            (walk.cut && e.line == 0 && walk.number > 1
                 ? std::string("the recording is cut short in this line (it has no line end): ")
                 : std::string()) +
            e.what();
    return false;
  }
  return true;
}

bool ParseRecording(std::string_view text, const std::string& name, Recording& out,
                    std::string& error) {
  out = Recording();
  Collector collector(out);
  if (ReadRecording(text, name, collector, error))
    return true;
  out = Recording();
  return false;
}

} // namespace recording

// Writing and reading the lines of a recording.
#include "recording/Recording.h"

#include "component/DulmoComand.h"

#include <limits>
#include <stdexcept>

namespace recording {

namespace {

// Writing --------------------------------------------------------------------

// A command as one word where it is plain printable ASCII, else quoted.
void AppendCommandText(std::string& out, std::string_view command) {
  // An empty command would vanish between blanks, and a bare "->" would be taken for the separator
  // that Command looks for, so both are quoted.
  bool plain = !command.empty() && command != "->";
  for (const char c : command) {
    const auto byte = static_cast<uint8_t>(c);
    // A blank would split the command into two words, and the parser reads a quote as the start of
    // a quoted word and a backslash as an escape.
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '\\')
      plain = false;
  }
  if (plain)
    out += command;
  else
    out += EscapeText(command, true);
}

// An empty value leaves the keyword alone on its line, which Field reads back as an empty text. No
// quotes are needed, since Field takes the whole rest of the line.
void AppendField(std::string& out, std::string_view keyword, std::string_view latin1) {
  out += keyword;
  if (!latin1.empty()) {
    out += ' ';
    out += EscapeText(latin1, false);
  }
  out += '\n';
}

// Reading --------------------------------------------------------------------

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends the parse with an exception that ParseRecording turns into its error text, so the helpers
// need no failure result. The message carries no position; ParseRecording puts the name and line
// in front.
[[noreturn]] void Fail(const std::string& message) {
  throw ParseError(message);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A word as a message shows it: printable ASCII, the rest as \xHH, cut.
std::string Shown(std::string_view word) {
  constexpr std::size_t Max = 40;
  std::string out;
  for (std::size_t i = 0; i < word.size() && i < Max; ++i) {
    const auto byte = static_cast<uint8_t>(word[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += Hex(&byte, 1);
    }
  }
  if (word.size() > Max)
    out += "...";
  return out;
}

// The words of a line; a word that starts with a quote runs to its closing
// quote, escapes included, and is kept with its quotes.
std::vector<std::string_view> Words(std::string_view line) {
  // The words are views into line and hold only as long as its text does.
  std::vector<std::string_view> words;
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
      // A backslash as the last character moves i one past the end, so the test must be >= and not
      // ==.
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
  return words;
}

std::string Text(std::string_view word) {
  std::string text;
  std::string problem;
  if (!UnescapeText(word, text, problem))
    Fail(problem);
  return text;
}

// Words has made sure that a word starting with a quote also ends with one, so only the front is
// tested before both ends are cut off. The word "" gives an empty text.
std::string Quoted(std::string_view word) {
  if (word.size() < 2 || word.front() != '"')
    Fail("'" + Shown(word) + "' is no quoted text");
  return Text(word.substr(1, word.size() - 2));
}

// Both min and max are allowed. With the range 0 to 127 and what as "device number", the word 128
// fails with "'128' is no device number (0 to 127)".
int64_t Number(std::string_view word, int64_t min, int64_t max, const char* what) {
  bool negative = false;
  std::string_view digits = word;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  int64_t value = 0;
  // At most twelve digits keep value below 10^12, so it cannot overflow before the range is
  // tested. Leading zeros count towards the twelve.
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
  const std::size_t dot = word.find('.');
  const std::string_view whole = word.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : word.substr(dot + 1);
  // As many places as microseconds can hold, so no digit is lost: 6 for seconds, 3 for
  // milliseconds. A dot with nothing after it, as in "12.", is refused.
  const std::size_t places = usPerUnit == 1000000 ? 6 : 3;
  bool ok = !whole.empty() && whole.size() <= 9 &&
            (dot == std::string_view::npos || (!fraction.empty() && fraction.size() <= places));
  int64_t value = 0;
  for (const char c : whole) {
    ok = ok && c >= '0' && c <= '9';
    if (ok)
      value = value * 10 + (c - '0');
  }
  int64_t part = 0;
  int64_t scale = usPerUnit;
  // Each digit is worth a tenth of the one before. For "12.345" in seconds the digits add 300000,
  // 40000 and 5000, which with 12 * 1000000 gives 12345000.
  for (const char c : fraction) {
    ok = ok && c >= '0' && c <= '9';
    scale /= 10;
    if (ok)
      part += (c - '0') * scale;
  }
  if (!ok)
    Fail("'" + Shown(word) + "' is no " + what);
  return value * usPerUnit + part;
}

// Joins the words from index from up to, but not including, to, so the bytes may be spread over
// several words. An empty range gives no bytes.
Bytes HexWords(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  Bytes bytes;
  for (std::size_t k = from; k < to; ++k) {
    const std::optional<Bytes> more = ParseHex(words[k]);
    if (!more)
      Fail("'" + Shown(words[k]) + "' is no hex bytes");
    bytes.insert(bytes.end(), more->begin(), more->end());
  }
  return bytes;
}

class Parser {
public:
  explicit Parser(Recording& out) : FOut(out) {}

  void First(std::string_view line) {
    if (line.substr(0, FormatName.size()) != FormatName)
      Fail("not a recording: the first line is not '" + std::string(FormatName) + " " +
           std::to_string(FormatVersion) + "'");
    const std::vector<std::string_view> words = Words(line.substr(FormatName.size()));
    if (words.size() != 1)
      Fail("the first line is '" + std::string(FormatName) + "' and the format's version");
    const int64_t version = Number(words[0], 1, 1000000, "format version");
    // Lower version numbers pass and are read by the same rules.
    if (version > FormatVersion)
      Fail("a recording of format version " + std::to_string(version) +
           ", newer than this one reads (" + std::to_string(FormatVersion) + ")");
  }

  void Line(std::string_view line, int number) {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
      ++start;
    if (start == line.size() || line[start] == '#')
      return;
    line.remove_prefix(start);
    // The first character decides: an entry starts with the digits of its time, and no header
    // keyword starts with a digit.
    if (line[0] >= '0' && line[0] <= '9') {
      FEntries = true;
      Entry(line, number);
    } else {
      Field(line, number);
    }
  }

  // Checks what can only be checked once everything is read.
  void Finish() const {
    const Header& header = FOut.header;
    // The cast keeps the comparison signed, so -1 for no device passes even with an empty list.
    if (header.current >= static_cast<int64_t>(header.devices.size()))
      throw ParseError(std::to_string(FCurrentLine) + ": current device " +
                       std::to_string(header.current) + " is not in the device list (" +
                       std::to_string(header.devices.size()) + " devices)");
  }

private:
  void Field(std::string_view line, int number) {
    // Split by hand and not with Words, because the value is free text in which blanks and quotes
    // are ordinary characters.
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end]))
      ++end;
    const std::string_view keyword = line.substr(0, end);
    // The rest of the line after one blank, as it stands.
    const std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
    Header& header = FOut.header;
    // Each header line allowed only once has its own bit in FSeen, so a new one needs the next
    // free power of two. Device lines need none, as their numbers must run on in order.
    const auto once = [this, keyword](unsigned bit) {
      if (FSeen & bit)
        Fail("a second '" + std::string(keyword) + "' line");
      FSeen |= bit;
    };
    // A new keyword must be added here as well as below. Unknown ones are left out, so they get
    // the "unknown line" message even after an entry.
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
      // The number must equal the count of devices read so far: after two devices only 2 is
      // accepted, so a repeat or a gap fails. In the rest "0 Reader" the blank is at 1 and the
      // name is "Reader".
      const int64_t index = Number(rest.substr(0, blank), 0, 127, "device number");
      if (index != static_cast<int64_t>(header.devices.size()))
        Fail("device " + std::to_string(index) + " where device " +
             std::to_string(header.devices.size()) + " comes next (devices are listed in order)");
      header.devices.push_back(Text(blank < rest.size() ? rest.substr(blank + 1) : ""));
    } else if (keyword == "current") {
      once(8);
      const std::vector<std::string_view> words = Words(rest);
      if (words.size() != 2 || (words[1] != "auto" && words[1] != "manual"))
        Fail("write current DEVICE auto|manual (-1 for no device)");
      // Whether the device exists is left to Finish, since device lines may still follow this one.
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

  void Entry(std::string_view line, int number) {
    const std::vector<std::string_view> words = Words(line);
    // The type is qualified because plain Entry names this method here. The reference stays valid
    // because nothing else is added to the vector until the line is done.
    recording::Entry& entry = FOut.entries.emplace_back();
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
  }

  // Request and reply may both be empty: "5 command 0.4ms RESET ->" has just the five words
  // required, with the arrow at index 4.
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
    // A command that is itself "->" comes in quotes, which Words keeps, so a bare arrow here means
    // that the command was left out.
    if (words[3] == "->")
      Fail("the command is missing before '->'");
    exchange.command = words[3].front() == '"' ? Quoted(words[3]) : Text(words[3]);
    if (exchange.command.size() > MaxCommand)
      Fail("the command is longer than " + std::to_string(MaxCommand) + " characters");
    std::size_t arrow = 4;
    while (arrow < words.size() && words[arrow] != "->")
      ++arrow;
    if (arrow == words.size())
      Fail("'->' is missing between the request and the reply");
    exchange.request = HexWords(words, 4, arrow);
    // The word error cannot be mistaken for reply bytes, as r and o are no hex digits. Exactly
    // three words follow the arrow: error, the code and the quoted text.
    if (arrow + 1 < words.size() && words[arrow + 1] == "error") {
      if (words.size() != arrow + 4)
        Fail("write -> error CODE \"TEXT\"");
      exchange.failed = true;
      exchange.errorCode = static_cast<int32_t>(
          Number(words[arrow + 2], 0, std::numeric_limits<int32_t>::max(), "error code"));
      exchange.errorText = Quoted(words[arrow + 3]);
      return;
    }
    exchange.reply = HexWords(words, arrow + 1, words.size());
  }

  static void EventEntry(const std::vector<std::string_view>& words, recording::Entry& entry) {
    entry.kind = Entry::Kind::Event;
    if (words.size() < 3)
      Fail("write TIME event NAME [NUMBERS]");
    const std::optional<int32_t> code = EventCode(words[2]);
    if (!code)
      Fail("unknown event '" + Shown(words[2]) +
           "' (CardDetect, CardActive, CardValid, CardInvalid, CardWait, CardLock, DeviceError, "
           "DeviceSearch, Progress, CardInfoChange, TaskListChange, DeviceListChange)");
    // The event's name fixes how many numbers follow, and missing and extra ones both fail: an
    // event with two arguments has exactly five words.
    const int arguments = EventArguments(*code);
    if (static_cast<int>(words.size()) - 3 != arguments)
      Fail(std::string(EventName(*code)) + " takes " + std::to_string(arguments) +
           (arguments == 1 ? " number" : " numbers") +
           (arguments == 0            ? ""
            : arguments == 1          ? " (the device)"
            : *code == dnDeviceSearch ? " (the port and the progress)"
            : *code == dnCardLock     ? " (the device and the task)"
                                      : " (the device and the progress)"));
    Event& event = entry.event;
    event.code = *code;
    // For a device search event.device holds the port, 0 to 255; for other events with arguments
    // it holds a device number, -128 to 127. With fewer than two arguments event.value keeps its
    // initial value.
    if (*code == dnDeviceSearch) {
      event.device = static_cast<int32_t>(Number(words[3], 0, 255, "port"));
      event.value = static_cast<int32_t>(Number(words[4], -128, 127, "progress"));
    } else if (arguments >= 1) {
      event.device = static_cast<int32_t>(Number(words[3], -128, 127, "device number"));
      if (arguments == 2)
        event.value = static_cast<int32_t>(
            Number(words[4], -128, 127, *code == dnCardLock ? "task number" : "progress"));
    }
  }

  static void CardEntry(const std::vector<std::string_view>& words, recording::Entry& entry) {
    entry.kind = Entry::Kind::Card;
    if (words.size() < 3)
      Fail("write TIME card \"PROTOCOL\" ATR");
    entry.card.protocol = Quoted(words[2]);
    // With only three words the range is empty and the card gets no ATR bytes.
    entry.card.atr = HexWords(words, 3, words.size());
  }

  Recording& FOut;
  unsigned FSeen = 0;
  bool FEntries = false;
  // Line number of the "current" line, kept because Finish reports a missing device only after the
  // last line has been read.
  int FCurrentLine = 0;
};

} // namespace

// Looks only at the name, after an optional UTF-8 byte order mark; the version and the rest are
// left to ParseRecording. A text shorter than the name gives false, as substr stops at the end.
bool IsRecording(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  return text.substr(0, FormatName.size()) == FormatName;
}

// On failure out is reset to a fresh Recording and error holds the name, line and problem; on
// success error is left alone. Only ParseError becomes a result, so a failed allocation still
// reaches the caller as an exception.
bool ParseRecording(std::string_view text, const std::string& name, Recording& out,
                    std::string& error) {
  out = Recording();
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  Parser parser(out);
  int number = 0;
  try {
    std::size_t start = 0;
    do {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos)
        end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      ++number;
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      if (number == 1)
        parser.First(line);
      else
        parser.Line(line, number);
    } while (start < text.size());
    number = 0;
    parser.Finish();
  } catch (const ParseError& e) {
    error = name + ":" + (number > 0 ? std::to_string(number) + ": " : "") + e.what();
    out = Recording();
    return false;
  }
  return true;
}

std::string FormatHeader(const Header& header) {
  std::string out = std::string(FormatName) + " " + std::to_string(FormatVersion) + "\n";
  AppendField(out, "tool", header.tool);
  AppendField(out, "started", header.started);
  AppendField(out, "library", header.library);
  // Numbered from 0 in list order, as Field demands when it reads them back.
  for (std::size_t i = 0; i < header.devices.size(); ++i)
    AppendField(out, "device " + std::to_string(i), header.devices[i]);
  out += "current " + std::to_string(header.current) + (header.automatic ? " auto\n" : " manual\n");
  // The ATR and the protocol are left out when empty, while tool, started and library are written
  // even without a value.
  if (!header.atr.empty())
    out += "atr " + Hex(header.atr) + "\n";
  if (!header.protocol.empty())
    AppendField(out, "protocol", header.protocol);
  return out;
}

// Writes the words in the order that Parser::Command reads them. A failed call drops its reply
// bytes, and a pointer is used only when its length is above 0, so empty vectors may be passed.
void AppendCommand(std::string& out, int64_t atUs, int64_t tookUs, std::string_view command,
                   const uint8_t* request, std::size_t requestLength, bool failed,
                   const uint8_t* reply, std::size_t replyLength, int32_t errorCode,
                   std::string_view errorText) {
  out += Seconds(atUs);
  out += " command ";
  out += Milliseconds(tookUs);
  out += "ms ";
  AppendCommandText(out, command);
  if (requestLength > 0) {
    out += ' ';
    out += Hex(request, requestLength);
  }
  out += " ->";
  if (failed) {
    out += " error ";
    // Command accepts only codes from 0 up, so a negative one is written as 0: -5 becomes 0, and
    // the line can still be read back.
    out += std::to_string(errorCode > 0 ? errorCode : 0);
    out += ' ';
    out += EscapeText(errorText, true);
  } else if (replyLength > 0) {
    out += ' ';
    out += Hex(reply, replyLength);
  }
  out += '\n';
}

void AppendCommand(std::string& out, int64_t atUs, const Exchange& exchange) {
  AppendCommand(out, atUs, exchange.tookUs, exchange.command, exchange.request.data(),
                exchange.request.size(), exchange.failed, exchange.reply.data(),
                exchange.reply.size(), exchange.errorCode, exchange.errorText);
}

void AppendEvent(std::string& out, int64_t atUs, const Event& event) {
  out += Seconds(atUs);
  out += " event ";
  const char* name = EventName(event.code);
  // Appending a null pointer to a string is undefined, so a code without a name is written as "?".
  out += name != nullptr ? name : "?";
  const int arguments = EventArguments(event.code);
  if (arguments >= 1)
    out += " " + std::to_string(event.device);
  if (arguments >= 2)
    out += " " + std::to_string(event.value);
  out += '\n';
}

void AppendCard(std::string& out, int64_t atUs, const Card& card) {
  out += Seconds(atUs);
  out += " card ";
  // Quoted even when it is empty or a single word, because CardEntry accepts the protocol only in
  // quotes.
  out += EscapeText(card.protocol, true);
  if (!card.atr.empty()) {
    out += ' ';
    out += Hex(card.atr);
  }
  out += '\n';
}

// The entry's line number is not written; the parser sets it anew from the position in the text.
void AppendEntry(std::string& out, const Entry& entry) {
  switch (entry.kind) {
  case Entry::Kind::Command:
    AppendCommand(out, entry.atUs, entry.exchange);
    break;
  case Entry::Kind::Event:
    AppendEvent(out, entry.atUs, entry.event);
    break;
  case Entry::Kind::Card:
    AppendCard(out, entry.atUs, entry.card);
    break;
  }
}

// The header goes first because the parser refuses header lines after an entry. Entries keep their
// stored order and are not sorted by time.
std::string Format(const Recording& recording) {
  std::string out = FormatHeader(recording.header);
  for (const Entry& entry : recording.entries)
    AppendEntry(out, entry);
  return out;
}

} // namespace recording

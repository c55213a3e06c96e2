// What dulmo convert reads: recordings, scriptor scripts, .dump traces and
// its own scripts, each into steps.
#include "cli/Convert.h"

#include "cli/Script.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <optional>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
                  (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
         });
}

// Tests a prefix only and ignores the character after it. ImportDump therefore checks separately
// that nothing follows "Sent", which leaves "# Sent by hand" an ordinary comment.
bool StartsWithWord(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && SameWord(text.substr(0, word.size()), word);
}

// A line as an error message shows it: printable ASCII, cut.
std::string Shown(std::string_view line) {
  constexpr std::size_t Max = 60;
  std::string out;
  for (std::size_t i = 0; i < line.size() && i < Max; ++i) {
    const auto byte = static_cast<uint8_t>(line[i]);
    out += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  }
  if (line.size() > Max)
    out += "...";
  return out;
}

std::string Where(const std::string& name, int line) {
  return name + ":" + std::to_string(line) + ": ";
}

// The lines of text, each without its line end, numbered from 1.
template <class F> void EachLine(std::string_view text, F&& each) {
  int number = 0;
  for (const std::string_view line : SplitLines(text))
    if (!each(line, ++number))
      return;
}

// Gives "Card,Apdu," and "CARD,APDU" the same key, "card,apdu". Just one closing comma is dropped,
// so "Card,Apdu,," stays different.
std::string CommandKey(std::string_view command) {
  std::string key;
  for (const char c : command)
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (!key.empty() && key.back() == ',')
    key.pop_back();
  return key;
}

} // namespace

bool IsApduCommand(std::string_view command) {
  return CommandKey(command) == "card,apdu";
}

std::vector<TConvStep> StepsFromRecording(const recording::Recording& recording,
                                          const std::string& name) {
  std::vector<TConvStep> steps;
  const auto comment = [&steps](std::string text) {
    TConvStep step;
    step.kind = TConvStep::Kind::Comment;
    step.text = std::move(text);
    steps.push_back(std::move(step));
  };
  const recording::Header& header = recording.header;
  comment("Converted from " + name + (header.tool.empty() ? "" : ", recorded by " + header.tool) +
          (header.started.empty() ? "" : " at " + header.started));
  if (!header.library.empty())
    comment("Library: " + header.library);
  for (std::size_t i = 0; i < header.devices.size(); ++i)
    comment("Device " + std::to_string(i) + ": " + header.devices[i] +
            (static_cast<int32_t>(i) == header.current ? " (current)" : ""));
  if (!header.atr.empty())
    comment("ATR: " + recording::Hex(header.atr) +
            (header.protocol.empty() ? "" : ", protocol " + header.protocol));
  // End of the previous command or event in microseconds, from which an event's gap is measured. A
  // command at 1000 that took 500 sets it to 1500, so an event at 4000 gets a gap of 2500.
  int64_t last = 0;
  for (const recording::Entry& entry : recording.entries) {
    switch (entry.kind) {
    case recording::Entry::Kind::Command: {
      const recording::Exchange& exchange = entry.exchange;
      TConvStep step;
      step.command = exchange.command;
      step.request = exchange.request;
      // The reply and the error code are both copied below; this field tells which of them counts.
      step.expect = exchange.failed ? TConvStep::Expect::Error : TConvStep::Expect::Reply;
      step.reply = exchange.reply;
      step.errorCode = exchange.errorCode;
      steps.push_back(std::move(step));
      last = entry.atUs + exchange.tookUs;
      break;
    }
    case recording::Entry::Kind::Event: {
      TConvStep step;
      step.kind = TConvStep::Kind::Event;
      step.event = entry.event;
      // An event can be stamped before the command ahead of it had ended; the gap is then 0, not
      // negative.
      step.gapUs = std::max<int64_t>(0, entry.atUs - last);
      steps.push_back(std::move(step));
      last = entry.atUs;
      break;
    }
    case recording::Entry::Kind::Card:
      // Leaves last alone, so a wait after a card change still counts from the command or event
      // before it.
      comment("Card: " + recording::Hex(entry.card.atr) +
              (entry.card.protocol.empty() ? "" : ", protocol " + entry.card.protocol));
      break;
    }
  }
  return steps;
}

// Gathers continued lines in joined and interprets them once a line without a closing '\' arrives.
// Steps are appended as they are read, but a failure empties the list, so the caller gets the
// whole script or nothing.
bool ImportScriptor(std::string_view text, const std::string& name, std::vector<TConvStep>& steps,
                    std::string& error) {
  steps.clear();
  std::string joined; // a line continued by a closing '\'
  int first = 0;      // where the joined line began
  bool ok = true;
  const auto fail = [&](int line, const std::string& what) {
    error = Where(name, line) + what;
    ok = false;
    return false;
  };
  bool ended = false;
  EachLine(text, [&](std::string_view raw, int number) {
    std::string_view line = Trim(raw);
    // Blank and '#' lines are skipped only outside a continuation. After a closing '\', a '#' line
    // becomes part of the joined text and a blank one ends it.
    if (joined.empty() && (line.empty() || line.front() == '#'))
      return true;
    // Errors in a joined line are reported at the line where it began, not where it ended.
    if (joined.empty())
      first = number;
    const bool continued = !line.empty() && line.back() == '\\';
    if (continued)
      line.remove_suffix(1);
    // The space keeps bytes from two lines apart. It also makes joined non-empty for a line
    // holding just '\', which is how the next line is known to continue it.
    joined += ' ';
    joined += line;
    if (continued)
      return true;
    const std::string_view whole = Trim(joined);
    // A copy, because whole points into joined, which is cleared next.
    const std::string current(whole);
    joined.clear();
    if (SameWord(current, "reset")) {
      TConvStep step;
      step.command = std::string(ResetCommand);
      steps.push_back(std::move(step));
      return true;
    }
    // Returning false stops EachLine, but ok stays true: the steps so far are kept and the text
    // after this line is not examined.
    if (SameWord(current, "exit") || SameWord(current, "quit")) {
      ended = true;
      return false;
    }
    const std::optional<recording::Bytes> apdu = recording::ParseHex(current);
    // The text can be empty here when a lone '\' is followed by a blank line.
    if (!apdu || current.empty())
      return fail(first, "unknown line '" + Shown(current) +
                             "' (known: APDUs in hex, reset, exit, # comments, a closing \\ "
                             "to continue)");
    if (apdu->size() < 4)
      return fail(first, "an APDU of " + std::to_string(apdu->size()) +
                             (apdu->size() == 1 ? " byte" : " bytes") +
                             ": it needs CLA INS P1 P2 at least");
    if (apdu->size() > ScriptMaxRequest)
      return fail(first, "an APDU of " + std::to_string(apdu->size()) + " bytes: at most " +
                             std::to_string(ScriptMaxRequest) + " go into a command");
    TConvStep step;
    step.command = "Card,Apdu,";
    step.request = *apdu;
    steps.push_back(std::move(step));
    return true;
  });
  // Text still in joined means that the input ended within a continuation. A final lone '\' leaves
  // only blanks and is accepted.
  if (ok && !ended && !Trim(joined).empty()) {
    error = Where(name, first) + "the last line ends in '\\' but no line continues it";
    ok = false;
  }
  if (!ok)
    steps.clear();
  return ok;
}

// Reads the trace as a small state machine. "# Sent" opens an entry, "# Received" turns to its
// reply, and hex lines go to whichever marker came last. Each command must have a non-empty reply
// before the next one starts, and a failure leaves out empty.
bool ImportDump(std::string_view text, const std::string& name, recording::Recording& out,
                std::string& error) {
  out = recording::Recording();
  // The marker seen last. Once it is no longer Nothing, out.entries has at least one entry, which
  // the calls of back() for hex lines rely on.
  enum class Expecting { Nothing, Sent, Received };
  Expecting expecting = Expecting::Nothing;
  bool haveHex = false; // the marker's hex came
  int markerLine = 0;
  // Running time in microseconds, built from the response times alone. If the first command took
  // 12 ms, the second starts at 12000; a "# Received" without a time adds nothing.
  int64_t at = 0;
  bool ok = true;
  const auto fail = [&](int line, const std::string& what) {
    error = Where(name, line) + what;
    ok = false;
    return false;
  };
  // The marker before has all it needs.
  const auto close = [&](int line) {
    // Checked at each new marker and once more at the end of the text, since a marker's hex can
    // only be missed when something else comes instead.
    if (expecting != Expecting::Nothing && !haveHex)
      return fail(line, std::string("no hex line after '# ") +
                            (expecting == Expecting::Sent ? "Sent" : "Received") + "' (line " +
                            std::to_string(markerLine) + ")");
    return true;
  };
  EachLine(text, [&](std::string_view raw, int number) {
    const std::string_view line = Trim(raw);
    if (line.empty())
      return true;
    if (line.front() == '#') {
      const std::string_view rest = Trim(line.substr(1));
      if (StartsWithWord(rest, "Sent") && Trim(rest.substr(4)).empty()) {
        if (!close(number))
          return false;
        // An empty reply marks a command that is still open, so a second "# Sent" would leave it
        // without a response.
        if (!out.entries.empty() && out.entries.back().exchange.reply.empty())
          return fail(number, "'# Sent' where the response to the command of line " +
                                  std::to_string(out.entries.back().line) + " comes next");
        recording::Entry& entry = out.entries.emplace_back();
        entry.line = number;
        entry.atUs = at;
        entry.exchange.command = "Card,Apdu,";
        expecting = Expecting::Sent;
        haveHex = false;
        markerLine = number;
      } else if (StartsWithWord(rest, "Received")) {
        if (!close(number))
          return false;
        // Requiring Sent as the last marker also refuses a second "# Received" for the same
        // command.
        if (out.entries.empty() || expecting != Expecting::Sent ||
            !out.entries.back().exchange.reply.empty())
          return fail(number, "'# Received' without a '# Sent' before it");
        // "# Received", "# Received in 12ms", "# Received in 12 ms".
        std::string_view after = Trim(rest.substr(8));
        int64_t ms = 0;
        if (!after.empty()) {
          if (!StartsWithWord(after, "in "))
            return fail(number, "write '# Received' or '# Received in N ms'");
          after = Trim(after.substr(3));
          std::size_t digits = 0;
          while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9')
            ++digits;
          const std::string_view unit = Trim(after.substr(digits));
          // At most nine digits are taken, which keeps the conversion to microseconds far inside
          // int64_t: 999999999 ms becomes 999999999000. Trimming the unit makes "12ms" and "12 ms"
          // equal.
          if (digits == 0 || digits > 9 || unit != "ms")
            return fail(number, "write '# Received' or '# Received in N ms'");
          for (std::size_t i = 0; i < digits; ++i)
            ms = ms * 10 + (after[i] - '0');
        }
        // Set on the entry and added to the clock alike, so the next command starts where this one
        // ended.
        out.entries.back().exchange.tookUs = ms * 1000;
        at += ms * 1000;
        expecting = Expecting::Received;
        haveHex = false;
        markerLine = number;
      } else if (StartsWithWord(rest, "ATR:")) {
        const std::optional<recording::Bytes> atr = recording::ParseHex(Trim(rest.substr(4)));
        if (!atr || atr->empty())
          return fail(number, "the ATR is hex bytes: '" + Shown(line) + "'");
        if (!out.header.atr.empty())
          return fail(number, "a second '# ATR:' line");
        out.header.atr = *atr;
      } else if (StartsWithWord(rest, "PROTOCOL:")) {
        out.header.protocol = std::string(Trim(rest.substr(9)));
      } else if (StartsWithWord(rest, "Using ")) {
        // The first "Using" line names the device; later ones are passed over like comments. Index
        // 0 makes it the current device, which StepsFromRecording marks as such.
        if (out.header.devices.empty()) {
          out.header.devices.emplace_back(Trim(rest.substr(6)));
          out.header.current = 0;
        }
      }
      // Any other '#' line is a comment.
      return true;
    }
    const std::optional<recording::Bytes> bytes = recording::ParseHex(line);
    if (!bytes)
      return fail(number, "unknown line '" + Shown(line) +
                              "' (known: '# Sent' or '# Received' and the hex line after it, "
                              "'# ATR:', '# PROTOCOL:', other '#' comments)");
    if (expecting == Expecting::Nothing)
      return fail(number, "a hex line without '# Sent' or '# Received' before it");
    recording::Exchange& exchange = out.entries.back().exchange;
    recording::Bytes& target = expecting == Expecting::Sent ? exchange.request : exchange.reply;
    // Appending lets a long request or reply span several hex lines. The limits below therefore
    // apply to the total, not to one line.
    target.insert(target.end(), bytes->begin(), bytes->end());
    if (expecting == Expecting::Sent && target.size() > ScriptMaxRequest)
      return fail(number, "a command of more than " + std::to_string(ScriptMaxRequest) + " bytes");
    if (expecting == Expecting::Received && target.size() > ScriptMaxRequest)
      return fail(number, "a response of more than " + std::to_string(ScriptMaxRequest) + " bytes");
    haveHex = true;
    return true;
  });
  // The last marker has no successor to check it, so this does. It may clear ok, which is why ok
  // is tested again below.
  if (ok)
    close(markerLine);
  if (ok && !out.entries.empty() && out.entries.back().exchange.reply.empty())
    fail(out.entries.back().line, "the command has no '# Received' and response after it");
  if (!ok) {
    out = recording::Recording();
    return false;
  }
  return true;
}

namespace {

// Appends the script's steps, repeat blocks unrolled; false when more than
// limit steps would come.
bool Flatten(const std::vector<TStep>& from, std::vector<TConvStep>& steps, std::size_t limit) {
  for (const TStep& step : from) {
    switch (step.kind) {
    case TStep::Kind::Command: {
      TConvStep out;
      out.command = step.command;
      out.request = step.request;
      // TConvStep can hold one error code or one fixed reply. An expectation with several
      // alternatives, or with items that are not whole bytes, stays Expect::Nothing: the command
      // is kept and the check dropped.
      if (step.expect.kind == TExpectation::Kind::Error) {
        out.expect = TConvStep::Expect::Error;
        out.errorCode = step.expect.code;
      } else if (step.expect.kind == TExpectation::Kind::Reply &&
                 step.expect.alternatives.size() == 1 &&
                 std::all_of(step.expect.alternatives[0].begin(), step.expect.alternatives[0].end(),
                             [](const TPatternItem& item) {
                               // a whole byte, not a mask of one
                               return item.kind == TPatternItem::Kind::Byte && item.mask == 0xFF;
                             })) {
        out.expect = TConvStep::Expect::Reply;
        for (const TPatternItem& item : step.expect.alternatives[0])
          out.reply.push_back(item.value);
      }
      steps.push_back(std::move(out));
      break;
    }
    case TStep::Kind::Wait: {
      TConvStep out;
      out.kind = TConvStep::Kind::Event;
      // An event kind without a code, or a wait that names no device, is stored as 0.
      out.event.code = recording::EventCode(EventName(step.event.kind)).value_or(0);
      out.event.device = step.event.device.value_or(0);
      // Milliseconds to microseconds: 250 becomes 250000.
      out.gapUs = step.milliseconds * 1000;
      steps.push_back(std::move(out));
      break;
    }
    // Sleeps leave no step either, so the pauses of the script are lost in the conversion.
    case TStep::Kind::Sleep:
    case TStep::Kind::Timeout: // a limit of this tool's runs, nothing sent
      break;
    case TStep::Kind::Repeat:
      // The inner call checks the limit after each step, so a huge count stops soon after the
      // limit is passed instead of filling memory first. A count of 0 adds nothing.
      for (uint32_t round = 0; round < step.count; ++round)
        if (!Flatten(step.body, steps, limit))
          return false;
      break;
    }
    // Exactly limit steps are allowed; one more fails.
    if (steps.size() > limit)
      return false;
  }
  return true;
}

} // namespace

bool ImportDls(std::string text, const std::string& name, std::vector<TConvStep>& steps,
               std::string& error) {
  // Nested repeats multiply: two commands inside 1000 times 1000 rounds would be 2000000 steps
  // from a few lines of text.
  constexpr std::size_t MaxSteps = 1000000;
  steps.clear();
  TScript script;
  if (!ParseScript(std::move(text), name, script, error))
    return false;
  if (!Flatten(script.steps, steps, MaxSteps)) {
    steps.clear();
    error = name + ": more than " + std::to_string(MaxSteps) +
            " steps once its repeat blocks are unrolled";
    return false;
  }
  return true;
}

// What dulmo convert writes: .dls scripts, scriptor scripts and .dump traces.
#include "cli/Convert.h"

#include <algorithm>

namespace {

// A command or text as a quoted script text: printable ASCII as it is,
// the rest escaped.
std::string Quoted(std::string_view latin1) {
  // Bytes outside 0x20 to 0x7E that have no short escape become \x and their hex digits. The cast
  // to uint8_t matters there: where char is signed, a Latin-1 letter such as 0xE9 would otherwise
  // compare as negative.
  std::string out = "\"";
  for (const char c : latin1) {
    const auto byte = static_cast<uint8_t>(c);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte >= 0x20 && byte < 0x7F) {
        out += c;
      } else {
        out += "\\x";
        out += recording::Hex(&byte, 1);
      }
    }
  }
  return out + "\"";
}

// The command as the first word of a script line: plain where it can be
// read back as a command (printable, no blank, quote or '#', with a ',').
std::string CommandWord(std::string_view command) {
  // An empty command fails the search for ',' first, so front() is never called on an empty view.
  // A '#' counts only in first place, where it would turn the line into a comment.
  bool plain = command.find(',') != std::string_view::npos && command.front() != '#';
  for (const char c : command) {
    const auto byte = static_cast<uint8_t>(c);
    // A blank (0x20) rules out the plain form here, though Quoted keeps it as it is: unquoted, it
    // would end the word.
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '\\')
      plain = false;
  }
  return plain ? std::string(command) : Quoted(command);
}

// A comment line: printable ASCII kept, the rest as '?'.
std::string CommentLine(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    // One character out for each one in. A CR or LF in the text becomes '?', so it cannot end the
    // comment early and leave its rest as a script line.
    out += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  return out + "\n";
}

// A time for a wait: the gap of the recording with room to spare, at least
// ten seconds, at most a day.
std::string WaitTime(int64_t gapUs) {
  // Three times the gap in whole seconds, plus one, then clamped. A gap of 5 s gives 16s; one of 2
  // s gives 7 and is raised to 10s; gaps of 8 hours or more stay at 86400s.
  const int64_t seconds = std::clamp<int64_t>((gapUs * 3) / 1000000 + 1, 10, 24 * 3600);
  return std::to_string(seconds) + "s";
}

// Takes the command in any ASCII letter case, with or without its last comma; a command with
// anything after that comma is no match.
bool IsResetCommand(std::string_view command) {
  std::string key;
  for (const char c : command)
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return key == "card,reset," || key == "card,reset";
}

std::string HexNoBlanks(const recording::Bytes& bytes) {
  std::string out = recording::Hex(bytes);
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return out;
}

} // namespace

// Each step gives one line, in the order of the steps. There is no failure path: what cannot be
// written as a command or a wait is kept as a comment.
std::string WriteDls(const std::vector<TConvStep>& steps, const TConvertOptions& options) {
  std::string out;
  for (const TConvStep& step : steps) {
    switch (step.kind) {
    case TConvStep::Kind::Comment:
      out += CommentLine("# ", step.text);
      break;
    case TConvStep::Kind::Event: {
      const char* name = recording::EventName(step.event.code);
      // Without a name there is no word for wait to look for, so the event stays visible as a
      // comment and the script does not wait for it.
      if (name == nullptr) {
        out += "# an event of code " + std::to_string(step.event.code) + "\n";
        break;
      }
      out += "wait ";
      out += name;
      if (recording::EventArguments(step.event.code) > 0)
        out += " " + std::to_string(step.event.device);
      out += " " + WaitTime(step.gapUs) + "\n";
      break;
    }
    case TConvStep::Kind::Command: {
      out += CommandWord(step.command);
      if (!step.request.empty())
        out += " " + recording::Hex(step.request);
      // What follows "->" is the expected outcome; with Expect::Nothing the line ends after the
      // request.
      switch (step.expect) {
      case TConvStep::Expect::Nothing:
        break;
      case TConvStep::Expect::Error:
        out += " -> error";
        // A code of 0 or less is not written, which leaves a bare "-> error".
        if (step.errorCode > 0)
          out += " " + std::to_string(step.errorCode);
        break;
      case TConvStep::Expect::Reply: {
        if (step.reply.empty()) {
          out += " -> \"\"";
          break;
        }
        // Reply data that changes from run to run: any bytes of that
        // count, the status word as it was.
        const bool masked = IsApduCommand(step.command) && step.request.size() >= 4 &&
                            options.maskIns.count(step.request[1]) > 0 && step.reply.size() > 2;
        out += " ->";
        // When masked, all but the last two bytes are written as XX: a reply of 01 02 90 00
        // becomes "XX XX 90 00". The instruction byte looked up in maskIns is the request's
        // second, hence the size check ahead of it.
        for (std::size_t i = 0; i < step.reply.size(); ++i) {
          out += ' ';
          if (masked && i + 2 < step.reply.size())
            out += "XX";
          else
            out += recording::Hex(&step.reply[i], 1);
        }
        break;
      }
      }
      out += "\n";
      break;
    }
    }
  }
  return out;
}

// On false, out still holds the lines written before the failing step, so callers must go by the
// return value. On success error is left as it was.
bool WriteScriptor(const std::vector<TConvStep>& steps, std::string& out, std::string& error) {
  out.clear();
  for (const TConvStep& step : steps) {
    switch (step.kind) {
    case TConvStep::Kind::Comment:
      out += CommentLine("# ", step.text);
      break;
    case TConvStep::Kind::Event: {
      const char* name = recording::EventName(step.event.code);
      out += CommentLine("# event ", name != nullptr ? name : "?");
      break;
    }
    case TConvStep::Kind::Command:
      if (IsApduCommand(step.command)) {
        // A short APDU ends the whole conversion, unlike other commands that do not fit, which are
        // only noted as comments below.
        if (step.request.size() < 4) {
          error = "Card,Apdu, with a request of " + std::to_string(step.request.size()) +
                  " bytes: a scriptor line holds an APDU of 4 bytes at least";
          return false;
        }
        // Only the request is written; the step's expected reply or error has no place in this
        // output.
        out += recording::Hex(step.request) + "\n";
      } else if (IsResetCommand(step.command)) {
        out += "reset\n";
      } else {
        out += CommentLine("# not an APDU, left out: ", step.command);
      }
      break;
    }
  }
  return true;
}

std::string WriteDump(const recording::Recording& recording, const std::string& generator) {
  std::string out = CommentLine("# Generated by ", generator);
  const recording::Header& header = recording.header;
  // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
  // An index outside the device list just drops the line.
  if (header.current >= 0 && static_cast<std::size_t>(header.current) < header.devices.size())
    out += CommentLine("# Using ", header.devices[static_cast<std::size_t>(header.current)]);
  if (!header.atr.empty())
    out += "# ATR: " + HexNoBlanks(header.atr) + "\n";
  if (!header.protocol.empty())
    out += CommentLine("# PROTOCOL: ", header.protocol);
  out += "#\n";
  for (const recording::Entry& entry : recording.entries) {
    if (entry.kind == recording::Entry::Kind::Event) {
      const char* name = recording::EventName(entry.event.code);
      out += CommentLine("# Event ", name != nullptr ? name : "?");
      continue;
    }
    if (entry.kind == recording::Entry::Kind::Card) {
      out += "# Card " + HexNoBlanks(entry.card.atr) + "\n";
      continue;
    }
    const recording::Exchange& exchange = entry.exchange;
    // Only an exchange that has both request and reply and did not fail gets the Sent and Received
    // pair. The others are kept as one comment line in the recording's own form.
    if (!IsApduCommand(exchange.command) || exchange.failed || exchange.reply.empty() ||
        exchange.request.empty()) {
      std::string line;
      recording::AppendCommand(line, entry.atUs, exchange);
      // CommentLine adds its own line end and would show this one as a '?'.
      if (!line.empty() && line.back() == '\n')
        line.pop_back();
      out += CommentLine("# Not an APDU exchange: ", line);
      continue;
    }
    out += "# Sent\n" + HexNoBlanks(exchange.request) + "\n";
    // Microseconds rounded to the nearest millisecond: 12,600 gives 13, and 499 gives 0.
    out += "# Received in " + std::to_string((exchange.tookUs + 500) / 1000) + "ms\n";
    out += HexNoBlanks(exchange.reply) + "\n";
  }
  return out;
}

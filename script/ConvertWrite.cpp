// What dulmo convert writes: .dls scripts, scriptor scripts and recordings
// (the .dump trace is in ConvertDump.cpp).
#include "script/Convert.h"

#include "script/ConvertLines.h"
#include "script/Script.h"

#include <algorithm>

using namespace convert;

namespace {

// Each byte as a blank and two hex digits.
void AppendHex(std::string& out, const recording::Bytes& bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (const uint8_t byte : bytes) {
    out += ' ';
    out += Digits[byte >> 4];
    out += Digits[byte & 0x0F];
  }
}

// A command or text as a quoted script text: printable ASCII as it is,
// the rest escaped.
std::string Quoted(std::string_view latin1) {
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

// The command as the first word of a script line: plain where the script
// reader takes the whole word back as the command (printable, with a ',',
// without a blank, quote, backslash, '|' or '->', not starting a comment),
// else quoted.
std::string CommandWord(std::string_view command) {
  bool plain = command.find(',') != std::string_view::npos && command.front() != '#' &&
               command.find("->") == std::string_view::npos;
  for (const char c : command) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '\\' || c == '|')
      plain = false;
  }
  return plain ? std::string(command) : Quoted(command);
}

// A time for a wait: the gap of the recording with room to spare, at least
// ten seconds, at most a day.
std::string WaitTime(int64_t gapUs) {
  const int64_t seconds = std::clamp<int64_t>((gapUs * 3) / 1000000 + 1, 10, 24 * 3600);
  return std::to_string(seconds) + "s";
}

bool IsResetCommand(std::string_view command) {
  std::string key;
  for (const char c : command)
    key += Lower(c);
  return key == "card,reset," || key == "card,reset";
}

void AppendReply(std::string& out, const TConvStep& step, const TConvertOptions& options) {
  if (step.reply.empty()) {
    out += " -> \"\"";
    return;
  }
  // Reply data that changes from run to run: any bytes of that count, the
  // status word as it was.
  const bool masked = IsApduCommand(step.command) && step.request.size() >= 4 &&
                      options.maskIns.count(step.request[1]) > 0 && step.reply.size() > 2;
  out += " ->";
  if (!masked) {
    AppendHex(out, step.reply);
    return;
  }
  for (std::size_t i = 0; i + 2 < step.reply.size(); ++i)
    out += " XX";
  AppendHex(out, recording::Bytes(step.reply.end() - 2, step.reply.end()));
}

// scriptor ends at any line that holds "exit", in any letter case: the
// word is written with its 'i' as '?'.
void WithoutExit(std::string& line) {
  for (std::size_t at = FindWord(line, "exit"); at != std::string::npos;
       at = FindWord(line, "exit"))
    line[at + 2] = '?';
}

} // namespace

// .dls -------------------------------------------------------------------------------

bool TDlsWriter::Step(const TConvStep& step) {
  std::string& out = FLine;
  out.clear();
  switch (step.kind) {
  case TConvStep::Kind::Comment:
    AppendComment(out, step.text.empty() ? "#" : "# ", step.text);
    break;
  case TConvStep::Kind::Event: {
    const char* name = recording::EventName(step.event.code);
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
  case TConvStep::Kind::Command:
    if (step.request.size() > ScriptMaxRequest) {
      FError = Where(FName, step.line) + "a request of " + std::to_string(step.request.size()) +
               " bytes: a script's command takes at most " + std::to_string(ScriptMaxRequest);
      return false;
    }
    out += CommandWord(step.command);
    AppendHex(out, step.request);
    if (step.expect == TConvStep::Expect::Error) {
      out += " -> error";
      if (step.errorCode > 0)
        out += " " + std::to_string(step.errorCode);
    } else if (step.expect == TConvStep::Expect::Reply) {
      AppendReply(out, step, FOptions);
    }
    out += "\n";
    break;
  }
  FOut.Write(out);
  return true;
}

// scriptor ------------------------------------------------------------------------

bool TScriptorWriter::Step(const TConvStep& step) {
  std::string line;
  switch (step.kind) {
  case TConvStep::Kind::Comment:
    AppendComment(line, step.text.empty() ? "#" : "# ", step.text);
    break;
  case TConvStep::Kind::Event: {
    const char* name = recording::EventName(step.event.code);
    AppendComment(line, "# event ", name != nullptr ? name : "?");
    break;
  }
  case TConvStep::Kind::Command:
    if (IsApduCommand(step.command) && step.request.size() >= 4) {
      line = recording::Hex(step.request) + "\n";
    } else if (IsApduCommand(step.command)) {
      AppendComment(line,
                    "# an APDU of " + std::to_string(step.request.size()) +
                        " bytes, left out (a scriptor line holds CLA INS P1 P2 at least): ",
                    step.command +
                        (step.request.empty() ? "" : " " + recording::Hex(step.request)));
    } else if (IsResetCommand(step.command)) {
      line = "reset\n";
    } else {
      AppendComment(line, "# not an APDU, left out: ", step.command);
    }
    break;
  }
  WithoutExit(line);
  FOut.Write(line);
  return true;
}

// Recordings ----------------------------------------------------------------------

void TRecordingWriter::Begin(const recording::Header& header) {
  FOut.Write(recording::FormatHeader(header));
}

bool TRecordingWriter::Take(recording::Entry& entry) {
  FLine.clear();
  recording::AppendEntry(FLine, entry);
  FOut.Write(FLine);
  return true;
}

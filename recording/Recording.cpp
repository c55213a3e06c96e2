// Writing the lines of a recording.
#include "recording/Recording.h"

namespace recording {

namespace {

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

} // namespace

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

void AppendUnfinished(std::string& out, int64_t atUs, int64_t waitedUs, std::string_view command,
                      const uint8_t* request, std::size_t requestLength) {
  out += "# ";
  out += Seconds(atUs);
  out += " unfinished ";
  out += Milliseconds(waitedUs);
  out += "ms ";
  AppendCommandText(out, command);
  if (requestLength > 0) {
    out += ' ';
    out += Hex(request, requestLength);
  }
  out += " -> no reply\n";
}

void AppendEnd(std::string& out, int64_t atUs, std::string_view what) {
  out += "# ";
  out += Seconds(atUs);
  out += " end: ";
  for (const char c : what)
    out += static_cast<uint8_t>(c) < 0x20 || c == 0x7F ? ' ' : c;
  out += '\n';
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

/*
 * Explains the two status bytes that end a card's response, as a kind and an English meaning.
 * ExplainStatusWord is the centre: with a known command it first asks ForCommand for a meaning
 * special to that command, and falls back to Explain, which goes by SW1 and SW2 alone. Without a
 * command it uses Explain and adds hints that name the commands they would apply to. Explain
 * handles ranges and counts in code and looks up single values in the Details table; 9X words
 * other than 90 00 go to Proprietary. The tables are constant, and no call depends on an earlier
 * one.
 */
#include "explain/StatusWords.h"

#include <array>

namespace explain {

namespace {

// A row matches one exact SW1 and SW2 pair. Meanings that cover a range of SW2, such as 63 C0 to
// 63 CF, cannot be rows and are handled in Explain or Proprietary.
struct TDetail {
  uint8_t sw1;
  uint8_t sw2;
  const char* text;
};

// The status words with a meaning of their own, SW1 by SW1.
constexpr TDetail Details[] = {
    {0x62, 0x00, "no information given"},
    {0x62, 0x81, "part of the returned data may be corrupted"},
    {0x62, 0x82, "end of file or record reached before reading Ne bytes"},
    {0x62, 0x83, "selected file deactivated"},
    {0x62, 0x84, "file control information not formatted as ISO/IEC 7816-4 says"},
    {0x62, 0x85, "selected file in termination state"},
    {0x62, 0x86, "no input data available from a sensor on the card"},
    {0x62, 0x87, "at least one of the referenced records is deactivated"},
    {0x63, 0x00, "no information given"},
    {0x63, 0x40, "unsuccessful comparison"},
    {0x63, 0x81, "file filled up by the last write"},
    {0x64, 0x00, "no information given"},
    {0x64, 0x01, "immediate response required by the card"},
    {0x64, 0x81, "logical channel shared access denied"},
    {0x64, 0x82, "logical channel opening denied"},
    {0x65, 0x00, "no information given"},
    {0x65, 0x81, "memory failure"},
    {0x66, 0x00, "no information given"},
    // ISO/IEC 7816-8 gives secure messaging these two under 66 too.
    {0x66, 0x87, "expected secure messaging data objects missing"},
    {0x66, 0x88, "incorrect secure messaging data objects"},
    {0x68, 0x00, "no information given"},
    {0x68, 0x81, "logical channel not supported"},
    {0x68, 0x82, "secure messaging not supported"},
    {0x68, 0x83, "last command of the chain expected"},
    {0x68, 0x84, "command chaining not supported"},
    {0x69, 0x00, "no information given"},
    {0x69, 0x81, "command incompatible with file structure"},
    {0x69, 0x82, "security status not satisfied"},
    {0x69, 0x83, "authentication method blocked"},
    {0x69, 0x84, "reference data not usable"},
    {0x69, 0x85, "conditions of use not satisfied"},
    {0x69, 0x86, "command not allowed (no current EF)"},
    {0x69, 0x87, "expected secure messaging data objects missing"},
    {0x69, 0x88, "incorrect secure messaging data objects"},
    {0x6A, 0x00, "no information given"},
    {0x6A, 0x80, "incorrect parameters in the command data field"},
    {0x6A, 0x81, "function not supported"},
    {0x6A, 0x82, "file or application not found"},
    {0x6A, 0x83, "record not found"},
    {0x6A, 0x84, "not enough memory space in the file"},
    {0x6A, 0x85, "Nc inconsistent with TLV structure"},
    {0x6A, 0x86, "incorrect parameters P1-P2"},
    {0x6A, 0x87, "Nc inconsistent with parameters P1-P2"},
    {0x6A, 0x88, "referenced data or reference data not found"},
    {0x6A, 0x89, "file already exists"},
    {0x6A, 0x8A, "DF name already exists"},
    // GSM SIM cards (GSM 11.11), outside ISO/IEC 7816-4.
    {0x92, 0x40, "GSM: memory problem"},
    {0x93, 0x00, "GSM: SIM application toolkit busy"},
    {0x94, 0x00, "GSM: no EF selected"},
    {0x94, 0x02, "GSM: out of range (invalid address)"},
    {0x94, 0x04, "GSM: file ID or pattern not found"},
    {0x94, 0x08, "GSM: file inconsistent with the command"},
    {0x98, 0x02, "GSM: no CHV initialized"},
    {0x98, 0x04, "GSM: access condition not fulfilled or authentication failed"},
    {0x98, 0x08, "GSM: in contradiction with CHV status"},
    {0x98, 0x10, "GSM: in contradiction with invalidation status"},
    {0x98, 0x40, "GSM: CHV blocked, no attempt left"},
    {0x98, 0x50, "GSM: increase cannot be performed, maximum value reached"},
};

// What SW1 says on its own, for 61 to 6F.
constexpr std::array<const char*, 16> Groups = {
    nullptr,
    "normal processing",
    "warning, memory unchanged",
    "warning, memory changed",
    "execution error, memory unchanged",
    "execution error, memory changed",
    "security error",
    "wrong length",
    "function in CLA not supported",
    "command not allowed",
    "wrong parameters P1-P2",
    "wrong parameters P1-P2",
    "wrong Le",
    "instruction code not supported or invalid",
    "class not supported",
    "no precise diagnosis",
};

// What a status word means after a certain command, said where the
// command is not known.
constexpr TDetail Hints[] = {
    {0x62, 0x83, "after SELECT, under GlobalPlatform: card locked"},
    {0x63, 0x00, "after VERIFY or EXTERNAL AUTHENTICATE: authentication failed"},
    {0x94, 0x84, "after a GlobalPlatform command: algorithm not supported"},
    {0x94, 0x85, "after a GlobalPlatform command: invalid key check value"},
};

const char Digits[] = "0123456789ABCDEF";

// The high half of the byte comes first, always as two digits: 0x0A gives "0A".
std::string Hex(uint8_t byte) {
  return {Digits[byte >> 4], Digits[byte & 0x0F]};
}

// "19 bytes (13)"; 00 stands for 256.
std::string Count(uint8_t sw2, const char* what) {
  // A single byte cannot hold 256, and a count of zero would have nothing to tell, so 00 takes
  // that place. The raw byte follows in brackets, so the reader can match it with the trace.
  const int n = sw2 == 0 ? 256 : sw2;
  return std::to_string(n) + " " + what + " (" + Hex(sw2) + ")";
}

// N is deduced from the argument, so one function serves tables of different lengths. The first
// matching row wins, and null means that no row matches, which lets callers test and use the
// result in one if.
template <std::size_t N> const char* Find(const TDetail (&table)[N], uint8_t sw1, uint8_t sw2) {
  for (const TDetail& d : table)
    if (d.sw1 == sw1 && d.sw2 == sw2)
      return d.text;
  return nullptr;
}

const char* Detail(uint8_t sw1, uint8_t sw2) {
  return Find(Details, sw1, sw2);
}

// Names the SW2 that has no entry, so the caller can still give the general meaning of SW1 and
// show what was not understood.
std::string Undefined(uint8_t sw2) {
  return "SW2 " + Hex(sw2) + " not defined by ISO/IEC 7816-4";
}

// Explain sends 90 here too when SW2 is not 00, so 90 01 ends as the application's own status.
TStatusWord Proprietary(uint8_t sw1, uint8_t sw2) {
  TStatusWord word{TStatusKind::Proprietary, ""};
  // Exact rows go before the patterns below: 92 40 is a memory problem, while 92 03 has no row and
  // reads "GSM: done after 3 internal retries".
  if (const char* text = Detail(sw1, sw2)) {
    word.meaning = text;
  } else if (sw1 == 0x9F) {
    // SW2 is a length here: 9F 0F gives "GSM: 15 bytes of response data available (0F)".
    word.meaning = "GSM: " + Count(sw2, "bytes of response data available");
  } else if (sw1 == 0x91) {
    word.meaning = "GSM: proactive command pending, " + Count(sw2, "bytes");
  } else if (sw1 == 0x92 && sw2 < 0x10) {
    word.meaning = "GSM: done after " + std::to_string(sw2) + " internal retries";
  } else {
    word.meaning = "the application's own status, not defined by ISO/IEC 7816-4";
  }
  return word;
}

// What the status word means whatever the command; with hints, what it
// means after the commands that give it a meaning of their own.
TStatusWord Explain(uint8_t sw1, uint8_t sw2, bool hints) {
  // The one 9X word with a standard meaning; it must be tested before the line that gives all of
  // 9X to Proprietary.
  if (sw1 == 0x90 && sw2 == 0x00)
    return {TStatusKind::Normal, "normal processing"};
  if ((sw1 & 0xF0) == 0x90)
    return Proprietary(sw1, sw2);
  if ((sw1 & 0xF0) != 0x60)
    return {TStatusKind::Invalid, "not a status word: SW1 is neither 6X nor 9X"};
  // Also guards the lookup below: the entry of Groups for 60 is null, and a std::string cannot be
  // built from a null pointer.
  if (sw1 == 0x60)
    return {TStatusKind::Invalid, "not a status word: 60 is the NULL procedure byte of T=0"};
  // SW1 is now 61 to 6F, so its low half, 1 to 15, picks an entry that is not null.
  const std::string group = Groups[sw1 & 0x0F];
  const TStatusKind kind = sw1 == 0x61                  ? TStatusKind::Normal
                           : sw1 == 0x62 || sw1 == 0x63 ? TStatusKind::Warning
                                                        : TStatusKind::Error;
  switch (sw1) {
  case 0x61:
    return {kind, group + ": " + Count(sw2, "bytes still available")};
  case 0x6C:
    return {kind, group + ": " + Count(sw2, "bytes") + " expected"};
  case 0x63:
    // The low half of SW2 is the counter: 63 C2 gives "warning, memory changed: counter at 2".
    // What it counts depends on the command, so the tries left are mentioned just as a hint. Other
    // SW2 leave the switch for the table.
    if ((sw2 & 0xF0) == 0xC0)
      return {kind, group + ": counter at " + std::to_string(sw2 & 0x0F) +
                        (hints ? " (after VERIFY: tries left)" : "")};
    break;
  case 0x62:
  case 0x64:
    // 64 01 lies below the range on purpose of the table, where it has a row of its own; 62 10 is
    // inside it and gives "triggering by the card (10)".
    if (sw2 >= 0x02 && sw2 <= 0x80)
      return {kind, group + ": triggering by the card (" + Hex(sw2) + ")"};
    break;
  case 0x67:
  case 0x6B:
  case 0x6D:
  case 0x6E:
  case 0x6F:
    // One meaning each, at 00; GSM SIM cards give other SW2 here too.
    return {kind, sw2 == 0 ? group : group + " (" + Undefined(sw2) + ")"};
  default:
    break;
  }
  // Reached by SW1 values without a case of their own, such as 69 and 6A, and by 62, 63 and 64
  // where no range fitted. 69 82 gives "command not allowed: security status not satisfied".
  if (const char* text = Detail(sw1, sw2))
    return {kind, group + ": " + text};
  return {kind, group + " (" + Undefined(sw2) + ")"};
}

// GlobalPlatform's card-management commands come in the proprietary
// classes 8X and CX to FE (not AX, GSM's).
bool GlobalPlatformClass(uint8_t cla) {
  // The first test takes 80 to 9F, the second C0 to FE. A0 to BF fail both, and FF is excluded by
  // name.
  return (cla & 0xE0) == 0x80 || ((cla & 0xC0) == 0xC0 && cla != 0xFF);
}

// Null for an instruction not listed. The class must be checked first, as ForCommand does, because
// the same instruction byte can mean another command in another class.
const char* GlobalPlatformCommand(uint8_t ins) {
  switch (ins) {
  case 0x50:
    return "INITIALIZE UPDATE";
  case 0x82:
    return "EXTERNAL AUTHENTICATE";
  case 0xCA:
    return "GET DATA";
  case 0xD8:
    return "PUT KEY";
  case 0xE2:
    return "STORE DATA";
  case 0xE4:
    return "DELETE";
  case 0xE6:
    return "INSTALL";
  case 0xE8:
    return "LOAD";
  case 0xF0:
    return "SET STATUS";
  case 0xF2:
    return "GET STATUS";
  default:
    return nullptr;
  }
}

// What the status word means for that command, where it means something
// of its own there.
std::optional<TStatusWord> ForCommand(uint8_t sw1, uint8_t sw2, const TCommandHeader& command) {
  // Builds the answer for a command: the kind comes from Explain, so it does not differ from the
  // general one, and the text is replaced. The group is added for 6X alone; 94 would otherwise
  // take the entry of 64 and be called an execution error.
  const auto with = [sw1, sw2](const std::string& text, const std::string& name) {
    const TStatusWord base = Explain(sw1, sw2, false);
    const std::string group = (sw1 & 0xF0) == 0x60 ? std::string(Groups[sw1 & 0x0F]) + ": " : "";
    return TStatusWord{base.kind, group + text + " (" + name + ")"};
  };
  const bool verify = command.ins == 0x20 || command.ins == 0x21;
  // Goes by the instruction alone, whatever the class. 63 00 tells no number of tries; 63 C1 gives
  // "authentication failed, 1 try left" and 63 C0 "0 tries left".
  if (verify && sw1 == 0x63 && (sw2 == 0x00 || (sw2 & 0xF0) == 0xC0)) {
    const int tries = sw2 & 0x0F;
    return with(sw2 == 0x00 ? std::string("authentication failed")
                            : "authentication failed, " + std::to_string(tries) +
                                  (tries == 1 ? " try left" : " tries left"),
                "VERIFY");
  }
  // Tested before the class, so it holds for this instruction in any class, GlobalPlatform's
  // included.
  if (command.ins == 0x82 && sw1 == 0x63 && sw2 == 0x00)
    return with("authentication failed", "EXTERNAL AUTHENTICATE");
  if (command.ins == 0xA4 && sw1 == 0x62 && sw2 == 0x83)
    return with("selected file deactivated, or under GlobalPlatform the card is locked", "SELECT");
  // From here on the meanings belong to GlobalPlatform, so a command outside its classes or its
  // list has nothing special to say.
  const char* gp = GlobalPlatformClass(command.cla) ? GlobalPlatformCommand(command.ins) : nullptr;
  if (gp == nullptr)
    return std::nullopt;
  const std::string name = std::string("GlobalPlatform ") + gp;
  if (sw1 == 0x94 && sw2 == 0x84)
    return with("algorithm not supported", name);
  if (sw1 == 0x94 && sw2 == 0x85)
    return with("invalid key check value", name);
  // Without this, 63 10 would be reported as an SW2 that ISO/IEC 7816-4 does not define, though
  // here it tells that the listing goes on.
  if (command.ins == 0xF2 && sw1 == 0x63 && sw2 == 0x10)
    return with("more data available", name);
  return std::nullopt;
}

} // namespace

std::optional<TCommandHeader> CommandHeader(const uint8_t* apdu, std::size_t length) {
  // Four bytes are the shortest command there is. The null test comes first, and anything shorter
  // yields no header, so the status word is then explained as for an unknown command.
  if (apdu == nullptr || length < 4)
    return std::nullopt;
  return TCommandHeader{apdu[0], apdu[1], apdu[2], apdu[3]};
}

TStatusWord ExplainStatusWord(uint8_t sw1, uint8_t sw2,
                              const std::optional<TCommandHeader>& command) {
  // With the command known, no hints are given: a remark on what the word means after VERIFY would
  // mislead when another command was sent.
  if (command) {
    if (std::optional<TStatusWord> word = ForCommand(sw1, sw2, *command))
      return *word;
    return Explain(sw1, sw2, false);
  }
  TStatusWord word = Explain(sw1, sw2, true);
  // The hint is added to the general meaning and does not replace it: 62 83 gives "warning, memory
  // unchanged: selected file deactivated (after SELECT, under GlobalPlatform: card locked)".
  if (const char* hint = Find(Hints, sw1, sw2))
    word.meaning += std::string(" (") + hint + ")";
  return word;
}

// Gives the meaning without the kind: "SW 6A 82: wrong parameters P1-P2: file or application not
// found". A caller that needs the kind takes it from ExplainStatusWord.
std::string StatusWordLine(uint8_t sw1, uint8_t sw2, const std::optional<TCommandHeader>& command) {
  return "SW " + Hex(sw1) + " " + Hex(sw2) + ": " + ExplainStatusWord(sw1, sw2, command).meaning;
}

std::string_view StatusKindName(TStatusKind kind) {
  switch (kind) {
  case TStatusKind::Normal:
    return "normal";
  case TStatusKind::Warning:
    return "warning";
  case TStatusKind::Error:
    return "error";
  case TStatusKind::Proprietary:
    return "proprietary";
  // Leaves the switch for the return below it, which also answers for a value outside the
  // enumeration, so that no path ends without a result.
  case TStatusKind::Invalid:
    break;
  }
  return "invalid";
}

} // namespace explain

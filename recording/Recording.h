// Recordings of a session with a card server: plain text, one line per
// event, readable and diffable. The tool core writes them (core/Recorder.h),
// the simulated server plays them back as its scenario, dulmo converts them
// to and from scripts. Both sides of the project use this library: it needs
// nothing but the contract header (for the notification codes).
//
//   dulmo recording 1
//   tool dulmo 2.04
//   started 2024-05-01T14:03:07.412+02:00
//   library PC/SC card-server library 2.04
//   device 0 Virtual PCD 00 00
//   device 1 Virtual PCD 00 01
//   current 0 auto
//   atr 3B 80 80 01 01
//   protocol T=1
//   0.031 event CardActive 0
//   0.034 card "T=1" 3B 80 80 01 01
//   1.207 command 0.412ms Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00
//   1.530 command 0.118ms Card,Apdu, 00 B0 00 00 04 -> error 5 "No card"
//   # 2.610 unfinished 1000.207ms Card,Apdu, 00 B0 00 00 08 -> no reply
//   # 3.611 end: no answer from the card within 1 s
//
// The first line names the format and its version. Header lines (a keyword
// and the rest of the line) come next, then the entries, each after its
// time in seconds since the start. Blank lines and lines starting with #
// are comments. Texts are the server's Latin-1, written in UTF-8; control
// characters, a backslash and a quote in a quoted text are escaped (\\ \"
// \r \n \t \xHH).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

constexpr int FormatVersion = 1;
// The first line begins with this, then the version.
constexpr std::string_view FormatName = "dulmo recording";
// The longest command a recording holds: a short text of the server.
constexpr std::size_t MaxCommand = 255;

using Bytes = std::vector<uint8_t>;

// What the session started with.
struct Header {
  std::string tool;                 // "dulmo 2.04"
  std::string started;              // local date and time, as written
  std::string library;              // the card-server library's version text (Latin-1)
  std::vector<std::string> devices; // the device list, line k is device k (Latin-1)
  int32_t current = -1;             // the current device; -1: none
  bool automatic = true;            // automatic selection
  Bytes atr;                        // the current device's card; empty: none known
  std::string protocol;             // as the server named it, "T=1"
};

// A notification of the server as the component delivered it: the code
// (DulmoNotifyCode), the device (for DeviceSearch the port) and the value
// (the task of CardLock, the progress of Progress and DeviceSearch).
struct Event {
  int32_t code = 0;
  int32_t device = 0;
  int32_t value = 0;
};

// One command through the transfer buffer and what came back.
struct Exchange {
  std::string command; // Latin-1
  Bytes request;
  bool failed = false;
  Bytes reply;           // as it came
  int32_t errorCode = 0; // the server's code; 0: none known
  std::string errorText; // Latin-1
  int64_t tookUs = 0;    // the call alone
};

// The card the server reported after it became active.
struct Card {
  std::string protocol;
  Bytes atr;
};

struct Entry {
  enum class Kind { Command, Event, Card };
  Kind kind = Kind::Command;
  int64_t atUs = 0; // since the start (a command: when it was sent)
  Exchange exchange;
  Event event;
  Card card;
  int line = 0; // where it was read; 0 where it was made
};

struct Recording {
  Header header;
  std::vector<Entry> entries;
};

// Whether text is a recording (its first line names the format), as
// opposed to a scenario or a script. A capture of a program's PC/SC calls
// (recording/Capture.h) is read as a recording too.
bool IsRecording(std::string_view text);

// What a reader hands on as it reads, in the order of the text.
class Visitor {
public:
  virtual ~Visitor() = default;
  // The header, once it is complete: before the first entry, or at the end
  // of a recording without entries.
  virtual void Begin(const Header& header) = 0;
  // Each entry as it is read; it may be moved from. False stops the
  // reading.
  virtual bool Take(Entry& entry) = 0;
  // What can be read but looks wrong, as "name:line: what": a time that goes
  // backwards, a call longer than a day, a last line without its line end.
  virtual void Warn(const std::string& warning) { (void)warning; }
};

// Reads a recording into visitor, an entry at a time. On failure false,
// with "name:line: what is wrong" in error (a last line without its line
// end that cannot be read is said to be cut short); false with error empty
// where the visitor stopped it.
bool ReadRecording(std::string_view text, const std::string& name, Visitor& visitor,
                   std::string& error);

// Reads a whole recording. On failure false, with "name:line: what is
// wrong" in error.
bool ParseRecording(std::string_view text, const std::string& name, Recording& out,
                    std::string& error);

// The lines of a recording, each ended by '\n'.
std::string FormatHeader(const Header& header);
void AppendCommand(std::string& out, int64_t atUs, const Exchange& exchange);
// The same from views, for a writer that holds the bytes elsewhere.
void AppendCommand(std::string& out, int64_t atUs, int64_t tookUs, std::string_view command,
                   const uint8_t* request, std::size_t requestLength, bool failed,
                   const uint8_t* reply, std::size_t replyLength, int32_t errorCode,
                   std::string_view errorText);
void AppendEvent(std::string& out, int64_t atUs, const Event& event);
void AppendCard(std::string& out, int64_t atUs, const Card& card);
void AppendEntry(std::string& out, const Entry& entry);
// How a session that did not end as planned ended, in comments that a
// reader skips: the command that was still under way, with how long it had
// waited ("# 1.207 unfinished 1002.113ms Card,Apdu, 00 A4 -> no reply"),
// and what ended it ("# 2.210 end: interrupted by SIGTERM"; UTF-8, control
// characters as blanks).
void AppendUnfinished(std::string& out, int64_t atUs, int64_t waitedUs, std::string_view command,
                      const uint8_t* request, std::size_t requestLength);
void AppendEnd(std::string& out, int64_t atUs, std::string_view what);
std::string Format(const Recording& recording);

// The names of the events, as scripts and dulmo write them ("CardActive"),
// for their notification codes; null for a code that has none.
const char* EventName(int32_t code);
std::optional<int32_t> EventCode(std::string_view name);
// All names, in the order of the table: "CardDetect, CardActive, ...".
std::string EventNameList();
// How many numbers follow the name: 0 for the list changes, 2 for
// CardLock, Progress and DeviceSearch, 1 for the others.
int EventArguments(int32_t code);
// The numbers as a message names them: "2 numbers (the device and the
// task)", "0 numbers".
std::string EventNumbersMeant(int32_t code);
// The lParam that brings the event to the component: byte 0 the device
// (-1 where the event names none), byte 2 the task, progress or port,
// byte 3 the progress of a search.
intptr_t EventLParam(const Event& event);

// "3B 8A 80": two upper-case hex digits a byte, one blank between bytes.
std::string Hex(const uint8_t* bytes, std::size_t count);
inline std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}
// Hex bytes of two digits, blanks between bytes allowed, none required.
std::optional<Bytes> ParseHex(std::string_view text);
// The same appended to bytes; false (bytes cut back) where text is no hex.
bool AppendParsedHex(std::string_view text, Bytes& bytes);

// Latin-1 text in UTF-8 with the escapes above; quoted: in double quotes,
// with \" for a quote; unquoted: a blank at either end escaped too.
std::string EscapeText(std::string_view latin1, bool quoted);
// The escapes of the texts of recordings and scenarios: \\ \r \n \t \xHH,
// and where quote says so \" (zero: \0 for a NUL byte, as scripts and
// captures write it). latin1: the other bytes are UTF-8 of Latin-1
// characters, without control bytes but tab (a recording's texts); else
// they are taken as they are (a scenario's).
struct EscapeRules {
  bool quote = true;
  bool latin1 = true;
  bool zero = false;
};
// Where a text could not be unescaped: the escape or the byte at fault.
struct UnescapeFault {
  enum class Kind {
    None,
    LoneBackslash,
    ShortHex,
    UnknownEscape,
    ControlByte,
    BeyondLatin1,
    NotUtf8
  };
  Kind kind = Kind::None;
  uint8_t byte = 0; // the byte after the backslash, or the byte that is wrong
};
// Appends text with its escapes undone to out; stops at the first fault,
// which each format words itself.
UnescapeFault Unescape(std::string_view text, const EscapeRules& rules, std::string& out);
// The one escape whose letter is text[i] (the character after a
// backslash): appends its byte to out and leaves i on the escape's last
// character; else ShortHex or UnknownEscape, out as it was. Formats that
// read their texts themselves (scripts, captures) undo their escapes so.
UnescapeFault::Kind UnescapeOne(std::string_view text, std::size_t& i, const EscapeRules& rules,
                                std::string& out);
// Undoes EscapeText on text without its quotes; false with the reason for
// a bad escape, UTF-8 that is not, or a character beyond Latin-1.
bool UnescapeText(std::string_view text, std::string& latin1, std::string& problem);

// Seconds with three decimals ("12.345"); milliseconds with three ("0.412").
std::string Seconds(int64_t us);
// The local date and time with milliseconds and the offset from UTC, as a
// header's "started" holds it: "2024-05-01T14:03:07.412+02:00".
std::string LocalDateTime(std::chrono::system_clock::time_point time);
std::string Milliseconds(int64_t us);

} // namespace recording

// Captures: every PC/SC call a program made, as the client library in front
// of the system's saw it (capture/), in the line format of a recording:
//
//   dulmo capture 1
//   tool dulmo 2.04
//   started 2024-05-01T14:03:07.412+02:00
//   system linux
//   program "scriptor" "select.txt"
//   library "/usr/lib/x86_64-linux-gnu/libpcsclite.so.1"
//   0.000 call 0.083ms SCardEstablishContext scope=system -> ok context=0x5F1A22C0
//   0.001 call 0.121ms SCardListReaders context=0x5F1A22C0 groups=null size=auto
//         -> ok readers="Virtual PCD 00 00\0Virtual PCD 00 01\0\0" length=38 memory=1
//   0.310 call 0.412ms SCardTransmit card=0x0E21 pci=T1 send=00 A4 00 0C 02 3F 00
//         recvpci=null size=264 -> ok recv=90 00 length=2
//   2.004 call 1690.220ms SCardGetStatusChange context=0x5F1A22C0 timeout=infinite count=1
//         reader="Virtual PCD 00 00" current=PRESENT|0x10000
//         -> ok event=CHANGED|EMPTY|0x20000 atr=
//   2.100 forwarded SCardListCardsA
//
// (each call is one line; it is broken here to fit.) The header names the
// format, the tool, the start, the system whose PC/SC API was called (its
// constants differ), the program's command line and the library the calls
// went to. Each entry starts with its time in seconds since the start, then
// "call", the time the call took, the function, its arguments, "->", its
// result ("ok", or "error" with the code in hex and its name) and what it
// handed back. A line is written when its call returns, so calls of
// several threads come in the order they ended. A "forwarded" entry names a
// function that was passed on to the system's library without being
// recorded.
//
// Arguments and results are NAME=VALUE words: numbers in decimal, handles
// and codes as 0x hex, flags as names joined by | (the bits without a name
// in hex), texts quoted (UTF-8 as it stands; \0 \\ \" \r \n \t and \xHH for
// the other bytes), bytes as hex words up to the next NAME= word. "null" is
// a null pointer; a buffer's size is "auto" for SCARD_AUTOALLOCATE and
// "nolength" where the length's pointer is null. The arguments that point
// into the program (sent bytes, reader names, reader states) are written
// only where the call got as far as using them (TookPointers): what the
// library refused may point nowhere.
//
// No PC/SC header is needed here: the names and values of both systems are
// tables of this library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

constexpr std::string_view CaptureFormatName = "dulmo capture";
constexpr int CaptureFormatVersion = 1;

// Whose constants the numbers are.
enum class PcscSystem : uint8_t { Linux, Windows };

// Every name a call's arguments and results can have.
enum class PcscField : uint8_t {
  Context,     // SCARDCONTEXT
  Card,        // SCARDHANDLE
  Scope,       // SCARD_SCOPE_...
  Groups,      // text (several, each ended by \0)
  Readers,     // text (several, each ended by \0)
  Names,       // text: SCardStatus's reader names
  Size,        // a buffer's size as the program gave it
  AtrSize,     // SCardStatus's ATR buffer
  Length,      // the length handed back
  AtrLength,   // SCardStatus's
  Memory,      // the number of a buffer the library allocated (1, 2, ...); 0: none
  AtrMemory,   // SCardStatus's ATR
  Reader,      // text
  Share,       // SCARD_SHARE_...
  Protocols,   // SCARD_PROTOCOL_... preferred
  Protocol,    // SCARD_PROTOCOL_... active
  Init,        // SCardReconnect's initialization: SCARD_LEAVE_CARD...
  Disposition, // SCARD_LEAVE_CARD...
  Timeout,     // milliseconds, or infinite
  Count,       // SCardGetStatusChange: the number of reader states
  Current,     // SCARD_STATE_...
  Event,       // SCARD_STATE_...
  Atr,         // bytes
  State,       // SCardStatus: SCARD_PRESENT...
  Pci,         // SCARD_IO_REQUEST's protocol
  PciLength,   // its length where it is not the system's size of the structure
  RecvPci,     // the same for the receive PCI
  RecvPciLength,
  Send,  // bytes
  Recv,  // bytes
  Code,  // SCardControl's control code
  Attr,  // SCardGetAttrib's and SCardSetAttrib's attribute
  Data,  // bytes
  Error, // pcsc_stringify_error's code
  Text,  // its text
};

struct PcscValue {
  enum class Form : uint8_t { Number, Null, Auto, NoLength, Bytes };
  Form form = Form::Number;
  uint64_t number = 0;
  std::string bytes; // Bytes: the bytes of a text or of a byte field
};

struct PcscArgument {
  PcscField field = PcscField::Context;
  PcscValue value;
};

struct PcscCall {
  int64_t atUs = 0;       // since the start, when the call was made
  int64_t tookUs = 0;     // how long it took
  std::string function;   // "SCardTransmit", "SCardListReadersW", "pcsc_stringify_error"
  bool forwarded = false; // passed on without being recorded: only the name is known
  std::vector<PcscArgument> in;
  uint32_t result = 0; // the LONG returned, as its 32 bits; none for pcsc_stringify_error
  std::vector<PcscArgument> out;
  int line = 0; // where it was read; 0 where it was made
};

struct CaptureHeader {
  std::string tool;    // "dulmo 2.04"
  std::string started; // local date and time, as written
  PcscSystem system = PcscSystem::Linux;
  std::vector<std::string> program; // the command line, UTF-8
  std::string library;              // the file the calls went to
};

// Whether text is a capture (its first line names the format).
bool IsCapture(std::string_view text);

// What a reader hands on as it reads, in the order of the text.
class CaptureVisitor {
public:
  virtual ~CaptureVisitor() = default;
  // The header, before the first call (or at the end of a capture without
  // calls).
  virtual void Begin(const CaptureHeader& header) = 0;
  // Each call as it is read; it may be moved from. False stops the reading.
  virtual bool Take(PcscCall& call) = 0;
  // What can be read but looks wrong, as "name:line: what".
  virtual void Warn(const std::string& warning) { (void)warning; }
};

// Reads a capture into visitor, a call at a time. On failure false, with
// "name:line: what is wrong" in error; false with error empty where the
// visitor stopped it.
bool ReadCapture(std::string_view text, const std::string& name, CaptureVisitor& visitor,
                 std::string& error);

// One call's line (as ReadCapture reads it) of a capture of system's;
// false with the reason.
bool ParseCaptureCall(std::string_view line, PcscSystem system, PcscCall& call,
                      std::string& error);

class Visitor;
// A capture read as a recording (recording/Recording.h) of the PC/SC
// card-server library: its readers as the devices, the APDUs as Card,Apdu,
// commands, the cards put in and taken out as events
// (recording/CaptureRecording.cpp says how). ReadRecording reads a
// capture so.
bool ReadCaptureAsRecording(std::string_view text, const std::string& name, Visitor& visitor,
                            std::string& error);

// The lines, each ended by '\n'.
std::string FormatCaptureHeader(const CaptureHeader& header);
void AppendCall(std::string& out, const PcscCall& call, PcscSystem system);
// The arguments of a call as they are written (for comparing calls).
void AppendArguments(std::string& out, const std::vector<PcscArgument>& arguments,
                     PcscSystem system);

// The name written for a field ("context").
std::string_view FieldName(PcscField field);
std::optional<PcscField> FieldNamed(std::string_view name);
// Whether a field points into the program's memory (it is written only
// where the library took the call's pointers).
bool PointsIntoProgram(PcscField field);
// Whether two calls that differ in this field are still the same question
// (the time a wait may take).
bool TellsCallsApart(PcscField field);

// The name of a PC/SC result on that system ("SCARD_E_NO_SMARTCARD"); null
// for one without a name.
const char* ResultName(uint32_t result, PcscSystem system);
// Whether a call with this result got as far as using what its pointers
// point to: success, and the results that the service, the reader or the
// card gave once the call was under way (not the library's refusals of
// its arguments, such as SCARD_E_INVALID_PARAMETER or, for a request too
// long, SCARD_E_INSUFFICIENT_BUFFER).
bool TookPointers(uint32_t result);

// The first argument or result with this field; null where there is none.
const PcscValue* Find(const std::vector<PcscArgument>& arguments, PcscField field);

// Text as a capture writes it, quoted; and back (false, with the reason,
// for a bad escape).
std::string QuoteCaptureText(std::string_view bytes);
bool UnquoteCaptureText(std::string_view quoted, std::string& bytes, std::string& problem);

} // namespace recording

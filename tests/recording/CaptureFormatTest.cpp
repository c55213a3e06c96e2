// Captures of PC/SC calls: their lines written and read back, what each
// kind of value looks like on both systems, and a capture read as a
// recording of the PC/SC library.
#include "recording/Capture.h"
#include "recording/Recording.h"

#include "component/DulmoComand.h"

#include <gtest/gtest.h>

namespace {

using recording::PcscArgument;
using recording::PcscCall;
using recording::PcscField;
using recording::PcscSystem;
using recording::PcscValue;

// Leaves the form at the default of PcscValue, which stands for a plain number.
PcscArgument Number(PcscField field, uint64_t number) {
  PcscArgument argument;
  argument.field = field;
  argument.value.number = number;
  return argument;
}

// For values that are fully described by their form, such as auto, nolength and null; number and
// bytes keep their defaults.
PcscArgument Form(PcscField field, PcscValue::Form form) {
  PcscArgument argument;
  argument.field = field;
  argument.value.form = form;
  return argument;
}

// The bytes may contain zeros, so callers with such data build the string with an explicit length;
// a plain literal would end at the first zero.
PcscArgument Bytes(PcscField field, std::string bytes) {
  PcscArgument argument = Form(field, PcscValue::Form::Bytes);
  argument.value.bytes = std::move(bytes);
  return argument;
}

// Keeps what ReadCapture hands over, in order, for the tests to inspect. Take copies the call and
// returns true to accept it.
class Collect : public recording::CaptureVisitor {
public:
  void Begin(const recording::CaptureHeader& h) override { header = h; }
  bool Take(PcscCall& call) override {
    calls.push_back(call);
    return true;
  }
  void Warn(const std::string& warning) override { warnings.push_back(warning); }
  recording::CaptureHeader header;
  std::vector<PcscCall> calls;
  std::vector<std::string> warnings;
};

// The program's arguments hold a space and quotes so that reading the header back also tests the
// quoting. The system matters because the names of some values depend on it.
std::string Header(PcscSystem system) {
  recording::CaptureHeader header;
  header.tool = "dulmo 2.04";
  header.started = "2027-01-04T10:00:00.000+00:00";
  header.system = system;
  header.program = {"my tool", "--say \"hi\""};
  header.library = "/usr/lib/libpcsclite.so.1";
  return recording::FormatCaptureHeader(header);
}

// Each kind of value as it is written, and read back the same.
TEST(CaptureFormat, WritesEachValueAsItsKindAndReadsItBack) {
  struct Case {
    PcscSystem system;
    PcscArgument argument;
    std::string written;
  };
  const PcscSystem L = PcscSystem::Linux;
  const PcscSystem W = PcscSystem::Windows;
  // Numbers without a name are written in hex, and bits left over after the named ones follow as
  // hex: 0x10022 is CHANGED (0x2), PRESENT (0x20) and 0x10000. The same number can differ by
  // system: protocol 4 is RAW on Linux but 0x4 on Windows, where RAW is 0x10000. The state is a
  // set of bits on Linux and a single value on Windows.
  const std::vector<Case> cases = {
      {L, Number(PcscField::Context, 0x5F1A22C0), "context=0x5F1A22C0"},
      {L, Number(PcscField::Length, 38), "length=38"},
      {L, Number(PcscField::Scope, 2), "scope=system"},
      {L, Number(PcscField::Share, 9), "share=0x9"},
      {L, Number(PcscField::Disposition, 1), "disposition=reset"},
      {L, Number(PcscField::Protocols, 3), "protocols=T0|T1"},
      {L, Number(PcscField::Protocol, 0), "protocol=UNDEFINED"},
      {L, Number(PcscField::Protocol, 4), "protocol=RAW"},
      {W, Number(PcscField::Protocol, 0x10000), "protocol=RAW"},
      {W, Number(PcscField::Protocol, 4), "protocol=0x4"},
      {L, Number(PcscField::Event, 0x10022), "event=CHANGED|PRESENT|0x10000"},
      {L, Number(PcscField::Current, 0), "current=UNAWARE"},
      {L, Number(PcscField::State, 0x34), "state=PRESENT|POWERED|NEGOTIABLE"},
      {W, Number(PcscField::State, 6), "state=specific"},
      {L, Number(PcscField::Timeout, 0xFFFFFFFF), "timeout=infinite"},
      {L, Number(PcscField::Timeout, 1000), "timeout=1000"},
      {L, Number(PcscField::Code, 0x42000D48), "code=0x42000D48"},
      {L, Form(PcscField::Size, PcscValue::Form::Auto), "size=auto"},
      {L, Form(PcscField::Size, PcscValue::Form::NoLength), "size=nolength"},
      {L, Form(PcscField::Send, PcscValue::Form::Null), "send=null"},
      {L, Bytes(PcscField::Send, std::string("\x00\xA4\x04", 3)), "send=00 A4 04"},
      {L, Bytes(PcscField::Atr, ""), "atr="},
      {L, Bytes(PcscField::Readers, std::string("A\0B\0\0", 5)), "readers=\"A\\0B\\0\\0\""},
      {L, Bytes(PcscField::Reader, "Lecteur \xC3\xA9 \"1\" \\ \t\x7F\xFF"),
       "reader=\"Lecteur \xC3\xA9 \\\"1\\\" \\\\ \\t\\x7F\\xFF\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    PcscCall call;
    // Written in seconds rounded to the millisecond, as 1.235, so the exact value cannot come back
    // and is not compared below. The duration keeps its microseconds, as 0.412ms.
    call.atUs = 1234567;
    call.tookUs = 412;
    call.function = "SCardTransmit";
    // The value stands once before the arrow and once before another field, so the reader must
    // find its end in both places, even for the empty atr.
    call.in = {c.argument};
    // A failed call, to show that the code is followed by its name and that outputs are still
    // written after an error.
    call.result = 0x80100069;
    call.out = {c.argument, Number(PcscField::Length, 2)};
    // The header comes first because it tells ReadCapture which system's names to use for the
    // calls after it.
    std::string text = Header(c.system);
    recording::AppendCall(text, call, c.system);
    // The line break at the start of the sought text makes sure that the call begins a line of its
    // own.
    EXPECT_NE(text.find("\n1.235 call 0.412ms SCardTransmit " + c.written +
                        " -> error 0x80100069 SCARD_W_REMOVED_CARD " + c.written + " length=2\n"),
              std::string::npos)
        << text;
    Collect read;
    std::string error;
    ASSERT_TRUE(recording::ReadCapture(text, "c.dlr", read, error)) << error;
    EXPECT_EQ(read.header.system, c.system);
    EXPECT_EQ(read.header.program, (std::vector<std::string>{"my tool", "--say \"hi\""}));
    ASSERT_EQ(read.calls.size(), 1u);
    const PcscCall& back = read.calls[0];
    EXPECT_EQ(back.result, 0x80100069u);
    EXPECT_EQ(back.tookUs, 412);
    ASSERT_EQ(back.in.size(), 1u);
    ASSERT_EQ(back.out.size(), 2u);
    // All parts are compared, including those the form does not use, so a value read into the
    // wrong part is noticed.
    for (const PcscArgument* got : {&back.in[0], &back.out[0]}) {
      EXPECT_EQ(got->field, c.argument.field);
      EXPECT_EQ(got->value.form, c.argument.value.form);
      EXPECT_EQ(got->value.number, c.argument.value.number);
      EXPECT_EQ(got->value.bytes, c.argument.value.bytes);
    }
  }
}

TEST(CaptureFormat, ReadsResultsFunctionsWithoutOneAndForwardedCalls) {
  // Covers success, a code without a name, a name that does not fit its code, a function that
  // gives a text instead of a result, a comment and a blank line, and a forwarded call that has
  // neither arguments nor a result.
  const std::string text = Header(PcscSystem::Windows) +
                           "0.001 call 0.010ms SCardCancel context=0x1 -> ok\n"
                           "0.002 call 0.010ms SCardCancel context=0x1 -> error 0x12345678\n"
                           "0.003 call 0.010ms SCardCancel context=0x1 -> error 0x8010000C "
                           "SOMETHING_ELSE\n"
                           "0.004 call 0.001ms pcsc_stringify_error error=0x8010000C -> "
                           "text=\"Card is absent.\"\n"
                           "# a comment\n\n"
                           "0.005 forwarded SCardListCardsA\n";
  Collect read;
  std::string error;
  ASSERT_TRUE(recording::ReadCapture(text, "c.dlr", read, error)) << error;
  ASSERT_EQ(read.calls.size(), 5u);
  EXPECT_EQ(read.calls[0].result, 0u);
  EXPECT_EQ(read.calls[1].result, 0x12345678u);
  EXPECT_EQ(read.calls[2].result, 0x8010000Cu); // the name is the code's, whatever it says
  ASSERT_EQ(read.calls[3].out.size(), 1u);
  EXPECT_EQ(read.calls[3].out[0].value.bytes, "Card is absent.");
  EXPECT_TRUE(read.calls[4].forwarded);
  EXPECT_EQ(read.calls[4].function, "SCardListCardsA");
  // The header takes 6 lines and the forwarded call is the seventh after it: comments and blank
  // lines yield no call but still count.
  EXPECT_EQ(read.calls[4].line, 13);
  EXPECT_TRUE(read.warnings.empty());

  Collect cut;
  // Without its final line break the capture still reads successfully; the possible cut is
  // reported as a warning that names the last line.
  ASSERT_TRUE(recording::ReadCapture(text.substr(0, text.size() - 1), "c.dlr", cut, error));
  ASSERT_EQ(cut.warnings.size(), 1u);
  EXPECT_EQ(cut.warnings[0],
            "c.dlr:13: the last line has no line end: the capture may be cut short");
}

// The readers, the cards and the APDUs of a capture, as the PC/SC
// card-server library would have recorded them.
TEST(CaptureFormat, ReadsAsARecordingOfThePcscLibrary) {
  // The first three calls set the scene: the readers, the card in Reader B and the connection to
  // it. The rest are an exchange, a removal, an exchange that fails and a new card.
  const std::string text =
      Header(PcscSystem::Linux) +
      "0.001 call 0.020ms SCardListReaders context=0x1 groups=null size=40 -> ok length=40 "
      "readers=\"Reader A\\0Reader B\\0\\0\"\n"
      "0.002 call 0.050ms SCardGetStatusChange context=0x1 timeout=0 count=2 reader=\"Reader A\" "
      "current=UNAWARE reader=\"Reader B\" current=UNAWARE -> ok event=CHANGED|EMPTY atr= "
      "event=CHANGED|PRESENT atr=3B 80 80 01 01\n"
      "0.003 call 0.300ms SCardConnect context=0x1 reader=\"Reader B\" share=shared "
      "protocols=T0|T1 -> ok card=0x2 protocol=T1\n"
      "0.004 call 0.412ms SCardTransmit card=0x2 pci=T1 send=00 A4 00 0C 02 3F 00 recvpci=null "
      "size=258 -> ok length=2 recv=90 00\n"
      "1.000 call 900.000ms SCardGetStatusChange context=0x1 timeout=infinite count=1 "
      "reader=\"Reader B\" current=PRESENT -> ok event=CHANGED|EMPTY atr=\n"
      "2.000 call 100.000ms SCardTransmit card=0x2 pci=T1 send=00 B0 00 00 04 recvpci=null "
      "size=258 -> error 0x80100069 SCARD_W_REMOVED_CARD length=0\n"
      "3.000 call 500.000ms SCardGetStatusChange context=0x1 timeout=1000 count=1 "
      "reader=\"Reader B\" current=EMPTY -> ok event=CHANGED|PRESENT atr=3B 02 14 50\n";
  // Captures and recordings share one entry point, so a capture has to be recognised here as well.
  ASSERT_TRUE(recording::IsRecording(text));
  recording::Recording read;
  std::string error;
  ASSERT_TRUE(recording::ParseRecording(text, "c.dlr", read, error)) << error;
  const recording::Header& h = read.header;
  EXPECT_EQ(h.tool, "dulmo 2.04");
  EXPECT_EQ(h.library, "PC/SC client library /usr/lib/libpcsclite.so.1");
  EXPECT_EQ(h.devices, (std::vector<std::string>{"Reader A", "Reader B"}));
  // Counted from 0, so 1 is Reader B, the reader that holds the card; the events below use the
  // same number.
  EXPECT_EQ(h.current, 1);
  // Comes from the second reader's part of the status call, as the connect call carries no ATR;
  // the protocol comes from the connect call.
  EXPECT_EQ(h.atr, (recording::Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}));
  EXPECT_EQ(h.protocol, "T=1");
  // Each entry is turned back into its line, so one comparison covers time, kind and content
  // together.
  std::vector<std::string> lines;
  for (const recording::Entry& entry : read.entries) {
    std::string line;
    recording::AppendEntry(line, entry);
    lines.push_back(line);
  }
  // Commands keep the time at which their call began, but events take the time at which the
  // waiting call returned: 1.000 plus 900 ms gives 1.900, and 3.000 plus 500 ms gives 3.500. The
  // calls before the first APDU went into the header and leave no entries. One status change to
  // PRESENT yields three events and the card's line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0.004 command 0.412ms Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00\n",
                       "1.900 event CardWait 1\n",
                       "2.000 command 100.000ms Card,Apdu, 00 B0 00 00 04 -> error 11 "
                       "\"Sending the APDU: SCARD_W_REMOVED_CARD (0x80100069)\"\n",
                       "3.500 event CardDetect 1\n",
                       "3.500 event CardValid 1\n",
                       "3.500 event CardActive 1\n",
                       "3.500 card \"T=1\" 3B 02 14 50\n",
                   }));
}

} // namespace

// dulmo replay and dulmo capture run as a user runs them, without a
// reader: captures written here replayed to a PC/SC program of ours
// (pcsc_driver), and captures of it against the system's library with no
// PC/SC service (the library is pointed at a socket that nothing serves, so
// that a service that happens to run here changes nothing).
#include "tests/cli/Process.h"
#include "tests/support/Directories.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using clitest::TLaunch;
using clitest::TResult;

// The calls of "pcsc_driver session 00A4000C023F00 0084000008" against a
// reader with a card.
const std::string Header = R"(dulmo capture 1
tool dulmo 2.04
started 2027-01-04T10:00:00.000+00:00
system linux
program "pcsc_driver" "session"
library "/usr/lib/x86_64-linux-gnu/libpcsclite.so.1"
)";
const std::string Opening =
    R"(0.000 call 0.100ms SCardEstablishContext scope=system -> ok context=0x1
0.001 call 0.020ms SCardListReaders context=0x1 groups=null size=null -> ok length=20
0.001 call 0.020ms SCardListReaders context=0x1 groups=null size=20 -> ok length=20 readers="Field Reader 00 00\0\0"
0.002 call 0.050ms SCardGetStatusChange context=0x1 timeout=0 count=1 reader="Field Reader 00 00" current=UNAWARE -> ok event=CHANGED|PRESENT atr=3B 80 80 01 01
0.003 call 0.300ms SCardConnect context=0x1 reader="Field Reader 00 00" share=shared protocols=T0|T1 -> ok card=0x2 protocol=T1
0.004 call 0.040ms SCardStatus card=0x2 size=256 atrsize=33 -> ok length=19 names="Field Reader 00 00\0" state=PRESENT|POWERED|NEGOTIABLE protocol=T1 atrlength=5 atr=3B 80 80 01 01
0.005 call 0.030ms SCardGetAttrib card=0x2 attr=0x90303 size=64 -> ok length=5 data=3B 80 80 01 01
0.005 call 0.020ms SCardBeginTransaction card=0x2 -> ok
)";
const std::string Select =
    "0.006 call 0.412ms SCardTransmit card=0x2 pci=T1 send=00 A4 00 0C 02 3F 00 recvpci=null "
    "size=65548 -> ok length=2 recv=90 00\n";
const std::string Challenge =
    "0.007 call 0.250ms SCardTransmit card=0x2 pci=T1 send=00 84 00 00 08 recvpci=null "
    "size=65548 -> ok length=10 recv=11 22 33 44 55 66 77 88 90 00\n";
const std::string Closing =
    R"(0.008 call 0.020ms SCardEndTransaction card=0x2 disposition=leave -> ok
0.008 call 0.030ms SCardDisconnect card=0x2 disposition=leave -> ok
0.009 call 0.040ms SCardReleaseContext context=0x1 -> ok
)";

const std::string OpeningOutput = R"(establish: 0x00000000
list (length): 0x00000000 20
list: 0x00000000 Field Reader 00 00||
connect Field Reader 00 00: 0x00000000 T1
status: 0x00000000 Field Reader 00 00| state 0x00000034 ATR 3B 80 80 01 01
attribute ATR: 0x00000000 3B 80 80 01 01
begin: 0x00000000
)";
const std::string SelectOutput = "transmit 00A4000C023F00: 0x00000000 90 00\n";
const std::string ChallengeOutput =
    "transmit 0084000008: 0x00000000 11 22 33 44 55 66 77 88 90 00\n";
const std::string ClosingOutput = "end: 0x00000000\ndisconnect: 0x00000000\nrelease: 0x00000000\n";

class CaptureTest : public ::testing::Test {
protected:
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = (FDir.Path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string ReadBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // dulmo with these arguments, then the driver with its own.
  TResult Dulmo(std::vector<std::string> args, const std::vector<std::string>& driver) {
    TLaunch launch;
    launch.args = std::move(args);
    launch.args.push_back("--");
    launch.args.push_back(DULMO_PCSC_DRIVER);
    launch.args.insert(launch.args.end(), driver.begin(), driver.end());
    launch.cwd = FDir.Path().string();
    launch.env["DULMO_CAPTURE_DIR"] = DULMO_CAPTURE_LIBRARY_DIR;
    launch.env["PCSCLITE_CSOCK_NAME"] = NoService();
    return clitest::Execute(DULMO_PROGRAM, launch);
  }
  std::string NoService() const { return (FDir.Path() / "no-service.comm").string(); }
  TResult Replay(const std::string& capture, const std::vector<std::string>& driver,
                 bool fast = true) {
    std::vector<std::string> args = {"replay", File("replayed.dlr", capture)};
    if (fast)
      args.push_back("--fast");
    return Dulmo(args, driver);
  }
  static std::string Describe(const TResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout:\n" + r.out + "--- stderr:\n" +
           r.err;
  }

  TempDirectory FDir;
};

const std::vector<std::string> SessionArgs = {"session", "00A4000C023F00", "0084000008"};

TEST_F(CaptureTest, ReplayGivesTheProgramWhatWasRecorded) {
  const TResult r = Replay(Header + Opening + Select + Challenge + Closing, SessionArgs);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, OpeningOutput + SelectOutput + ChallengeOutput + ClosingOutput);
  EXPECT_EQ(r.err, "");
}

// What the program asks that the capture does not hold, and what it does
// not ask that the capture holds.
TEST_F(CaptureTest, ReplayNamesWhatDiffers) {
  struct Case {
    const char* name;
    std::string capture;
    std::vector<std::string> driver;
    int exitCode;
    std::string out;
    std::string err;
  };
  const std::string notRecorded = "transmit 00B0000004: 0x80100001\n";
  const std::vector<Case> cases = {
      {"one APDU more",
       Header + Opening + Select + Challenge + Closing,
       {"session", "00A4000C023F00", "0084000008", "00B0000004"},
       1,
       OpeningOutput + SelectOutput + ChallengeOutput + notRecorded + ClosingOutput,
       "dulmo replay: Not recorded: SCardTransmit card=0x2 pci=T1 send=00 B0 00 00 04 "
       "recvpci=null size=65548\n"},
      {"one APDU less",
       Header + Opening + Select + Challenge + Closing,
       {"session", "00A4000C023F00"},
       0,
       OpeningOutput + SelectOutput + ClosingOutput,
       "dulmo: warning: 1 recorded call was not made, the first: " +
           (FDir.Path() / "replayed.dlr").string() + ":16 SCardTransmit\n"},
      // The same request answered in the recorded order, then no more.
      {"asked again",
       Header + Opening + Challenge +
           "0.008 call 0.250ms SCardTransmit card=0x2 pci=T1 send=00 84 00 00 08 recvpci=null "
           "size=65548 -> ok length=10 recv=99 88 77 66 55 44 33 22 90 00\n" +
           Closing,
       {"session", "0084000008", "0084000008", "0084000008"},
       1,
       OpeningOutput + ChallengeOutput +
           "transmit 0084000008: 0x00000000 99 88 77 66 55 44 33 22 90 00\n"
           "transmit 0084000008: 0x80100001\n" +
           ClosingOutput,
       "dulmo replay: Not recorded: SCardTransmit card=0x2 pci=T1 send=00 84 00 00 08 "
       "recvpci=null size=65548\n"},
      {"a recorded error",
       Header + Opening +
           "0.006 call 1.000ms SCardTransmit card=0x2 pci=T1 send=00 A4 00 0C "
           "02 3F 00 recvpci=null size=65548 -> error 0x80100069 "
           "SCARD_W_REMOVED_CARD length=0\n" +
           Closing,
       {"session", "00A4000C023F00"},
       0,
       OpeningOutput + "transmit 00A4000C023F00: 0x80100069\n" + ClosingOutput,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TResult r = Replay(c.capture, c.driver);
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CaptureTest, ReplayTakesTheRecordedTimeUnlessFast) {
  const std::string slow = Header + Opening +
                           "0.006 call 400.000ms SCardTransmit card=0x2 pci=T1 send=00 A4 00 0C 02 "
                           "3F 00 recvpci=null size=65548 -> ok length=2 recv=90 00\n" +
                           Closing;
  auto start = std::chrono::steady_clock::now();
  TResult r = Replay(slow, {"session", "00A4000C023F00"}, false);
  EXPECT_EQ(r.out, OpeningOutput + SelectOutput + ClosingOutput) << Describe(r);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));

  const std::string verySlow =
      Header + Opening +
      "0.006 call 60000.000ms SCardTransmit card=0x2 pci=T1 send=00 A4 "
      "00 0C 02 3F 00 recvpci=null size=65548 -> ok length=2 recv=90 00\n" +
      Closing;
  start = std::chrono::steady_clock::now();
  r = Replay(verySlow, {"session", "00A4000C023F00"}, true);
  EXPECT_EQ(r.out, OpeningOutput + SelectOutput + ClosingOutput) << Describe(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(CaptureTest, ReplayGivesTheRecordedTextsOfCodes) {
  const TResult r = Replay(Header + "0.001 call 0.001ms pcsc_stringify_error error=0x80100069 -> "
                                    "text=\"Card was removed.\"\n",
                           {"text", "80100069", "8010000C", "80100069"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "80100069: Card was removed.\n"
                   "8010000C: SCARD_E_NO_SMARTCARD (0x8010000C)\n"
                   "80100069: Card was removed.\n");
}

// A capture that cannot be read stops dulmo before the program runs.
TEST_F(CaptureTest, ReplayRefusesABrokenCapture) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string line = "0.000 call 0.100ms SCardEstablishContext scope=system -> ";
  const std::vector<Case> cases = {
      {"dulmo recording 1\n", "is no capture"},
      {Header + line + "ok context=0x1 colour=blue\n", "replayed.dlr:7: unknown name 'colour'"},
      {Header + line + "ok context=blue\n", "replayed.dlr:7: 'blue' is no value of context"},
      {Header + line + "error\n", "replayed.dlr:7: write -> error CODE [NAME]"},
      {Header + line + "maybe\n", "replayed.dlr:7: the result after '->' is ok or error CODE"},
      {Header + "0.1 call 1ms SCardTransmit send=0 -> ok\n",
       "replayed.dlr:7: 'send' takes hex bytes"},
      {Header + "0.1 call 1ms SCardConnect reader=\"open -> ok\n",
       "replayed.dlr:7: a text is not closed: a '\"' is missing"},
      {Header + "0.1 call 1ms SCardConnect reader=\"open",
       "replayed.dlr:7: the capture is cut short in this line (it has no line end): a text is "
       "not closed"},
      {Header + "0.1 call 1ms SCardConnect reader=\"a\\qb\" -> ok\n",
       "replayed.dlr:7: unknown escape \\q"},
      {Header + "colour blue\n", "replayed.dlr:7: unknown line 'colour blue'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TResult r = Replay(c.text, {"text", "80100069"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

// Against the system's library with no service: the program's output is the
// same with the capture and in its replay.
TEST_F(CaptureTest, CaptureChangesNothingAndReplaysTheSame) {
  TLaunch direct;
  direct.args = SessionArgs;
  direct.env["PCSCLITE_CSOCK_NAME"] = NoService();
  const TResult plain = clitest::Execute(DULMO_PCSC_DRIVER, direct);
  EXPECT_EQ(plain.out.rfind("establish: 0x8010001D", 0), 0u) << plain.out;
  const TResult captured = Dulmo({"capture", "--record", "here.dlr"}, SessionArgs);
  EXPECT_EQ(captured.exitCode, plain.exitCode) << Describe(captured);
  EXPECT_EQ(captured.out, plain.out);
  EXPECT_EQ(captured.err, plain.err);
  const std::string capture = ReadBack((FDir.Path() / "here.dlr").string());
  EXPECT_EQ(capture.rfind("dulmo capture 1\ntool dulmo 2.04\nstarted ", 0), 0u) << capture;
  EXPECT_NE(capture.find("\nsystem linux\nprogram \"" DULMO_PCSC_DRIVER "\" \"session\" "
                         "\"00A4000C023F00\" \"0084000008\"\nlibrary \"/"),
            std::string::npos)
      << capture;
  EXPECT_NE(capture.find(" call "), std::string::npos) << capture;
  EXPECT_NE(capture.find(" SCardEstablishContext scope=system -> "), std::string::npos);
  const TResult replayed = Dulmo({"replay", "here.dlr"}, SessionArgs);
  EXPECT_EQ(replayed.exitCode, plain.exitCode) << Describe(replayed);
  EXPECT_EQ(replayed.out, plain.out);
  EXPECT_EQ(replayed.err, plain.err);
}

// What dulmo capture says when the program or the capture is not as it
// should be.
TEST_F(CaptureTest, CaptureSaysWhatWentWrong) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> program;
    int exitCode;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no such program",
       {"capture"},
       {"/nonexistent/program"},
       127,
       "dulmo: cannot run /nonexistent/program: No such file or directory\n"},
      {"a capture that cannot be written",
       {"capture", "--record", "/nonexistent/x.dlr"},
       {"text", "0"},
       2,
       "dulmo: cannot write the capture /nonexistent/x.dlr: "},
      {"a library that is none",
       {"capture", "--library", "/nonexistent/libpcsclite.so.1"},
       {"text", "0"},
       2,
       "dulmo: --library: /nonexistent/libpcsclite.so.1 is no file\n"},
      {"a library without the PC/SC API",
       {"capture", "--library", "/bin/sh"},
       {"text", "0"},
       1,
       "dulmo capture: cannot load the system's PC/SC library /bin/sh: "},
      {"a full disk",
       {"capture", "--record", "/dev/full"},
       {"text", "0"},
       1,
       "dulmo capture: cannot write /dev/full: No space left on device: the calls are not "
       "recorded\ndulmo: the capture /dev/full is not complete (see above)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLaunch launch;
    launch.args = c.args;
    launch.args.push_back("--");
    launch.args.insert(launch.args.end(), c.program.begin(), c.program.end());
    if (c.program.front() == "text")
      launch.args.insert(launch.args.end() - 2, DULMO_PCSC_DRIVER);
    launch.cwd = FDir.Path().string();
    launch.env["DULMO_CAPTURE_DIR"] = DULMO_CAPTURE_LIBRARY_DIR;
    const TResult r = clitest::Execute(DULMO_PROGRAM, launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

// The program's exit code is dulmo's; a program that makes no PC/SC call
// leaves a capture of nothing; a second process of the program that uses
// PC/SC is not recorded, and the capture says it is not complete.
TEST_F(CaptureTest, CaptureFollowsTheProgram) {
  TLaunch launch;
  launch.cwd = FDir.Path().string();
  launch.env["DULMO_CAPTURE_DIR"] = DULMO_CAPTURE_LIBRARY_DIR;
  launch.args = {"capture", "--record", "nothing.dlr", "--", "sh", "-c", "exit 7"};
  TResult r = clitest::Execute(DULMO_PROGRAM, launch);
  EXPECT_EQ(r.exitCode, 7) << Describe(r);
  EXPECT_EQ(r.err, "dulmo: warning: sh made no PC/SC call through the capture's library: nothing "
                   "is recorded (a set-user-ID or statically linked program does not load it)\n");
  const std::string nothing = ReadBack((FDir.Path() / "nothing.dlr").string());
  EXPECT_NE(nothing.find("\nprogram \"sh\" \"-c\" \"exit 7\"\n"), std::string::npos) << nothing;
  EXPECT_EQ(nothing.find(" call "), std::string::npos) << nothing;

  const std::string twice =
      std::string(DULMO_PCSC_DRIVER) + " text 0; " + DULMO_PCSC_DRIVER + " text 0";
  launch.args = {"capture", "--record", "twice.dlr", "--", "sh", "-c", twice};
  r = clitest::Execute(DULMO_PROGRAM, launch);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find(" is not recorded: another process of the program writes the capture "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("dulmo: the capture twice.dlr is not complete (see above)\n"),
            std::string::npos)
      << r.err;
  const std::string capture = ReadBack((FDir.Path() / "twice.dlr").string());
  EXPECT_NE(capture.find(" pcsc_stringify_error error=0x0 -> text="), std::string::npos) << capture;

  // A child of a fork (the same process until it runs another program).
  launch.args = {"capture", "--record", "fork.dlr", "--", DULMO_PCSC_DRIVER, "fork"};
  r = clitest::Execute(DULMO_PROGRAM, launch);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find(", forked from the one recorded, is not recorded\n"), std::string::npos)
      << r.err;
  const std::string forked = ReadBack((FDir.Path() / "fork.dlr").string());
  EXPECT_EQ(forked.find("SCardEstablishContext"), forked.rfind("SCardEstablishContext")) << forked;
  EXPECT_NE(forked.find(" SCardReleaseContext "), std::string::npos) << forked;
}

} // namespace

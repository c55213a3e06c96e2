// dulmo probe on the private PC/SC stack: pcscd with the test reader driver
// (tests/server/pcsc/testreader) in four readers that declare what their
// files say, beside vsmartcard's virtual readers. Runs through
// tests/server/pcsc/run_with_stack.sh (exit 77: the stack cannot run here).
//
// The honest reader's file is built from the table below, and its report
// must give back every line of it, field by field; the other readers
// inject false claims, and each must be flagged; the virtual reader's
// report must hold what its driver tells and nothing else.
#include "tests/cli/Process.h"

#include "explain/ReaderFacts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <reader.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using Json = nlohmann::json;
using clitest::TLaunch;
using clitest::TResult;

constexpr int SkipCode = 77;

// One line of the honest reader's file and where its report shows it.
struct Declared {
  const char* line;
  const char* pointer; // into the device's JSON object
  Json value;
};

// The single source for both sides of the check: Readers() writes the lines into the honest
// reader's file, and the field-by-field test looks up each value in the report. A new attribute
// row is covered by that alone; for a new feature or property the fixed counts in that test must
// change as well.
const std::vector<Declared>& HonestTable() {
  // Some values are expected in decoded form: 0x01020003 splits into 1, 2 and 3, giving 1.2.3;
  // protocols 3 has bits 0 and 1 set, giving T=0 and T=1; wLcdLayout 0x0210 holds 2 lines in the
  // high byte and 0x10, that is 16, characters in the low one.
  static const std::vector<Declared> table = {
      {"attribute 0x00010100 text Dulmo Test Readers", "/declared/attributes/vendor_name",
       "Dulmo Test Readers"},
      {"attribute 0x00010101 text Probe Model 1", "/declared/attributes/ifd_type", "Probe Model 1"},
      {"attribute 0x00010102 dword 0x01020003", "/declared/attributes/ifd_version", "1.2.3"},
      {"attribute 0x00010103 text SN-0042", "/declared/attributes/ifd_serial_number", "SN-0042"},
      {"attribute 0x00020110 dword 0x00200001", "/declared/attributes/channel",
       "USB device 1 (0x00200001)"},
      {"attribute 0x00030120 dword 3", "/declared/attributes/protocols", "T=0, T=1"},
      {"attribute 0x00030121 dword 4000", "/declared/attributes/default_clock_khz", 4000},
      {"attribute 0x00030122 dword 12000", "/declared/attributes/max_clock_khz", 12000},
      {"attribute 0x00030123 dword 10752", "/declared/attributes/default_data_rate_bps", 10752},
      {"attribute 0x00030124 dword 344086", "/declared/attributes/max_data_rate_bps", 344086},
      {"attribute 0x00030125 dword 254", "/declared/attributes/max_ifsd", 254},
      {"attribute 0x0007A007 dword 65544", "/declared/attributes/max_input_bytes", 65544},
      {"attribute 0x00060150 dword 2", "/declared/attributes/characteristics", "card ejection"},
      {"attribute 0x00040131 dword 1", "/declared/attributes/power_management", "supported"},
      {"attribute 0x00090300 hex 01", "/declared/attributes/card_presence", "present"},
      {"attribute 0x00090301 hex 01", "/declared/attributes/card_contacts", "active"},
      {"attribute 0x00080202 dword 4000", "/declared/attributes/current_clock_khz", 4000},
      {"attribute 0x00080203 dword 372", "/declared/attributes/current_f", 372},
      {"attribute 0x00080204 dword 1", "/declared/attributes/current_d", 1},
      {"attribute 0x00080205 dword 0", "/declared/attributes/current_n", 0},
      {"attribute 0x00080206 dword 10", "/declared/attributes/current_w", 10},
      {"attribute 0x00080207 dword 254", "/declared/attributes/current_ifsc", 254},
      {"attribute 0x00080208 dword 254", "/declared/attributes/current_ifsd", 254},
      {"attribute 0x00080209 dword 4", "/declared/attributes/current_bwt", 4},
      {"attribute 0x0008020A dword 13", "/declared/attributes/current_cwt", 13},
      {"feature 0x06 0x42330006", "/declared/features/FEATURE_VERIFY_PIN_DIRECT", "0x42330006"},
      {"feature 0x07 0x42330007", "/declared/features/FEATURE_MODIFY_PIN_DIRECT", "0x42330007"},
      {"feature 0x12 0x42330012", "/declared/features/FEATURE_GET_TLV_PROPERTIES", "0x42330012"},
      {"property 1 word 0x0210", "/declared/properties/wLcdLayout", "2 lines of 16 characters"},
      {"property 2 byte 2", "/declared/properties/bEntryValidationCondition",
       "validation key pressed"},
      {"property 3 byte 30", "/declared/properties/bTimeOut2", 30},
      {"property 4 word 16", "/declared/properties/wLcdMaxCharacters", 16},
      {"property 5 word 2", "/declared/properties/wLcdMaxLines", 2},
      {"property 6 byte 4", "/declared/properties/bMinPINSize", 4},
      {"property 7 byte 8", "/declared/properties/bMaxPINSize", 8},
      {"property 8 text FW 2.1", "/declared/properties/sFirmwareID", "FW 2.1"},
      {"property 9 byte 1", "/declared/properties/bPPDUSupport", "over SCardControl"},
      {"property 10 dword 65535", "/declared/properties/dwMaxAPDUDataSize", 65535},
      {"property 11 word 0x1D50", "/declared/properties/wIdVendor", "0x1D50"},
      {"property 12 word 0x6160", "/declared/properties/wIdProduct", "0x6160"},
  };
  return table;
}

// After 3B, the byte 80 announces a TD byte; that one, 80, names T=0 and announces another; 01
// names T=1. The last 01 is the check byte, the XOR of 80, 80 and 01, and must be recomputed if a
// byte changes.
constexpr const char* Atr = "3B 80 80 01 01"; // offers T=0 and T=1

// The four test readers: their names (pcscd adds " 00 00") and files.
const std::map<std::string, std::string>& Readers() {
  // Built once and kept. Each name begins with the six characters "Dulmo ", which the setup cuts
  // off to name the file: "Dulmo Liar" becomes Liar.reader.
  static const std::map<std::string, std::string> readers = [] {
    std::string honest;
    for (const Declared& row : HonestTable())
      honest += std::string(row.line) + "\n";
    honest += std::string("card ") + Atr + "\ndelay 10\nlimit 70000\n";
    // The limits decide the fate of ExtendedApdu(), which is 7 + 300 = 307 bytes long: the liar
    // declares 261 but has a limit of 400, so the APDU is carried; the refuser declares 65535 but
    // stops at 261, so it is refused. If the APDU's length changes, it must stay between the two
    // limits.
    return std::map<std::string, std::string>{
        {"Dulmo Honest", honest},
        // Declares 261 data bytes and carries more; a PIN pad with no way to
        // verify a PIN; a protocol and an ATR the card session does not have.
        {"Dulmo Liar",
         std::string("card ") + Atr +
             "\nlimit 400\nattribute 0x00080201 dword 1\nattribute 0x00090303 hex 3B 02 14 50\n"
             "feature 0x07 0x42330007\nfeature 0x12 0x42330012\nproperty 10 dword 261\n"
             "property 6 byte 4\n"},
        // Declares extended APDUs and refuses them.
        {"Dulmo Refuser", std::string("card ") + Atr +
                              "\nlimit 261\nfeature 0x12 0x42330012\nproperty 10 dword 65535\n"},
        // No card, nothing declared.
        {"Dulmo Empty", "# nothing\n"},
    };
  }();
  return readers;
}

// The length is in the extended form, 00 01 2C: 0x012C is 300. More than 255 data bytes cannot be
// written in the short form.
std::string ExtendedApdu() {
  std::string hex = "00 D6 00 00 00 01 2C"; // UPDATE BINARY, 300 data bytes
  for (int i = 0; i < 300; ++i)
    hex += " 5A";
  return hex;
}

// Runs one command of the stack script through the shell, so callers have to quote what contains a
// space. Without DULMO_PCSC_STACK it returns false and runs nothing.
bool Stack(const std::string& args) {
  const char* script = std::getenv("DULMO_PCSC_STACK");
  return script != nullptr && std::system((std::string(script) + " " + args).c_str()) == 0;
}

TResult Dulmo(std::vector<std::string> args) {
  TLaunch launch;
  launch.args = {"-L", DULMO_PCSC_DIR};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.env["DULMO_LIBRARY_DIR"] = std::nullopt;
  return clitest::Execute(DULMO_PROGRAM, launch);
}

// The readers pcscd lists, once it lists count of them (a few seconds at most).
std::vector<std::string> ReaderNames(std::size_t count) {
  // 50 attempts with 100 ms between them make about 5 seconds. Each attempt opens a context of its
  // own, since pcscd may not accept one yet right after its start.
  for (int attempt = 0; attempt < 50; ++attempt) {
    SCARDCONTEXT context = 0;
    std::vector<std::string> names;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
      char list[2048];
      DWORD size = sizeof list;
      // The list is a row of names, each closed by a zero byte, with an empty name as the end; the
      // loop steps past each zero. If the call fails, names stays empty and the next attempt
      // follows.
      if (SCardListReaders(context, nullptr, list, &size) == SCARD_S_SUCCESS)
        for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1)
          names.emplace_back(p);
      SCardReleaseContext(context);
    }
    if (names.size() >= count)
      return names;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // An empty result means that the time ran out; the setup's comparison with 6 then fails.
  return {};
}

class ProbeStack : public ::testing::Test {
protected:
  // The order matters: the reader files and their registration come first, then pcscd is restarted
  // to take them up, then the virtual card is started. The one probe that the tests share runs
  // last, when the readers are listed and their cards have had time to appear.
  static void SetUpTestSuite() {
    static const std::filesystem::path dir = std::getenv("DULMO_PCSC_STATE");
    for (const auto& [name, text] : Readers()) {
      const std::filesystem::path file = dir / (name.substr(6) + ".reader");
      // The temporary stream is closed at the end of this statement, so the text is in the file
      // before the script is called.
      std::ofstream(file) << text;
      ASSERT_TRUE(Stack("testreader '" + name + "' " + file.string()));
    }
    ASSERT_TRUE(Stack("pcscd-stop") && Stack("pcscd-start") && Stack("vicc-start 0"));
    // The four test readers and two of vsmartcard's.
    ASSERT_EQ(ReaderNames(6).size(), 6u);
    // pcscd sees the test readers' cards at its first poll, vicc's once
    // it has connected.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Probe = new TResult(Dulmo({"probe", "--json", "--extended-apdu", ExtendedApdu()}));
    Reports = new std::map<std::string, Json>;
    std::istringstream lines(Probe->out);
    for (std::string line; std::getline(lines, line);) {
      // Stored by name, because the device number depends on the order in which the readers are
      // listed. The name includes pcscd's " 00 00".
      const Json report = Json::parse(line);
      (*Reports)[report["name"]] = report;
    }
  }
  static void TearDownTestSuite() {
    delete Probe;
    delete Reports;
  }

  // Flags and a missing card do not change the exit code: the liar and the empty reader are among
  // the probed devices, and 0 is still expected.
  void SetUp() override { ASSERT_EQ(Probe->exitCode, 0) << Probe->err; }

  // An unknown name fails the test without ending it, so a reference must still be returned; it
  // refers to a static null value.
  static const Json& Report(const std::string& name) {
    static const Json none;
    const auto found = Reports->find(name);
    EXPECT_NE(found, Reports->end()) << name << " not probed:\n" << Probe->out;
    return found == Reports->end() ? none : found->second;
  }

  static TResult* Probe;
  static std::map<std::string, Json>* Reports;
};

TResult* ProbeStack::Probe = nullptr;
std::map<std::string, Json>* ProbeStack::Reports = nullptr;

TEST_F(ProbeStack, TheReportMatchesTheReadersFileFieldByField) {
  const Json& report = Report("Dulmo Honest 00 00");
  for (const Declared& row : HonestTable()) {
    const Json::json_pointer at(row.pointer);
    ASSERT_TRUE(report.contains(at)) << row.line;
    EXPECT_EQ(report[at], row.value) << row.line;
  }
  // And nothing it does not say: the driver tells the session's protocol
  // by itself; every other attribute is not told.
  std::size_t told = 0;
  for (const auto& [key, value] : report["declared"]["attributes"].items())
    told += value.is_null() ? 0 : 1;
  EXPECT_EQ(report["/declared/attributes/current_protocol"_json_pointer], "T=1");
  EXPECT_EQ(report["/declared/attributes/card_atr"_json_pointer], nullptr);
  const auto attributeLines =
      std::count_if(HonestTable().begin(), HonestTable().end(), [](const Declared& row) {
        return std::string(row.line).rfind("attribute", 0) == 0;
      });
  // The table has 25 attribute rows; with the session's protocol, which the driver adds, 26
  // attributes must be told. One more would be something the reader's file did not say.
  EXPECT_EQ(told, static_cast<std::size_t>(attributeLines) + 1);
  EXPECT_EQ(report["declared"]["features"].size(), 3u);
  EXPECT_EQ(report["declared"]["properties"].size(), 12u);
}

TEST_F(ProbeStack, TheHonestReaderIsMeasuredAndNotFlagged) {
  const Json& report = Report("Dulmo Honest 00 00");
  EXPECT_EQ(report["flags"], Json::array()) << report["flags"];
  // The tolerance of 1 ms on card_ms goes both ways, which the median allows: a few slow calls out
  // of 100 hardly move it.
  const Json& apdu = report["measured"]["apdus"][0];
  EXPECT_EQ(apdu["calls"], 100);
  EXPECT_EQ(apdu["errors"], 0);
  // The driver answers after 10 ms: the card's share at the median.
  EXPECT_NEAR(apdu["card_ms"].get<double>(), 10.0, 1.0) << apdu;
  EXPECT_EQ(report["/measured/extended/accepted"_json_pointer], true);
  EXPECT_EQ(report["/server/card_info/0"_json_pointer], std::string("ATR: ") + Atr);
}

TEST_F(ProbeStack, EveryInjectedFalseClaimIsFlagged) {
  // The whole array is compared, so the order and number of flags count as well as the text. By
  // the liar's file: 300 data bytes carried against 261 declared; protocol value 1, read as T=0,
  // against T=1; feature 0x07 and bMinPINSize without a feature that verifies; ATR 3B 02 14 50
  // against the card's own.
  EXPECT_EQ(Report("Dulmo Liar 00 00")["flags"],
            (Json{"dwMaxAPDUDataSize declares at most 261 bytes, but the reader carried an APDU "
                  "of 300 data bytes",
                  "the reader declares the current protocol T=0, but the card session uses T=1",
                  "a PIN pad is declared (FEATURE_MODIFY_PIN_DIRECT, bMinPINSize), but no feature "
                  "verifies a PIN (FEATURE_VERIFY_PIN_DIRECT or FEATURE_VERIFY_PIN_START)",
                  "the reader declares the card's ATR 3B 02 14 50, but the card session has " +
                      std::string(Atr)}));
  const Json& refuser = Report("Dulmo Refuser 00 00");
  ASSERT_EQ(refuser["flags"].size(), 1u) << refuser["flags"];
  EXPECT_EQ(refuser["flags"][0].get<std::string>().rfind(
                "dwMaxAPDUDataSize declares up to 65535 bytes, but an APDU of 300 data bytes "
                "was refused (error ",
                0),
            0u)
      << refuser["flags"];
}

// why_not_told separates two reasons for null: here the library was asked and the reader declared
// nothing, so it is null too, whereas a library without the query has its error put there. The
// stack's round trip needs no card and must succeed.
TEST_F(ProbeStack, AReaderWithoutACardIsProbedForWhatNeedsNoCard) {
  const Json& report = Report("Dulmo Empty 00 00");
  EXPECT_EQ(report["flags"], Json::array());
  EXPECT_EQ(report["/measured/apdus/0/stopped"_json_pointer], true);
  EXPECT_EQ(report["/measured/extended/sent"_json_pointer], false);
  EXPECT_EQ(report["/measured/stack/errors"_json_pointer], 0);
  EXPECT_TRUE(report["/declared/features"_json_pointer].is_null());
  EXPECT_TRUE(report["/declared/why_not_told"_json_pointer].is_null()) << "the library asked";
}

// vsmartcard's reader, a driver of its own: what it tells is reported,
// and nothing it does not.
TEST_F(ProbeStack, TheVirtualReaderIsReportedAsItsDriverTells) {
  // The test asks the driver itself through PC/SC and takes its answers as the yardstick. The
  // expected values come from explain::AttributeValue and not from constants as in the honest
  // table, so a mistake in that function's decoding would have to show there.
  const Json& report = Report("Virtual PCD 00 00");
  SCARDCONTEXT context = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  // Direct sharing with protocol 0 connects to the reader itself, which does not require a card.
  ASSERT_EQ(SCardConnect(context, "Virtual PCD 00 00", SCARD_SHARE_DIRECT, 0, &card, &protocol),
            SCARD_S_SUCCESS);
  for (const explain::TReaderAttribute& attribute : explain::ReaderAttributes()) {
    uint8_t value[264];
    // The call replaces the size of the buffer by the length of the value, so it has to be set
    // anew for each attribute.
    DWORD length = sizeof value;
    const bool told = SCardGetAttrib(card, attribute.id, value, &length) == SCARD_S_SUCCESS;
    const Json& reported = report["declared"]["attributes"][attribute.key];
    if (told)
      EXPECT_EQ(reported, explain::AttributeValue(attribute, value, length)) << attribute.name;
    else
      EXPECT_TRUE(reported.is_null()) << attribute.name << ": " << reported;
  }
  uint8_t features[264];
  DWORD length = 0;
  const bool told = SCardControl(card, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, features,
                                 sizeof features, &length) == SCARD_S_SUCCESS;
  EXPECT_EQ(report["declared"]["features"].is_null(), !told);
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  EXPECT_EQ(report["measured"]["apdus"][0]["errors"], 0);
}

// How long the probe of one reader with the default APDU takes: measured
// and shown, not judged (the machine is shared).
TEST_F(ProbeStack, OneReaderWithTheDefaultApdu) {
  // The number is taken from the report, not fixed, as the listing order may vary; dump() turns it
  // into text for the command line.
  const std::string device = Report("Dulmo Honest 00 00")["device"].dump();
  const auto start = std::chrono::steady_clock::now();
  const TResult r = Dulmo({"probe", "--device", device});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("sent to the card: 00 84 00 00 08 100 times"), std::string::npos) << r.out;
  RecordProperty("probe_seconds", std::to_string(seconds));
  std::printf("the probe of one reader with the default APDU took %.2f s\n", seconds);
}

} // namespace

// The check comes before gtest starts, so a run without the stack ends with the skip code and not
// with failures from the setup.
int main(int argc, char** argv) {
  if (std::getenv("DULMO_PCSC_STACK") == nullptr || std::getenv("DULMO_TEST_READER") == nullptr) {
    std::printf("SKIPPED: run through run_with_stack.sh, with DULMO_TEST_READER set\n");
    return SkipCode;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

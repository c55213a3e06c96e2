// dulmo probe's report of one device, without the server: what the
// server's lines say, what the reader declares (read back from the lines of
// Device,Info,Attributes, and Device,Info,Features,), what the runs
// measured, and the flags where declared and measured disagree. Text and
// JSON are written from it (ProbeText.cpp, ProbeJson.cpp), so both show
// the same figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probe {

using Bytes = std::vector<uint8_t>;

// Figures of a series of times in ms, by the nearest rank.
struct TFigures {
  double min = 0, p50 = 0, p95 = 0, p99 = 0, max = 0;
};
// None for an empty series.
std::optional<TFigures> Figures(std::vector<double> ms);
// The figure as text and JSON give it: rounded to the microsecond.
double RoundMs(double ms);

// One command sent over and over.
struct TSeries {
  std::vector<double> ms; // of the calls that succeeded, in order
  uint32_t calls = 0;
  uint32_t errors = 0;
  std::string firstError; // UTF-8
  bool stopped = false;   // the first call failed: not sent again
  std::string sw;         // the status word of the last answer ("90 00"), for APDUs
};

// Run-to-run steadiness: the medians of the first and the second half.
struct TSteadiness {
  double firstP50 = 0, secondP50 = 0;
  double spreadPercent = 0; // second against first
};
std::optional<TSteadiness> Steadiness(const std::vector<double>& ms);

// Hex bytes as the command line gives them ("00 84 00 00 08", "0084000008",
// "00:84:00:00:08"); false with the reason for anything else.
bool ParseHex(const std::string& text, Bytes& bytes, std::string& error);

// What an APDU's length bytes say (ISO/IEC 7816-4).
struct TApduShape {
  bool valid = false;
  bool extended = false;
  std::size_t dataLength = 0; // Nc
};
TApduShape ShapeOf(const Bytes& apdu);

struct TApduRun {
  Bytes apdu;
  TSeries series;
};

// The extended APDU sent once, and whether the reader took it.
struct TExtendedRun {
  Bytes apdu;
  std::size_t dataLength = 0;
  bool sent = false;     // false: not sent (why in error)
  bool accepted = false; // an answer that is not 67 XX (wrong length)
  std::string sw;
  std::string error; // UTF-8
};

// One declared fact: its label (or name), its JSON key, its value as the
// library gives it; none: not told.
struct TFact {
  std::string label;
  std::string key;
  std::optional<std::string> value;
  std::string note; // why not told, where the library says
};

struct TDeclared {
  std::string whyNotTold; // not empty: the library tells nothing (attributes), and why
  std::vector<TFact> attributes;
  std::optional<std::vector<TFact>> features; // none: not told
  std::string featuresNote;                   // "unreadable: ...", a reason
  std::optional<std::vector<TFact>> properties;
  std::string propertiesNote; // "failed: ...", "unreadable: ...", a reason
};

// The declared facts from the libraries' lines (UTF-8). A library that
// cannot tell gives the reason instead (whyNotTold).
void ReadAttributes(const std::vector<std::string>& lines, TDeclared& declared);
void ReadFeatures(const std::vector<std::string>& lines, TDeclared& declared);
void AttributesNotTold(const std::string& why, TDeclared& declared);
void FeaturesNotTold(const std::string& why, TDeclared& declared);

// The value of an attribute by key, of a feature or property by name.
std::optional<std::string> Attribute(const TDeclared& declared, const std::string& key);
std::optional<std::string> Feature(const TDeclared& declared, const std::string& name);
std::optional<std::string> Property(const TDeclared& declared, const std::string& name);

struct TDeviceReport {
  int32_t device = 0;
  std::string name;                    // as the device list gives it, UTF-8
  std::vector<std::string> deviceInfo; // Device,Info, lines
  std::vector<std::string> cardInfo;   // Card,Info, lines, the ATR decoded where they do not
  std::string cardError;               // Card,Info, failed
  TDeclared declared;
  uint32_t runs = 0;
  std::string stackCommand;
  TSeries stack;
  std::vector<TApduRun> apdus;
  std::optional<TExtendedRun> extended;
  std::vector<std::string> flags;
  // With --compare: what changed since the earlier report.
  std::optional<std::vector<std::string>> changes;
  bool regressed = false;
};

// The card's share of an APDU's round trip: its median less the stack's.
std::optional<double> CardShare(const TDeviceReport& report, const TApduRun& run);

// Every place where declared and measured disagree, one line each.
std::vector<std::string> Flags(const TDeviceReport& report);

// Whether the extended APDU's outcome bears out the declared APDU sizes:
// "held", "did not hold", "nothing declared" (dwMaxAPDUDataSize, Max
// input); empty where it was not sent.
std::string ExtendedClaim(const TDeviceReport& report);

// The hex of bytes, "00 84 00 00 08".
std::string Hex(const Bytes& bytes);

} // namespace probe

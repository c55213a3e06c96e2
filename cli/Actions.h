// One function per subcommand of dulmo. Each runs against an activated
// host and returns the program's exit code.
#pragma once

#include "cli/EventNames.h"
#include "cli/Script.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class THost;
class TOutput;

// dulmo devices [--verbose]: with verbose, what the server says of the
// card in the selected device (Card,Info,) and its ATR decoded.
int DevicesAction(THost& host, TOutput& out, bool verbose = false);

// dulmo select N | auto | com P
struct TSelectTarget {
  enum class Kind { Device, Auto, ComPort };
  Kind kind = Kind::Auto;
  int32_t number = 0; // the device, or the port
};
// Reads the arguments of select; on failure false with the reason.
bool ParseSelectTarget(const std::vector<std::string>& args, TSelectTarget& target,
                       std::string& error);
int SelectAction(THost& host, TOutput& out, const TSelectTarget& target);
// Chooses target among the component's device choices, as select does,
// without printing them (--device); false, with the reason printed, when
// there is no such device. The choice lasts as long as the connection.
bool SelectTarget(THost& host, const TSelectTarget& target);

// dulmo tree [--paths]
int TreeAction(THost& host, TOutput& out, bool paths);

// dulmo exec COMMAND [request]
struct TExecOptions {
  enum class TFormat { Hex, Text, Raw };
  std::string command; // Latin-1
  std::vector<uint8_t> request;
  TFormat format = TFormat::Hex;
  uint32_t repeat = 0; // 0: once, the reply printed
  uint32_t intervalMs = 0;
  // -v: the exchanges with the card before the reply, as the library
  // followed a T=0 chain (Card,Trace,).
  bool verbose = false;
};
int ExecAction(THost& host, TOutput& out, const TExecOptions& options);

// dulmo watch
struct TWatchOptions {
  std::optional<double> seconds;
  std::optional<TEventFilter> until;
};
int WatchAction(THost& host, TOutput& out, const TWatchOptions& options);

// dulmo run SCRIPT...
struct TRunOptions {
  bool stopOnFail = false;
  // -v: each command step's exchanges with the card under its line.
  bool verbose = false;
  // --step-timeout: how long a command step may take; 0: no limit. A
  // script's "timeout" directive sets it for the steps after it.
  int64_t stepTimeoutMs = 0;
  std::string junitFile; // absolute; empty: none
};
int RunAction(THost& host, TOutput& out, const std::vector<TScript>& scripts,
              const TRunOptions& options);

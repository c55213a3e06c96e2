// A subcommand of dulmo: its options, its help and its action, in a file of
// its own (cli/Devices.cpp, cli/Exec.cpp, ...); cli/Commands.cpp lists them,
// one line each. main parses the command line, asks the chosen subcommand
// to read and check what it needs, and runs its action: at once, or on the
// card-server component once it is active.
#pragma once

#include "cli/Outputs.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}
class THost;
class TOutput;
class TRecorder;
class TSignalWatch;

// What every subcommand may read besides its own options.
struct TCommandContext {
  const TSignalWatch& signals;
  bool json = false;   // --json
  std::string device;  // --device: N or auto, or empty
  std::string version; // "dulmo 2.04", for what a subcommand writes
};

// What a subcommand runs once the component is active; the exit code.
using THostAction = std::function<int(THost&, TOutput&)>;

// What a subcommand makes of its options and inputs before the server is
// touched.
struct TCommandPlan {
  // Set: the subcommand is done, with this exit code (it needs no server,
  // or its arguments or inputs failed and it said why).
  std::optional<int> exitCode;
  // Else: its action on the component.
  THostAction action;
  // --record: the session is recorded into this file.
  std::string recordFile;
  // It takes dulmo's --device as its own (it selects by itself).
  bool selectsItself = false;
  // Where the action does not start, the subcommand's own report says why
  // (run --junit); none: nothing to say.
  std::function<void(const std::string& reason)> notStarted;
  // Once the component is active, before the recording starts (a run's
  // step limit over the recorder's questions); none: nothing.
  std::function<void(THost&, TRecorder&)> activated;

  static TCommandPlan Done(int code);
  static TCommandPlan OnHost(THostAction action);
};

class TCommand {
public:
  virtual ~TCommand() = default;
  // Adds the subcommand, its options, help and footer to dulmo.
  virtual CLI::App* Add(CLI::App& dulmo) = 0;
  // Checks the options and reads the files the subcommand needs, before
  // the server is touched; an interrupt that comes meanwhile ends it with
  // the signal's code.
  virtual TCommandPlan ReadAndCheck(const TCommandContext& context) = 0;
};

using TCommandMaker = std::unique_ptr<TCommand> (*)();
// Every subcommand, in the order of dulmo --help.
const std::vector<TCommandMaker>& CommandMakers();

// Shared by the subcommands ---------------------------------------------------

// The message printed ("dulmo: ..."), then exit code 2.
TCommandPlan UsageError(const std::string& message);
// --record FILE on sub.
void AddRecordOption(CLI::App& sub, std::string& file);
// Why an output of a subcommand on the server is one of its inputs (the
// simulated server's scenario among them) or another output; empty where
// none is. Asked before anything is read or written.
std::string SessionOutputClash(const std::vector<TNamedFile>& outputs,
                               const std::vector<TNamedFile>& inputs);

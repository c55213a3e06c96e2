// The registry of dulmo's subcommands. A subcommand is a file of its own
// that defines its maker; a line here puts it into dulmo.
#include "cli/Command.h"

std::unique_ptr<TCommand> DevicesCommand();
std::unique_ptr<TCommand> SelectCommand();
std::unique_ptr<TCommand> TreeCommand();
std::unique_ptr<TCommand> ExecCommand();
std::unique_ptr<TCommand> WatchCommand();
std::unique_ptr<TCommand> RunCommand();
std::unique_ptr<TCommand> ProbeCommand();
std::unique_ptr<TCommand> AtrCommand();
std::unique_ptr<TCommand> ConvertCommand();
std::unique_ptr<TCommand> CaptureCommand();
std::unique_ptr<TCommand> ReplayCommand();

const std::vector<TCommandMaker>& CommandMakers() {
  static const std::vector<TCommandMaker> makers = {
      DevicesCommand, SelectCommand, TreeCommand,    ExecCommand,    WatchCommand,  RunCommand,
      ProbeCommand,   AtrCommand,    ConvertCommand, CaptureCommand, ReplayCommand,
  };
  return makers;
}

// dulmo: the card server from the command line. Parses the options, has the
// chosen subcommand (cli/Commands.cpp) read and check what it needs,
// activates the card-server component and runs the subcommand's action.
#include "cli/CallLimit.h"
#include "cli/Command.h"
#include "cli/Console.h"
#include "cli/Files.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Process.h"
#include "cli/Select.h"
#include "component/DulmoC32.h"
#include "core/Exchange.h"
#include "core/Recorder.h"
#include "script/Escape.h"

#include <CLI/CLI.hpp>

#include <new>

namespace {

// What ends dulmo from outside, and where its manual is.
#ifdef _WIN32
#define DULMO_HELP_SIGNALS "130 interrupted by Ctrl-C or\nCtrl-Break, 143 by closing the console"
#define DULMO_HELP_MANUAL "See dulmo.txt (the manual, beside dulmo.exe) for the script format."
#else
#define DULMO_HELP_SIGNALS "130 interrupted by Ctrl-C, 143 by SIGTERM"
#define DULMO_HELP_MANUAL "See man dulmo for the script format."
#endif

const char* const Footer = R"(Exit codes: 0 success; 1 a command or an expected reply failed, or
the output could not be written; 2 bad arguments or a script error; 3 the
card-server library or the server could not be reached, or the library
directory is unusable; )" DULMO_HELP_SIGNALS R"( (the current
call finishes and the component is closed first; a second signal quits at
once).

Each dulmo has a connection of its own: what select chooses lasts until it
exits. --device N selects for the command it runs.

Examples:
  dulmo devices
  dulmo exec Card,Apdu, 00 A4 00 0C 02 3F 00
  dulmo --device 1 exec Card,Apdu, 00 84 00 00 08
  dulmo exec Card,Echo, --text hello --output text
  dulmo watch --until CardActive,1 --for 30
  dulmo run select.dls --junit report.xml
  dulmo probe --json > readers.json
)" DULMO_HELP_MANUAL;

constexpr const char* LibraryDirEnv = "DULMO_LIBRARY_DIR";
const char* const Version = "dulmo " DULMO_VERSION;

// dulmo's own options.
struct TGlobalOptions {
  std::string libraryDir;
  bool libraryDirGiven = false; // by -L or the environment
  bool libraryDirFromEnv = false;
  std::string device; // --device: N or auto
  bool json = false;
};

// Returns the code as well as printing, so that a caller can end with a single return statement.
int Usage(const std::string& message) {
  PrintError(message);
  return ExitUsage;
}

void AddGlobalOptions(CLI::App& app, TGlobalOptions& global) {
  // Only the options below are options: on Windows too, "/dir/s.dls" is a
  // file (the subcommands take this over as they are added).
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(Footer);
  app.set_version_flag("--version", Version);
  app.add_option("-L,--library-dir", global.libraryDir,
                 "Directory holding the DULMO32.DLL to load; it becomes the current directory and "
                 "is searched right after the program's own; default: $DULMO_LIBRARY_DIR, else "
                 "the component's own search")
      ->type_name("DIR");
  app.add_option("-d,--device", global.device,
                 "Select device N (or auto) as select does, then run the command; the choice "
                 "lasts as long as this dulmo")
      ->type_name("N|auto");
  app.add_flag("--json", global.json, "One JSON object per line instead of text");
}

// The subcommands as the registry lists them, each added to app.
struct TSubcommand {
  std::unique_ptr<TCommand> command;
  CLI::App* app = nullptr;
};

std::vector<TSubcommand> AddSubcommands(CLI::App& app) {
  std::vector<TSubcommand> subs;
  for (const TCommandMaker make : CommandMakers()) {
    TSubcommand sub{make(), nullptr};
    sub.app = sub.command->Add(app);
    subs.push_back(std::move(sub));
  }
  return subs;
}

// The exit code of a command line that the parser refused (or that asked
// for help or the version), its message printed.
int Refused(const CLI::App& app, const std::vector<TSubcommand>& subs, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0)
    return app.exit(e);
  if (app.get_subcommands().empty() && e.get_name() == "RequiredError") {
    std::string names;
    for (const TSubcommand& sub : subs)
      names += (names.empty() ? "" : ", ") + sub.app->get_name();
    const std::string commands = "(commands: " + names + "; see dulmo --help)";
    const std::vector<std::string> rest = app.remaining();
    if (rest.empty())
      return Usage("a command is needed " + commands);
    if (rest.front().rfind('-', 0) == 0)
      return Usage("unknown option '" + rest.front() + "' (see dulmo --help)");
    return Usage("unknown command '" + rest.front() + "' " + commands);
  }
  // The parser's own message, prefixed as every other.
  std::string help = "dulmo";
  for (const CLI::App* sub : app.get_subcommands())
    help += " " + sub->get_name();
  return Usage(std::string(e.what()) + " (see " + help + " --help)");
}

// The action with the device of --device selected first.
THostAction WithDevice(const std::string& device, THostAction action, int& code) {
  if (device.empty())
    return action;
  TSelectTarget target;
  std::string error;
  if (!ParseSelectTarget({device}, target, error)) {
    code = Usage("--device takes a device number or auto, not '" + EscapeUserText(device) + "'");
    return THostAction();
  }
  return [target, action](THost& host, TOutput& out) {
    return SelectTarget(host, target) ? action(host, out) : ExitFailed;
  };
}

// The library directory from -L or the environment; false, with the
// reason, when it names no directory.
bool FindLibraryDir(TGlobalOptions& global, std::string& problem) {
  if (!global.libraryDirGiven) {
    const std::optional<std::string> env = EnvironmentValue(LibraryDirEnv);
    if (!env || env->empty())
      return true;
    global.libraryDir = *env;
    global.libraryDirGiven = global.libraryDirFromEnv = true;
  }
  const TPathKind kind = PathKind(global.libraryDir);
  const std::string what = kind == TPathKind::Directory ? ""
                           : kind == TPathKind::Other   ? "is no directory"
                                                        : "does not exist";
  if (what.empty())
    return true;
  problem = "the library directory '" + EscapeUserText(global.libraryDir) + "'" +
            (global.libraryDirFromEnv ? std::string(" (") + LibraryDirEnv + ")" : "") + " " + what;
  return false;
}

// The action, its failure as it leaves it: the server's error with its
// code, or what went wrong.
int CallAction(const THostAction& action, THost& host, TOutput& out) {
  try {
    return action(host, out);
  } catch (const Exception& e) {
    PrintError(ServerErrorLine(host.Card().LastResult(), e.Message()));
  } catch (const std::bad_alloc&) {
    PrintError("out of memory");
  } catch (...) {
    PrintError(ServerErrorLine(0, LibraryExceptionText()));
  }
  return ExitFailed;
}

// Runs plan's action on the component activated from the library
// directory; the exit code.
int RunOnHost(TSignalWatch& signals, TGlobalOptions& global, TCommandPlan& plan) {
  const auto notStarted = [&plan](const std::string& reason) {
    if (plan.notStarted)
      plan.notStarted(reason);
  };
  const auto interruptedBeforeStart = [&] {
    notStarted("interrupted by " + signals.Name() + " before the first step");
    return signals.ExitCode();
  };
  if (signals.Interrupted())
    return interruptedBeforeStart();
  std::string problem;
  if (!FindLibraryDir(global, problem)) {
    PrintError(problem);
    notStarted(problem);
    return ExitUnreachable;
  }
  // The recording is created before the library is touched (and named
  // from where dulmo started); it stops before the component closes.
  std::string error;
  TRecorder recorder;
  const bool recording = !plan.recordFile.empty();
  if (recording && (!AbsoluteFromHere(plan.recordFile, plan.recordFile, error) ||
                    !recorder.Open(plan.recordFile, error))) {
    PrintError(EscapeUserText(error));
    notStarted(error);
    return ExitUsage;
  }
  TOutput out(global.json);
  THost host(signals);
  if (!host.Activate(global.libraryDir, error)) {
    notStarted(error);
    return ExitUnreachable;
  }
  if (host.Interrupted())
    return interruptedBeforeStart();
  if (plan.activated)
    plan.activated(host, recorder);
  if (recording) {
    recorder.Start(host.Card(), Version);
    // Quitting at once, the recording still says what happened.
    signals.BeforeQuitting([&recorder, &signals] {
      recorder.Abandon("interrupted again by " + signals.Name() + ": dulmo quit at once");
    });
  }
  int code = CallAction(plan.action, host, out);
  out.Flush();
  signals.BeforeQuitting(nullptr);
  if (recording &&
      !recorder.Finish(error, host.Interrupted() ? "interrupted by " + host.InterruptName() : "")) {
    PrintError(EscapeUserText(error));
    if (code == ExitOk)
      code = ExitFailed;
  }
  // Whatever the action was doing when the signal came, it was cut short.
  return host.Interrupted() ? host.InterruptExitCode() : code;
}

int Main(TSignalWatch& signals, int argc, const char* const* argv) {
  CLI::App app("dulmo: the card server from the command line", "dulmo");
  TGlobalOptions global;
  AddGlobalOptions(app, global);
  const std::vector<TSubcommand> subs = AddSubcommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return Refused(app, subs, e);
  }
  global.libraryDirGiven = app.count("--library-dir") > 0;
  const auto chosen = std::find_if(subs.begin(), subs.end(),
                                   [](const TSubcommand& sub) { return sub.app->parsed(); });
  TCommandPlan plan = chosen->command->ReadAndCheck({signals, global.json, global.device, Version});
  if (plan.exitCode)
    return *plan.exitCode;
  int code = ExitOk;
  if (!plan.selectsItself)
    plan.action = WithDevice(global.device, std::move(plan.action), code);
  if (!plan.action)
    return code;
  return RunOnHost(signals, global, plan);
}

} // namespace

int main(int argc, char** argv) {
  const TStandardStreams streams;
  TSignalWatch signals; // first: every later thread has the signals blocked
  // Owns the strings that the pointers below refer to, so it must stay alive and unchanged until
  // Main has returned.
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& arg : args)
    pointers.push_back(arg.c_str());
  // The exit code passes through here last, because the final write to standard output can still
  // fail after Main is done.
  return FinishStandardOutput(Main(signals, static_cast<int>(pointers.size()), pointers.data()));
}

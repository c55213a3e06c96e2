// dulmo: the card server from the command line. Parses the options, reads
// what the subcommand needs, activates the card-server component and runs
// the subcommand's action.
#include "cli/Actions.h"
#include "cli/CallLimit.h"
#include "cli/Console.h"
#include "cli/ConvertCommand.h"
#include "cli/Explain.h"
#include "cli/Files.h"
#include "cli/Host.h"
#include "cli/Junit.h"
#include "cli/Number.h"
#include "cli/Output.h"
#include "cli/Outputs.h"
#include "cli/ProbeCommand.h"
#include "cli/Process.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "core/Exchange.h"
#include "core/Recorder.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <utility>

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

const char* const SelectFooter =
    R"(The choice belongs to this dulmo's connection to the server and ends
with it: a later dulmo starts with the server's own choice. To select and
run in one call, put --device before the command:
  dulmo --device 1 exec Card,Apdu, 00 A4 00 0C 02 3F 00
  dulmo --device 1 run test.dls
or select in the script itself with the server's command Device,Select,1.)";

constexpr const char* LibraryDirEnv = "DULMO_LIBRARY_DIR";
// The longest time --for takes, in seconds.
constexpr double MaxWatchSeconds = 2147483647;

// Everything the options fill in.
struct TCommandLine {
  std::string libraryDir;
  bool libraryDirGiven = false; // by -L or the environment
  bool libraryDirFromEnv = false;
  std::string device; // --device: N or auto
  TSelectTarget deviceTarget;
  bool json = false;
  TSelectTarget select;
  std::vector<std::string> selectArgs;
  bool treePaths = false;
  bool devicesVerbose = false;
  std::vector<std::string> atrArgs;
  std::string stepTimeout;
  TExecOptions exec;
  std::string execCommand;
  std::vector<std::string> execHex;
  std::string execText;
  std::string execInput;
  std::string execFormat = "hex";
  TWatchOptions watch;
  double watchSeconds = 0;
  std::string watchUntil;
  std::vector<std::string> scriptFiles;
  TRunOptions run;
  bool keepGoing = false;
  std::string recordFile; // exec, run, watch: --record
  TConvertCommand convert;
  TProbeCommand probe;
  std::vector<std::string> maskIns;
  bool maskChallenge = false;
  // run with --junit, the file named as the file system resolves it: a run
  // that cannot start says why in the report.
  bool reportNotRun = false;
};

// The most dulmo reads of one script: reading stops there.
constexpr std::size_t ScriptMaxBytes = 64 * 1024 * 1024;

// What the chosen subcommand does once the component is active.
using TAction = std::function<int(THost&, TOutput&)>;

int Usage(const std::string& message) {
  PrintError(message);
  return ExitUsage;
}

// The report of a run that did not start, where one was asked for; the
// reason is printed already.
void ReportNotRun(const TCommandLine& cl, const std::string& reason) {
  if (!cl.reportNotRun)
    return;
  std::string error;
  if (!WriteJunitNotRun(cl.run.junitFile, cl.scriptFiles, "not run",
                        "the run did not start: " + reason, error))
    PrintError("cannot write the JUnit report " + ShowUserText(cl.run.junitFile) + ": " + error);
}

// The request of exec, from the hex arguments, --text or the bytes read
// from --input.
bool ReadRequest(TCommandLine& cl, std::string bytes, std::string& error) {
  if (!cl.execText.empty()) {
    bytes = Utf8ToLatin1(cl.execText);
  } else if (cl.execInput.empty()) {
    std::string hex;
    for (const std::string& arg : cl.execHex)
      hex += arg + " ";
    bytes = HexTextToBytes(hex);
  }
  if (bytes.size() > ScriptMaxRequest) {
    error = "the request of " + std::to_string(bytes.size()) + " bytes is longer than the " +
            std::to_string(ScriptMaxRequest) + " a command takes";
    return false;
  }
  cl.exec.request.assign(bytes.begin(), bytes.end());
  cl.exec.command = Utf8ToLatin1(cl.execCommand);
  if (cl.exec.command.size() > ShortTextMax) {
    error = "the command is longer than 255 characters";
    return false;
  }
  cl.exec.format = cl.execFormat == "text"  ? TExecOptions::TFormat::Text
                   : cl.execFormat == "raw" ? TExecOptions::TFormat::Raw
                                            : TExecOptions::TFormat::Hex;
  return true;
}

// Sets up the options table; returns the subcommands by name.
void DefineOptions(CLI::App& app, TCommandLine& cl, std::map<std::string, CLI::App*>& subs) {
  // Only the options below are options: on Windows too, "/dir/s.dls" is a
  // file (the subcommands take this over as they are added).
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(Footer);
  app.set_version_flag("--version", "dulmo " DULMO_VERSION);
  app.add_option("-L,--library-dir", cl.libraryDir,
                 "Directory holding the DULMO32.DLL to load; it becomes the current directory and "
                 "is searched right after the program's own; default: $DULMO_LIBRARY_DIR, else "
                 "the component's own search")
      ->type_name("DIR");
  app.add_option("-d,--device", cl.device,
                 "Select device N (or auto) as select does, then run the command; the choice "
                 "lasts as long as this dulmo")
      ->type_name("N|auto");
  app.add_flag("--json", cl.json, "One JSON object per line instead of text");
  const auto addRecord = [&cl](CLI::App* sub) {
    sub->add_option("--record", cl.recordFile,
                    "Record the session into FILE: the server's header, every command with its "
                    "request and reply, every event, each with its time (see dulmo convert)")
        ->type_name("FILE");
  };

  CLI::App* devices = subs["devices"] = app.add_subcommand(
      "devices", "List the known devices; * marks the selected one, or auto when the server "
                 "selects by itself");
  devices->add_flag("-v,--verbose", cl.devicesVerbose,
                    "Also what the server says of the card in the selected device, with its "
                    "ATR decoded");

  CLI::App* atr = subs["atr"] = app.add_subcommand(
      "atr", "Decode an ATR given in hex: convention, protocols, bit rate, historical bytes, "
             "TCK, and the names of known cards (no server needed)");
  atr->add_option("hex", cl.atrArgs, "The ATR's bytes in hex: 3B 02 14 50 or 3B:02:14:50")
      ->required();

  CLI::App* select = subs["select"] =
      app.add_subcommand("select", "Select device N, automatic selection, or search a COM port "
                                   "for a reader, as the Config menu does");
  select->add_option("target", cl.selectArgs, "N | auto | com P")->required()->expected(1, 2);
  select->footer(SelectFooter);

  CLI::App* tree = subs["tree"] =
      app.add_subcommand("tree", "Print the server's command tree, indented");
  tree->add_flag("--paths", cl.treePaths, "Print each command as one types it: Card,Apdu,");

  CLI::App* exec = subs["exec"] =
      app.add_subcommand("exec", "Send one command with request bytes and print the reply");
  exec->add_option("command", cl.execCommand,
                   "The command, e.g. Card,Apdu,; at most 255 characters")
      ->required();
  CLI::Option* hex = exec->add_option(
      "hex", cl.execHex,
      "Request bytes in hex, at most 32000; any character but a hex digit separates bytes");
  CLI::Option* text = exec->add_option("-t,--text", cl.execText, "The request as text");
  CLI::Option* input = exec->add_option("-i,--input", cl.execInput,
                                        "Read the request bytes from FILE (- for "
                                        "standard input)")
                           ->type_name("FILE");
  hex->excludes(text)->excludes(input);
  text->excludes(input);
  exec->add_option("-o,--output", cl.execFormat,
                   "Reply as hex lines of 8 bytes, as text (control characters as \\xHH), or "
                   "as raw bytes")
      ->check(CLI::IsMember({"hex", "text", "raw"}))
      ->type_name("hex|text|raw");
  CLI::Option* repeat =
      exec->add_option("-n,--repeat", cl.exec.repeat,
                       "Run the command N times and print time per call (min, median, p95, "
                       "max, mean) and the number of errors")
          ->check(CLI::Range(1u, 4294967295u))
          ->type_name("N");
  exec->add_option("--interval", cl.exec.intervalMs, "Pause between repeated calls")
      ->needs(repeat)
      ->type_name("MS");
  exec->add_flag("-v,--verbose", cl.exec.verbose,
                 "Show each exchange with the card before the reply (> sent, < answered), as "
                 "the library followed 61XX and 6CXX for Card,ApduAuto,")
      ->excludes(repeat);
  addRecord(exec);

  CLI::App* watch = subs["watch"] =
      app.add_subcommand("watch", "Print the server's events as they come, with the local time");
  watch->add_option("--for", cl.watchSeconds, "Stop after SECONDS")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            double seconds = 0;
            if (!ParseWhole(text, seconds) || !(seconds > 0))
              return "'" + ShowUserText(text) + "' is no number of seconds above 0";
            if (seconds > MaxWatchSeconds)
              return "'" + ShowUserText(text) + "' is more than 2147483647 seconds";
            return {};
          },
          "SECONDS"))
      ->type_name("SECONDS");
  watch
      ->add_option("--until", cl.watchUntil,
                   "Stop at the first such event, e.g. CardActive or CardActive,1 (exit 1 "
                   "when --for runs out first)")
      ->type_name("EVENT[,DEVICE]");
  addRecord(watch);

  CLI::App* run = subs["run"] = app.add_subcommand(
      "run", "Run test scripts: commands with expected replies, waits for events, repeats");
  run->add_option("scripts", cl.scriptFiles, "Script files; - reads standard input")
      ->required()
      ->type_name("SCRIPT");
  run->add_option("--junit", cl.run.junitFile,
                  "Write a JUnit XML report to FILE (a file: standard output carries the steps)")
      ->type_name("FILE");
  CLI::Option* stop =
      run->add_flag("--stop-on-fail", cl.run.stopOnFail, "Stop at the first failed step");
  run->add_flag("--keep-going", cl.keepGoing, "Run every step whatever fails (the default)")
      ->excludes(stop);
  run->add_flag("-v,--verbose", cl.run.verbose,
                "Show each command step's exchanges with the card under its line");
  run->add_option("--step-timeout", cl.stepTimeout,
                  "Fail a command step that has no answer after this time (30s, 500ms, 2m), "
                  "write the report and exit 1 at once; a script's \"timeout\" line sets it "
                  "for the steps after it")
      ->type_name("TIME");
  addRecord(run);

  subs["probe"] = AddProbeCommand(app, cl.probe);

  CLI::App* convert = subs["convert"] = app.add_subcommand(
      "convert", "Turn a recording into a script that expects what was recorded; read and write "
                 "the peers' formats (no card server needed)");
  convert
      ->add_option("source", cl.convert.file,
                   "The recording (or script) to convert; - reads "
                   "standard input")
      ->required()
      ->type_name("FILE");
  convert->add_option("--from", cl.convert.from, "What FILE is (default: recording)")
      ->check(CLI::IsMember({"recording", "scriptor", "dump", "dls"}))
      ->type_name("recording|scriptor|dump|dls");
  convert
      ->add_option("--to", cl.convert.to,
                   "What to write (default: dls; a recording replays on the simulated server)")
      ->check(CLI::IsMember({"dls", "scriptor", "dump", "recording"}))
      ->type_name("dls|scriptor|dump|recording");
  convert->add_option("-o,--output", cl.convert.output, "Write to FILE, not standard output")
      ->type_name("FILE");
  convert->add_flag("--mask", cl.maskChallenge,
                    "Expect any data in the replies to GET CHALLENGE (INS 84): XX for each byte, "
                    "the status word kept");
  convert
      ->add_option("--mask-ins", cl.maskIns,
                   "The same for the replies to the APDUs with this instruction byte (hex)")
      ->type_name("HH");
}

// Why an output of the command is one of its inputs, or another output;
// empty where none is.
std::string OutputClashOf(const TCommandLine& cl, const std::map<std::string, CLI::App*>& subs) {
  std::vector<TNamedFile> inputs;
  if (const auto scenario = EnvironmentValue("DULMO_SIM_SCENARIO"))
    inputs.push_back({"DULMO_SIM_SCENARIO", *scenario});
  if (subs.at("run")->parsed())
    for (const std::string& script : cl.scriptFiles)
      inputs.push_back({"the script", script});
  if (subs.at("exec")->parsed() && !cl.execInput.empty())
    inputs.push_back({"--input", cl.execInput});
  return OutputClash({{"--record", cl.recordFile}, {"--junit", cl.run.junitFile}}, inputs);
}

// Reads what the subcommand needs before the server is touched; returns the
// action, or an exit code through code. A file that is read while Ctrl-C
// comes ends the program with the signal's code.
TAction Prepare(TCommandLine& cl, const std::map<std::string, CLI::App*>& subs,
                const TSignalWatch& signals, int& code) {
  code = ExitOk;
  std::string error;
  const auto fail = [&code](const std::string& message) {
    code = Usage(message);
    return TAction();
  };
  const auto interrupted = [&code, &signals] {
    code = signals.ExitCode();
    return TAction();
  };
  // Before anything is read or written.
  if (const std::string clash = OutputClashOf(cl, subs); !clash.empty())
    return fail(clash);
  if (subs.at("devices")->parsed())
    return [&cl](THost& host, TOutput& out) { return DevicesAction(host, out, cl.devicesVerbose); };
  if (subs.at("atr")->parsed()) {
    std::vector<uint8_t> atr;
    if (!ParseAtrArguments(cl.atrArgs, atr, error))
      return fail(error);
    TOutput out(cl.json);
    code = AtrAction(out, atr);
    out.Flush();
    return TAction();
  }
  if (subs.at("select")->parsed()) {
    if (!ParseSelectTarget(cl.selectArgs, cl.select, error))
      return fail(error);
    return [&cl](THost& host, TOutput& out) { return SelectAction(host, out, cl.select); };
  }
  if (subs.at("tree")->parsed())
    return [&cl](THost& host, TOutput& out) { return TreeAction(host, out, cl.treePaths); };
  if (subs.at("exec")->parsed()) {
    std::string bytes;
    if (!cl.execInput.empty()) {
      const TReadResult read = ReadWholeFile(cl.execInput, ScriptMaxRequest, &signals, bytes);
      const std::string limit = std::to_string(ScriptMaxRequest);
      switch (read.end) {
      case TReadResult::TEnd::Done:
        break;
      case TReadResult::TEnd::Failed:
        return fail(read.error);
      case TReadResult::TEnd::TooLong:
        return fail(
            read.size ? "the request of " + std::to_string(*read.size) +
                            " bytes is longer than the " + limit + " a command takes"
                      : "the request in " +
                            (cl.execInput == "-" ? "standard input" : ShowUserText(cl.execInput)) +
                            " is longer than the " + limit + " bytes a command takes");
      case TReadResult::TEnd::Interrupted:
        return interrupted();
      }
    }
    if (!ReadRequest(cl, std::move(bytes), error))
      return fail(error);
    return [&cl](THost& host, TOutput& out) { return ExecAction(host, out, cl.exec); };
  }
  if (subs.at("probe")->parsed()) {
    // The probe takes dulmo's own --device as its own: it selects by itself.
    const std::string device = std::exchange(cl.device, std::string());
    if (!PrepareProbe(cl.probe, device, signals, code))
      return TAction();
    return [&cl](THost& host, TOutput& out) { return ProbeAction(host, out, cl.probe); };
  }
  if (subs.at("watch")->parsed()) {
    if (subs.at("watch")->count("--for") > 0)
      cl.watch.seconds = cl.watchSeconds;
    if (!cl.watchUntil.empty()) {
      TEventFilter filter;
      if (!ParseEventFilter(cl.watchUntil, filter, error))
        return fail("--until: " + error);
      cl.watch.until = filter;
    }
    return [&cl](THost& host, TOutput& out) { return WatchAction(host, out, cl.watch); };
  }
  if (!cl.stepTimeout.empty() && !ParseTime(cl.stepTimeout, cl.run.stepTimeoutMs, error))
    return fail("--step-timeout: " + error);
  // run: every script is read and parsed before anything is sent. The
  // report is named from where dulmo started, before any change of
  // directory.
  if (!cl.run.junitFile.empty()) {
    if (cl.run.junitFile == "-")
      return fail("--junit needs a file: standard output carries the lines of the steps");
    if (!AbsoluteFromHere(cl.run.junitFile, cl.run.junitFile, error))
      return fail(error);
    cl.reportNotRun = true;
  }
  const auto notRun = [&](const std::string& reason) {
    ReportNotRun(cl, reason);
    return TAction();
  };
  auto scripts = std::make_shared<std::vector<TScript>>();
  for (const std::string& file : cl.scriptFiles) {
    std::string text;
    const TReadResult read = ReadWholeFile(file, ScriptMaxBytes, &signals, text);
    switch (read.end) {
    case TReadResult::TEnd::Done:
      break;
    case TReadResult::TEnd::Failed:
      fail(read.error);
      return notRun(read.error);
    case TReadResult::TEnd::TooLong: {
      const std::string message =
          "cannot read " + (file == "-" ? "standard input" : ShowUserText(file)) +
          ": longer than the " + std::to_string(ScriptMaxBytes) + " bytes a script may have";
      fail(message);
      return notRun(message);
    }
    case TReadResult::TEnd::Interrupted:
      interrupted();
      return notRun("interrupted by " + signals.Name() + " while the scripts were read");
    }
    scripts->emplace_back();
    if (!ParseScript(std::move(text), file, scripts->back(), error)) {
      fail(ShowUserText(error));
      return notRun(ShowUserText(error));
    }
  }
  // Written first, and so checked: a run that ends without writing its
  // own report leaves this one behind, not the report of a run before.
  if (cl.reportNotRun &&
      !WriteJunitNotRun(cl.run.junitFile, cl.scriptFiles, "not finished",
                        "the run did not finish: dulmo ended before it wrote the report", error))
    return fail("cannot write " + ShowUserText(cl.run.junitFile) + ": " + error);
  return
      [&cl, scripts](THost& host, TOutput& out) { return RunAction(host, out, *scripts, cl.run); };
}

// The action with the device of --device selected first.
TAction WithDevice(TCommandLine& cl, TAction action, int& code) {
  if (!action || cl.device.empty())
    return action;
  std::string error;
  if (!ParseSelectTarget({cl.device}, cl.deviceTarget, error)) {
    code = Usage("--device takes a device number or auto, not '" + ShowUserText(cl.device) + "'");
    return TAction();
  }
  return [&cl, action](THost& host, TOutput& out) {
    return SelectTarget(host, cl.deviceTarget) ? action(host, out) : ExitFailed;
  };
}

// The library directory from -L or the environment; false, with the
// reason printed, when it names no directory.
bool FindLibraryDir(TCommandLine& cl, std::string& problem) {
  if (!cl.libraryDirGiven) {
    const std::optional<std::string> env = EnvironmentValue(LibraryDirEnv);
    if (!env || env->empty())
      return true;
    cl.libraryDir = *env;
    cl.libraryDirGiven = cl.libraryDirFromEnv = true;
  }
  const TPathKind kind = PathKind(cl.libraryDir);
  const std::string what = kind == TPathKind::Directory ? ""
                           : kind == TPathKind::Other   ? "is no directory"
                                                        : "does not exist";
  if (what.empty())
    return true;
  problem = "the library directory '" + ShowUserText(cl.libraryDir) + "'" +
            (cl.libraryDirFromEnv ? std::string(" (") + LibraryDirEnv + ")" : "") + " " + what;
  return false;
}

// The step limit of a run over the calls made before its first step (the
// recorder's header): a call without an answer in time ends dulmo, with
// the report and the recording saying so.
void LimitCallsBeforeTheRun(THost& host, const TCommandLine& cl, TRecorder& recorder) {
  host.Calls().SetLimit(cl.run.stepTimeoutMs);
  host.Calls().SetHandler([&](TCallLimit::TStop stop, const std::string& command) {
    const std::string what =
        stop == TCallLimit::TStop::Interrupt
            ? "interrupted by " + host.InterruptName() + " during " + ShowServerText(command)
            : "no answer from the card within " +
                  FormatSeconds(static_cast<double>(cl.run.stepTimeoutMs) / 1000) + " to " +
                  ShowServerText(command);
    PrintError(what + " before the first step (the call still runs)");
    ReportNotRun(cl, what + " before the first step");
    recorder.Abandon(what);
    std::fflush(stdout);
    std::_Exit(FinishStandardOutput(stop == TCallLimit::TStop::Interrupt ? host.InterruptExitCode()
                                                                         : ExitFailed));
  });
}

// A failure that leaves an action: the server's error, with its code.
int Failed(THost& host, const std::string& message) {
  PrintError(ServerErrorLine(host.Card().LastResult(), message));
  return ExitFailed;
}

int Main(TSignalWatch& signals, int argc, const char* const* argv) {
  CLI::App app("dulmo: the card server from the command line", "dulmo");
  TCommandLine cl;
  std::map<std::string, CLI::App*> subs;
  DefineOptions(app, cl, subs);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0)
      return app.exit(e);
    if (app.get_subcommands().empty() && e.get_name() == "RequiredError") {
      const std::vector<std::string> rest = app.remaining();
      const std::string commands =
          "(commands: devices, select, tree, exec, watch, run, probe, atr, convert; see "
          "dulmo --help)";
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
  cl.libraryDirGiven = app.count("--library-dir") > 0;
  if (subs.at("convert")->parsed()) {
    if (cl.maskChallenge)
      cl.convert.options.maskIns.insert(0x84);
    for (const std::string& ins : cl.maskIns) {
      const std::optional<recording::Bytes> byte = recording::ParseHex(ins);
      if (!byte || byte->size() != 1)
        return Usage("--mask-ins takes one byte in hex, not '" + ShowUserText(ins) + "'");
      cl.convert.options.maskIns.insert(byte->front());
    }
    cl.convert.generator = "dulmo " DULMO_VERSION;
    if (const std::string clash =
            OutputClash({{"-o", cl.convert.output}}, {{"the source", cl.convert.file}});
        !clash.empty())
      return Usage(clash);
    const int converted = ConvertAction(cl.convert, &signals);
    return signals.Interrupted() ? signals.ExitCode() : converted;
  }
  int code = ExitOk;
  const TAction action = WithDevice(cl, Prepare(cl, subs, signals, code), code);
  if (!action)
    return code;
  const auto interruptedBeforeStart = [&cl, &signals] {
    ReportNotRun(cl, "interrupted by " + signals.Name() + " before the first step");
    return signals.ExitCode();
  };
  if (signals.Interrupted())
    return interruptedBeforeStart();
  std::string problem;
  if (!FindLibraryDir(cl, problem)) {
    PrintError(problem);
    ReportNotRun(cl, problem);
    return ExitUnreachable;
  }

  // The recording is created before the library is touched (and named
  // from where dulmo started); it stops before the component closes.
  std::string error;
  TRecorder recorder;
  if (!cl.recordFile.empty() && (!AbsoluteFromHere(cl.recordFile, cl.recordFile, error) ||
                                 !recorder.Open(cl.recordFile, error))) {
    PrintError(ShowUserText(error));
    ReportNotRun(cl, error);
    return ExitUsage;
  }
  TOutput out(cl.json);
  THost host(signals);
  if (!host.Activate(cl.libraryDir, error)) {
    ReportNotRun(cl, error);
    return ExitUnreachable;
  }
  if (host.Interrupted())
    return interruptedBeforeStart();
  // A run's step limit holds from here on, for the recorder's questions too.
  if (subs.at("run")->parsed())
    LimitCallsBeforeTheRun(host, cl, recorder);
  if (!cl.recordFile.empty()) {
    recorder.Start(host.Card(), "dulmo " DULMO_VERSION);
    // Quitting at once, the recording still says what happened.
    signals.BeforeQuitting([&recorder, &signals] {
      recorder.Abandon("interrupted again by " + signals.Name() + ": dulmo quit at once");
    });
  }
  try {
    code = action(host, out);
  } catch (const Exception& e) {
    code = Failed(host, e.Message());
  } catch (const std::bad_alloc&) {
    PrintError("out of memory");
    code = ExitFailed;
  } catch (...) {
    PrintError(ServerErrorLine(0, LibraryExceptionText()));
    code = ExitFailed;
  }
  out.Flush();
  signals.BeforeQuitting(nullptr);
  if (!cl.recordFile.empty() &&
      !recorder.Finish(error, host.Interrupted() ? "interrupted by " + host.InterruptName() : "")) {
    PrintError(ShowUserText(error));
    if (code == ExitOk)
      code = ExitFailed;
  }
  // Whatever the action was doing when the signal came, it was cut short.
  return host.Interrupted() ? host.InterruptExitCode() : code;
}

} // namespace

int main(int argc, char** argv) {
  const TStandardStreams streams;
  TSignalWatch signals; // first: every later thread has the signals blocked
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& arg : args)
    pointers.push_back(arg.c_str());
  return FinishStandardOutput(Main(signals, static_cast<int>(pointers.size()), pointers.data()));
}

// dulmo: the card server from the command line. Parses the options, reads
// what the subcommand needs, activates the card-server component and runs
// the subcommand's action.
#include "cli/Actions.h"
#include "cli/Files.h"
#include "cli/Host.h"
#include "cli/Number.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "cli/Transfer.h"
#include "component/DulmoC32.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

namespace {

const char* const Footer = R"(Exit codes: 0 success; 1 a command or an expected reply failed; 2 bad
arguments or a script error; 3 the card-server library or the server could
not be reached, or the library directory is unusable; 130 interrupted by
Ctrl-C, 143 by SIGTERM (the current call finishes and the component is
closed first; a second signal quits at once).

Each dulmo has a connection of its own: what select chooses lasts until it
exits. --device N selects for the command it runs.

Examples:
  dulmo devices
  dulmo exec Card,Apdu, 00 A4 00 0C 02 3F 00
  dulmo --device 1 exec Card,Apdu, 00 84 00 00 08
  dulmo exec Card,Echo, --text hello --output text
  dulmo watch --until CardActive,1 --for 30
  dulmo run select.dls --junit report.xml
See man dulmo for the script format.)";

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
};

// What the chosen subcommand does once the component is active.
using TAction = std::function<int(THost&, TOutput&)>;

int Usage(const std::string& message) {
  PrintError(message);
  return ExitUsage;
}

std::string Absolute(const std::string& file) {
  return file.empty() || file == "-" ? file : std::filesystem::absolute(file).string();
}

// The request of exec, from the hex arguments, --text or --input.
bool ReadRequest(TCommandLine& cl, std::string& error) {
  std::string bytes;
  if (!cl.execInput.empty()) {
    if (!ReadWholeFile(cl.execInput, bytes, error))
      return false;
  } else if (!cl.execText.empty()) {
    bytes = Utf8ToLatin1(cl.execText);
  } else {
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

  subs["devices"] = app.add_subcommand(
      "devices", "List the known devices; * marks the selected one, or auto when the server "
                 "selects by itself");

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

  CLI::App* run = subs["run"] = app.add_subcommand(
      "run", "Run test scripts: commands with expected replies, waits for events, repeats");
  run->add_option("scripts", cl.scriptFiles, "Script files; - reads standard input")
      ->required()
      ->type_name("SCRIPT");
  run->add_option("--junit", cl.run.junitFile, "Write a JUnit XML report to FILE")
      ->type_name("FILE");
  CLI::Option* stop =
      run->add_flag("--stop-on-fail", cl.run.stopOnFail, "Stop at the first failed step");
  run->add_flag("--keep-going", cl.keepGoing, "Run every step whatever fails (the default)")
      ->excludes(stop);
}

// Reads what the subcommand needs before the server is touched; returns the
// action, or an exit code through code.
TAction Prepare(TCommandLine& cl, const std::map<std::string, CLI::App*>& subs, int& code) {
  code = ExitOk;
  std::string error;
  const auto fail = [&code](const std::string& message) {
    code = Usage(message);
    return TAction();
  };
  if (subs.at("devices")->parsed())
    return [](THost& host, TOutput& out) { return DevicesAction(host, out); };
  if (subs.at("select")->parsed()) {
    if (!ParseSelectTarget(cl.selectArgs, cl.select, error))
      return fail(error);
    return [&cl](THost& host, TOutput& out) { return SelectAction(host, out, cl.select); };
  }
  if (subs.at("tree")->parsed())
    return [&cl](THost& host, TOutput& out) { return TreeAction(host, out, cl.treePaths); };
  if (subs.at("exec")->parsed()) {
    if (!ReadRequest(cl, error))
      return fail(error);
    return [&cl](THost& host, TOutput& out) { return ExecAction(host, out, cl.exec); };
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
  // run: every script is read and parsed before anything is sent.
  auto scripts = std::make_shared<std::vector<TScript>>();
  for (const std::string& file : cl.scriptFiles) {
    std::string text;
    if (!ReadWholeFile(file, text, error))
      return fail(error);
    scripts->emplace_back();
    if (!ParseScript(std::move(text), file, scripts->back(), error))
      return fail(ShowUserText(error));
  }
  if (!cl.run.junitFile.empty()) {
    cl.run.junitFile = Absolute(cl.run.junitFile);
    if (!CheckWritable(cl.run.junitFile, error))
      return fail(error);
  }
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
bool FindLibraryDir(TCommandLine& cl) {
  if (!cl.libraryDirGiven) {
    const char* env = std::getenv(LibraryDirEnv);
    if (env == nullptr || *env == '\0')
      return true;
    cl.libraryDir = env;
    cl.libraryDirGiven = cl.libraryDirFromEnv = true;
  }
  std::error_code error;
  const std::string problem = std::filesystem::is_directory(cl.libraryDir, error) ? ""
                              : std::filesystem::exists(cl.libraryDir, error) ? "is no directory"
                                                                              : "does not exist";
  if (problem.empty())
    return true;
  PrintError("the library directory '" + ShowUserText(cl.libraryDir) + "'" +
             (cl.libraryDirFromEnv ? std::string(" (") + LibraryDirEnv + ")" : "") + " " + problem);
  return false;
}

// A failure that leaves an action: the server's error, with its code.
int Failed(THost& host, const std::string& message) {
  PrintError(ServerErrorLine(host.Card().LastResult(), message));
  return ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
  TSignalWatch signals; // first: every later thread has the signals blocked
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
      const std::string commands = "(commands: devices, select, tree, exec, watch, run; see "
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
  int code = ExitOk;
  const TAction action = WithDevice(cl, Prepare(cl, subs, code), code);
  if (!action)
    return code;
  if (!FindLibraryDir(cl))
    return ExitUnreachable;

  TOutput out(cl.json);
  THost host(signals);
  if (!host.Activate(cl.libraryDir))
    return ExitUnreachable;
  if (host.Interrupted())
    return host.InterruptExitCode();
  try {
    code = action(host, out);
  } catch (const Exception& e) {
    code = Failed(host, e.Message());
  }
  out.Flush();
  return code;
}

#include "cli/ProgramRun.h"

#include "cli/Files.h"
#include "cli/Output.h"
#include "cli/Process.h"
#include "script/Escape.h"

namespace {

// Every variable through which dulmo speaks to the library.
constexpr const char* Variables[] = {"DULMO_CAPTURE_FILE", "DULMO_CAPTURE_LIBRARY",
                                     "DULMO_REPLAY_FILE", "DULMO_REPLAY_FAST",
                                     "DULMO_CAPTURE_PROBLEMS"};

} // namespace

bool RunProgramWithLibrary(const std::vector<std::string>& program, TVariables variables,
                           const TSignalWatch& signals, TLibraryRun& run) {
  std::string dir;
  std::string problem;
  if (!CaptureLibraryDir(dir, problem)) {
    PrintError(problem);
    run.exitCode = ExitUnreachable;
    return false;
  }
  const TScratchDir scratch;
  const std::string problems = scratch.Path().empty() ? "" : scratch.Path() + "/problems";
  TVariables all;
  for (const char* name : Variables) {
    bool given = false;
    for (const auto& variable : variables)
      given = given || variable.first == name;
    if (!given)
      all.emplace_back(name, std::nullopt);
  }
  for (auto& variable : variables)
    all.push_back(std::move(variable));
  if (!problems.empty())
    all.emplace_back("DULMO_CAPTURE_PROBLEMS", problems);
  const TProgramEnd end = RunWithLibrary(program, all, dir, signals);
  switch (end.kind) {
  case TProgramEnd::TKind::NotStarted:
    PrintError("cannot run " + EscapeUserText(program.front()) + ": " + end.error);
    run.exitCode = end.missing ? 127 : 126;
    return true;
  case TProgramEnd::TKind::Signalled:
    run.exitCode = 128 + end.code;
    break;
  case TProgramEnd::TKind::Exited:
    run.exitCode = end.code;
    break;
  }
  run.started = true;
  std::string text;
  if (!problems.empty() &&
      ReadWholeFile(problems, 16 * 1024 * 1024, nullptr, text).end == TReadResult::TEnd::Done) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      if (end > start)
        run.problems.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return true;
}

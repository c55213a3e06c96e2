#include "cli/Command.h"

#include "cli/Output.h"
#include "cli/Process.h"

#include <CLI/CLI.hpp>

TCommandPlan TCommandPlan::Done(int code) {
  TCommandPlan plan;
  plan.exitCode = code;
  return plan;
}

TCommandPlan TCommandPlan::OnHost(THostAction action) {
  TCommandPlan plan;
  plan.action = std::move(action);
  return plan;
}

TCommandPlan UsageError(const std::string& message) {
  PrintError(message);
  return TCommandPlan::Done(ExitUsage);
}

void AddRecordOption(CLI::App& sub, std::string& file) {
  sub.add_option("--record", file,
                 "Record the session into FILE: the server's header, every command with its "
                 "request and reply, every event, each with its time (see dulmo convert)")
      ->type_name("FILE");
}

std::string SessionOutputClash(const std::vector<TNamedFile>& outputs,
                               const std::vector<TNamedFile>& inputs) {
  std::vector<TNamedFile> all;
  if (const auto scenario = EnvironmentValue("DULMO_SIM_SCENARIO"))
    all.push_back({"DULMO_SIM_SCENARIO", *scenario});
  all.insert(all.end(), inputs.begin(), inputs.end());
  return OutputClash(outputs, all);
}

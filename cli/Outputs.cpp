/*
 * Holds a subcommand's outputs against its inputs and against the outputs before them, and returns
 * the first clash as a finished message.
 */
#include "cli/Outputs.h"

#include "cli/Files.h"
#include "core/SameFile.h"
#include "script/Escape.h"

namespace {

std::string Named(const TNamedFile& named) {
  return named.file == "-" ? "standard input" : named.what + " " + EscapeUserText(named.file);
}

// Standard input has no name to compare, so StandardInputIs is asked about the output instead.
bool Same(const TNamedFile& output, const TNamedFile& other) {
  return other.file == "-" ? StandardInputIs(output.file) : SameFile(output.file, other.file);
}

} // namespace

std::string OutputClash(const std::vector<TNamedFile>& outputs,
                        const std::vector<TNamedFile>& inputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const TNamedFile& output = outputs[i];
    if (output.file.empty() || output.file == "-")
      continue;
    // Inputs come first: an output that clashes with both kinds is reported for the input.
    for (const TNamedFile& input : inputs)
      if (Same(output, input))
        return Named(output) + " is the same file as " + Named(input) +
               ": writing it would destroy what dulmo reads";
    for (std::size_t j = 0; j < i; ++j)
      if (Same(output, outputs[j]))
        return Named(output) + " is the same file as " + Named(outputs[j]) +
               ": one would overwrite the other";
  }
  return {};
}

// dulmo convert SOURCE [--from FORMAT] [--to FORMAT] [-o FILE] [--mask ...]:
// reads the source, checks it whole in a first pass and converts it in a
// second, written to a file or to standard output in blocks as it goes.
// Needs no card server.
#include "cli/Command.h"
#include "cli/Files.h"
#include "cli/Output.h"
#include "cli/Outputs.h"
#include "cli/Process.h"
#include "script/Convert.h"
#include "script/Escape.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

namespace {

struct TConvertCommand {
  std::string file;               // "-": standard input
  std::string from = "recording"; // recording | scriptor | dump | dls
  std::string to = "dls";         // dls | scriptor | dump | recording
  std::string output;             // empty or "-": standard output
  std::string generator;          // "dulmo 2.04", for a .dump's first line
  TConvertOptions options;
};

// The most convert reads of one file.
constexpr std::size_t MaxSourceBytes = 64 * 1024 * 1024;
// What is written at once.
constexpr std::size_t BlockBytes = 64 * 1024;

int Fail(const std::string& message, int code) {
  PrintError(EscapeUserText(message));
  return code;
}

class TDiscard : public TTextOut {
public:
  void Write(std::string_view) override {}
};

// A file, or standard output where there is none, written in blocks; after
// a failure the rest is dropped and the reason kept.
class TBlockOut : public TTextOut {
public:
  explicit TBlockOut(TOutputFile* file) : FFile(file) { FBlock.reserve(BlockBytes); }
  void Write(std::string_view text) override {
    FBlock += text;
    if (FBlock.size() >= BlockBytes)
      Flush();
  }
  // False where a write failed, with the reason in error.
  bool Flush() {
    if (FError.empty() && !FBlock.empty()) {
      if (FFile != nullptr)
        FFile->Write(FBlock, FError);
      else
        std::fwrite(FBlock.data(), 1, FBlock.size(), stdout); // checked at the end
    }
    FBlock.clear();
    return FError.empty();
  }
  const std::string& Error() const { return FError; }

private:
  TOutputFile* FFile;
  std::string FBlock;
  std::string FError;
};

// Converts as the command says: the whole source is read and checked
// first, and only then is anything written. Returns the exit code, with the
// reason printed on failure; an interrupt stops it between two steps.
int Convert(const TConvertCommand& command, const TSignalWatch* signals) {
  TConversion conversion;
  conversion.from = command.from;
  conversion.to = command.to;
  conversion.generator = command.generator;
  conversion.options = command.options;
  std::string error;
  if (!CanConvert(conversion, error))
    return Fail(error, ExitUsage);

  std::string text;
  const TReadResult read = ReadWholeFile(command.file, MaxSourceBytes, signals, text);
  switch (read.end) {
  case TReadResult::TEnd::Done:
    break;
  case TReadResult::TEnd::Failed:
    return Fail(read.error, ExitUsage);
  case TReadResult::TEnd::TooLong:
    return Fail("cannot read " + command.file + ": longer than " + std::to_string(MaxSourceBytes) +
                    " bytes",
                ExitUsage);
  case TReadResult::TEnd::Interrupted:
    return ExitFailed; // the caller ends with the signal's code
  }
  const std::string name = command.file == "-" ? "<stdin>" : command.file;
  const auto interrupted = [signals] { return signals != nullptr && signals->Interrupted(); };

  // The first pass checks all and warns; nothing is written yet.
  TDiscard discard;
  TFirstCard first;
  TConvertPass check{discard, first, interrupted, [](const std::string& warning) {
                       PrintError("warning: " + EscapeUserText(warning));
                     }};
  if (!ConvertText(conversion, name, text, check, error))
    return interrupted() ? ExitFailed : Fail(error, ExitUsage);

  const bool toFile = !command.output.empty() && command.output != "-";
  TOutputFile file;
  if (toFile && !file.Open(command.output, error))
    return Fail("cannot write " + command.output + ": " + error, ExitFailed);
  TBlockOut out(toFile ? &file : nullptr);
  TConvertPass write{out, first, interrupted, {}};
  const bool done = ConvertText(conversion, name, text, write, error);
  if (!out.Flush() || (toFile && !file.Close(error)))
    return Fail("cannot write " + command.output + ": " +
                    (out.Error().empty() ? error : out.Error()),
                ExitFailed);
  if (!done && !interrupted())
    return Fail(error, ExitUsage); // not met in the first pass, but never written over
  if (!done)
    return Fail((toFile ? command.output : std::string("the output")) + " is incomplete",
                ExitFailed);
  return ExitOk;
}

class TConvertSubcommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override;

  TCommandPlan ReadAndCheck(const TCommandContext& context) override {
    if (FMaskChallenge)
      FCommand.options.maskIns.insert(0x84);
    for (const std::string& ins : FMaskIns) {
      const std::optional<recording::Bytes> byte = recording::ParseHex(ins);
      if (!byte || byte->size() != 1)
        return UsageError("--mask-ins takes one byte in hex, not '" + EscapeUserText(ins) + "'");
      FCommand.options.maskIns.insert(byte->front());
    }
    FCommand.generator = context.version;
    if (const std::string clash =
            OutputClash({{"-o", FCommand.output}}, {{"the source", FCommand.file}});
        !clash.empty())
      return UsageError(clash);
    const int converted = Convert(FCommand, &context.signals);
    return TCommandPlan::Done(context.signals.Interrupted() ? context.signals.ExitCode()
                                                            : converted);
  }

private:
  TConvertCommand FCommand;
  std::vector<std::string> FMaskIns;
  bool FMaskChallenge = false;
};

CLI::App* TConvertSubcommand::Add(CLI::App& dulmo) {
  CLI::App* convert = dulmo.add_subcommand(
      "convert", "Turn a recording into a script that expects what was recorded; read and write "
                 "the peers' formats (no card server needed)");
  convert
      ->add_option("source", FCommand.file,
                   "The recording (or script) to convert; - reads "
                   "standard input")
      ->required()
      ->type_name("FILE");
  convert->add_option("--from", FCommand.from, "What FILE is (default: recording)")
      ->check(CLI::IsMember({"recording", "scriptor", "dump", "dls"}))
      ->type_name("recording|scriptor|dump|dls");
  convert
      ->add_option("--to", FCommand.to,
                   "What to write (default: dls; a recording replays on the simulated server)")
      ->check(CLI::IsMember({"dls", "scriptor", "dump", "recording"}))
      ->type_name("dls|scriptor|dump|recording");
  convert->add_option("-o,--output", FCommand.output, "Write to FILE, not standard output")
      ->type_name("FILE");
  convert->add_flag("--mask", FMaskChallenge,
                    "Expect any data in the replies to GET CHALLENGE (INS 84): XX for each byte, "
                    "the status word kept");
  convert
      ->add_option("--mask-ins", FMaskIns,
                   "The same for the replies to the APDUs with this instruction byte (hex)")
      ->type_name("HH");
  return convert;
}

} // namespace

std::unique_ptr<TCommand> ConvertCommand() {
  return std::make_unique<TConvertSubcommand>();
}

// dulmo convert: reads the source, checks it whole in a first pass and
// converts it in a second, written to a file or to standard output in
// blocks as it goes. Needs no card server.
#include "cli/ConvertCommand.h"

#include "cli/Convert.h"
#include "cli/Files.h"
#include "cli/Output.h"
#include "cli/Process.h"
#include "cli/Show.h"

#include <cstdio>
#include <memory>

namespace {

// The most convert reads of one file.
constexpr std::size_t MaxSourceBytes = 64 * 1024 * 1024;
// What is written at once.
constexpr std::size_t BlockBytes = 64 * 1024;

int Fail(const std::string& message, int code) {
  PrintError(ShowUserText(message));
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

} // namespace

int ConvertAction(const TConvertCommand& command, const TSignalWatch* signals) {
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
                       PrintError("warning: " + ShowUserText(warning));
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

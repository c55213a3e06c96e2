// One pass of dulmo convert: a reader, the writer it feeds, and the
// interrupt looked at between steps.
#include "script/Convert.h"

#include <memory>

namespace {

bool FromRecording(const TConversion& conversion) {
  return conversion.from == "recording" || conversion.from == "dump";
}

// The steps on their way to the writer, until the interrupt.
class TStepGuard : public TStepSink {
public:
  TStepGuard(TStepSink& next, const std::function<bool()>& interrupted)
      : FNext(next), FInterrupted(interrupted) {}
  bool Step(const TConvStep& step) override {
    return !(FInterrupted && FInterrupted()) && FNext.Step(step);
  }

private:
  TStepSink& FNext;
  const std::function<bool()>& FInterrupted;
};

// The entries on their way to the writer, until the interrupt; the
// reader's warnings to the pass.
class TEntryGuard : public recording::Visitor {
public:
  TEntryGuard(recording::Visitor& next, const TConvertPass& pass) : FNext(next), FPass(pass) {}
  void Begin(const recording::Header& header) override { FNext.Begin(header); }
  bool Take(recording::Entry& entry) override {
    return !(FPass.interrupted && FPass.interrupted()) && FNext.Take(entry);
  }
  void Warn(const std::string& warning) override {
    if (FPass.warn)
      FPass.warn(warning);
  }

private:
  recording::Visitor& FNext;
  const TConvertPass& FPass;
};

} // namespace

bool CanConvert(const TConversion& conversion, std::string& why) {
  if ((conversion.to == "dump" || conversion.to == "recording") && !FromRecording(conversion)) {
    why = "--to " + conversion.to +
          " needs a recording or a .dump to convert (the replies come from there), not a " +
          conversion.from + " script";
    return false;
  }
  return true;
}

bool ConvertText(const TConversion& conversion, const std::string& name, const std::string& text,
                 TConvertPass& pass, std::string& error) {
  error.clear();
  if (!CanConvert(conversion, error))
    return false;
  std::unique_ptr<TStepSink> steps;
  std::unique_ptr<recording::Visitor> entries;
  if (conversion.to == "dls")
    steps = std::make_unique<TDlsWriter>(pass.out, conversion.options, name, error);
  else if (conversion.to == "scriptor")
    steps = std::make_unique<TScriptorWriter>(pass.out);
  else if (conversion.to == "dump")
    entries = std::make_unique<TDumpWriter>(pass.out, conversion.generator, pass.first);
  else
    entries = std::make_unique<TRecordingWriter>(pass.out);

  if (FromRecording(conversion)) {
    if (steps)
      entries = std::make_unique<TRecordingSteps>(name, *steps);
    TEntryGuard guard(*entries, pass);
    return conversion.from == "dump" ? ReadDump(text, name, guard, error)
                                     : recording::ReadRecording(text, name, guard, error);
  }
  TStepGuard guard(*steps, pass.interrupted);
  return conversion.from == "scriptor" ? ReadScriptor(text, name, guard, pass.warn, error)
                                       : ReadDls(text, name, guard, error);
}

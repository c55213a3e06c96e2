// dulmo convert's readers and writers over whole texts, held in memory.
#include "script/Convert.h"

namespace {

class TCollect : public TStepSink {
public:
  explicit TCollect(std::vector<TConvStep>& steps, bool comments = true)
      : FSteps(steps), FComments(comments) {}
  bool Step(const TConvStep& step) override {
    if (FComments || step.kind != TConvStep::Kind::Comment)
      FSteps.push_back(step);
    return true;
  }

private:
  std::vector<TConvStep>& FSteps;
  bool FComments;
};

class TString : public TTextOut {
public:
  void Write(std::string_view text) override { out += text; }
  std::string out;
};

class TRecordingCollect : public recording::Visitor {
public:
  explicit TRecordingCollect(recording::Recording& out) : FOut(out) {}
  void Begin(const recording::Header& header) override { FOut.header = header; }
  bool Take(recording::Entry& entry) override {
    FOut.entries.push_back(entry);
    return true;
  }

private:
  recording::Recording& FOut;
};

// Hands a recording to a visitor.
void Visit(const recording::Recording& recording, recording::Visitor& visitor) {
  visitor.Begin(recording.header);
  for (recording::Entry entry : recording.entries)
    if (!visitor.Take(entry))
      return;
}

} // namespace

std::vector<TConvStep> StepsFromRecording(const recording::Recording& recording,
                                          const std::string& name) {
  std::vector<TConvStep> steps;
  TCollect collect(steps);
  TRecordingSteps read(name, collect);
  Visit(recording, read);
  return steps;
}

bool ImportScriptor(std::string_view text, const std::string& name, std::vector<TConvStep>& steps,
                    std::string& error) {
  steps.clear();
  TCollect collect(steps, false);
  if (ReadScriptor(text, name, collect, {}, error))
    return true;
  steps.clear();
  return false;
}

bool ImportDump(std::string_view text, const std::string& name, recording::Recording& out,
                std::string& error) {
  out = recording::Recording();
  TRecordingCollect collect(out);
  if (ReadDump(text, name, collect, error))
    return true;
  out = recording::Recording();
  return false;
}

bool ImportDls(std::string text, const std::string& name, std::vector<TConvStep>& steps,
               std::string& error) {
  steps.clear();
  TCollect collect(steps);
  if (ReadDls(std::move(text), name, collect, error))
    return true;
  steps.clear();
  return false;
}

std::string WriteDls(const std::vector<TConvStep>& steps, const TConvertOptions& options) {
  TString out;
  std::string error;
  TDlsWriter writer(out, options, "", error);
  for (const TConvStep& step : steps)
    if (!writer.Step(step))
      break;
  return out.out;
}

bool WriteScriptor(const std::vector<TConvStep>& steps, std::string& out, std::string& error) {
  error.clear();
  TString text;
  TScriptorWriter writer(text);
  for (const TConvStep& step : steps)
    writer.Step(step);
  out = std::move(text.out);
  return true;
}

std::string WriteDump(const recording::Recording& recording, const std::string& generator) {
  TString discard;
  TFirstCard first;
  TDumpWriter learn(discard, generator, first);
  Visit(recording, learn);
  TString out;
  TDumpWriter writer(out, generator, first);
  Visit(recording, writer);
  return out.out;
}

// What dulmo convert reads into steps: recordings, scriptor scripts and its
// own scripts.
#include "script/Convert.h"

#include "script/ConvertLines.h"
#include "script/Script.h"

#include <algorithm>
#include <optional>

using namespace convert;

namespace {

std::string CommandKey(std::string_view command) {
  std::string key;
  for (const char c : command)
    key += Lower(c);
  if (!key.empty() && key.back() == ',')
    key.pop_back();
  return key;
}

} // namespace

bool IsApduCommand(std::string_view command) {
  return CommandKey(command) == "card,apdu";
}

// Recordings ---------------------------------------------------------------------

bool TRecordingSteps::Comment(std::string text) {
  FStep = TConvStep();
  FStep.kind = TConvStep::Kind::Comment;
  FStep.text = std::move(text);
  return FSink.Step(FStep);
}

void TRecordingSteps::Begin(const recording::Header& header) {
  Comment("Converted from " + FName + (header.tool.empty() ? "" : ", recorded by " + header.tool) +
          (header.started.empty() ? "" : " at " + header.started));
  if (!header.library.empty())
    Comment("Library: " + header.library);
  for (std::size_t i = 0; i < header.devices.size(); ++i)
    Comment("Device " + std::to_string(i) + ": " + header.devices[i] +
            (static_cast<int32_t>(i) == header.current ? " (current)" : ""));
  if (!header.atr.empty())
    Comment("ATR: " + recording::Hex(header.atr) +
            (header.protocol.empty() ? "" : ", protocol " + header.protocol));
}

bool TRecordingSteps::Take(recording::Entry& entry) {
  switch (entry.kind) {
  case recording::Entry::Kind::Command: {
    // Swapped, so that the room of the texts and bytes goes round.
    recording::Exchange& exchange = entry.exchange;
    FStep.kind = TConvStep::Kind::Command;
    FStep.line = entry.line;
    FStep.command.swap(exchange.command);
    FStep.request.swap(exchange.request);
    FStep.expect = exchange.failed ? TConvStep::Expect::Error : TConvStep::Expect::Reply;
    FStep.reply.swap(exchange.reply);
    FStep.errorCode = exchange.errorCode;
    FLast = entry.atUs + exchange.tookUs;
    return FSink.Step(FStep);
  }
  case recording::Entry::Kind::Event:
    FStep = TConvStep();
    FStep.kind = TConvStep::Kind::Event;
    FStep.line = entry.line;
    FStep.event = entry.event;
    FStep.gapUs = std::max<int64_t>(0, entry.atUs - FLast);
    FLast = entry.atUs;
    return FSink.Step(FStep);
  case recording::Entry::Kind::Card:
    return Comment("Card: " + recording::Hex(entry.card.atr) +
                   (entry.card.protocol.empty() ? "" : ", protocol " + entry.card.protocol));
  }
  return true;
}

// Scriptor -----------------------------------------------------------------------

namespace {

// A scriptor line joined from its continued parts, made into a step.
class TScriptorLine {
public:
  TScriptorLine(const std::string& name, TStepSink& sink, std::string& error)
      : FName(name), FSink(sink), FError(error) {}

  // False where the line is wrong (error set) or the sink stopped.
  bool Take(std::string_view whole, int line) {
    TConvStep step;
    step.line = line;
    if (SameWord(whole, "reset")) {
      step.command = std::string(ResetCommand);
      return FSink.Step(step);
    }
    const std::optional<recording::Bytes> apdu = recording::ParseHex(whole);
    if (!apdu || whole.empty())
      return Fail(line, "unknown line '" + Shown(whole) +
                            "' (known: APDUs in hex, reset, exit, # comments, a closing \\ to "
                            "continue)");
    if (apdu->size() < 4)
      return Fail(line, "an APDU of " + std::to_string(apdu->size()) +
                            (apdu->size() == 1 ? " byte" : " bytes") +
                            ": it needs CLA INS P1 P2 at least");
    if (apdu->size() > ScriptMaxRequest)
      return Fail(line, "an APDU of " + std::to_string(apdu->size()) + " bytes: at most " +
                            std::to_string(ScriptMaxRequest) + " go into a command");
    step.command = "Card,Apdu,";
    step.request = *apdu;
    return FSink.Step(step);
  }

  bool Comment(std::string_view text, int line) {
    TConvStep step;
    step.kind = TConvStep::Kind::Comment;
    step.line = line;
    step.text = std::string(Trim(text));
    return FSink.Step(step);
  }

  bool Fail(int line, const std::string& what) {
    FError = Where(FName, line) + what;
    return false;
  }

private:
  const std::string& FName;
  TStepSink& FSink;
  std::string& FError;
};

// The lines after line number that hold more than blanks.
int LinesAfter(std::string_view text, int number) {
  int count = 0;
  EachNumberedLine(text, [&](std::string_view line, int at) {
    count += at > number && !Trim(line).empty();
    return true;
  });
  return count;
}

} // namespace

bool ReadScriptor(std::string_view text, const std::string& name, TStepSink& sink,
                  const TWarn& warn, std::string& error) {
  error.clear();
  text = WithoutBom(text);
  TScriptorLine reader(name, sink, error);
  std::string joined; // a line continued by a closing '\'
  int first = 0;      // where the joined line began
  bool ok = true;
  bool ended = false;
  EachNumberedLine(text, [&](std::string_view raw, int number) {
    // scriptor ends at any line that holds the word, before it looks for
    // comments.
    if (FindWord(raw, "exit") != std::string_view::npos) {
      ended = true;
      const int after = LinesAfter(text, number);
      if (!SameWord(Trim(raw), "exit") && after > 0 && warn)
        warn(Where(name, number) + "scriptor stops at this line, since it holds \"exit\": " +
             (after == 1 ? std::string("the line after it is left out")
                         : "the " + std::to_string(after) + " lines after it are left out"));
      return false;
    }
    std::string_view line = Trim(raw);
    if (joined.empty() && line.empty())
      return true;
    if (joined.empty() && line.front() == '#')
      return ok = reader.Comment(line.substr(1), number);
    if (joined.empty())
      first = number;
    const bool continued = !line.empty() && line.back() == '\\';
    if (continued)
      line.remove_suffix(1);
    joined += ' ';
    joined += line;
    if (continued)
      return true;
    const std::string whole(Trim(joined));
    joined.clear();
    if (SameWord(whole, "quit")) {
      ended = true;
      return false;
    }
    return ok = reader.Take(whole, first);
  });
  if (ok && !ended && !Trim(joined).empty())
    return reader.Fail(first, "the last line ends in '\\' but no line continues it");
  return ok;
}

// .dls -------------------------------------------------------------------------------

namespace {

// A script with what sends nothing left out: commands, waits and the
// repeat blocks that hold any, each with the steps it gives once unrolled.
struct TUnrolled {
  const TStep* step = nullptr; // a command or a wait; null: a block
  uint32_t count = 0;
  std::vector<TUnrolled> body;
  uint64_t steps = 0; // at most MaxDlsSteps + 1
};

// The blocks of from into to; false with the line of the block (or step)
// that makes more than MaxDlsSteps.
bool Prune(const std::vector<TStep>& from, TUnrolled& to, int& line) {
  for (const TStep& step : from) {
    if (step.kind == TStep::Kind::Sleep || step.kind == TStep::Kind::Timeout)
      continue; // a pause or a limit of this tool's runs: nothing sent
    TUnrolled node;
    if (step.kind == TStep::Kind::Repeat) {
      if (!Prune(step.body, node, line))
        return false;
      if (node.steps == 0 || step.count == 0)
        continue;
      node.count = step.count;
      node.steps = node.steps * step.count; // each at most 2^31: no overflow
    } else {
      node.step = &step;
      node.steps = 1;
    }
    to.steps += node.steps;
    if (to.steps > MaxDlsSteps) {
      line = step.line;
      return false;
    }
    to.body.push_back(std::move(node));
  }
  return true;
}

TConvStep ConvStep(const TStep& step) {
  TConvStep out;
  out.line = step.line;
  if (step.kind == TStep::Kind::Wait) {
    out.kind = TConvStep::Kind::Event;
    out.event.code = DulmoEventOf(step.event.kind).code;
    out.event.device = step.event.device.value_or(0);
    out.gapUs = step.milliseconds * 1000;
    return out;
  }
  out.command = step.command;
  out.request = step.request;
  if (step.expect.kind == TExpectation::Kind::Error) {
    out.expect = TConvStep::Expect::Error;
    out.errorCode = step.expect.code;
  } else if (step.expect.kind == TExpectation::Kind::Reply &&
             step.expect.alternatives.size() == 1 &&
             std::all_of(step.expect.alternatives[0].begin(), step.expect.alternatives[0].end(),
                         [](const TPatternItem& item) {
                           // a whole byte, not a mask of one
                           return item.kind == TPatternItem::Kind::Byte && item.mask == 0xFF;
                         })) {
    out.expect = TConvStep::Expect::Reply;
    for (const TPatternItem& item : step.expect.alternatives[0])
      out.reply.push_back(item.value);
  }
  return out;
}

// Hands the steps of the blocks on, each block as often as it repeats.
bool Unroll(const std::vector<TUnrolled>& nodes, TStepSink& sink) {
  for (const TUnrolled& node : nodes) {
    if (node.step != nullptr) {
      if (!sink.Step(ConvStep(*node.step)))
        return false;
      continue;
    }
    for (uint32_t round = 0; round < node.count; ++round)
      if (!Unroll(node.body, sink))
        return false;
  }
  return true;
}

} // namespace

bool ReadDls(std::string text, const std::string& name, TStepSink& sink, std::string& error) {
  error.clear();
  TScript script;
  if (!ParseScript(std::move(text), name, script, error))
    return false;
  TUnrolled whole;
  int line = 0;
  if (!Prune(script.steps, whole, line)) {
    error = Where(name, line) + "more than " + std::to_string(MaxDlsSteps) +
            " steps once the repeat blocks are unrolled";
    return false;
  }
  return Unroll(whole.body, sink);
}

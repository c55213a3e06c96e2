// dulmo convert: recordings into scripts, and the peers' script formats in
// and out. A source is read a piece at a time and handed on as it is read:
// a recording and a .dump as recording entries (recording::Visitor), a
// scriptor script and a .dls script as steps (TStepSink); TRecordingSteps
// turns entries into steps. The writers put text into a TTextOut.
//
//   recording (.dlr)  -> entries -> recording | .dump | steps -> .dls | scriptor
//   .dump             -> entries -> (the same)
//   scriptor script   -> steps -> .dls | scriptor
//   .dls              -> steps (for scriptor)
#pragma once

#include "recording/Recording.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct TConvStep {
  enum class Kind : uint8_t { Command, Event, Comment };
  Kind kind = Kind::Command;
  int line = 0; // where it was read; 0 where it was made
  // Command: the command (Latin-1), its request and what is expected back.
  std::string command;
  recording::Bytes request;
  enum class Expect : uint8_t { Nothing, Reply, Error };
  Expect expect = Expect::Nothing;
  recording::Bytes reply;
  int32_t errorCode = 0;
  // Event: the event waited for and how long the recording took to it.
  recording::Event event;
  int64_t gapUs = 0;
  // Comment: one line of text (Latin-1).
  std::string text;
};

// Where a reader hands its steps, in order; false stops the reading.
class TStepSink {
public:
  virtual ~TStepSink() = default;
  virtual bool Step(const TConvStep& step) = 0;
};

// Where a writer puts its text.
class TTextOut {
public:
  virtual ~TTextOut() = default;
  virtual void Write(std::string_view text) = 0;
};

// What can be read but looks wrong, as "name:line: what".
using TWarn = std::function<void(const std::string& warning)>;

// The command a scriptor "reset" line stands for.
constexpr std::string_view ResetCommand = "Card,Reset,";

// Readers ----------------------------------------------------------------------

// The steps of a recording: its commands with their replies or errors, its
// events as waits, its header and cards as comments.
class TRecordingSteps : public recording::Visitor {
public:
  TRecordingSteps(const std::string& name, TStepSink& sink) : FName(name), FSink(sink) {}
  void Begin(const recording::Header& header) override;
  bool Take(recording::Entry& entry) override;

private:
  bool Comment(std::string text);

  const std::string& FName;
  TStepSink& FSink;
  TConvStep FStep;
  int64_t FLast = 0; // when the last command ended or the last event came
};

// A scriptor script: APDU lines in hex, "reset", "#" comments (kept), a
// closing '\' continuing a line on the next one. Like scriptor it ends at
// the first line that holds "exit" in any letter case, a comment
// included, and warns where that line is more than a plain "exit"; "quit"
// alone ends it too. On failure false with "name:line: what is wrong".
bool ReadScriptor(std::string_view text, const std::string& name, TStepSink& sink,
                  const TWarn& warn, std::string& error);

// A .dump trace (see the man page for the lines it accepts) as the entries
// of a recording of Card,Apdu, commands, the call times where the trace has
// them. On failure false with "name:line: what is wrong".
bool ReadDump(std::string_view text, const std::string& name, recording::Visitor& visitor,
              std::string& error);

// A .dls script's commands and waits, repeat blocks unrolled (at most
// MaxDlsSteps steps, counted before any is handed on); on failure false
// with "name:line: what is wrong".
constexpr std::size_t MaxDlsSteps = 1000000;
bool ReadDls(std::string text, const std::string& name, TStepSink& sink, std::string& error);

// Writers ----------------------------------------------------------------------

// What convert writes.
struct TConvertOptions {
  // The instruction bytes (INS) of Card,Apdu, requests whose reply data
  // change from run to run: written as XX, the status word kept.
  std::set<uint8_t> maskIns;
};

// A .dls script that expects what the steps hold: every command as run
// reads it back. A request longer than a command takes stops it, with
// "name:line: what is wrong" in error.
class TDlsWriter : public TStepSink {
public:
  TDlsWriter(TTextOut& out, const TConvertOptions& options, const std::string& name,
             std::string& error)
      : FOut(out), FOptions(options), FName(name), FError(error) {}
  bool Step(const TConvStep& step) override;

private:
  TTextOut& FOut;
  const TConvertOptions& FOptions;
  const std::string& FName;
  std::string& FError;
  std::string FLine;
};

// A scriptor script: the Card,Apdu, requests and resets; every other step,
// and an APDU that no scriptor line holds, as a comment that says why.
// Nothing it writes holds "exit", at which scriptor would stop.
class TScriptorWriter : public TStepSink {
public:
  explicit TScriptorWriter(TTextOut& out) : FOut(out) {}
  bool Step(const TConvStep& step) override;

private:
  TTextOut& FOut;
};

// The card a .dump's header names where the recording's header has none:
// the first that came after the start. A first pass over the entries
// finds it, the second writes it.
struct TFirstCard {
  bool known = false;
  recording::Card card;
};

// A .dump trace of a recording's Card,Apdu, commands that have replies,
// with their call times; the rest as comments.
class TDumpWriter : public recording::Visitor {
public:
  TDumpWriter(TTextOut& out, const std::string& generator, TFirstCard& first)
      : FOut(out), FGenerator(generator), FFirst(first) {}
  void Begin(const recording::Header& header) override;
  bool Take(recording::Entry& entry) override;

private:
  TTextOut& FOut;
  const std::string& FGenerator;
  TFirstCard& FFirst;
  std::string FLine;
};

// A recording, as the tool core writes it.
class TRecordingWriter : public recording::Visitor {
public:
  explicit TRecordingWriter(TTextOut& out) : FOut(out) {}
  void Begin(const recording::Header& header) override;
  bool Take(recording::Entry& entry) override;

private:
  TTextOut& FOut;
  std::string FLine;
};

// A conversion -------------------------------------------------------------------

// What to convert, and into what.
struct TConversion {
  std::string from = "recording"; // recording | scriptor | dump | dls
  std::string to = "dls";         // dls | scriptor | dump | recording
  std::string generator;          // "dulmo 2.04", for a .dump's first line
  TConvertOptions options;
};

// Whether the conversion can be made: a .dump or a recording is written
// from a recording or a .dump only (the replies come from there); false
// with the reason.
bool CanConvert(const TConversion& conversion, std::string& why);

// One pass over a source's text named name, the result into out. A first
// pass finds what the second needs (first) and what is wrong, the second
// writes. interrupted is asked at every step and entry: where it says so
// the pass stops (false, error empty). Warnings go to warn. On failure
// false with "name:line: what is wrong" in error.
struct TConvertPass {
  TTextOut& out;
  TFirstCard& first;
  std::function<bool()> interrupted;
  TWarn warn;
};
bool ConvertText(const TConversion& conversion, const std::string& name, const std::string& text,
                 TConvertPass& pass, std::string& error);

// Whole texts in memory ------------------------------------------------------

// The steps of a recording, of a scriptor script (its commands, without
// its comments) and of a .dls; a recording of a .dump.
std::vector<TConvStep> StepsFromRecording(const recording::Recording& recording,
                                          const std::string& name);
bool ImportScriptor(std::string_view text, const std::string& name, std::vector<TConvStep>& steps,
                    std::string& error);
bool ImportDump(std::string_view text, const std::string& name, recording::Recording& out,
                std::string& error);
bool ImportDls(std::string text, const std::string& name, std::vector<TConvStep>& steps,
               std::string& error);
std::string WriteDls(const std::vector<TConvStep>& steps, const TConvertOptions& options);
bool WriteScriptor(const std::vector<TConvStep>& steps, std::string& out, std::string& error);
std::string WriteDump(const recording::Recording& recording, const std::string& generator);

// Whether the command is Card,Apdu, (letter case and the closing ',' aside).
bool IsApduCommand(std::string_view command);

// dulmo convert: recordings into scripts, and the peers' script formats in
// and out. Every source becomes a list of steps (TConvStep); the writers
// turn steps (or, for a .dump, a recording) into text.
//
//   recording (.dlr)  -> steps -> .dls | scriptor
//   .dump             -> recording -> steps | .dump
//   scriptor script   -> steps
//   .dls              -> steps (for scriptor)
#pragma once

#include "recording/Recording.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct TConvStep {
  enum class Kind : uint8_t { Command, Event, Comment };
  Kind kind = Kind::Command;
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

// The command a scriptor "reset" line stands for.
constexpr std::string_view ResetCommand = "Card,Reset,";

// The steps of a recording: its commands with their replies or errors, its
// events as waits, its header and cards as comments.
std::vector<TConvStep> StepsFromRecording(const recording::Recording& recording,
                                          const std::string& name);

// A scriptor script: APDU lines in hex, "reset", "#" comments, a closing
// '\' continuing a line on the next one, "exit" ending the script. On
// failure false with "name:line: what is wrong".
bool ImportScriptor(std::string_view text, const std::string& name, std::vector<TConvStep>& steps,
                    std::string& error);

// A .dump trace (see the man page for the lines it accepts) as a recording
// of Card,Apdu, commands; on failure false with "name:line: what is wrong".
bool ImportDump(std::string_view text, const std::string& name, recording::Recording& out,
                std::string& error);

// A .dls script's commands and waits (repeat blocks unrolled); on failure
// false with "name:line: what is wrong".
bool ImportDls(std::string text, const std::string& name, std::vector<TConvStep>& steps,
               std::string& error);

// What convert writes.
struct TConvertOptions {
  // The instruction bytes (INS) of Card,Apdu, requests whose reply data
  // change from run to run: written as XX, the status word kept.
  std::set<uint8_t> maskIns;
};

// A .dls script that expects what the steps hold.
std::string WriteDls(const std::vector<TConvStep>& steps, const TConvertOptions& options);
// A scriptor script: the Card,Apdu, requests and resets; every other step
// as a comment. On failure (a request that no scriptor line can hold)
// false with the reason.
bool WriteScriptor(const std::vector<TConvStep>& steps, std::string& out, std::string& error);
// A .dump trace of the recording's Card,Apdu, commands that have replies;
// the rest as comments.
std::string WriteDump(const recording::Recording& recording, const std::string& generator);

// Whether the command is Card,Apdu, (letter case and the closing ',' aside).
bool IsApduCommand(std::string_view command);

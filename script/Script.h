// Test scripts of dulmo run: a command per line with its request bytes and
// the reply expected, waits for card events, pauses and repeated blocks.
//
//   # comment
//   Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00
//   Card,Apdu, 00 B0 00 00 04 -> XX XX XX XX 90 00 | 6B 00
//   Card,Apdu, 00 A4 04 00 02 3F 00 -> * 90 00
//   Card,Echo, "hello\r\n" -> "hello\r\n"
//   Device,Select,9 -> error 4
//   wait CardActive 1 30s
//   sleep 500ms
//   timeout 5s
//   repeat 10
//     Card,Apdu, 00 84 00 00 08 -> * 90 00
//   end
#pragma once

#include "script/EventNames.h"
#include "script/Pattern.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TStep {
  // Timeout: the time limit of the command steps after it (milliseconds;
  // 0: none, "timeout off").
  enum class Kind : uint8_t { Command, Wait, Sleep, Repeat, Timeout };
  Kind kind = Kind::Command;
  int line = 0;
  // As written, without the expectation and comment: a view into the
  // script's text.
  std::string_view source;
  // source as it is printed (EscapeUserText), only where that differs from
  // source; Shown() gives the text to print.
  std::string shownText;
  std::string_view Shown() const { return shownText.empty() ? source : shownText; }

  // Command
  std::string command; // Latin-1, at most 255 characters
  std::vector<uint8_t> request;
  TExpectation expect;
  // Wait (timeout), Sleep (pause) and Timeout (the limit)
  TEventFilter event;
  int64_t milliseconds = 0;
  // Repeat
  uint32_t count = 0;
  std::vector<TStep> body;
};

struct TScript {
  std::string name; // the file name as given, "-" for standard input
  // The text parsed, which the source texts of the steps and their
  // expectations point into; shared, so that a copy of the script keeps it.
  std::shared_ptr<const std::string> text;
  std::vector<TStep> steps;
};

// What one command may carry: the transfer buffer of the test tool.
constexpr std::size_t ScriptMaxRequest = CommandTransferSize;
constexpr int ScriptMaxNesting = 100;
constexpr int64_t ScriptMaxMilliseconds = 24LL * 3600 * 1000;
// The most rounds of one repeat block, as for the script's other numbers
// the largest signed 32-bit number.
constexpr uint32_t ScriptMaxRepeat = 2147483647;

// A time as scripts write it ("30s", "1.5s", "500ms", "2m") in
// milliseconds, above 0 and at most a day; false with the reason.
bool ParseTime(std::string_view word, int64_t& milliseconds, std::string& error);

// Parses text into script, which keeps the text; on failure false with
// "name:line: what was wrong" in error, and no steps.
bool ParseScript(std::string text, const std::string& name, TScript& script, std::string& error);

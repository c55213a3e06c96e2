// The results of a run of scripts as a JUnit XML document: one testsuite per script
// file, one testcase per step that expects something. A run that was
// interrupted, or that could not start, says so with an error, so that no
// reader takes it for a run that passed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct TCaseResult {
  enum class TStatus { Passed, Failed, Error, Skipped };
  int line = 0;
  std::string name; // UTF-8: "line 3: Card,Apdu, 00 A4 00 0C 02 3F 00 [2/10]"
  double ms = 0;
  TStatus status = TStatus::Passed;
  std::string message; // UTF-8: "got [6A 82], expected 90 00"
  std::string type;    // of an error: "interrupted", "not run"
};

struct TSuiteResult {
  std::string name; // the script as given; "stdin" for standard input
  std::chrono::system_clock::time_point started;
  double ms = 0;
  std::vector<TCaseResult> cases;
};

// The name of a script's testsuite: "stdin" for "-".
std::string JunitSuiteName(const std::string& script);

// A suite's start in the report's words: ISO 8601 local time with the
// offset ("2024-05-01T14:03:07.412+02:00"), which the host's system gives.
using TTimestamp = std::function<std::string(std::chrono::system_clock::time_point)>;

// The report as an XML document.
std::string JunitDocument(const std::vector<TSuiteResult>& suites, const TTimestamp& timestamp);

// The report of scripts that did not run: a testsuite for each, holding one
// testcase "not run" with an error of the given type that says why.
std::vector<TSuiteResult> NotRunSuites(const std::vector<std::string>& scripts,
                                       const std::string& type, const std::string& reason);

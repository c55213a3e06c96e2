// The results of dulmo run as a JUnit XML report: one testsuite per script
// file, one testcase per step that expects something.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct TCaseResult {
  int line = 0;
  std::string name; // UTF-8: "line 3: Card,Apdu, 00 A4 00 0C 02 3F 00 [2/10]"
  double ms = 0;
  bool failed = false;
  std::string failure; // UTF-8: "got [6A 82], expected 90 00"
};

struct TSuiteResult {
  std::string name; // the script as given; "stdin" for standard input
  std::chrono::system_clock::time_point started;
  double ms = 0;
  std::vector<TCaseResult> cases;
};

// Writes the report to file; on failure false with the reason in error.
bool WriteJunit(const std::string& file, const std::vector<TSuiteResult>& suites,
                std::string& error);

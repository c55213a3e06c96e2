// dulmo run's JUnit report written to its file (the document is the
// script library's, script/Junit.h).
#pragma once

#include "script/Junit.h"

#include <string>
#include <vector>

// Writes the report to file (absolute); on failure false with the reason
// ("No such file or directory") in error.
bool WriteJunit(const std::string& file, const std::vector<TSuiteResult>& suites,
                std::string& error);

// A report for scripts that did not run: a testsuite for each, holding one
// testcase "not run" with an error of the given type that says why.
bool WriteJunitNotRun(const std::string& file, const std::vector<std::string>& scripts,
                      const std::string& type, const std::string& reason, std::string& error);

#include "cli/Junit.h"

#include "cli/Output.h"
#include "cli/Show.h"

#include <fcntl.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

using TStatus = TCaseResult::TStatus;

std::string Seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", ms / 1000);
  return text;
}

unsigned long long Count(const TSuiteResult& suite, TStatus status) {
  return static_cast<unsigned long long>(
      std::count_if(suite.cases.begin(), suite.cases.end(),
                    [status](const TCaseResult& c) { return c.status == status; }));
}

// Sets an attribute to text as XML 1.0 allows it: the texts come shown
// already, and this makes sure that no character XML forbids gets in.
void SetText(pugi::xml_node node, const char* name, const std::string& text) {
  node.append_attribute(name) = ShowUserText(text).c_str();
}

void AddCase(pugi::xml_node suiteNode, const std::string& suiteName, const TCaseResult& result) {
  pugi::xml_node testcase = suiteNode.append_child("testcase");
  SetText(testcase, "name", result.name);
  SetText(testcase, "classname", suiteName);
  testcase.append_attribute("time") = Seconds(result.ms).c_str();
  SetText(testcase, "file", suiteName);
  testcase.append_attribute("line") = result.line;
  const char* element = nullptr;
  std::string type = result.type;
  switch (result.status) {
  case TStatus::Passed:
    return;
  case TStatus::Failed:
    element = "failure";
    type = "mismatch";
    break;
  case TStatus::Error:
    element = "error";
    break;
  case TStatus::Skipped:
    element = "skipped";
    break;
  }
  pugi::xml_node node = testcase.append_child(element);
  SetText(node, "message", result.message);
  if (!type.empty())
    node.append_attribute("type") = type.c_str();
  if (result.status != TStatus::Skipped)
    node.text() = ShowUserText(result.message).c_str();
}

// The whole text into file, every write checked (a full disk shows at the
// last write or at close).
bool WriteFile(const std::string& file, const std::string& text, std::string& error) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

} // namespace

std::string JunitSuiteName(const std::string& script) {
  return script == "-" ? "stdin" : ShowUserText(script);
}

bool WriteJunit(const std::string& file, const std::vector<TSuiteResult>& suites,
                std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("testsuites");
  unsigned long long tests = 0;
  unsigned long long failures = 0;
  unsigned long long errors = 0;
  unsigned long long skipped = 0;
  double ms = 0;
  for (const TSuiteResult& suite : suites) {
    tests += suite.cases.size();
    failures += Count(suite, TStatus::Failed);
    errors += Count(suite, TStatus::Error);
    skipped += Count(suite, TStatus::Skipped);
    ms += suite.ms;
  }
  root.append_attribute("name") = "dulmo run";
  root.append_attribute("tests") = tests;
  root.append_attribute("failures") = failures;
  root.append_attribute("errors") = errors;
  root.append_attribute("skipped") = skipped;
  root.append_attribute("time") = Seconds(ms).c_str();
  for (const TSuiteResult& suite : suites) {
    pugi::xml_node node = root.append_child("testsuite");
    SetText(node, "name", suite.name);
    node.append_attribute("tests") = static_cast<unsigned long long>(suite.cases.size());
    node.append_attribute("failures") = Count(suite, TStatus::Failed);
    node.append_attribute("errors") = Count(suite, TStatus::Error);
    node.append_attribute("skipped") = Count(suite, TStatus::Skipped);
    node.append_attribute("time") = Seconds(suite.ms).c_str();
    node.append_attribute("timestamp") = LocalIsoTime(suite.started).c_str();
    for (const TCaseResult& result : suite.cases)
      AddCase(node, suite.name, result);
  }
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return WriteFile(file, text.str(), error);
}

bool WriteJunitNotRun(const std::string& file, const std::vector<std::string>& scripts,
                      const std::string& type, const std::string& reason, std::string& error) {
  std::vector<TSuiteResult> suites;
  // Taken once, so that all suites of the report carry the same timestamp.
  const auto now = std::chrono::system_clock::now();
  for (const std::string& script : scripts) {
    TSuiteResult suite;
    suite.name = JunitSuiteName(script);
    suite.started = now;
    // Line and time stay 0. With status Error, three scripts give tests 3 and errors 3.
    TCaseResult notRun;
    notRun.name = "not run";
    notRun.status = TStatus::Error;
    notRun.type = type;
    notRun.message = reason;
    suite.cases.push_back(std::move(notRun));
    suites.push_back(std::move(suite));
  }
  return WriteJunit(file, suites, error);
}

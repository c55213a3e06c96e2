/*
 * Builds the JUnit report as a tree of XML elements and renders it in one go. JunitDocument walks
 * the suites twice, first to add up the totals for the root's attributes, then to give each suite
 * its own element, where AddCase hangs a testcase per result. NotRunSuites makes results in the
 * same form for scripts that did not run, so they can go through JunitDocument as well.
 */
#include "script/Junit.h"

#include "script/Escape.h"
#include "script/Xml.h"

#include <algorithm>
#include <cstdio>

namespace {

using TStatus = TCaseResult::TStatus;

// Milliseconds in, seconds out with six decimals: 1234.5 becomes 1.234500.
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
void SetText(TXmlElement& node, const char* name, const std::string& text) {
  node.Attribute(name, EscapeUserText(text));
}

void AddCase(TXmlElement& suiteNode, const std::string& suiteName, const TCaseResult& result) {
  TXmlElement& testcase = suiteNode.Child("testcase");
  SetText(testcase, "name", result.name);
  SetText(testcase, "classname", suiteName);
  testcase.Attribute("time", Seconds(result.ms));
  SetText(testcase, "file", suiteName);
  testcase.Attribute("line", std::to_string(result.line));
  // A passed case returns below with no child element; the other three statuses each pick one.
  const char* element = nullptr;
  std::string type = result.type;
  switch (result.status) {
  case TStatus::Passed:
    return;
  case TStatus::Failed:
    element = "failure";
    // A failure is given this type whatever result.type holds; errors and skips keep their own,
    // and an empty one is left out.
    type = "mismatch";
    break;
  case TStatus::Error:
    element = "error";
    break;
  case TStatus::Skipped:
    element = "skipped";
    break;
  }
  TXmlElement& node = testcase.Child(element);
  SetText(node, "message", result.message);
  if (!type.empty())
    node.Attribute("type", type);
  // A skipped case carries its message in the attribute alone; failures and errors repeat it as
  // the element's text.
  if (result.status != TStatus::Skipped)
    node.Text(EscapeUserText(result.message));
}

} // namespace

std::string JunitSuiteName(const std::string& script) {
  return script == "-" ? "stdin" : EscapeUserText(script);
}

std::string JunitDocument(const std::vector<TSuiteResult>& suites, const TTimestamp& timestamp) {
  TXmlElement root("testsuites");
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
    // The suite's own time is summed, not that of its cases, so the root's time agrees with the
    // testsuite elements whatever the cases add up to.
    ms += suite.ms;
  }
  root.Attribute("name", "dulmo run");
  root.Attribute("tests", tests);
  root.Attribute("failures", failures);
  root.Attribute("errors", errors);
  root.Attribute("skipped", skipped);
  root.Attribute("time", Seconds(ms));
  for (const TSuiteResult& suite : suites) {
    TXmlElement& node = root.Child("testsuite");
    SetText(node, "name", suite.name);
    node.Attribute("tests", static_cast<unsigned long long>(suite.cases.size()));
    node.Attribute("failures", Count(suite, TStatus::Failed));
    node.Attribute("errors", Count(suite, TStatus::Error));
    node.Attribute("skipped", Count(suite, TStatus::Skipped));
    node.Attribute("time", Seconds(suite.ms));
    node.Attribute("timestamp", timestamp(suite.started));
    for (const TCaseResult& result : suite.cases)
      AddCase(node, suite.name, result);
  }
  return root.Document();
}

std::vector<TSuiteResult> NotRunSuites(const std::vector<std::string>& scripts,
                                       const std::string& type, const std::string& reason) {
  std::vector<TSuiteResult> suites;
  // Read once, so that all the suites bear the same start.
  const auto now = std::chrono::system_clock::now();
  for (const std::string& script : scripts) {
    TSuiteResult suite;
    suite.name = JunitSuiteName(script);
    suite.started = now;
    // line and ms keep their default 0. The status must be Error for the case to count under
    // errors in JunitDocument.
    TCaseResult notRun;
    notRun.name = "not run";
    notRun.status = TStatus::Error;
    notRun.type = type;
    notRun.message = reason;
    suite.cases.push_back(std::move(notRun));
    suites.push_back(std::move(suite));
  }
  return suites;
}

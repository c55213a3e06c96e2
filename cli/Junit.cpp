#include "cli/Junit.h"

#include "cli/Output.h"
#include "cli/Show.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", ms / 1000);
  return text;
}

std::size_t Failures(const TSuiteResult& suite) {
  return static_cast<std::size_t>(std::count_if(suite.cases.begin(), suite.cases.end(),
                                                [](const TCaseResult& c) { return c.failed; }));
}

// Sets an attribute to text as XML 1.0 allows it: the texts come shown
// already, and this makes sure that no character XML forbids gets in.
void SetText(pugi::xml_node node, const char* name, const std::string& text) {
  node.append_attribute(name) = ShowUserText(text).c_str();
}

} // namespace

bool WriteJunit(const std::string& file, const std::vector<TSuiteResult>& suites,
                std::string& error) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("testsuites");
  std::size_t tests = 0;
  std::size_t failures = 0;
  double ms = 0;
  for (const TSuiteResult& suite : suites) {
    tests += suite.cases.size();
    failures += Failures(suite);
    ms += suite.ms;
  }
  root.append_attribute("name") = "dulmo run";
  root.append_attribute("tests") = static_cast<unsigned long long>(tests);
  root.append_attribute("failures") = static_cast<unsigned long long>(failures);
  root.append_attribute("errors") = 0;
  root.append_attribute("time") = Seconds(ms).c_str();
  for (const TSuiteResult& suite : suites) {
    pugi::xml_node node = root.append_child("testsuite");
    SetText(node, "name", suite.name);
    node.append_attribute("tests") = static_cast<unsigned long long>(suite.cases.size());
    node.append_attribute("failures") = static_cast<unsigned long long>(Failures(suite));
    node.append_attribute("errors") = 0;
    node.append_attribute("skipped") = 0;
    node.append_attribute("time") = Seconds(suite.ms).c_str();
    node.append_attribute("timestamp") = LocalIsoTime(suite.started).c_str();
    for (const TCaseResult& result : suite.cases) {
      pugi::xml_node testcase = node.append_child("testcase");
      SetText(testcase, "name", result.name);
      SetText(testcase, "classname", suite.name);
      testcase.append_attribute("time") = Seconds(result.ms).c_str();
      SetText(testcase, "file", suite.name);
      testcase.append_attribute("line") = result.line;
      if (result.failed) {
        pugi::xml_node failure = testcase.append_child("failure");
        SetText(failure, "message", result.failure);
        failure.append_attribute("type") = "mismatch";
        failure.text() = ShowUserText(result.failure).c_str();
      }
    }
  }
  errno = 0;
  if (!doc.save_file(file.c_str(), "  ", pugi::format_default, pugi::encoding_utf8)) {
    error = "cannot write the JUnit report " + file + ": " +
            (errno != 0 ? std::strerror(errno) : "write failed");
    return false;
  }
  return true;
}

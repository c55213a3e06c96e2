#include "cli/JunitFile.h"

#include "cli/Files.h"
#include "cli/Output.h"

bool WriteJunit(const std::string& file, const std::vector<TSuiteResult>& suites,
                std::string& error) {
  return WriteWholeFile(file, JunitDocument(suites, LocalIsoTime), error);
}

bool WriteJunitNotRun(const std::string& file, const std::vector<std::string>& scripts,
                      const std::string& type, const std::string& reason, std::string& error) {
  return WriteJunit(file, NotRunSuites(scripts, type, reason), error);
}

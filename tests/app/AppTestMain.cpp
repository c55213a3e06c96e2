// Runs the main-window test classes one after the other in one
// application.
#include "tests/app/RunTests.h"

int RunLayoutTest(int argc, char** argv);
int RunExecuteTest(int argc, char** argv);
int RunPaneTest(int argc, char** argv);
int RunTreeTest(int argc, char** argv);
int RunLogTest(int argc, char** argv);
int RunConfigMenuTest(int argc, char** argv);

int main(int argc, char** argv) {
  return RunInTestApplication(argc, argv, [&] {
    int failed = 0;
    for (auto run :
         {RunLayoutTest, RunExecuteTest, RunPaneTest, RunTreeTest, RunLogTest, RunConfigMenuTest})
      failed += run(argc, argv) != 0 ? 1 : 0;
    return failed;
  });
}

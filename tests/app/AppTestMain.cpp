// Runs the main-window test classes one after the other in one
// application.
#include "app/QtPlatform.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QTest>

int RunLayoutTest(int argc, char** argv);
int RunExecuteTest(int argc, char** argv);
int RunPaneTest(int argc, char** argv);
int RunTreeTest(int argc, char** argv);
int RunLogTest(int argc, char** argv);

int main(int argc, char** argv) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  TQtPlatform platform;
  Application->Title = "DULMO Test Tool V2.04";
  Application->SetErrorBoxHook(
      [](const std::string& message) { QFAIL(("unexpected error box: " + message).c_str()); });
  int failed = 0;
  for (auto run : {RunLayoutTest, RunExecuteTest, RunPaneTest, RunTreeTest, RunLogTest})
    failed += run(argc, argv) != 0 ? 1 : 0;
  return failed;
}

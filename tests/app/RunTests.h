// A main for a main-window test program: the application, the platform
// glue and the title, then each test object in turn.
#pragma once

#include "app/QtPlatform.h"
#include "core/MainForm.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QTest>

#include <initializer_list>

// Sets up the application, the platform glue and the title, then returns
// what runAll() returns: the number of test objects that failed.
template <class F> int RunInTestApplication(int argc, char** argv, F runAll) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  TQtPlatform platform;
  Application->Title = FormTitle;
  Application->SetErrorBoxHook(
      [](const std::string& message) { QFAIL(("unexpected error box: " + message).c_str()); });
  return runAll();
}

inline int RunTests(int argc, char** argv, std::initializer_list<QObject*> tests) {
  return RunInTestApplication(argc, argv, [&] {
    int failed = 0;
    for (QObject* test : tests)
      failed += QTest::qExec(test, argc, argv) != 0 ? 1 : 0;
    return failed;
  });
}

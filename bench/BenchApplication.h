// The application of a benchmark program: Qt's offscreen platform at one
// device pixel per pixel, the platform glue and the tool's title.
#pragma once

#include "app/QtPlatform.h"
#include "core/MainForm.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QByteArray>

struct TOffscreenEnvironment {
  TOffscreenEnvironment() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  }
};

class TBenchApplication : TOffscreenEnvironment {
public:
  TBenchApplication(int& argc, char** argv) : FApp(argc, argv) { Application->Title = FormTitle; }

private:
  QApplication FApp;
  TQtPlatform FPlatform;
};

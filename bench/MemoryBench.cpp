// Memory of the main window over a long run against the simulated card
// server: executions of a 32,000-byte echo (both panes in hex view), then
// log lines from notifications, then the log cleared. Prints peak and
// current RSS and the heap in use at each step, and the log's own text, so
// that what grows can be told apart from what stays flat.
//
// Usage: memory_bench [executions [log lines]]   (default 10000 100000)
#include "app/Dulmots1.h"
#include "app/QtPlatform.h"
#include "bench/BenchApplication.h"
#include "bench/ProcStatus.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using bench::StatusKb;

long HeapKb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

long FirstHeapKb = 0;

void Report(const char* step, long logChars) {
  const long heap = HeapKb();
  if (FirstHeapKb == 0)
    FirstHeapKb = heap;
  std::printf("%-34s peak RSS %8ld kB | RSS %8ld kB | heap in use %8ld kB (%+8ld) | log text "
              "%9ld chars\n",
              step, StatusKb("VmHWM:"), StatusKb("VmRSS:"), heap, heap - FirstHeapKb, logChars);
  std::fflush(stdout);
}

long LogChars(const TForm1& form) {
  return form.MemoMsg->document()->characterCount() - 1;
}

void Pump() {
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
}

} // namespace

int main(int argc, char* argv[]) {
  const int executions = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int logLines = argc > 2 ? std::atoi(argv[2]) : 100000;
  qunsetenv("DULMO_SIM_SCENARIO");
  TBenchApplication app(argc, argv);
  int errors = 0;
  Application->SetErrorBoxHook([&errors](const std::string& message) {
    ++errors;
    std::fprintf(stderr, "error: %s\n", message.c_str());
  });
  QDir::setCurrent(DULMO_SIMSERVER_DIR);

  auto form = std::make_unique<TForm1>(Application);
  form->show();
  form->FormActivate(form.get());
  Pump();
  Report("window up, tree filled", LogChars(*form));

  // 32,000 request bytes in hex lines; the reply comes back in hex lines.
  QString hex;
  for (int i = 0; i < TForm1::TransferSize; ++i) {
    hex += QString::asprintf("%02X ", (i * 7 + 1) & 0xFF);
    if (i % 8 == 7)
      hex += '\n';
  }
  form->CheckHexIn->setChecked(true);
  form->CheckHexOut->setChecked(true);
  form->MemoIn->setPlainText(hex);
  form->Edit1->setText("Card,Echo,");
  const int warmUp = std::min(100, executions);
  int wrong = 0;
  QElapsedTimer clock;
  clock.start();
  for (int i = 1; i <= executions; ++i) {
    form->ButExeClick(form.get());
    Pump();
    wrong += form->LenOutCount() != TForm1::TransferSize ? 1 : 0;
    if (i == warmUp || i == executions / 2 || i == executions) {
      char step[64];
      std::snprintf(step, sizeof step, "after %d executions", i);
      Report(step, LogChars(*form));
    }
  }
  const double execMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  std::printf("%d executions of a 32,000-byte echo in %.1f s (%.2f ms each), %d with a wrong "
              "length, %d errors\n",
              executions, execMs / 1000, execMs / std::max(executions, 1), wrong, errors);

  // Log lines from the server's thread, through the notification window.
  clock.restart();
  std::string reply;
  form->SC->ExecShort("System,Notify,160,258," + std::to_string(logLines), "", reply);
  while (form->MemoMsg->blockCount() < logLines || LogChars(*form) <= 0)
    QApplication::processEvents();
  const double logMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const long chars = LogChars(*form);
  Report("after the log lines", chars);
  std::printf("%d log lines (%ld chars, %ld kB as UTF-16) in %.1f s, %.0f lines per second\n",
              form->MemoMsg->blockCount(), chars, chars * 2 / 1024, logMs / 1000,
              logLines / (logMs / 1000));

  form->MemoMsg->clear();
  Pump();
  malloc_trim(0);
  Report("log cleared", LogChars(*form));
  form.reset();
  malloc_trim(0);
  Report("window closed", 0);
  return wrong == 0 && errors == 0 ? 0 : 1;
}

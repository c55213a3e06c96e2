// A notification storm through the main window: the hostile library's
// four threads post 1,000,000 notifications at once, and the window turns
// each into a log line. Prints the rate beside that of a storm a tenth the
// size, whether every thread's lines came in order, the longest wait of a
// queued call while the storm is pumped, and the peak RSS.
#include "app/Dulmots1.h"
#include "app/QtPlatform.h"
#include "bench/BenchApplication.h"
#include "bench/PeakMemory.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTimer>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int Threads = 4;

struct TResult {
  double ms = 0;
  bool ordered = false;
  int worstWait = 0; // log lines delivered before a queued call ran
};

TResult Storm(int perThread) {
  auto form = std::make_unique<TForm1>(Application);
  form->show();
  QApplication::processEvents();
  const int total = perThread * Threads;
  const auto lines = [&] { return form->MemoMsg->blockCount(); };
  TResult result;
  QElapsedTimer clock;
  clock.start();
  form->SC->ExecCommand("Hostile,Storm," + std::to_string(perThread) + "," +
                            std::to_string(Threads),
                        nullptr, 0, nullptr, 0);
  int nextProbe = total / 20;
  while (lines() < total || form->MemoMsg->toPlainText().isEmpty()) {
    if (lines() >= nextProbe && nextProbe < total) {
      nextProbe += total / 20;
      const int posted = lines();
      int called = -1;
      QTimer::singleShot(0, [&] { called = lines(); });
      while (called < 0)
        QApplication::processEvents();
      result.worstWait = std::max(result.worstWait, called - posted);
    }
    QApplication::processEvents();
  }
  result.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  form->SC->ExecCommand("Hostile,Wait,", nullptr, 0, nullptr, 0);

  std::array<int, Threads> seen{};
  result.ordered = lines() == total;
  for (QTextBlock b = form->MemoMsg->document()->begin(); result.ordered && b.isValid();
       b = b.next()) {
    const QStringList parts = b.text().split(' ');
    const int t = parts.value(0).toInt();
    result.ordered = parts.size() == 4 && t >= 0 && t < Threads &&
                     parts[3].toInt() == static_cast<int8_t>(seen[t]++ & 0xFF);
  }
  std::printf("%7d notifications from %d threads: %.2f s, %.0f per second, in order per "
              "thread %s, queued call waited at most %d lines (batch %zu)\n",
              total, Threads, result.ms / 1000, total / (result.ms / 1000),
              result.ordered ? "yes" : "NO", result.worstWait, TQtPlatform::PumpBatch);
  std::fflush(stdout);
  return result;
}

} // namespace

int main(int argc, char* argv[]) {
  TBenchApplication app(argc, argv);
  int errors = 0;
  // The hostile library offers no command tree: that one report is expected.
  Application->SetErrorBoxHook([&errors](const std::string&) { ++errors; });
  QDir::setCurrent(DULMO_FAKES_DIR "/hostile");
  const TResult small = Storm(25000);
  const TResult large = Storm(250000);
  std::printf("1,000,000 notifications %.2f s | 100,000 notifications %.2f s | ratio %.2f "
              "(linear: 10)\n",
              large.ms / 1000, small.ms / 1000, large.ms / small.ms);
  std::printf("peak RSS %ld kB\n", bench::PeakRssKb());
  return small.ordered && large.ordered ? 0 : 1;
}

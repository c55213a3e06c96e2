// Measures the main window against the simulated card server, on Qt's
// offscreen platform, and prints each figure beside its baseline:
//  - a 32,000-byte reply shown in hex view, and a 32 KB pane switched
//    between text and hex, against setting the same final text in one call;
//  - log lines with an empty input pane against 32 KB of hex in it;
//  - a command tree of 10,000 commands four levels deep against 1,000;
//  - 100,000 notifications posted from the server's thread against 10,000,
//    and 10,000 into a log of 100,000 lines against 10,000 into an empty
//    one, beside the same for the log's text document alone.
#include "app/Dulmots1.h"
#include "app/PaneText.h"
#include "app/QtPlatform.h"
#include "bench/BenchApplication.h"
#include "platform/Forms.h"
#include "textconv/TextLines.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Best of several runs, in milliseconds.
double Best(int runs, const std::function<void()>& prepare, const std::function<void()>& measured) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    prepare();
    QElapsedTimer timer;
    timer.start();
    measured();
    best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return best;
}

void Print(const char* what, double ms, const char* baseWhat, double baseMs, double target) {
  const double ratio = ms / baseMs;
  std::printf("%-44s %9.2f ms | %-32s %9.2f ms | ratio %6.2f (target <= %.1f) %s\n", what, ms,
              baseWhat, baseMs, ratio, target, ratio <= target ? "ok" : "OVER");
}

std::unique_ptr<TForm1> MakeForm(const std::string& scenario) {
  if (scenario.empty())
    qunsetenv("DULMO_SIM_SCENARIO");
  else
    qputenv("DULMO_SIM_SCENARIO", QByteArray::fromStdString(scenario));
  auto form = std::make_unique<TForm1>(Application);
  form->show();
  QApplication::processEvents();
  return form;
}

void Settle() {
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
}

std::string HexReplyScenario(const QTemporaryDir& dir) {
  const std::string file = dir.filePath("hexreply.txt").toStdString();
  std::ofstream out(file);
  for (int line = 0; line < 4000; ++line) {
    out << "replyhex Bench,Big";
    for (int i = 0; i < 8; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", (line * 8 + i) * 13 % 256);
      out << byte;
    }
    out << '\n';
  }
  return file;
}

// Commands four levels deep: groups x 10 x 10 x 10 leaves.
std::string TreeScenario(const QTemporaryDir& dir, int groups) {
  const std::string file = dir.filePath("tree" + QString::number(groups) + ".txt").toStdString();
  std::ofstream out(file);
  for (int a = 0; a < groups; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 10; ++c)
        for (int d = 0; d < 10; ++d)
          out << "command G" << a << ",S" << b << ",T" << c << ",C" << d << '\n';
  return file;
}

void HexReply(const QTemporaryDir& dir) {
  auto form = MakeForm(HexReplyScenario(dir));
  form->CheckHexOut->setChecked(true);
  form->Edit1->setText("Bench,Big,");
  QString final;
  const double shown = Best(
      5,
      [&] {
        form->MemoOut->clear();
        Settle();
      },
      [&] { form->ButExeClick(form.get()); });
  final = form->MemoOut->toPlainText();
  const int count = form->LenOutCount();
  const double base = Best(
      5,
      [&] {
        form->MemoOut->clear();
        Settle();
      },
      [&] { form->MemoOut->setPlainText(final); });
  std::printf("reply: %d bytes, %d lines, count after baseline %d\n", count,
              form->MemoOut->blockCount(), form->LenOutCount());
  Print("show 32,000-byte reply in hex (Execute)", shown, "setPlainText of same text", base, 1.5);
}

void Switches() {
  auto form = MakeForm("");
  QString text;
  for (int i = 0; i < 32000; ++i)
    text += QChar(static_cast<char16_t>('!' + i % 90));
  const std::string bytes = PaneTextToBytes(text);
  const QString hex = QString::fromLatin1(
      HexLines(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())));
  struct TPane {
    const char* name;
    QPlainTextEdit* pane;
    QCheckBox* box;
  };
  for (const TPane& p : {TPane{"MemoOut", form->MemoOut, form->CheckHexOut},
                         TPane{"MemoIn", form->MemoIn, form->CheckHexIn}}) {
    const double toHex = Best(
        9,
        [&] {
          p.box->setChecked(false);
          p.pane->setPlainText(text);
          Settle();
        },
        [&] { p.box->setChecked(true); });
    const bool same = p.pane->toPlainText() == hex;
    const double toHexBase = Best(
        9,
        [&] {
          p.pane->setPlainText(text);
          Settle();
        },
        [&] { p.pane->setPlainText(hex); });
    const double toText = Best(
        9,
        [&] {
          p.box->setChecked(true);
          p.pane->setPlainText(hex);
          Settle();
        },
        [&] { p.box->setChecked(false); });
    const bool back = p.pane->toPlainText() == text;
    p.box->setChecked(true);
    const double toTextBase = Best(
        9,
        [&] {
          p.pane->setPlainText(hex);
          Settle();
        },
        [&] { p.pane->setPlainText(text); });
    p.box->setChecked(false);
    std::printf("%s: 32,000 chars <-> %lld hex chars, same result %s/%s\n", p.name,
                static_cast<long long>(hex.size()), same ? "yes" : "NO", back ? "yes" : "NO");
    Print((std::string(p.name) + " text -> hex").c_str(), toHex, "setPlainText of the hex",
          toHexBase, 1.5);
    Print((std::string(p.name) + " hex -> text").c_str(), toText, "setPlainText of the text",
          toTextBase, 1.5);
  }
}

void LogLines() {
  auto form = MakeForm("");
  const int lines = 20000;
  const auto addLines = [&] {
    for (int i = 0; i < lines; ++i)
      form->SCCardDetect(form->SC, i);
    form->FlushLog();
  };
  const QString hex = (QString("A5 ").repeated(8) + '\n').repeated(4000);
  form->CheckHexIn->setChecked(true);
  double empty = 1e300;
  double full = 1e300;
  // Alternate the two cases so that both meet the same machine load.
  for (int run = 0; run < 5; ++run) {
    form->MemoIn->setPlainText(QString());
    empty = std::min(empty, Best(
                                1,
                                [&] {
                                  form->MemoMsg->clear();
                                  Settle();
                                },
                                addLines));
    form->MemoIn->setPlainText(hex);
    full = std::min(full, Best(
                              1,
                              [&] {
                                form->MemoMsg->clear();
                                Settle();
                              },
                              addLines));
  }
  std::printf("input pane count while logging: %d\n", form->LenInCount());
  Print("20,000 log lines, MemoIn 32 KB hex", full, "20,000 log lines, MemoIn empty", empty, 1.2);
}

void TreeFill(const QTemporaryDir& dir) {
  double ms[2] = {};
  int items[2] = {};
  const int groups[2] = {1, 10};
  for (int k = 0; k < 2; ++k) {
    const std::string scenario = TreeScenario(dir, groups[k]);
    ms[k] = 1e300;
    for (int run = 0; run < 5; ++run) {
      qputenv("DULMO_SIM_SCENARIO", QByteArray::fromStdString(scenario));
      TForm1 form(Application); // not shown: the fill runs here, timed
      QElapsedTimer timer;
      timer.start();
      form.FormActivate(&form);
      ms[k] = std::min(ms[k], static_cast<double>(timer.nsecsElapsed()) / 1e6);
      items[k] = form.OutlineItemCount();
    }
  }
  std::printf("tree: %d items (%d commands) and %d items (%d commands)\n", items[0],
              groups[0] * 1000, items[1], groups[1] * 1000);
  Print("fill tree of 10,000 commands", ms[1], "fill tree of 1,000 commands", ms[0], 12);
}

// Minor page faults of the process so far (new memory touched).
long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A timed run and the page faults during it.
struct TRun {
  double ms = 1e300;
  long faults = 0;
  // Keeps the faster of two runs.
  void Keep(const TRun& run) {
    if (run.ms < ms)
      *this = run;
  }
};

// Posts count notifications from the server's thread (the first half 120
// for device 0, the rest 110 for device 1), waits until the log shows them
// after the lines it held, and checks the new lines.
TRun Deliver(TForm1& form, int count) {
  const QTextDocument* doc = form.MemoMsg->document();
  const int before = doc->isEmpty() ? 0 : doc->blockCount();
  std::string reply;
  const long faults = PageFaults();
  QElapsedTimer timer;
  timer.start();
  form.SC->ExecShort("System,Notify,120,0," + std::to_string(count / 2), "", reply);
  form.SC->ExecShort("System,Notify,110,1," + std::to_string(count - count / 2), "", reply);
  while (form.MemoMsg->blockCount() < before + count || doc->isEmpty()) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (timer.elapsed() > 600000)
      break;
  }
  const TRun run{static_cast<double>(timer.nsecsElapsed()) / 1e6, PageFaults() - faults};
  bool ordered = doc->blockCount() == before + count;
  for (int i = 0; ordered && i < count; ++i)
    ordered = doc->findBlockByNumber(before + i).text() ==
              QLatin1String(i < count / 2 ? "0 CardDetect" : "1 CardWait");
  std::printf("%d notifications after %d log lines: %d new lines, in order %s, %.0f per second, "
              "%ld page faults\n",
              count, before, doc->blockCount() - before, ordered ? "yes" : "NO",
              count / (run.ms / 1000.0), run.faults);
  return run;
}

// Appends lines in edits of one pump batch each, as the log does.
TRun AppendBatches(QTextDocument& doc, int count) {
  QString batch;
  for (std::size_t i = 0; i < TQtPlatform::PumpBatch; ++i)
    batch += (i == 0 ? QString() : QStringLiteral("\n")) + QStringLiteral("0 CardDetect");
  const long faults = PageFaults();
  QElapsedTimer timer;
  timer.start();
  for (int done = 0; done < count; done += static_cast<int>(TQtPlatform::PumpBatch)) {
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    if (!doc.isEmpty())
      end.insertBlock();
    end.insertText(batch);
    end.endEditBlock();
  }
  return {static_cast<double>(timer.nsecsElapsed()) / 1e6, PageFaults() - faults};
}

void Notifications() {
  auto form = MakeForm("");
  const auto clearLog = [&] {
    form->MemoMsg->clear();
    Settle();
  };
  TRun small;
  TRun large;
  TRun further;
  TRun docSmall;
  TRun docLarge;
  TRun docFurther;
  // Alternate the sizes so that all meet the same machine load.
  for (int run = 0; run < 3; ++run) {
    clearLog();
    small.Keep(Deliver(*form, 10000));
    clearLog();
    large.Keep(Deliver(*form, 100000));
    // The same 10,000 again, into the log of 100,000 lines.
    further.Keep(Deliver(*form, 10000));
    // The log's lines put straight into a text document of their own: what
    // the text document alone costs.
    for (const int count : {10000, 100000}) {
      QTextDocument doc;
      doc.setUndoRedoEnabled(false); // as the log's
      (count == 10000 ? docSmall : docLarge).Keep(AppendBatches(doc, count));
      if (count == 100000)
        docFurther.Keep(AppendBatches(doc, 10000));
    }
  }
  Print("100,000 notifications", large.ms, "10,000 notifications", small.ms, 11);
  std::printf("100,000 notifications: %.0f log lines a second (goal >= 150,000); page faults "
              "%ld and %ld\n",
              100000 / (large.ms / 1000), large.faults, small.faults);
  std::printf("10,000 notifications into the log of 100,000 lines %.2f ms, into the empty log "
              "%.2f ms: %.2f times\n",
              further.ms, small.ms, further.ms / small.ms);
  std::printf("text document alone: 100,000 lines %.2f ms (%ld page faults), 10,000 lines %.2f ms "
              "(%ld), ratio %.2f; 10,000 lines after 100,000 %.2f ms (%ld): %.2f times\n",
              docLarge.ms, docLarge.faults, docSmall.ms, docSmall.faults, docLarge.ms / docSmall.ms,
              docFurther.ms, docFurther.faults, docFurther.ms / docSmall.ms);
}

} // namespace

int main(int argc, char* argv[]) {
  TBenchApplication app(argc, argv);
  Application->SetErrorBoxHook(
      [](const std::string& message) { std::fprintf(stderr, "error: %s\n", message.c_str()); });
  QDir::setCurrent(DULMO_SIMSERVER_DIR);
  QTemporaryDir dir;
  // Arguments name the parts to run (reply, switches, log, tree,
  // notifications); none runs them all.
  const QStringList parts = QCoreApplication::arguments().mid(1);
  const auto wanted = [&](const char* part) {
    return parts.isEmpty() || parts.contains(QLatin1String(part));
  };
  if (wanted("reply"))
    HexReply(dir);
  if (wanted("switches"))
    Switches();
  if (wanted("log"))
    LogLines();
  if (wanted("tree"))
    TreeFill(dir);
  if (wanted("notifications"))
    Notifications();
  return 0;
}

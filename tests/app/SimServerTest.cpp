// The main window against the simulated card server: a card insertion
// reaches the log, the Config menu shows the server's devices and a chosen
// entry reaches the server.
#include "app/QtPlatform.h"
#include "tests/support/AppTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

std::string Short(TSmartCard* sc, const std::string& command) {
  std::string reply;
  sc->ExecShort(command, "", reply);
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
    reply.pop_back();
  return reply;
}

} // namespace

class SimServerTest : public TSimServerFormTest {
  Q_OBJECT

private slots:

  void treeFromServer() {
    QStringList top;
    for (int i = 0; i < form->Outline1->topLevelItemCount(); ++i)
      top << form->Outline1->topLevelItem(i)->text(0);
    QVERIFY2(top.contains("System") && top.contains("Device") && top.contains("Card"),
             qPrintable(top.join(' ')));
    QVERIFY(form->OutlineItemCount() > top.size());
  }

  void cardInsertionIsLogged() {
    form->Edit1->setText("Card,Insert,1");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    QVERIFY(WaitFor([&] { return form->MemoMsg->toPlainText().contains("1 CardActive"); }));
    const QStringList lines = form->MemoMsg->toPlainText().split('\n');
    QVERIFY2(lines.contains("1 CardDetect"), qPrintable(lines.join('|')));
    QVERIFY(lines.indexOf("1 CardDetect") < lines.indexOf("1 CardActive"));
  }

  // The reply pane's tooltip says what the last reply's status word means;
  // the pane shows the reply as before, and a reply without one clears it.
  void replyTooltipExplainsTheStatusWord() {
    if (!form->CheckHexIn->isChecked())
      form->CheckHexIn->click();
    form->MemoIn->setPlainText("00 12 00 00");
    form->Edit1->setText("Card,Apdu,");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    QCOMPARE(form->MemoOut->toolTip(),
             QString("SW 6D 00: instruction code not supported or invalid"));
    if (!form->CheckHexOut->isChecked())
      form->CheckHexOut->click();
    QCOMPARE(form->MemoOut->toPlainText().simplified(), QString("6D 00"));
    form->Edit1->setText("Card,Echo,");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    QCOMPARE(form->MemoOut->toPlainText().simplified(), QString("00 12 00 00"));
    QCOMPARE(form->MemoOut->toolTip(), QString());
  }

  // DULMO_RECORD names a file: the window records its session there, the
  // header, each command with its request and reply, each event; nothing
  // of the window changes.
  void recordsTheSessionWhenTheEnvironmentSaysSo() {
    QTemporaryDir dir;
    const QString file = dir.filePath("window.dlr");
    form.reset();
    qputenv("DULMO_RECORD", file.toLocal8Bit());
    form = MakeForm(DULMO_SIMSERVER_DIR);
    qunsetenv("DULMO_RECORD");
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
    form->Edit1->setText("Card,Insert,1");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    QVERIFY(WaitFor([&] { return form->MemoMsg->toPlainText().contains("1 CardActive"); }));
    if (form->CheckHexIn->isChecked())
      form->CheckHexIn->click();
    form->MemoIn->setPlainText("hi");
    form->Edit1->setText("Card,Echo,");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    QCOMPARE(form->MemoOut->toPlainText(), QString("hi"));
    form.reset(); // the recording ends with the window

    QFile recorded(file);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(recorded.readAll()).split('\n');
    QCOMPARE(lines.value(0), QString("dulmo recording 1"));
    const auto has = [&](const QString& what) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const QString& line) { return line.contains(what); });
    };
    QVERIFY2(has(" command ") && has("Card,Insert,1"), qPrintable(lines.join('|')));
    QVERIFY2(has("Card,Echo, 68 69 -> 68 69"), qPrintable(lines.join('|')));
    QVERIFY2(has(" event CardActive 1"), qPrintable(lines.join('|')));
  }

  // The tree of a recorded session is in its recording: the window against
  // the replay shows the tree of the server that was recorded, not the
  // replay's own.
  void aReplayShowsTheRecordedServersTree() {
    QTemporaryDir dir;
    const QString scenario = dir.filePath("vendor.txt");
    const QString recording = dir.filePath("window.dlr");
    {
      QFile file(scenario);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("command Vendor,Map,Keys\nreply Card,Info,Extra Clock 4 MHz\n");
    }
    const auto paths = [this] {
      QStringList all;
      for (int i = 1; i <= form->OutlineItemCount(); ++i)
        all << TOutline::ItemPath(form->OutlineItem(i));
      return all;
    };
    form.reset();
    qputenv("DULMO_SIM_SCENARIO", scenario.toLocal8Bit());
    qputenv("DULMO_RECORD", recording.toLocal8Bit());
    form = MakeForm(DULMO_SIMSERVER_DIR);
    qunsetenv("DULMO_RECORD");
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
    const QStringList recorded = paths();
    QVERIFY2(recorded.contains("Vendor,Map,Keys") && recorded.contains("Card,Info,Extra") &&
                 recorded.contains("System,Sleep"),
             qPrintable(recorded.join(' ')));
    form.reset();

    qputenv("DULMO_SIM_SCENARIO", recording.toLocal8Bit());
    form = MakeForm(DULMO_SIMSERVER_DIR);
    qunsetenv("DULMO_SIM_SCENARIO");
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
    QCOMPARE(paths(), recorded);
  }

  // A recording that cannot be written says so once, in the error box,
  // with the file and the reason; the session goes on, and the window's
  // end says that the recording failed.
  void aRecordingThatCannotBeWrittenIsReportedOnce() {
    TErrorRecorder errors;
    form.reset();
    qputenv("DULMO_RECORD", "/dev/full");
    form = MakeForm(DULMO_SIMSERVER_DIR);
    qunsetenv("DULMO_RECORD");
    QVERIFY(WaitFor([&] { return !errors.Messages.empty(); }));
    QTest::qWait(1500); // three ticks of the timer
    QCOMPARE(errors.Messages,
             std::vector<std::string>{"cannot write the recording /dev/full: No space left on "
                                      "device (recording stopped)"});
    form->Edit1->setText("Card,Echo,");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    QCOMPARE(form->ButExe->text(), QString("Execute"));
    QCOMPARE(errors.Messages.size(), 1u);
    QVERIFY(!form->FinishRecording());
    QCOMPARE(errors.Messages.size(), 1u);
  }

  // A server whose one command is 131 levels deep: the fill ends where
  // queries end, with dulmo's message, and a fill started again holds the
  // same items, no more.
  void deepTreeEndsTheFill() {
    std::string path = "L";
    for (int level = 2; level <= 131; ++level)
      path += ",L";
    QTemporaryDir dir;
    const QString scenario = dir.filePath("deep.txt");
    {
      QFile file(scenario);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray::fromStdString("command " + path + "\n"));
    }
    qputenv("DULMO_SIM_SCENARIO", scenario.toLocal8Bit());
    TErrorRecorder errors;
    form.reset();
    form = MakeForm(DULMO_SIMSERVER_DIR);
    qunsetenv("DULMO_SIM_SCENARIO");
    QVERIFY(WaitFor([&] { return !errors.Messages.empty(); }));
    const std::string message =
        "the command tree goes deeper than a command can name: " + path.substr(0, 60) + "...";
    QCOMPARE(errors.Messages, std::vector<std::string>{message});
    QVERIFY(!form->TreeFilled());
    const int items = form->OutlineItemCount();
    QTreeWidgetItem* deepest = form->OutlineItem(items);
    QCOMPARE(TOutline::ItemPath(deepest), QString::fromStdString(path.substr(0, 241)));

    QEvent activation(QEvent::WindowActivate); // the user comes back: a new fill
    QApplication::sendEvent(form.get(), &activation);
    QCOMPARE(errors.Messages, (std::vector<std::string>{message, message}));
    QCOMPARE(form->OutlineItemCount(), items);
  }

  void configMenu() {
    std::vector<std::string> devices = form->SC->DeviceList()->Strings();
    QVERIFY(!devices.empty());
    QStringList expected = {"COM1", "COM2", "COM3", "COM4", "", "Autoselect", ""};
    for (const auto& device : devices)
      expected << QString::fromLatin1(device.c_str());
    const QPoint corner = form->BitBtn1->mapToGlobal(QPoint(20, 20));
    const std::string before = Short(form->SC, "Device,Info,Mode,");

    WhileConfigMenuOpen(*form, [&](QMenu* menu) {
      QStringList shown;
      QString checked;
      for (QAction* action : menu->actions()) {
        shown << (action->isSeparator() ? QString() : action->text());
        if (action->isChecked())
          checked += action->text();
      }
      [&] {
        QCOMPARE(menu->pos(), corner);
        QCOMPARE(shown, expected);
        QCOMPARE(checked, QString(before == "auto" ? "Autoselect" : ""));
      }();
      menu->actions().at(8)->trigger(); // the second device
    });
    QCOMPARE(Short(form->SC, "Device,Info,Index,"), std::string("1"));
    QVERIFY(Short(form->SC, "Device,Info,Mode,") != "auto");

    // The mark follows the selection the next time the menu opens.
    WhileConfigMenuOpen(*form, [&](QMenu* menu) {
      QStringList checked;
      for (QAction* action : menu->actions())
        if (action->isChecked())
          checked << action->text();
      [&] { QCOMPARE(checked, QStringList({expected.at(8)})); }();
      menu->actions().at(5)->trigger(); // Autoselect
    });
    QCOMPARE(Short(form->SC, "Device,Info,Mode,"), std::string("auto"));
  }
};

int main(int argc, char** argv) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  TQtPlatform platform;
  Application->Title = FormTitle;
  TErrorRecorder errors;
  SimServerTest test;
  const int result = QTest::qExec(&test, argc, argv);
  for (const auto& message : errors.Messages)
    qWarning("error box: %s", message.c_str());
  return result != 0 || !errors.Messages.empty() ? 1 : 0;
}

#include "SimServerTest.moc"

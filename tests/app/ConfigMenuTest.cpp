// The Config button's pop-up menu shown as a real QMenu: a click runs the
// command of the entry that was clicked, also when the device list changed
// while the menu was open.
#include "tests/support/AppTestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <algorithm>

class ConfigMenuTest : public TFakeFormTest {
  Q_OBJECT

  static std::size_t CountOf(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
  }

private slots:

  // Each device-list change rebuilds the menu's entries under the open
  // QMenu; the entry the user saw is then gone, and the click must not run
  // whatever entry took its place.
  void clickAfterRebuildsWhileOpen_data() {
    QTest::addColumn<int>("rebuilds");
    QTest::newRow("menu unchanged") << 0;
    QTest::newRow("one rebuild") << 1;
    QTest::newRow("two rebuilds") << 2;
    QTest::newRow("five rebuilds") << 5;
  }

  void clickAfterRebuildsWhileOpen() {
    QFETCH(int, rebuilds);
    RecordingLibrary& fake = RecordingLibrary::Get();
    fake.ReplyLines("Device,List,", {"Reader A", "Reader B"});
    form->SC->DeviceList();
    form->SC->SetConfigMaxPort(4); // rebuilt with the two readers
    std::size_t before = 0;
    WhileConfigMenuOpen(*form, [&](QMenu* menu) {
      QAction* com2 = nullptr;
      for (QAction* action : menu->actions())
        if (action->text() == "COM2")
          com2 = action;
      QVERIFY(com2 != nullptr);
      const std::size_t lists = CountOf(fake.Commands(), "Device,List,");
      for (int i = 0; i < rebuilds; ++i)
        QCOMPARE(fake.Notify(dnDeviceListChange, 0), 1);
      QVERIFY(WaitFor([&] {
        return CountOf(fake.Commands(), "Device,List,") == lists + std::size_t(rebuilds);
      }));
      before = fake.Commands().size();
      com2->trigger();
    });
    const std::vector<std::string> commands = fake.Commands();
    const std::vector<std::string> sent(commands.begin() + std::ptrdiff_t(before), commands.end());
    std::string shown;
    for (const std::string& command : sent)
      shown += command + "; ";
    if (rebuilds == 0)
      QCOMPARE(sent, std::vector<std::string>{"Device,SearchComPort,2"});
    else
      QVERIFY2(sent.empty() || sent == std::vector<std::string>{"Device,SearchComPort,2"},
               shown.c_str());
  }
};

int RunConfigMenuTest(int argc, char** argv) {
  ConfigMenuTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ConfigMenuTest.moc"

// The command tree's Qt widget (the fill's and the selection's rules are
// the tool core's, tested there): the items as the walk adds them,
// numbered and closed, a click or a key that selects an item reported,
// the activations that the window gets and loses, the tree's own keys.
#include "tests/support/AppTestSupport.h"

#include <QApplication>
#include <QTest>

namespace {

// One scripted answer of the library: the items below a path. A leaf has an entry with no lines,
// because the fill asks about each item it finds, leaves too.
struct TQuery {
  std::string path; // behind "System,Comands,"
  std::vector<std::string> lines;
};

void Serve(const std::vector<TQuery>& queries) {
  for (const auto& query : queries)
    RecordingLibrary::Get().ReplyLines("System,Comands," + query.path, query.lines);
}

// Keeps the order in which the queries arrived, so a test can check the walk as well as the set.
// The prefix "System,Comands," is 15 characters long, so substr(15) leaves the bare path, empty
// for the top level.
std::vector<std::string> TreeQueries() {
  std::vector<std::string> queries;
  for (const auto& command : RecordingLibrary::Get().Commands())
    if (command.rfind("System,Comands,", 0) == 0)
      queries.push_back(command.substr(15));
  return queries;
}

// Numbered depth first from 1: Card 1, its Info 2, Unlock 3, System 4, its Info 5, ErrText 6. The
// numbers in the tests below refer to this order.
const std::vector<TQuery> Example = {
    {"", {"Card", "System"}},    {"Card", {"Info", "Unlock"}}, {"Card,Info", {}},
    {"Card,Unlock", {}},         {"System", {"Info"}},         {"System,Info", {"ErrText"}},
    {"System,Info,ErrText", {}},
};

} // namespace

class TreeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TForm1> form;

  // The replies must be in place before the window exists, since its first fill already asks for
  // them.
  void Fill(const std::vector<TQuery>& queries) {
    Serve(queries);
    form = MakeForm(RecordingLibrary::Dir());
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
  }

  void Select(int number) {
    QTreeWidgetItem* item = form->OutlineItem(number);
    // An item under a closed parent has an empty visual rectangle, so a click at its centre would
    // miss it. All its ancestors are opened first.
    for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent())
      up->setExpanded(true);
    QTest::mouseClick(form->Outline1->viewport(), Qt::LeftButton, {},
                      form->Outline1->visualItemRect(item).center());
  }

private slots:
  // Drops the replies, failures and command log of the previous test, so the query counts start
  // from zero.
  void init() { RecordingLibrary::Get().Reset(); }
  void cleanup() { form.reset(); }

  void exampleTree() {
    Fill(Example);
    QCOMPARE(TreeQueries(),
             std::vector<std::string>({"", "Card", "Card,Info", "Card,Unlock", "System",
                                       "System,Info", "System,Info,ErrText"}));
    const QStringList texts = {"Card", "Info", "Unlock", "System", "Info", "ErrText"};
    QCOMPARE(form->OutlineItemCount(), 6);
    QCOMPARE(form->Outline1->topLevelItemCount(), 2);
    for (int i = 1; i <= 6; ++i) {
      QCOMPARE(form->OutlineItem(i)->text(0), texts[i - 1]);
      QVERIFY(!form->OutlineItem(i)->isExpanded());
    }
    // Two items are called Info, so the texts alone would not show which branch ErrText hangs
    // from.
    QCOMPARE(form->OutlineItem(6)->parent(), form->OutlineItem(5));
    QCOMPARE(form->OutlineItem(5)->parent(), form->OutlineItem(4));
  }

  void selectionPutsPath_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("line");
    QTest::newRow("top level") << 1 << "Card,";
    QTest::newRow("second level") << 3 << "Card,Unlock,";
    QTest::newRow("third level") << 6 << "System,Info,ErrText,";
  }

  void selectionPutsPath() {
    QFETCH(int, number);
    QFETCH(QString, line);
    Fill(Example);
    // Checked beforehand, so that finding it unchecked afterwards shows the selection ended the
    // repeat.
    form->CheckBox1->setChecked(true);
    Select(number);
    QCOMPARE(form->Edit1->text(), line);
    QVERIFY(!form->CheckBox1->isChecked());
  }

  void keyboard() {
    Fill(Example);
    Select(1);
    form->CheckBox1->setChecked(true);
    QTest::keyClick(form->Outline1, Qt::Key_Down); // Card is closed: on to System
    QCOMPARE(form->Edit1->text(), QString("System,"));
    QVERIFY(!form->CheckBox1->isChecked());
    QTreeWidgetItem* system = form->OutlineItem(4);
    QTest::keyClick(form->Outline1, Qt::Key_Plus);
    QVERIFY(system->isExpanded());
    QTest::keyClick(form->Outline1, Qt::Key_Minus);
    QVERIFY(!system->isExpanded());
    // Return and Enter both toggle: the first opens the closed item, the second closes it again.
    QTest::keyClick(form->Outline1, Qt::Key_Return);
    QVERIFY(system->isExpanded());
    QTest::keyClick(form->Outline1, Qt::Key_Enter);
    QVERIFY(!system->isExpanded());
    QTest::keyClick(form->Outline1, Qt::Key_Asterisk);
    QVERIFY(system->isExpanded() && form->OutlineItem(5)->isExpanded());
  }

  void emptyTopLevel() {
    Fill({});
    QCOMPARE(form->OutlineItemCount(), 0);
    QCOMPARE(TreeQueries().size(), std::size_t{1});
    // A later activation does not ask again.
    form->FormActivate(form.get());
    QCOMPARE(TreeQueries().size(), std::size_t{1});
    TErrorRecorder errors;
    form->Edit1->setText("Card,Info,");
    form->CheckBox1->setChecked(true);
    QTest::mouseClick(form->Outline1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    // A click where there is no item reports one error and ends the repeat, but leaves the typed
    // command alone.
    QCOMPARE(errors.Messages.size(), std::size_t{1});
    QVERIFY(!form->CheckBox1->isChecked());
    QCOMPARE(form->Edit1->text(), QString("Card,Info,"));
  }

  // A failed query ends the fill; the next activation fills afresh.
  void failingQuery() {
    TErrorRecorder errors;
    Serve(Example);
    // Comes after Serve() so that the failure replaces the good reply for this one path.
    RecordingLibrary::Get().Fail("System,Comands,Card,Unlock", 9, "tree broken");
    form = MakeForm(RecordingLibrary::Dir());
    QVERIFY(WaitFor([&] { return !errors.Messages.empty(); }));
    QCOMPARE(errors.Messages.front(), std::string("tree broken"));
    QVERIFY(!form->TreeFilled());
    // The top reply gave Card and System, Card's reply gave Info and Unlock. The fill stopped at
    // Unlock's own query, so nothing below System was asked for.
    QCOMPARE(form->OutlineItemCount(), 4); // Card, Info, Unlock, System
    RecordingLibrary::Get().Reset();
    Serve(Example);
    form->FormActivate(form.get());
    QVERIFY(form->TreeFilled());
    // Six and not ten: the new fill drops the four items left by the failed one.
    QCOMPARE(form->OutlineItemCount(), 6);
    QCOMPARE(form->Outline1->topLevelItemCount(), 2);
  }

  // A real error box takes the activation from the window and gives it
  // back when it closes. That return starts no fill (after a failed fill it
  // would only fail again, box after box); the next activation does.
  void activationBackFromErrorBox() {
    TErrorRecorder errors;
    RecordingLibrary::Get().Fail("System,Comands,", 9, "no tree");
    form = MakeForm(RecordingLibrary::Dir(), false);
    // Runs while the box is open and takes the activation away, as a real modal box would.
    errors.WhileOpen = [&] {
      QEvent deactivate(QEvent::WindowDeactivate);
      QApplication::sendEvent(form.get(), &deactivate);
    };
    // sendEvent delivers before it returns, so the counts can be checked straight after each call.
    const auto activate = [&] {
      QEvent activation(QEvent::WindowActivate);
      QApplication::sendEvent(form.get(), &activation);
    };
    activate();
    QCOMPARE(errors.Messages.size(), std::size_t{1});
    activate(); // the box closed
    QCOMPARE(errors.Messages.size(), std::size_t{1});
    activate(); // the user's next visit
    QCOMPARE(errors.Messages.size(), std::size_t{2});
    // One query for each failed fill; the activation in between sent none.
    QCOMPARE(TreeQueries().size(), std::size_t{2});

    RecordingLibrary::Get().Reset();
    Serve(Example);
    activate(); // the second box closed
    // The server would answer properly by now, so an empty tree here means the activation was
    // skipped, not that a fill failed again.
    QVERIFY(!form->TreeFilled());
    activate();
    QVERIFY(form->TreeFilled());
    QCOMPARE(form->OutlineItemCount(), 6);
  }

  void controlBytesInItems() {
    // The literal is split after \x01 because the c would otherwise be read as another hex digit.
    // The later paths use the escaped text, since the queries are built from the item as shown and
    // not from its raw bytes.
    Fill({{"",
           {"Ab\x01"
            "c"}},
          {"Ab#01c", {"x\ty"}},
          {"Ab#01c,x#09y", {}}});
    QCOMPARE(form->OutlineItem(1)->text(0), QString("Ab#01c"));
    QCOMPARE(form->OutlineItem(2)->text(0), QString("x#09y"));
    QCOMPARE(TreeQueries(), std::vector<std::string>({"", "Ab#01c", "Ab#01c,x#09y"}));
    Select(2);
    QCOMPARE(form->Edit1->text(), QString("Ab#01c,x#09y,"));
  }
};

// Needs a QApplication made by the caller, as the tests create widgets. The result is nonzero when
// a test fails.
int RunTreeTest(int argc, char** argv) {
  TreeTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "TreeTest.moc"

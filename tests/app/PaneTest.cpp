// The data panes' Qt widgets (the views' rules are the tool core's, tested
// there): the text and hex lines a pane shows and reads, line breaks
// included, a wrapping pane read as it shows its lines, the count label that
// widens to its caption, and an edit of the user's reported as such.
#include "tests/support/AppTestSupport.h"

#include <QTest>

class PaneTest : public TFakeFormTest {
  Q_OBJECT

  QPlainTextEdit* Pane(bool input) const { return input ? form->MemoIn : form->MemoOut; }
  QCheckBox* Box(bool input) const { return input ? form->CheckHexIn : form->CheckHexOut; }
  QLabel* Label(bool input) const { return input ? form->LenIn : form->LenOut; }

private slots:

  // A count label grows to show its whole caption, from its place in the
  // layout; it never shrinks below its laid-out size.
  void countLabelShowsItsWholeCaption() {
    for (const bool input : {true, false}) {
      // Read before any text is set, since the label's geometry changes with its caption.
      const QRect laidOut = Label(input)->geometry();
      Pane(input)->setPlainText(QString(32000, QLatin1Char('x')));
      QCOMPARE(Label(input)->text(), QString("Len: 32000"));
      QVERIFY(Label(input)->width() >= Label(input)->sizeHint().width());
      // Only the width may change: the label grows to the right from a fixed corner.
      QCOMPARE(Label(input)->pos(), laidOut.topLeft());
      QCOMPARE(Label(input)->height(), laidOut.height());
      Pane(input)->clear();
      Pane(input)->setPlainText("x");
      // "Len: 1" needs less room than "Len: 32000", but the label must not become narrower than
      // the layout made it.
      QVERIFY(Label(input)->width() >= laidOut.width());
    }
  }

  void textToHex_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("label");
    for (const bool input : {true, false}) {
      const char* pane = input ? "in: " : "out: ";
      QTest::addRow("%sline break is CR LF", pane) << input << "AB\nCD"
                                                   << "41 42 0D 0A 43 44 "
                                                   << "Len: 6";
      QTest::addRow("%s9 chars", pane) << input << "123456789"
                                       << "31 32 33 34 35 36 37 38 \n39 "
                                       << "Len: 9";
    }
  }

  void textToHex() {
    QFETCH(bool, input);
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QFETCH(QString, label);
    // With the pane's signals blocked, the label checked after the switch shows the count made by
    // the switch, not one left from setting the text.
    QSignalBlocker quiet(Pane(input)); // set the text without counting it
    Pane(input)->setPlainText(text);
    quiet.unblock();
    Box(input)->setChecked(true);
    QCOMPARE(Pane(input)->toPlainText(), hex);
    QCOMPARE(Label(input)->text(), label);
    Box(input)->setChecked(false);
    QCOMPARE(Pane(input)->toPlainText(), text);
    // Going back to text does count an empty pane, so the label turns from "Len" to "Len: 0".
    // Other rows keep their number, since both views count the same bytes.
    QCOMPARE(Label(input)->text(), text.isEmpty() ? QString("Len: 0") : label);
  }

  void hexToText_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("hexCount");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("regrouped");
    for (const bool input : {true, false}) {
      const char* pane = input ? "in: " : "out: ";
      QTest::addRow("%sloose hex", pane) << input << "4A4B\n4C 4D 4E" << 5 << "JKLMN"
                                         << "4A 4B 4C 4D 4E ";
      QTest::addRow("%sCR LF becomes a break", pane) << input << "41 0D 0A 42" << 4 << "A\nB"
                                                     << "41 0D 0A 42 ";
    }
  }

  void hexToText() {
    QFETCH(bool, input);
    QFETCH(QString, hex);
    QFETCH(int, hexCount);
    QFETCH(QString, text);
    QFETCH(QString, regrouped);
    Box(input)->setChecked(true);
    Pane(input)->setPlainText(hex); // as if typed: counted in hex
    QCOMPARE(Label(input)->text(), QString("Len: %1").arg(hexCount));
    Box(input)->setChecked(false);
    QCOMPARE(Pane(input)->toPlainText(), text);
    // Each break adds one because it stands for two bytes: "A\nB" has three characters and counts
    // as 4, matching 41 0D 0A 42.
    QCOMPARE(Label(input)->text(), QString("Len: %1").arg(Bytes(text).size() + text.count('\n')));
    Box(input)->setChecked(true);
    QCOMPARE(Pane(input)->toPlainText(), regrouped);
  }

  // The input pane is read line by line as it shows its lines; the output
  // pane does not wrap and reads each line up to its 255th character. The
  // input pane wraps between words only: a word wider than the pane is one
  // line, read up to its 255th character.
  void longLineInHex_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    const QString spaced = QString("11 ").repeated(100);
    QTest::newRow("in: wrapped, all read") << true << spaced << 100;
    QTest::newRow("out: cut at 255") << false << spaced << 85;
    QTest::newRow("in: one word, cut at 255") << true << QString("1").repeated(300) << 128;
  }

  void longLineInHex() {
    QFETCH(bool, input);
    QFETCH(QString, text);
    QFETCH(int, count);
    Box(input)->setChecked(true);
    Pane(input)->setPlainText(text);
    QCOMPARE(Label(input)->text(), QString("Len: %1").arg(count));
  }

  // The output pane keeps the reply's bytes while the user leaves it
  // alone; a key typed into it is an edit, after which it converts its
  // text.
  void replyKeptUntilEdited_data() {
    QTest::addColumn<bool>("shownInHex");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("typed"); // into the text view, at its start
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::newRow("zero inside") << false << QByteArray("AB\0CD", 5) << ""
                                 << "AB"
                                 << "41 42 00 43 44 ";
    QTest::newRow("edited") << false << QByteArray("AB\0CD", 5) << "X"
                            << "AB"
                            << "58 41 42 ";
  }

  void replyKeptUntilEdited() {
    QFETCH(bool, shownInHex);
    QFETCH(QByteArray, reply);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, hex);
    RecordingLibrary::Get().Reply("Card,Data,", reply.toStdString());
    form->CheckHexOut->setChecked(shownInHex);
    form->Edit1->setText("Card,Data,");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    // Changes nothing in the rows that are already in text view; in the other one it is the first
    // conversion of the kept reply.
    form->CheckHexOut->setChecked(false);
    QCOMPARE(form->MemoOut->toPlainText(), text);
    // The count follows the view: "AB" counts as 2 although the reply has five bytes.
    QCOMPARE(form->LenOutCount(), static_cast<int>(Bytes(text).size()));
    QTest::keyClicks(form->MemoOut, typed);
    // The second round shows that a trip through the text view does not lose the kept bytes.
    for (int twice = 0; twice < 2; ++twice) {
      form->CheckHexOut->setChecked(true);
      QCOMPARE(form->MemoOut->toPlainText(), hex);
      // Each byte takes three characters, and the replies are too short for a line break, so "90
      // 00 " gives 6 / 3 = 2.
      QCOMPARE(form->LenOutCount(), static_cast<int>(hex.size() / 3));
      QCOMPARE(form->LenOut->text(), QString("Len: %1").arg(hex.size() / 3));
      form->CheckHexOut->setChecked(false);
    }
  }
};

// Returns the result of qExec, which is 0 only when no test failed.
int RunPaneTest(int argc, char** argv) {
  PaneTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PaneTest.moc"

// Whatever a user types or pastes into the data panes and the command line
// (control characters, 8-bit characters, characters beyond Latin-1, 1 MB
// pastes) gives a clear result: the echo command returns exactly the bytes
// that the pane counts, cut where the transfer buffer ends, and switching
// the views both ways keeps them.
#include "tests/app/RunTests.h"
#include "tests/support/AppTestSupport.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

namespace {

constexpr int TransferSize = TForm1::TransferSize;
constexpr int TextRequestMax = TransferSize - 1; // text view leaves room for a NUL
constexpr int InTextMax = InTextBufferSize - 1;

// Sends each character (a surrogate pair as one) as a key press with its
// text, as a keyboard would; a line separator is Shift+Enter.
void Type(QWidget* target, const QString& text) {
  for (const char32_t codePoint : text.toUcs4()) {
    QString one = QString::fromUcs4(&codePoint, 1);
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (codePoint == '\r' || codePoint == '\n') {
      key = Qt::Key_Return;
    } else if (codePoint == QChar::LineSeparator) {
      key = Qt::Key_Return;
      modifiers = Qt::ShiftModifier;
      one = QStringLiteral("\r");
    } else if (codePoint == '\t') {
      key = Qt::Key_Tab;
    } else if (codePoint == 0x1B) {
      key = Qt::Key_Escape;
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers, one);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, one);
    QApplication::sendEvent(target, &release);
  }
}

void Enter(QWidget* target, const QString& text, bool typed) {
  if (typed) {
    Type(target, text);
    return;
  }
  QApplication::clipboard()->setText(text);
  if (auto* pane = qobject_cast<QPlainTextEdit*>(target))
    pane->paste();
  else if (auto* line = qobject_cast<QLineEdit*>(target))
    line->paste();
}

// The bytes that a pane in hex view shows.
QByteArray HexShown(const QPlainTextEdit* pane) {
  return QByteArray::fromHex(pane->toPlainText().toLatin1());
}

// The byte count of bytes shown in text view: up to the first NUL and at
// most limit bytes; CR, LF and CR LF each become a line break of 2.
int TextCount(const QByteArray& bytes, int limit) {
  int count = 0;
  const qsizetype end =
      std::min<qsizetype>(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'), limit);
  for (qsizetype i = 0; i < end; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      count += 2;
      if (bytes[i] == '\r' && i + 1 < end && bytes[i + 1] == '\n')
        ++i;
    } else {
      ++count;
    }
  }
  return count;
}

// How often piece fits into 1 MB, and piece repeated that often.
int Repeats(const QString& piece) {
  return static_cast<int>((1 << 20) / piece.size());
}
QString Megabyte(const QString& piece) {
  return piece.repeated(Repeats(piece));
}

QByteArray Latin1High() {
  QByteArray bytes;
  for (int c = 0x80; c <= 0xFF; ++c)
    bytes += static_cast<char>(c);
  return bytes;
}

} // namespace

class BadInputTest : public TSimServerFormTest {
  Q_OBJECT

  // Executes the echo command with the output pane in hex view and sets
  // reply to the bytes it shows; then switches the output pane to text and
  // back and checks its counts: the pane, unedited, still holds the whole
  // reply.
  void Echo(QByteArray& reply) {
    form->CheckHexOut->setChecked(true);
    form->Edit1->setText("Card,Echo,");
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    QCOMPARE(form->ButExe->text(), QString("Execute"));
    reply = HexShown(form->MemoOut);
    QCOMPARE(form->LenOutCount(), static_cast<int>(reply.size()));
    form->CheckHexOut->setChecked(false);
    QCOMPARE(form->LenOutCount(), TextCount(reply, OutTextBufferSize - 1));
    form->CheckHexOut->setChecked(true);
    QCOMPARE(HexShown(form->MemoOut), reply);
    QCOMPARE(form->LenOutCount(), static_cast<int>(reply.size()));
  }

private slots:

  void panes_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QByteArray>("textBytes"); // what the text view holds
    QTest::addColumn<QByteArray>("hexBytes");  // what the hex view reads from the same input
    const QString nul = QStringLiteral("41") + QChar(0) + QStringLiteral("42");
    QTest::newRow("NUL pasted") << nul << false
                                << QByteArray("41\0"
                                              "42",
                                              5)
                                << QByteArray("AB");
    QTest::newRow("NUL typed is dropped")
        << nul << true << QByteArray("4142") << QByteArray("\x41\x42");
    QTest::newRow("CR alone") << "41\r42" << false << QByteArray("41\r\n42") << QByteArray("AB");
    QTest::newRow("LF alone typed")
        << "41\n42" << true << QByteArray("41\r\n42") << QByteArray("AB");
    QTest::newRow("CR LF") << "41\r\n42" << false << QByteArray("41\r\n42") << QByteArray("AB");
    QTest::newRow("tab and ESC pasted") << "4\t1\x1B"
                                           "2"
                                        << false
                                        << QByteArray("4\t1\x1B"
                                                      "2")
                                        << QByteArray("\x04\x01\x02");
    // The panes pass Tab on to the next control, and take no ESC.
    QTest::newRow("tab and ESC typed, both dropped")
        << "4\t1\x1B"
           "2"
        << true << QByteArray("412") << QByteArray("\x41\x02");
    QTest::newRow("Latin-1 80..FF pasted")
        << QString::fromLatin1(Latin1High()) << false << Latin1High() << QByteArray();
    // A0 is the no-break space: it stays byte A0, not a blank.
    QTest::newRow("Latin-1 typed, no-break space") << QString::fromLatin1("\xE4\xA0"
                                                                          "A0\xFF")
                                                   << true
                                                   << QByteArray("\xE4\xA0"
                                                                 "A0\xFF")
                                                   << QByteArray("\xA0");
    QTest::newRow("emoji and CJK") << QString::fromUtf8("4\xF0\x9F\x98\x80"
                                                        "1\xE4\xB8\xAD")
                                   << false << QByteArray("4??1?") << QByteArray("\x04\x01");
    QTest::newRow("emoji typed") << QString::fromUtf8("4\xF0\x9F\x98\x80"
                                                      "1")
                                 << true << QByteArray("4??1") << QByteArray("\x04\x01");
    // Shift+Enter puts a line separator into the line, and a paste can
    // bring one or a paragraph separator: each is a line break, CR LF.
    const QString lineSeparated =
        QStringLiteral("41") + QChar(QChar::LineSeparator) + QStringLiteral("42");
    QTest::newRow("line separator pasted")
        << lineSeparated << false << QByteArray("41\r\n42") << QByteArray("AB");
    QTest::newRow("Shift+Enter typed")
        << lineSeparated << true << QByteArray("41\r\n42") << QByteArray("AB");
    QTest::newRow("paragraph separator pasted")
        << QStringLiteral("41") + QChar(QChar::ParagraphSeparator) + QStringLiteral("42") << false
        << QByteArray("41\r\n42") << QByteArray("AB");
    const QString lines = QStringLiteral("A5 5A 00 FF 0D 0A 7E C3\n");
    QTest::newRow("1 MB of hex lines")
        << Megabyte(lines) << false
        << QByteArray("A5 5A 00 FF 0D 0A 7E C3\r\n").repeated(Repeats(lines))
        << QByteArray::fromHex(lines.toLatin1()).repeated(Repeats(lines));
    QTest::newRow("1 MB without a break")
        << Megabyte("a") << false << QByteArray(1 << 20, 'a') << (QByteArray(127, '\xAA') + '\x0A');
    const QString mixed = QString::fromUtf8("\x00\r\n\t\xC3\xA4\xE4\xB8\xAD", 9);
    QTest::newRow("1 MB mixed") << Megabyte(mixed) << false
                                << QByteArray("\0\r\n\t\xE4?", 6).repeated(Repeats(mixed))
                                << QByteArray();
  }

  void panes() {
    QFETCH(QString, input);
    QFETCH(bool, typed);
    QFETCH(QByteArray, textBytes);
    QFETCH(QByteArray, hexBytes);
    const int textCount = static_cast<int>(textBytes.size());
    const int hexCount = static_cast<int>(hexBytes.size());
    QByteArray reply;

    // Text view: the pane counts the bytes, the echo returns them cut at
    // the buffer.
    form->CheckHexIn->setChecked(false);
    form->MemoIn->clear();
    Enter(form->MemoIn, input, typed);
    QCOMPARE(form->LenInCount(), textCount);
    Echo(reply);
    if (QTest::currentTestFailed())
      return;
    QCOMPARE(reply, textBytes.left(TextRequestMax));

    // Switched to hex: every byte, sent up to the buffer's end; back to
    // text: up to the first NUL and the buffer's end.
    form->CheckHexIn->setChecked(true);
    QCOMPARE(form->LenInCount(), textCount);
    Echo(reply);
    if (QTest::currentTestFailed())
      return;
    QCOMPARE(reply, textBytes.left(TransferSize));
    form->CheckHexIn->setChecked(false);
    QCOMPARE(form->LenInCount(), TextCount(textBytes, InTextMax));

    // Hex view: the same input read as hex lines; to text and back to hex
    // it keeps the bytes before the first NUL.
    form->CheckHexIn->setChecked(true);
    form->MemoIn->clear();
    Enter(form->MemoIn, input, typed);
    QCOMPARE(form->LenInCount(), hexCount);
    Echo(reply);
    if (QTest::currentTestFailed())
      return;
    QCOMPARE(reply, hexBytes.left(TransferSize));
    form->CheckHexIn->setChecked(false);
    const int asText = TextCount(hexBytes, InTextMax);
    QCOMPARE(form->LenInCount(), asText);
    form->CheckHexIn->setChecked(true);
    QCOMPARE(form->LenInCount(), asText);
  }

  // The command line: what the library receives is the line's text, one
  // byte a character ('?' beyond Latin-1), cut at 255.
  void commandLine_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("typed");
    QTest::newRow("NUL and ESC pasted") << QString("Card,Echo,") + QChar(0) + "\x1B" << false;
    QTest::newRow("CR LF pasted") << "Card,\r\nEcho," << false;
    QTest::newRow("tab typed") << "Card,\tEcho," << true;
    QTest::newRow("Latin-1") << QString::fromLatin1("Card,Echo,\xA0\xE4\xFF") << false;
    QTest::newRow("emoji and CJK")
        << QString::fromUtf8("Card,\xF0\x9F\x98\x80\xE4\xB8\xAD") << false;
    QTest::newRow("1 MB") << Megabyte("Card,Echo,") << false;
  }

  void commandLine() {
    QFETCH(QString, input);
    QFETCH(bool, typed);
    form.reset();
    RecordingLibrary::Get().Reset();
    form = MakeForm(RecordingLibrary::Dir());
    form->Edit1->clear();
    Enter(form->Edit1, input, typed);
    const QString shown = form->Edit1->text();
    QVERIFY(!shown.isEmpty());
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
    const auto commands = RecordingLibrary::Get().Commands();
    QVERIFY(!commands.empty());
    std::string expected;
    for (const QChar c : shown.left(255))
      expected += c.unicode() < 256 ? static_cast<char>(c.unicode()) : '?';
    QCOMPARE(commands.back(), expected);
    QCOMPARE(form->ButExe->text(), QString("Execute"));
  }
};

int main(int argc, char** argv) {
  BadInputTest test;
  return RunTests(argc, argv, {&test});
}

#include "BadInputTest.moc"

// The main window's rules for the data panes, the message log and the gauge
// over a fake view: switching a pane between text and hex, the byte counts
// beside them, the reply's bytes kept until the pane is edited, the log's
// lines from the component's events in one edit per turn of the event
// loop, and the gauge.
#include "tests/core/FakeForm.h"

#include <string>

namespace {

std::string Repeat(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += piece;
  return text;
}

const TPaneId Panes[] = {TPaneId::In, TPaneId::Out};

const char* Name(TPaneId pane) {
  return pane == TPaneId::In ? "MemoIn" : "MemoOut";
}

class MainFormPanes : public MainFormTest {
protected:
  TFakePane& Pane(TPaneId pane) { return pane == TPaneId::In ? Form->paneIn : Form->paneOut; }
  const std::string& Caption(TPaneId pane) { return Form->countCaption[TFakeView::Index(pane)]; }
  int32_t Count(TPaneId pane) const {
    return pane == TPaneId::In ? Form->LenInCount() : Form->LenOutCount();
  }
};

} // namespace

// Text switched to hex lines of 8 bytes and back; the label counts bytes in
// either view. An empty pane gets no line and so no count.
TEST_F(MainFormPanes, TextSwitchedToHexAndBack) {
  struct Case {
    const char* name;
    std::string text;
    std::string hex;
    const char* label;
  };
  const Case cases[] = {
      {"line break is CR LF", "AB\r\nCD", "41 42 0D 0A 43 44 ", "Len: 6"},
      {"9 chars", "123456789", "31 32 33 34 35 36 37 38 \r\n39 ", "Len: 9"},
      {"16 chars", "ABCDEFGHIJKLMNOP", "41 42 43 44 45 46 47 48 \r\n49 4A 4B 4C 4D 4E 4F 50 ",
       "Len: 16"},
      {"empty", "", "", "Len"},
  };
  for (const TPaneId pane : Panes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(pane)) + ": " + c.name);
      Form.reset();
      Form = Make(RecordingLibrary::Dir());
      Pane(pane).text = c.text; // set without a report: not counted
      Form->CheckHex(pane, true);
      EXPECT_EQ(Pane(pane).text, c.hex);
      EXPECT_EQ(Caption(pane), c.label);
      Form->CheckHex(pane, false);
      EXPECT_EQ(Pane(pane).text, c.text);
      EXPECT_EQ(Caption(pane), c.text.empty() ? std::string("Len: 0") : c.label);
    }
  }
}

// Hex lines as typed, counted in hex; switched to text, the bytes up to the
// first zero byte; back to hex, regrouped.
TEST_F(MainFormPanes, HexSwitchedToTextAndBack) {
  struct Case {
    const char* name;
    std::string hex;
    int hexCount;
    std::string text;
    std::string regrouped;
  };
  const Case cases[] = {
      {"zero byte ends text", "41 00 42", 3, "A", "41 "},
      {"loose hex", "4A4B\n4C 4D 4E", 5, "JKLMN", "4A 4B 4C 4D 4E "},
      {"counts bytes not chars", "41 42 43", 3, "ABC", "41 42 43 "},
      {"CR LF becomes a break", "41 0D 0A 42", 4, "A\r\nB", "41 0D 0A 42 "},
  };
  for (const TPaneId pane : Panes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(pane)) + ": " + c.name);
      Form->CheckHex(pane, true);
      Pane(pane).Type(c.hex);
      EXPECT_EQ(Caption(pane), "Len: " + std::to_string(c.hexCount));
      Form->CheckHex(pane, false);
      EXPECT_EQ(Pane(pane).text, c.text);
      EXPECT_EQ(Caption(pane), "Len: " + std::to_string(c.text.size()));
      Form->CheckHex(pane, true);
      EXPECT_EQ(Pane(pane).text, c.regrouped);
      Form->CheckHex(pane, false);
    }
  }
}

// More bytes than the text buffer takes: the text ends within it, 32,767
// bytes for the input pane and 32,768 for the output pane.
TEST_F(MainFormPanes, HexToTextEndsWithinTheBuffer) {
  for (const auto& [pane, kept] : {std::pair{TPaneId::In, 32767}, std::pair{TPaneId::Out, 32768}}) {
    SCOPED_TRACE(Name(pane));
    Form->CheckHex(pane, true);
    Pane(pane).Type(Repeat(Repeat("62 ", 85) + "\n", 400));
    EXPECT_EQ(Count(pane), 400 * 85);
    Form->CheckHex(pane, false);
    EXPECT_EQ(Pane(pane).text, std::string(static_cast<std::size_t>(kept), 'b'));
    EXPECT_EQ(Count(pane), kept);
  }
}

// The output pane keeps the reply's bytes while the user leaves it alone:
// switched to hex it shows all of them, also those behind a zero byte that
// its text view ends before. Once edited, it converts its text.
TEST_F(MainFormPanes, TheReplysBytesAreKeptUntilThePaneIsEdited) {
  struct Case {
    const char* name;
    bool shownInHex;
    std::string reply;
    std::string typed; // into the text view, before its text
    std::string text;
    std::string hex;
  };
  const Case cases[] = {
      {"status word", false, std::string("\x90\x00", 2), "", "\x90", "90 00 "},
      {"zero inside", false, std::string("AB\0CD", 5), "", "AB", "41 42 00 43 44 "},
      {"shown in hex, to text and back", true, std::string("AB\0CD", 5), "", "AB",
       "41 42 00 43 44 "},
      {"edited", false, std::string("AB\0CD", 5), "X", "AB", "58 41 42 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake.Reply("Card,Data,", c.reply);
    Form->CheckHex(TPaneId::Out, c.shownInHex);
    Form->Execute("Card,Data,");
    Form->CheckHex(TPaneId::Out, false);
    EXPECT_EQ(Form->paneOut.text, c.text);
    EXPECT_EQ(Form->LenOutCount(), static_cast<int32_t>(c.text.size()));
    if (!c.typed.empty())
      Form->paneOut.Type(c.typed + Form->paneOut.text);
    for (int twice = 0; twice < 2; ++twice) {
      Form->CheckHex(TPaneId::Out, true);
      EXPECT_EQ(Form->paneOut.text, c.hex);
      EXPECT_EQ(Form->LenOutCount(), static_cast<int32_t>(c.hex.size() / 3));
      EXPECT_EQ(Form->countCaption[1], "Len: " + std::to_string(c.hex.size() / 3));
      Form->CheckHex(TPaneId::Out, false);
    }
  }
}

TEST_F(MainFormPanes, ThePanesSwitchIndependently) {
  Form->paneIn.Type("A");
  Form->paneOut.Type("B");
  Form->CheckHex(TPaneId::In, true);
  EXPECT_EQ(Form->paneIn.text, "41 ");
  EXPECT_EQ(Form->paneOut.text, "B");
  EXPECT_TRUE(Form->HexIn());
  EXPECT_FALSE(Form->HexOut());
}

// Every log line recounts the input pane; a pane counts again only after
// its text, its view or its wrapping changed.
TEST_F(MainFormPanes, ALogLineRecountsTheInputPaneWhereItChanged) {
  EXPECT_EQ(Form->countCaption[0], "Len");
  Form->SCTaskListChange(Form->SC);
  EXPECT_EQ(Form->countCaption[0], "Len: 0");
  Form->CheckHex(TPaneId::In, true);
  Form->paneIn.Type(Repeat("11 ", 100)); // one line, read up to its 255th character
  EXPECT_EQ(Form->countCaption[0], "Len: 85");
  const int reads = Form->paneIn.reads;
  Form->SCCardInfoChange(Form->SC);
  EXPECT_EQ(Form->countCaption[0], "Len: 85");
  EXPECT_EQ(Form->paneIn.reads, reads) << "unchanged: not read again";
  Form->paneIn.wrapAt = 30; // the pane now shows the line in pieces
  Form->SCCardInfoChange(Form->SC);
  EXPECT_EQ(Form->countCaption[0], "Len: 85") << "until it says so";
  Form->PaneRewrapped(TPaneId::In);
  Form->SCCardInfoChange(Form->SC);
  EXPECT_EQ(Form->countCaption[0], "Len: 100");
}

// The log's lines of one turn of the event loop reach the log in one edit,
// in order; their recount comes with each line, not with the edit. A line
// typed into the log recounts the input pane too.
TEST_F(MainFormPanes, TheLogsLinesOfATurnComeInOneEdit) {
  for (int i = 0; i < 3000; ++i)
    Form->SCCardLock(Form->SC, i % 8, i % 100);
  EXPECT_TRUE(Form->log.edits.empty());
  EXPECT_EQ(Form->countsShown[0], 3000);
  Form->RunLater();
  ASSERT_EQ(Form->log.edits.size(), 1u);
  const std::vector<std::string> lines = Form->log.Lines();
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(lines.front(), "0 CardLock by 0");
  EXPECT_EQ(lines.back(), "7 CardLock by 99");
  EXPECT_EQ(Form->countsShown[0], 3000);
  Form->log.changed(); // the user types into the log
  EXPECT_EQ(Form->countsShown[0], 3001);
  Form->SCCardWait(Form->SC, 1);
  Form->FlushLog();
  EXPECT_EQ(Form->log.edits.size(), 2u);
  EXPECT_EQ(Form->log.Lines().back(), "1 CardWait");
}

// Each of the component's events reaches the window's handler for it: a log
// line, or for a progress the gauge, held in its range.
TEST_F(MainFormPanes, TheComponentsEventsBecomeLogLinesOrTheGauge) {
  struct Case {
    int32_t code;
    intptr_t lParam;
    const char* line; // empty: none
    int32_t gauge;
  };
  const Case cases[] = {
      {dnCardDetect, DulmoPackLParam(0), "0 CardDetect", 30},
      {dnCardDetect, DulmoPackLParam(0xFF), "-1 CardDetect", 30},
      {dnCardActive, DulmoPackLParam(0xFF), "-1 CardActive", 30},
      {dnCardValid, DulmoPackLParam(2), "2 CardValid", 30},
      {dnCardInvalid, DulmoPackLParam(1), "1 CardInvalid", 30},
      {dnCardWait, DulmoPackLParam(3), "3 CardWait", 30},
      {dnCardLock, DulmoPackLParam(1, 3), "1 CardLock by 3", 30},
      {dnDeviceError, DulmoPackLParam(2), "2 DecviceError", 30},
      {dnDeviceSearch, DulmoPackLParam(0, 2, 50), "Device Search COM2 50", 30},
      {dnDeviceSearch, DulmoPackLParam(0, 0xC8, 0xFF), "Device Search COM200 -1", 30},
      {dnCardInfoChange, 0, "CardInfo Change", 30},
      {dnDeviceListChange, 0, "DeviceList Change", 30},
      {dnTaskListChange, 0, "TaskList Change", 30},
      {dnProgress, DulmoPackLParam(1, 50), "", 50},
      {dnProgress, DulmoPackLParam(1, 127), "", 100},
      {dnProgress, DulmoPackLParam(1, -5), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Form->log.edits.clear();
    Form->gauge = 30;
    ASSERT_EQ(Fake.Notify(static_cast<uintptr_t>(c.code), c.lParam), 1);
    Application->ProcessMessages();
    Form->RunLater();
    const std::vector<std::string> none;
    EXPECT_EQ(Form->log.edits.empty() ? none : Form->log.Lines(),
              *c.line == '\0' ? none : std::vector<std::string>{c.line});
    EXPECT_EQ(Form->gauge, c.gauge);
  }
  Form->SCProgress(Form->SC, 0, 150);
  EXPECT_EQ(Form->gauge, 100);
}

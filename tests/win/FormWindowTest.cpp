// The window's native pieces in the test's own process: the fonts of the
// controls, a count label that widens to its caption, a data pane over a
// real multi-line edit control (what the pane model tells it to show, and
// the lines it reads as the control shows them), and the reply pane's
// tooltip.
#include <windows.h>

#include "core/PaneModel.h"
#include "textconv/MyStr.h"
#include "win/DataPane.h"
#include "win/FormWindow.h"
#include "win/ToolTip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class TNoEvents : public TFormEvents {
public:
  void Clicked(TControlId) override {}
  void Changed(TControlId) override {}
  void Activated() override {}
  void Deactivated() override {}
  void TimerTick() override {}
};

class FormWindowTest : public testing::Test {
protected:
  TNoEvents FEvents;
  TFormWindow FForm{FEvents};
};

} // namespace

TEST_F(FormWindowTest, ControlsHaveTheLayoutsFonts) {
  for (const TControlLayout& layout : FormControls) {
    if (layout.kind == TControlKind::Gauge)
      continue; // it writes its percentage itself, in the window's font
    SCOPED_TRACE(layout.name);
    LOGFONTA font{};
    const auto handle =
        reinterpret_cast<HGDIOBJ>(::SendMessageA(FForm.Control(layout.id), WM_GETFONT, 0, 0));
    ASSERT_EQ(::GetObjectA(handle, sizeof font, &font), static_cast<int>(sizeof font));
    const bool pane = layout.font == TFontKind::Pane;
    EXPECT_EQ(font.lfHeight, -13);
    EXPECT_STREQ(font.lfFaceName, pane ? "Courier New" : "MS Sans Serif");
    EXPECT_EQ(font.lfWeight, pane ? FW_NORMAL : FW_BOLD);
  }
}

TEST_F(FormWindowTest, ACountLabelWidensToItsCaptionAndNeverNarrows) {
  HWND label = FForm.Control(idLenOut);
  const auto width = [&] {
    RECT place{};
    ::GetWindowRect(label, &place);
    return place.right - place.left;
  };
  FForm.SetText(idLenOut, "Len: 0");
  FForm.FitLabel(idLenOut);
  const int shortWidth = width();
  EXPECT_GT(shortWidth, 26); // wider than "Len" in the layout
  FForm.SetText(idLenOut, "Len: 32000");
  FForm.FitLabel(idLenOut);
  EXPECT_GT(width(), shortWidth);
  FForm.SetText(idLenOut, "L");
  FForm.FitLabel(idLenOut);
  EXPECT_EQ(width(), 26); // back to the layout's width, no narrower
}

TEST_F(FormWindowTest, APaneShowsReadsAndConvertsItsBytes) {
  TWinPane view(FForm.Control(idMemoOut));
  bool hex = false;
  TPaneModel pane(view, hex, OutTextBufferSize);
  const std::vector<uint8_t> reply{'a', '\r', '\n', 'b', 0, 'c'};
  pane.ShowBytes(reply.data(), static_cast<int32_t>(reply.size()));
  // Text ends at the zero byte; a line break is CR LF, two bytes.
  EXPECT_EQ(FForm.Text(idMemoOut), "a\r\nb");
  EXPECT_EQ(pane.ByteCount(), 4);
  // The hex view shows every byte kept, also those behind the zero.
  ASSERT_TRUE(pane.SwitchToHex());
  EXPECT_TRUE(hex);
  EXPECT_EQ(FForm.Text(idMemoOut), "61 0D 0A 62 00 63 ");
  EXPECT_EQ(pane.ByteCount(), 6);
  EXPECT_FALSE(pane.SwitchToHex()); // already there

  // Typed hex lines are the request.
  FForm.SetText(idMemoOut, "01 02 03 04 05 06 07 08\r\nFF");
  pane.Changed();
  EXPECT_EQ(pane.ByteCount(), 9);
  std::vector<uint8_t> request(16 + HexLineRoom, 0);
  ASSERT_EQ(pane.ReadBytes(request.data(), 16), 9);
  EXPECT_EQ(request[0], 1);
  EXPECT_EQ(request[8], 0xFF);
  // Back to text: the edited lines' bytes, read up to the zero byte.
  FForm.SetText(idMemoOut, "41 42 00 43");
  pane.Changed();
  ASSERT_TRUE(pane.SwitchToText());
  EXPECT_EQ(FForm.Text(idMemoOut), "AB");
  EXPECT_EQ(pane.ByteCount(), 2);
  // An empty pane stays empty in hex.
  FForm.SetText(idMemoOut, "");
  pane.Changed();
  EXPECT_FALSE(pane.SwitchToHex());
}

// The lines a pane reads are those it shows, each up to its 255th
// character: the input pane wraps a long line of groups, so that every
// group is read; the output pane does not wrap and reads the first 255
// characters.
TEST_F(FormWindowTest, APaneReadsTheLinesItShows) {
  std::string groups;
  for (int i = 0; i < 100; ++i)
    groups += "11 ";
  struct Case {
    TControlId memo;
    bool wraps;
    int bytes;
  };
  for (const Case& c : {Case{idMemoIn, true, 100}, Case{idMemoOut, false, 85}}) {
    SCOPED_TRACE(c.memo);
    const TWinPane view(FForm.Control(c.memo));
    FForm.SetText(c.memo, groups);
    EXPECT_EQ(view.Bytes(), groups);
    int lines = 0;
    int bytes = 0;
    std::vector<uint8_t> scratch(HexLineRoom);
    view.ShownLines([&](const std::string& line) {
      ++lines;
      EXPECT_LE(line.size(), 255u);
      bytes += HexToBytes(0, line, scratch.data());
      return true;
    });
    EXPECT_EQ(lines > 1, c.wraps) << lines;
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST_F(FormWindowTest, TheReplyPanesTooltipShowsWhatItIsTold) {
  TWinToolTip tip(FForm.Handle(), FForm.Control(idMemoOut));
  ASSERT_NE(tip.Handle(), nullptr);
  EXPECT_EQ(tip.Text(), "");
  const std::string meaning = "SW 6A 82: wrong parameters P1-P2: file or application not found";
  tip.SetText(meaning);
  EXPECT_EQ(tip.Text(), meaning);
  tip.SetText("");
  EXPECT_EQ(tip.Text(), "");
}

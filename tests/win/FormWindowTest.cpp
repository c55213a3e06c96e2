// The window's native pieces in the test's own process: the fonts of the
// controls, a count label that widens to its caption, and a data pane over
// a real multi-line edit control (its text and hex views, the bytes kept
// behind a zero byte, the request read from hex lines).
#include <windows.h>

#include "win/DataPane.h"
#include "win/FormWindow.h"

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
  bool hex = false;
  TWinPane pane(FForm.Control(idMemoOut), hex, 32769);
  const std::vector<uint8_t> reply{'a', '\r', '\n', 'b', 0, 'c'};
  pane.ShowBytes(reply.data(), static_cast<int32_t>(reply.size()));
  // Text ends at the zero byte; a line break is CR LF, two bytes.
  EXPECT_EQ(pane.Text(), "a\r\nb");
  EXPECT_EQ(pane.ByteCount(), 4);
  // The hex view shows every byte kept, also those behind the zero.
  ASSERT_TRUE(pane.SwitchToHex());
  EXPECT_TRUE(hex);
  EXPECT_EQ(pane.Text(), "61 0D 0A 62 00 63 ");
  EXPECT_EQ(pane.ByteCount(), 6);
  EXPECT_FALSE(pane.SwitchToHex()); // already there

  // Typed hex lines are the request.
  FForm.SetText(idMemoOut, "01 02 03 04 05 06 07 08\r\nFF");
  pane.Edited();
  EXPECT_EQ(pane.ByteCount(), 9);
  std::vector<uint8_t> request(16 + 128, 0);
  ASSERT_EQ(pane.ReadBytes(request.data(), 16), 9);
  EXPECT_EQ(request[0], 1);
  EXPECT_EQ(request[8], 0xFF);
  // Back to text: the edited lines' bytes, read up to the zero byte.
  FForm.SetText(idMemoOut, "41 42 00 43");
  pane.Edited();
  ASSERT_TRUE(pane.SwitchToText());
  EXPECT_EQ(pane.Text(), "AB");
  EXPECT_EQ(pane.ByteCount(), 2);
  // An empty pane stays empty in hex.
  FForm.SetText(idMemoOut, "");
  pane.Edited();
  EXPECT_FALSE(pane.SwitchToHex());
}

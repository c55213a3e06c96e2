// The native window's layout table (win/Layout.h) against the Qt window's
// stored layout (app/Dulmots1.ui): the same controls in the same order of
// creation, of the same kind, at the same rectangles, with the same
// captions, fonts and wrapping, and the same focus order. The window test
// under Wine checks the running window against the table.
#include "win/Layout.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

// One widget element of the .ui file as plain values, so that a test can compare it field by field
// with a row of the layout table.
struct UiWidget {
  std::string className;
  std::string name;
  int left = 0, top = 0, width = 0, height = 0;
  std::string text;
  std::string fontFamily; // empty: the window's
  std::string wrapMode;   // memos
};

// Gives a null node when the widget has no such property. pugixml lets lookups go on from a null
// node, which is why ReadWidget chains its calls without checks.
pugi::xml_node Property(const pugi::xml_node& widget, const char* name) {
  return widget.find_child_by_attribute("property", "name", name);
}

UiWidget ReadWidget(const pugi::xml_node& node) {
  UiWidget widget;
  widget.className = node.attribute("class").value();
  widget.name = node.attribute("name").value();
  const pugi::xml_node rect = Property(node, "geometry").child("rect");
  // The default of -1 keeps a missing number from passing as a real 0: a widget without x is read
  // as left -1, not as one at the window's edge.
  widget.left = rect.child("x").text().as_int(-1);
  widget.top = rect.child("y").text().as_int(-1);
  widget.width = rect.child("width").text().as_int(-1);
  widget.height = rect.child("height").text().as_int(-1);
  // For a missing element get() gives an empty string, not a null pointer, so the assignment to
  // std::string holds for widgets without a caption, font or wrap mode.
  widget.text = Property(node, "text").child("string").text().get();
  widget.fontFamily = Property(node, "font").child("font").child("family").text().get();
  widget.wrapMode = Property(node, "lineWrapMode").child("enum").text().get();
  return widget;
}

const char* QtClassOf(TControlKind kind) {
  switch (kind) {
  case TControlKind::Gauge:
    return "QProgressBar";
  case TControlKind::Label:
    return "QLabel";
  case TControlKind::Outline:
    return "TOutline";
  case TControlKind::Edit:
    return "QLineEdit";
  case TControlKind::Button:
    return "QPushButton";
  case TControlKind::Memo:
    return "QPlainTextEdit";
  case TControlKind::CheckBox:
    return "QCheckBox";
  }
  // Reached only by a value outside the cases above; the empty name then fails the comparison with
  // the stored class.
  return "";
}

class LayoutTableTest : public testing::Test {
protected:
  // Parses the file anew for each test. A failed ASSERT here keeps the test's body from running,
  // so the tests can use FForm without checking it.
  void SetUp() override {
    const std::string file = std::string(DULMO_SOURCE_DIR) + "/app/Dulmots1.ui";
    const pugi::xml_parse_result parsed = FDocument.load_file(file.c_str());
    ASSERT_TRUE(parsed) << file << ": " << parsed.description();
    FForm = FDocument.child("ui").child("widget");
    ASSERT_TRUE(FForm);
  }

  pugi::xml_document FDocument;
  // A handle into FDocument's tree that owns nothing; it is valid only while the document stays
  // loaded.
  pugi::xml_node FForm;
};

} // namespace

TEST_F(LayoutTableTest, TheWindowHasTheStoredSizeAndFont) {
  const UiWidget form = ReadWidget(FForm);
  EXPECT_EQ(form.width, FormClientWidth);
  EXPECT_EQ(form.height, FormClientHeight);
  EXPECT_EQ(form.fontFamily, "MS Sans Serif");
  EXPECT_EQ(std::string(FormClassName), FDocument.child("ui").child_value("class"));
}

TEST_F(LayoutTableTest, EveryControlMatchesTheStoredLayoutInOrder) {
  std::vector<UiWidget> stored;
  // Takes the form's direct children in document order; a widget nested in another one would not
  // be counted.
  for (const pugi::xml_node& node : FForm.children("widget"))
    stored.push_back(ReadWidget(node));
  // Must end the test on a mismatch, as the loop below uses one index for both lists.
  ASSERT_EQ(stored.size(), FormControls.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const UiWidget& ui = stored[i];
    const TControlLayout& table = FormControls[i];
    SCOPED_TRACE(table.name);
    EXPECT_EQ(ui.name, table.name);
    EXPECT_EQ(ui.className, QtClassOf(table.kind));
    EXPECT_EQ(ui.left, table.left);
    EXPECT_EQ(ui.top, table.top);
    EXPECT_EQ(ui.width, table.width);
    EXPECT_EQ(ui.height, table.height);
    EXPECT_EQ(ui.text, table.caption);
    // The panes' fixed-pitch font; every other control has the window's.
    EXPECT_EQ(ui.fontFamily == "Courier New", table.font == TFontKind::Pane) << ui.fontFamily;
    if (table.kind == TControlKind::Memo)
      EXPECT_EQ(ui.wrapMode == "QPlainTextEdit::WidgetWidth", table.wordWrap) << ui.wrapMode;
    else
      EXPECT_FALSE(table.wordWrap);
    // Control numbers follow the order of creation.
    EXPECT_EQ(static_cast<int>(table.id), idGauge1 + static_cast<int>(i));
  }
}

TEST_F(LayoutTableTest, TheFocusOrderIsTheStoredOne) {
  // The table's focus order holds control numbers and the .ui file holds names, so the numbers are
  // turned into names first. A number without a row in FormControls yields an empty name, which
  // shows up as a difference.
  std::map<int, std::string> names;
  for (const TControlLayout& control : FormControls)
    names[control.id] = control.name;
  std::vector<std::string> stored;
  for (const pugi::xml_node& stop : FDocument.child("ui").child("tabstops").children("tabstop"))
    stored.emplace_back(stop.text().get());
  std::vector<std::string> table;
  for (const TControlId id : FormTabOrder)
    table.push_back(names[id]);
  EXPECT_EQ(table, stored);
}

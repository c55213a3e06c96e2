/*
 * Stands in for the main window's controls and plays the user, so that the form's rules run
 * without a toolkit. An act such as typing or clicking first changes the fake control's state,
 * then calls the rules' handler, which reads that state back through the view. Changes of pane or
 * log text come back through the `changed` hooks that the form's constructor sets. Calls put off
 * to the event loop gather in `later` until RunLater.
 */
#include "tests/core/FakeForm.h"

#include "platform/Finally.h"
#include "tests/support/Directories.h"
#include "textconv/MyStr.h"

#include <algorithm>

namespace {

// Text with each lone '\n' as CR LF, as a control holds it.
std::string WithCrLf(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      result += '\r';
    result += text[i];
  }
  return result;
}

} // namespace

void TFakePane::Type(const std::string& typed) {
  text = WithCrLf(typed);
  if (changed)
    changed();
}

void TFakePane::ShownLines(const std::function<bool(const std::string& line)>& visit) const {
  ++reads;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", start);
    const bool last = end == std::string::npos;
    if (last)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    // At least 1, or an empty line would leave `at` at 0 and the loop would never end.
    const std::size_t piece = wrapAt == 0 ? std::max<std::size_t>(line.size(), 1) : wrapAt;
    // An empty line is still visited once. Unwrapped, a line longer than ShortTextMax is cut and
    // its rest skipped: 300 characters give one visit of 255, but ten visits of 30 with wrapAt 30.
    for (std::size_t at = 0; at == 0 || at < line.size(); at += piece)
      if (!visit(line.substr(at, std::min(piece, ShortTextMax))))
        return;
    if (last)
      return;
    start = end + 2;
  }
}

void TFakePane::SetText(const std::string& lines) {
  text = WithCrLf(lines);
  if (changed)
    changed();
}

std::vector<std::string> TFakeLog::Lines() const {
  std::vector<std::string> lines;
  for (const std::string& edit : edits) {
    std::size_t start = 0;
    for (std::size_t end; (end = edit.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(edit.substr(start, end - start));
    lines.push_back(edit.substr(start));
  }
  return lines;
}

void TFakeLog::AppendLines(const std::string& lines) {
  edits.push_back(lines);
  if (changed)
    changed();
}

void TFakeOutline::Clear() {
  ++clears;
  added.clear();
  numbered.clear();
  selected = -1;
}

void TFakeOutline::Added(const TTreeItem*, const TTreeItem& item) {
  added.push_back(item.path);
  if (onAdded)
    onAdded();
}

bool TFakeOutline::SelectedPath(std::string& path) const {
  // Only walked items have a number, so one merely added cannot be selected; `path` is left alone
  // on false.
  if (selected < 0 || selected >= static_cast<int>(numbered.size()))
    return false;
  path = numbered[static_cast<std::size_t>(selected)];
  return true;
}

void TFakeView::RunLater() {
  while (!later.empty()) {
    // The batch is taken out first, because a call may add to `later` while the loop runs; the
    // outer loop then picks up those additions.
    const std::vector<std::function<void()>> calls = std::exchange(later, {});
    for (const auto& call : calls)
      call();
  }
}

void TFakeView::SetCountCaption(TPaneId pane, const std::string& text) {
  countCaption[Index(pane)] = text;
  ++countsShown[Index(pane)];
}

void TFakeView::EnableTimer(bool enabled) {
  timer.push_back(enabled);
  if (!enabled)
    ++TimersStopped;
}

void TFakeView::ConfigMenuPoint(int& x, int& y) const {
  x = 120;
  y = 340;
}

TTestForm::TTestForm(TComponent* owner) : TMainForm(owner, static_cast<TFakeView&>(*this)) {
  // Hooked up before Start, so that text set during start-up is reported too.
  paneIn.changed = [this] { TextChanged(TMemo::MemoIn); };
  paneOut.changed = [this] { TextChanged(TMemo::MemoOut); };
  log.changed = [this] { TextChanged(TMemo::MemoMsg); };
  Building = this;
  Finally built([] { Building = nullptr; });
  Start();
}

void TTestForm::CheckHex(TPaneId pane, bool on) {
  hexChecked[Index(pane)] = on;
  Guarded([this, pane] { pane == TPaneId::In ? CheckHexInClick(this) : CheckHexOutClick(this); });
}

void TTestForm::CheckRepeat(bool on) {
  repeatChecked = on;
  RepeatToggled(on);
}

void TTestForm::Execute(const std::string& command) {
  commandLine = command;
  Guarded([this] { ButExeClick(this); });
}

void TTestForm::ClickItem(int index) {
  outline.selected = index;
  Guarded([this] { Outline1Click(this); });
}

void MainFormTest::SetUp() {
  Application->Title = FormTitle;
  Application->SetErrorBoxHook([this](const std::string& message) {
    Errors.push_back(message);
    if (WhileBoxOpen)
      WhileBoxOpen();
  });
  Form = Make(RecordingLibrary::Dir());
}

void MainFormTest::TearDown() {
  // Platform, declared last, is destroyed first, so the window is ended here while Platform still
  // stands.
  Form.reset();
  CommandHook = nullptr;
}

std::unique_ptr<TTestForm> MainFormTest::Make(const std::string& dir) {
  CurrentDirectory inDir(dir);
  return std::make_unique<TTestForm>();
}

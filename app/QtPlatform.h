// Joins the platform layer to Qt: posted window messages are delivered from
// the Qt event loop, cursor changes drive the application's override
// cursor, the error box is a modal message box and pop-up menus show as
// QMenu. One instance lives while the QApplication runs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class TPopupMenu;
class TMessagePump;

class TQtPlatform {
public:
  // Posted messages delivered per turn of the event loop; the rest wait for
  // the next turn, so input and paints are never starved. The log shows the
  // lines of a turn in one edit, which costs far less per line the more
  // lines it takes; a turn of this many lines still ends within a few
  // milliseconds.
  static constexpr std::size_t PumpBatch = 2048;

  TQtPlatform();
  ~TQtPlatform();
  TQtPlatform(const TQtPlatform&) = delete;
  TQtPlatform& operator=(const TQtPlatform&) = delete;

  // False on platforms without a screen (offscreen, minimal), where no
  // modal box may be shown because nobody can close it.
  static bool Interactive();
  // The error box: a modal message box captioned with the application's
  // title; without a screen the message goes to standard error.
  static void ShowErrorBox(const std::string& message);
  // Shows menu's items as a QMenu with its top-left corner at (x, y), then
  // clicks the item that was chosen, if it is still in the menu.
  static void ShowPopupMenu(TPopupMenu* menu, int x, int y);
  // The report of an error that ended start-up: standard error, and a
  // message box where there is a screen.
  static void ReportStartupError(const std::string& message);

private:
  std::unique_ptr<TMessagePump> FPump;
};

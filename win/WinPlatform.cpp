// <windows.h> first; this file names the platform's menus and application
// object and the contract's notification message, not the component.
#include <windows.h>

#include "win/WinPlatform.h"

#include "component/DulmoComand.h"
#include "platform/Forms.h"
#include "platform/Menus.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

HWND Owner = nullptr;

struct MenuDeleter {
  void operator()(HMENU menu) const {
    if (menu != nullptr)
      ::DestroyMenu(menu); // its sub-menus with it
  }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

// Appends items' entries to target; each chosen entry's command is its
// place in serials plus one.
void FillMenu(HMENU target, const TMenuItem* items, std::vector<uint64_t>& serials) {
  for (int i = 0; i < items->Count(); ++i) {
    TMenuItem* item = items->Items(i);
    if (item->IsLine()) {
      ::AppendMenuA(target, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT state =
        (item->Enabled ? MF_ENABLED : MF_GRAYED) | (item->Checked ? MF_CHECKED : MF_UNCHECKED);
    if (item->Count() > 0) {
      HMENU sub = ::CreatePopupMenu();
      if (sub == nullptr)
        continue;
      FillMenu(sub, item, serials);
      ::AppendMenuA(target, MF_POPUP | MF_STRING | state, reinterpret_cast<UINT_PTR>(sub),
                    item->Caption.c_str());
      continue;
    }
    // The entry's serial, not its address: the menu may be rebuilt while it
    // is open, and a new entry may then take the address of one shown here.
    serials.push_back(item->Serial());
    ::AppendMenuA(target, MF_STRING | state, serials.size(), item->Caption.c_str());
  }
}

void ShowPopupMenu(TPopupMenu* menu, int x, int y) {
  const MenuHandle shown(::CreatePopupMenu());
  if (!shown)
    return;
  std::vector<uint64_t> serials;
  FillMenu(shown.get(), menu->Items(), serials);
  if (::GetMenuItemCount(shown.get()) <= 0)
    return;
  // The owner must be in the foreground, or the menu does not close when
  // the user clicks elsewhere.
  if (Owner != nullptr)
    ::SetForegroundWindow(Owner);
  const auto chosen = static_cast<std::size_t>(::TrackPopupMenu(
      shown.get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x,
      y, 0, Owner, nullptr));
  if (Owner != nullptr)
    ::PostMessageA(Owner, WM_NULL, 0, 0);
  if (chosen == 0 || chosen > serials.size())
    return;
  // Only the entry that was shown and chosen, if the menu still holds it.
  if (TMenuItem* item = menu->Items()->FindSerial(serials[chosen - 1]))
    item->Click();
}

void ShowErrorBox(const std::string& message) {
  const int button = ::MessageBoxA(Owner, message.c_str(), Application->Title.c_str(),
                                   MB_OK | MB_ICONERROR | MB_TASKMODAL);
  if (button <= 0) // no box could be shown: the text is not lost
    std::fprintf(stderr, "%s: %s\n", Application->Title.c_str(), message.c_str());
}

// The server's notifications delivered in one turn of the loop at most: a
// storm of them leaves room for the user's input, the paint and the
// window's own messages between its shares (256 are some 30 ms of work
// under Wine, which delivers about 8,000 a second).
constexpr int NotificationsPerTurn = 256;

// Takes the next message of the range off the thread's queue and delivers
// it; false when none waits. WM_QUIT (which the system gives whatever the
// range) sets quit.
bool DeliverOne(UINT first, UINT last, bool& quit) {
  MSG msg{};
  if (!::PeekMessageA(&msg, nullptr, first, last, PM_REMOVE))
    return false;
  if (msg.message == WM_QUIT) {
    quit = true;
    return true;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
  return true;
}

} // namespace

TWinPlatform::TWinPlatform(TWinHandle owner) {
  Owner = owner;
  Application->SetErrorBoxHook(ShowErrorBox);
  TPopupMenu::SetPopupHook(ShowPopupMenu);
}

TWinPlatform::~TWinPlatform() {
  TPopupMenu::SetPopupHook(nullptr);
  Application->SetErrorBoxHook(nullptr);
  Owner = nullptr;
}

void TWinPlatform::ReportStartupError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", Application->Title.c_str(), message.c_str());
  std::fflush(stderr);
  ::MessageBoxA(nullptr, message.c_str(), Application->Title.c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

int TWinPlatform::RunMessageLoop() {
  for (;;) {
    bool quit = false;
    // Everything but the notifications first, in the system's order: sent
    // and posted messages, input, paint, timers.
    while (!quit && (DeliverOne(0, WM_CARDNOTIFY - 1, quit) ||
                     DeliverOne(WM_CARDNOTIFY + 1, std::numeric_limits<UINT>::max(), quit))) {
    }
    // Then a share of the notifications, in the order they came.
    int delivered = 0;
    while (!quit && delivered < NotificationsPerTurn &&
           DeliverOne(WM_CARDNOTIFY, WM_CARDNOTIFY, quit))
      ++delivered;
    if (quit)
      return 0; // WM_QUIT: the window was closed
    // Nothing waits: sleep until something comes (seen or not).
    if (delivered == 0 && ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT,
                                                        MWMO_INPUTAVAILABLE) == WAIT_FAILED)
      return 1;
  }
}

/*
 * Turns the arguments of the window commands into a Window and keeps the list of registered
 * windows. A window is identified by its handle alone; message number and serial are data attached
 * to it.
 */
#include "server/kit/Windows.h"

#include "server/kit/CommandError.h"
#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <algorithm>

namespace serverkit {

Window WindowArgument(const Route& route) {
  int64_t wnd = 0;
  if (route.args.empty() || !ParseInt(route.args[0], INT32_MIN, INT32_MAX, wnd) || wnd == 0)
    throw CommandError(ErrBadArgument, route.path + ": bad window " +
                                           ShowArgument(route.args.empty() ? "" : route.args[0]));
  // Stays 0 when the command has no second argument, as for DelHWnd.
  int64_t msg = 0;
  if (route.args.size() > 1 && !ParseInt(route.args[1], 1, UINT32_MAX, msg))
    throw CommandError(ErrBadArgument,
                       route.path + ": bad message number " + ShowArgument(route.args[1]));
  // The handle is sign-extended to pointer width: -2 becomes 0xFFFFFFFFFFFFFFFE in a 64-bit
  // process.
  return {reinterpret_cast<void*>(static_cast<intptr_t>(wnd)), static_cast<unsigned int>(msg)};
}

void WindowList::Add(const Window& window) {
  const auto it = std::find_if(FWindows.begin(), FWindows.end(),
                               [&window](const Window& w) { return w.wnd == window.wnd; });
  if (it != FWindows.end()) {
    it->msg = window.msg;
    return;
  }
  FWindows.push_back(window);
  // The counter never goes back, so a window removed and added again gets a new serial and counts
  // as a new registration.
  FWindows.back().serial = ++FLastSerial;
}

void WindowList::Remove(void* wnd) {
  const auto it = std::find_if(FWindows.begin(), FWindows.end(),
                               [wnd](const Window& w) { return w.wnd == wnd; });
  if (it == FWindows.end())
    throw CommandError(ErrBadArgument, PathText(DulmoCmd::DelHWnd) + ": window " +
                                           std::to_string(reinterpret_cast<intptr_t>(wnd)) +
                                           " is not registered");
  FWindows.erase(it);
}

} // namespace serverkit

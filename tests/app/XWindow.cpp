/*
 * Each function here opens its own connection to the named display, does its work and closes the
 * connection on return, so calls share no state and can come in any order. Windows are given by
 * number, which lets a test act on a window that another process owns. A display that cannot be
 * opened gives false, and output arguments then keep their old values.
 */
#include "tests/app/XWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace {

struct TDisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using TDisplay = std::unique_ptr<Display, TDisplayCloser>;

// Null when the display cannot be opened; unique_ptr then skips the closer, so callers need only
// test the pointer before using it.
TDisplay Open(const std::string& display) {
  return TDisplay(XOpenDisplay(display.c_str()));
}

} // namespace

bool XSendCloseRequest(const std::string& display, unsigned long window) {
  const TDisplay d = Open(display);
  if (!d)
    return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty mask the server delivers the event to the client that created the window. A
  // nonzero status says the event was sent, not that the window has closed.
  const Status sent = XSendEvent(d.get(), window, False, NoEventMask, &event);
  XFlush(d.get());
  return sent != 0;
}

bool XWindowSize(const std::string& display, unsigned long window, int& width, int& height) {
  const TDisplay d = Open(display);
  XWindowAttributes attributes{};
  if (!d || XGetWindowAttributes(d.get(), window, &attributes) == 0)
    return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

bool XGrabWindow(const std::string& display, unsigned long window, TXWindowShot& shot) {
  const TDisplay d = Open(display);
  XWindowAttributes attributes{};
  if (!d || XGetWindowAttributes(d.get(), window, &attributes) == 0)
    return false;
  XImage* image = XGetImage(d.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr)
    return false;
  struct TImageFree {
    void operator()(XImage* i) const { XDestroyImage(i); }
  };
  // Declared after d, so the image is freed before the connection closes, on every way out.
  const std::unique_ptr<XImage, TImageFree> owned(image);
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  // Rows lie one after the other without padding: at width 4, x 1, y 2 is element 9. The low 24
  // bits are kept and alpha is set to opaque, so 0x123456 becomes 0xFF123456.
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      shot.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) +
                  static_cast<std::size_t>(x)] =
          0xFF000000u | static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
  return true;
}

bool XWindowManagerRunning(const std::string& display) {
  const TDisplay d = Open(display);
  if (!d)
    return false;
  const Atom check = XInternAtom(d.get(), "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Reading a property that does not exist also returns Success, with type None and no items, so
  // the status alone proves nothing and the return below tests all three.
  const int status = XGetWindowProperty(d.get(), DefaultRootWindow(d.get()), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &items, &after, &data);
  struct TXFree {
    void operator()(unsigned char* p) const { XFree(p); }
  };
  const std::unique_ptr<unsigned char, TXFree> owned(data);
  return status == Success && type == XA_WINDOW && items == 1;
}

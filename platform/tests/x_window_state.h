// A window's state on an X display, for the tests: reads a property of 32-bit values, and
// asks the window manager to maximise a window or to restore it, as a pager or the
// desktop's own keys do (_NET_WM_STATE, from a source that is no application).
#pragma once
#include <X11/Xlib.h>

#include <vector>

namespace orv_test {

// The values of the window's property `name` of `type` (AnyPropertyType: any), up to 64;
// none where the window has no such property or its values are not 32-bit.
inline std::vector<long> propertyLongs(Display* d, Window w, const char* name, Atom type) {
  std::vector<long> values;
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &got, &format, &count, &left,
                         &data) == Success &&
      data) {
    if (format == 32)
      for (unsigned long i = 0; i < count; ++i) values.push_back(reinterpret_cast<long*>(data)[i]);
    XFree(data);
  }
  return values;
}

inline void askMaximised(Display* d, unsigned long window, bool maximised) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = maximised ? 1 : 0;
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

}  // namespace orv_test

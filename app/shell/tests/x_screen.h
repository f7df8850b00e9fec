// What an X display's screen shows, for the tests of the game on a real X server. Included
// after the other headers: the display library's macros (None, Status, ...) would clash
// with names in them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/shell/tests/whole_client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wholeclient {

// What the screen shows in a rectangle, as 0xRRGGBB pixels; an empty picture when the
// display gives no image.
inline Picture screenPicture(Display* d, int x, int y, int width, int height) {
  Picture p;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return p;
  p.width = width;
  p.height = height;
  p.rgb.resize(std::size_t(width) * std::size_t(height));
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px)
      p.rgb[std::size_t(py) * std::size_t(width) + std::size_t(px)] = std::uint32_t(XGetPixel(image, px, py) & 0xFFFFFF);
  XDestroyImage(image);
  return p;
}

// The screen's top-left `width` x `height`.
inline Picture rootPicture(Display* d, int width, int height) { return screenPicture(d, 0, 0, width, height); }

}  // namespace wholeclient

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

// The root window's top-left `width` x `height`, as 0xRRGGBB pixels; an empty picture
// when the display gives no image.
inline Picture rootPicture(Display* d, int width, int height) {
  Picture p;
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return p;
  p.width = width;
  p.height = height;
  p.rgb.resize(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)] = std::uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return p;
}

}  // namespace wholeclient

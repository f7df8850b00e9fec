// The cursor an X server shows (XFixes), read on a connection of the test's own, and
// cursor files built in memory for the tests that set one.
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cursor_file.h"

namespace orv_test {

// The server's cursor: its size, hotspot and pixels (0xAARRGGBB, premultiplied as the
// server keeps them, top row first).
struct ShownCursor {
  int width = 0, height = 0, hotspotX = 0, hotspotY = 0;
  std::vector<std::uint32_t> pixels;
  // Nothing visible: no pixel with any alpha.
  bool empty() const {
    for (std::uint32_t p : pixels)
      if (p >> 24) return false;
    return true;
  }
};

inline ShownCursor shownCursor(Display* display) {
  ShownCursor c;
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (!image) return c;
  c.width = image->width;
  c.height = image->height;
  c.hotspotX = image->xhot;
  c.hotspotY = image->yhot;
  for (int i = 0; i < c.width * c.height; ++i) c.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
  XFree(image);
  return c;
}

// Whether the server shows that picture of a cursor file (straight alpha) with its hotspot:
// each pixel premultiplied, within one step of rounding.
inline bool showsPicture(const ShownCursor& shown, const plat::CursorPictures::Frame& f) {
  if (shown.width != f.width || shown.height != f.height || shown.hotspotX != f.hotspotX ||
      shown.hotspotY != f.hotspotY)
    return false;
  for (std::size_t i = 0; i < f.pixels.size(); ++i) {
    const std::uint32_t want = f.pixels[i], got = shown.pixels[i];
    const int a = int(want >> 24);
    if (int(got >> 24) != a) return false;
    for (int shift : {0, 8, 16}) {
      const int expected = (int(want >> shift & 255) * a + 127) / 255;
      const int diff = int(got >> shift & 255) - expected;
      if (diff < -1 || diff > 1) return false;
    }
  }
  return true;
}

// A cursor file of one 32-bit picture (0xAARRGGBB, top row first) with its hotspot.
inline std::vector<std::uint8_t> cursorFile(int width, int height, int hotspotX, int hotspotY,
                                            const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> b;
  const auto u8 = [&](unsigned v) { b.push_back(std::uint8_t(v)); };
  const auto u16 = [&](unsigned v) { u8(v & 255), u8(v >> 8 & 255); };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const std::uint32_t mask = std::uint32_t((width + 31) / 32 * 4 * height);
  const std::uint32_t body = 40 + std::uint32_t(width * height * 4) + mask;
  u16(0), u16(2), u16(1);                                       // the directory
  u8(width), u8(height), u8(0), u8(0), u16(hotspotX), u16(hotspotY), u32(body), u32(22);  // its entry
  u32(40), u32(width), u32(height * 2), u16(1), u16(32);        // the bitmap header
  for (int i = 0; i < 6; ++i) u32(0);
  for (int y = height - 1; y >= 0; --y)  // rows bottom-up, B G R A
    for (int x = 0; x < width; ++x) u32(pixels[std::size_t(y) * width + x]);
  b.insert(b.end(), mask, 0);
  return b;
}

// An animated cursor of those pictures, each shown for `jiffies` sixtieths of a second.
inline std::vector<std::uint8_t> animatedCursorFile(const std::vector<std::vector<std::uint8_t>>& frames,
                                                    std::uint32_t jiffies) {
  std::vector<std::uint8_t> body;
  const auto put = [](std::vector<std::uint8_t>& to, const char* id, std::uint32_t v) {
    if (id) to.insert(to.end(), id, id + 4);
    for (int i = 0; i < 4; ++i) to.push_back(std::uint8_t(v >> (8 * i)));
  };
  body.insert(body.end(), {'A', 'C', 'O', 'N'});
  put(body, "anih", 36);
  const std::uint32_t n = std::uint32_t(frames.size());
  for (std::uint32_t v : {36u, n, n, 0u, 0u, 0u, 0u, jiffies, 1u}) put(body, nullptr, v);
  std::vector<std::uint8_t> list = {'f', 'r', 'a', 'm'};
  for (const auto& f : frames) {
    put(list, "icon", std::uint32_t(f.size()));
    list.insert(list.end(), f.begin(), f.end());
  }
  put(body, "LIST", std::uint32_t(list.size()));
  body.insert(body.end(), list.begin(), list.end());
  std::vector<std::uint8_t> file;
  put(file, "RIFF", std::uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace orv_test

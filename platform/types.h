// Handle and geometry types shared by the platform services.
#pragma once
#include <cstdint>

namespace plat {

// A wait without a time limit (events, the message queue).
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A window of the platform's window system. Owned by the window system; code above
// holds it as an opaque handle, as Windows code holds an HWND.
struct Window;
using WindowHandle = Window*;

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Edges in pixels; right and bottom are exclusive, as Windows rectangles are.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace plat

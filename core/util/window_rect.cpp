#include "core/util/window_rect.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/display.h"

namespace servlib {

namespace {

int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void fit_window_rect(plat::Rect& r) {
  // Sizes in 64 bits: a rectangle from a damaged settings file may span more than the
  // int range.
  int64_t width = std::max<int64_t>(int64_t(r.right) - r.left, 700);
  int64_t height = std::max<int64_t>(int64_t(r.bottom) - r.top, 400);

  // Monitors one by one, as an enumeration that asks for the i-th until there is none.
  const size_t count = plat::monitorCount();
  if (count == 0) {
    r.right = saturate32(int64_t(r.left) + width);
    r.bottom = saturate32(int64_t(r.top) + height);
    return;
  }

  int32_t minLeft = 1000000, minTop = 1000000, maxRight = -1000000, maxBottom = -1000000;
  for (size_t i = 0; i < count; ++i) {
    const auto m = plat::monitorAt(i);
    if (!m) continue;
    minLeft = std::min(minLeft, m->rect.left);
    minTop = std::min(minTop, m->rect.top);
    maxRight = std::max(maxRight, m->rect.right);
    maxBottom = std::max(maxBottom, m->rect.bottom);
  }
  width = std::min<int64_t>(width, int64_t(maxRight) - minLeft);
  height = std::min<int64_t>(height, int64_t(maxBottom) - minTop);

  // The smallest move over all work areas. Distances are squared in 64 bits, so a
  // rectangle however far away still finds its nearest monitor.
  bool found = false;
  int64_t bestDx = 0, bestDy = 0;
  uint64_t best = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto m = plat::monitorAt(i);
    if (!m) continue;
    const plat::Rect& work = m->workArea;
    int64_t dy = r.top < work.top ? int64_t(work.top) - r.top : 0;
    if (int64_t(work.bottom) < int64_t(r.top) + 20) dy += int64_t(work.bottom) - r.top - 20;
    int64_t dx = int64_t(r.left) + width < int64_t(work.left) + 100
                     ? int64_t(work.left) + 100 - r.left - width
                     : 0;
    if (int64_t(r.left) > int64_t(work.right) - 50) dx += int64_t(work.right) - 50 - r.left;
    const uint64_t d = uint64_t(dx * dx) + uint64_t(dy * dy);
    if (!found || d < best) {
      found = true;
      best = d;
      bestDx = dx;
      bestDy = dy;
    }
  }
  // The move puts the rectangle on a work area, so the results fit again.
  r.left = saturate32(r.left + bestDx);
  r.top = saturate32(r.top + bestDy);
  r.right = saturate32(int64_t(r.left) + width);
  r.bottom = saturate32(int64_t(r.top) + height);
}

void screen_rect(plat::Rect& r) {
  r.left = 0;
  r.top = 0;
  r.right = plat::screenWidth();
  r.bottom = plat::screenHeight();
}

}  // namespace servlib

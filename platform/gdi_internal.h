// Inside the drawing layer: the pixels of a bitmap being painted, shared by the
// context code and the text code.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gdi.h"

namespace plat::gdi_detail {

struct PointF2 {
  float x = 0, y = 0;
};

// Pixels b, g, r, a; drawing blends the colour over what is there, within the clip.
struct Surface {
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;

  void blend(int x, int y, uint32_t argb, uint8_t cover, const Rect& clip);
  void fill(int left, int top, int right, int bottom, uint32_t argb, const Rect& clip);
  // Even-odd fill of closed polygons, sampled at pixel centres.
  void fillPolygons(const std::vector<std::vector<PointF2>>& polygons, uint32_t argb, const Rect& clip);
  // A stroke of the given width along each polyline (closed ones back to the start).
  void stroke(const std::vector<std::vector<PointF2>>& lines, const std::vector<bool>& closed, float width,
              uint32_t argb, const Rect& clip);
};

void paintText(Surface& surface, const LogFont& font, std::u16string_view text, int x, int top, uint32_t argb,
               const Rect& clip);

}  // namespace plat::gdi_detail

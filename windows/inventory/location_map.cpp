/*
 * Picks a location's map file, works out where its opaque part has to lie, and writes the result
 * to a picture control. The control gets the file name, while the decoded image serves only for
 * measuring, so one call covers both loading and placing.
 */
#include "windows/inventory/location_map.h"

#include <algorithm>

#include "core/archive/loader.h"
#include "core/math/float_math.h"
#include "interface/skin/picture_box.h"
#include "logic/records/locations.h"

std::string LocationMapFile(const logic_location& location, servlib::bitmap_c& image) {
  const std::string id = std::to_string(location.id);
  image = servlib::bitmap_c();
  std::string chosen;
  SharedFileBuffer bytes;
  // The first file that loads wins; when none does, chosen still holds the default's name and the
  // image stays empty.
  for (const std::string& name : {"ui/map/" + id + ".png", "ui/minimap/" + id + ".png", std::string("ui/map/default.png")}) {
    chosen = name;
    bytes = LoadFileSync(name.c_str(), false);  // a map is read once per showing
    if (bytes) break;
  }
  if (!bytes || !image.load(bytes.data(), bytes.size())) image = servlib::bitmap_c();
  return chosen;
}

bool FitLocationMap(int iw, int ih, const servlib::bitmap_rect_s& box, int x0, int y0, int x1, int y1,
                    MapPicturePlace& place) {
  const int rw = x1 - x0, rh = y1 - y0;
  if (rw <= 0 || rh <= 0 || iw <= 0 || ih <= 0) return false;
  const float bw = float(box.right - box.left), bh = float(box.bottom - box.top);
  const float a = bw / float(rw), b = bh / float(rh);
  float side = float(iw);
  // The larger ratio limits the size. A 400x200 box of a 512 image in a 200x200 rectangle gives a
  // = 2, b = 1 and side 200 / 400 * 512 = 256.
  if (!(a <= 1.0f && b <= 1.0f)) side = a < b ? float(rh) / bh * float(ih) : float(rw) / bw * float(iw);
  // A control's size is a short: a one-pixel box in a large rectangle stays within it.
  place.side = std::clamp(FloatToIntTrunc(side), 0, 0x7FFF);
  const float k = float(place.side) / float(iw);
  // With k = 0.5, a box from 100 to 500 has its scaled centre at 150, so in a rectangle from 0 to
  // 200 the picture starts at -50.
  place.x = x0 + rw / 2 - FloatToIntTrunc(float(box.left + box.right) / 2.0f * k);
  place.y = y0 + rh / 2 - FloatToIntTrunc(float(box.top + box.bottom) / 2.0f * k);
  return true;
}

void loadLocationMapImage(const logic_location& location, PictureBox& picture, int x0, int y0, int x1, int y1) {
  servlib::bitmap_c image;
  const std::string file = LocationMapFile(location, image);
  picture.setImage(file.c_str(), true, false);
  MapPicturePlace place;
  Tvec<short, 2> pos{short(x0), short(y0)};
  Tvec<short, 2> size{short(x1 - x0), short(y1 - y0)};
  if (!image.empty() && FitLocationMap(image.width(), image.height(), image.opaque_bounds(), x0, y0, x1, y1, place)) {
    pos = {short(place.x), short(place.y)};
    size = {short(place.side), short(place.side)};
  }
  picture.designPos = picture.pos = pos;
  picture.designSize = picture.size = size;
}

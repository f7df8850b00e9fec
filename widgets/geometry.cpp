/*
 * Passes the coordinates of points and rectangles to an archive, unnamed and in fixed order.
 */
#include "widgets/geometry.h"

#include "refl/Archive.h"

namespace ww {

void Vect2::serialize(refl::Archive& ar) {
  ar(x, "", "^x");
  ar(y, "", "^y");
}

void Rect::serialize(refl::Archive& ar) {
  ar(minX, "", "&minX");
  ar(minY, "", "&minY");
  ar(maxX, "", "&maxX");
  ar(maxY, "", "&maxY");
}

}  // namespace ww

/*
 * Gives a skin that draws nothing, with the control's own rectangle as both its hit area and its
 * extent.
 */
#include "interface/skin/skin_ref.h"

void SkinRef::prepare(Tvec<short, 2>) {}

void SkinRef::draw(float, float, float, Tvec<short, 2>, Tvec<short, 2>, float) const {}

bool SkinRef::hitTest(Tvec<short, 2> point, Tvec<short, 2> size) const {
  return point.x >= 0 && point.x < size.x && point.y >= 0 && point.y < size.y;
}

SkinExtent SkinRef::extent(Tvec<short, 2> size) const { return {0, 0, size.x, size.y}; }

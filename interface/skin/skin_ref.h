// The skin of a control: a named rounded-rectangle image set of "ui/rrects.txt" or an
// animated picture named by a ".png" file, prepared for the control's size and drawn
// behind it. An unknown or empty name draws nothing, hits inside 0 <= x < width and
// 0 <= y < height, and covers the control's own rectangle.
#pragma once
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/tstring.h"

class PreparedSkin;
class AnimPicture;

// Four int16 edges relative to the control's top-left corner.
struct SkinExtent {
  short left, top, right, bottom;
  friend bool operator==(const SkinExtent&, const SkinExtent&) = default;
};

struct SkinRef {
  SkinRef();
  ~SkinRef();
  SkinRef(const SkinRef&) = delete;
  SkinRef& operator=(const SkinRef&) = delete;

  SharedRef<PreparedSkin> prepared;  // baked for a fixed size
  SharedRef<AnimPicture> animation;  // a ".png" skin
  int index = -1;                    // into the skin table, -1 = none
  bool stretch = false;              // an animated picture drawn at the control's size
  AString name;                      // the "rrect" key

  // Resolves the name and bakes for size, or (-1, -1) for any size.
  void prepare(Tvec<short, 2> size);
  // Colour channels 0 to 1; the skin at screenPos for a control of size.
  void draw(float red, float green, float blue, Tvec<short, 2> screenPos, Tvec<short, 2> size,
            float alpha) const;
  bool hitTest(Tvec<short, 2> point, Tvec<short, 2> size) const;
  SkinExtent extent(Tvec<short, 2> size) const;
};

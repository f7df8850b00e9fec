/*
 * Loads, measures and draws the picture control. load reads the settings and flags and then calls
 * setImage, which fills either texture or animation depending on the animated flag. cellSize
 * measures whichever is in use, pictureRect aligns that size in the control, and renderSelf draws
 * there.
 */
#include "interface/skin/picture_box.h"

#include <algorithm>
#include <array>

#include "core/math/float_math.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/core/ui.h"
#include "interface/skin/draw_image.h"

std::uint32_t ReadColorKey(const TBlockPar& block, std::string_view key, std::uint32_t def) {
  std::uint32_t rgb[3] = {(def >> 16) & 255, (def >> 8) & 255, def & 255};
  const TBlockPar* entry = block.find(key);
  if (entry && entry->hasValue() && entry->text().length() > 0) {
    std::string_view parts[3];
    const int n = SplitText(std::string_view(entry->text().c_str(), std::size_t(entry->text().length())), ',', parts, 3);
    // Only the numbers given replace the default: "128" over white gives 0xFF80FFFF. The mask
    // wraps instead of clamping, so 256 becomes 0 and -1 becomes 255.
    for (int i = 0; i < n; ++i) rgb[i] = std::uint32_t(DoubleToIntTrunc(TBlockPar::parseNumber(parts[i]))) & 255;
  }
  return 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
}

void PictureBox::load(const LoadContext& context) {
  Control::load(context);
  const TBlockPar& block = context.block;
  angle = block.getFloat("angle", 0) * 0.017453292f;
  image = block.getString("image", AString());
  const std::array<short, 4> sub = block.getVec4s("subImage", {0, 0, 1, 1});
  std::copy(sub.begin(), sub.end(), cell);
  colour = ReadColorKey(block, "color", 0xFFFFFFFFu);
  // An absent key counts as 0 and clears its bit, so loading replaces whatever these flags held
  // before.
  const auto flag = [&](const char* key, std::uint32_t bit) {
    if (block.getNumber(key, 0) != 0)
      flags |= bit;
    else
      flags &= ~bit;
  };
  flag("keepSize", keepSize);
  flag("alignLeft", alignLeft);
  flag("alignRight", alignRight);
  flag("alignTop", alignTop);
  flag("alignBottom", alignBottom);
  flag("noHit", noHit);
  flag("animated", animated);
  // setImage assigns to image, so it is given the text of a copy rather than a pointer into the
  // string it overwrites.
  const AString name = image;
  setImage(name.c_str(), true, (flags & keepSize) != 0);
}

bool PictureBox::hitTest(Tvec<short, 2> point) {
  if (flags & noHit) return false;
  return skin.hitTest(point, size);
}

void PictureBox::setImage(const char* name, bool wait, bool keepDesignSize) {
  image = name;
  if (!(flags & animated)) {
    SetTextureByName(name, wait, texture);
  } else if (!*name) {
    animation = new AnimPicture(0);
  } else if (flags & privateAnimation) {
    // A picture of its own, so its playback is not shared with other users of the same file.
    animation = new AnimPicture(0);
    animation->request(name, wait);
  } else {
    std::string_view key(name);
    // The cache key leaves out the folder, as SkinRef::prepare does, so a box and a skin naming
    // the same file share one picture.
    if (key.substr(0, 10) == "ui/images/") key.remove_prefix(10);
    animation = SharedAnimPicture(AString(key.data(), int(key.size())), name, wait);
  }
  // Needs the picture's size now, so a caller that keeps the design size should also wait for the
  // load, as load does.
  if (keepDesignSize) designSize = cellSize();
}

Tvec<short, 2> PictureBox::cellSize() const {
  int w = 0, h = 0;
  if (flags & animated) {
    if (animation) {
      w = animation->size().x;
      h = animation->size().y;
    }
  } else if (texture) {
    w = texture->width;
    h = texture->height;
  }
  const int columns = cell[2], rows = cell[3];
  return {short(columns ? w / columns : 0), short(rows ? h / rows : 0)};
}

void PictureBox::pictureRect(Tvec<short, 2> p, float out[4]) const {
  const Tvec<short, 2> k = ui().scaleByPercent(cellSize());
  // One axis: no flag fills it, one flag aligns to its side, both centre.
  const auto axis = [](int at, int extent, int own, bool first, bool second, float& lo, float& hi) {
    // For a control at 10 with extent 100 and a picture of 40: the first flag gives 10 to 50, the
    // second 70 to 110, both 40 to 80.
    int start = at, length = extent;
    if (first && second) {
      start = at + (extent - own) / 2;
      length = own;
    } else if (first) {
      length = own;
    } else if (second) {
      start = at + extent - own;
      length = own;
    }
    lo = float(start);
    hi = float(start + length);
  };
  axis(p.x, size.x, k.x, flags & alignLeft, flags & alignRight, out[0], out[2]);
  axis(p.y, size.y, k.y, flags & alignTop, flags & alignBottom, out[1], out[3]);
}

void PictureBox::renderSelf(Tvec<short, 2> p) {
  float rect[4];
  pictureRect(p, rect);
  if (flags & animated) {
    // A true result from draw is taken as the end of play. The box then hides itself and gives up
    // the capture, which a hidden control must not keep.
    if (animation && animation->draw(rect) && (flags & hideWhenFinished)) {
      flags |= hidden;
      if (ui().capture.get() == this) ui().setCapture(nullptr, false);
    }
    return;
  }
  if (!texture || !texture->texture) return;
  const float a = float(colour >> 24) / 255.0f * alpha;
  const float tone = (flags & toned) ? 0.0f : 1.0f;
  // The inverted default rectangle means unset; changing any one edge makes drawRect replace the
  // aligned rectangle.
  const bool drawRectSet = !(drawRect[0] == FLT_MAX && drawRect[1] == FLT_MAX && drawRect[2] == -FLT_MAX &&
                             drawRect[3] == -FLT_MAX);
  DrawImage(drawRectSet ? drawRect : rect, texture->texture, tone, angle, cell, float((colour >> 16) & 255) / 255.0f,
            float((colour >> 8) & 255) / 255.0f, float(colour & 255) / 255.0f, a);
}

void PictureBox::spawnEffect() {
  if (!animation || !parent()) return;
  // Fits the effect to the box's width: a box 128 wide over a picture 64 wide gives scale 2.
  const float scale = float(size.x) / float(animation->size().x);
  auto* effect = new AnimPictureEffect(designPos, image.c_str(), scale);
  parent()->insertChild(effect, this);
}

// The skins of "ui/rrects.txt": each entry names a set of part images (corners, edges,
// centre) placed, repeated or stretched around a control's rectangle. A skin of a fixed
// size is baked once per size into one texture (premultiplied colour) shared by every
// control of that size; a skin of any size is drawn part by part. Part images and
// offsets are read at the interface scale, so a scale change reads the file again.
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/tstring.h"
#include "interface/skin/skin_ref.h"
#include "render/device/resources.h"

// Part flags.
namespace rrect {
inline constexpr int left = 1, right = 2, top = 4, bottom = 8, center = 16, notile = 32;
}

// A baked skin: one texture of its bounding rectangle, relative to the control.
class PreparedSkin : public SharedObject, public SafeObject {
 public:
  Texture texture;
  SkinExtent bounds{0, 0, 0, 0};
};

// The part images of a skin keep a copy of their scaled pixels: hit tests read them
// after the image cache was flushed.
struct RRectImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // ARGB rows
  std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct SkinSizeHash {
  std::uint32_t operator()(std::uint32_t key) const noexcept { return (key >> 16) ^ (key & 0xFFFF); }
};

struct RRectDesc {
  struct Image {
    Texture texture;  // made from image on the first part-by-part draw
    RRectImage image;
    short left = 0, top = 0, right = 0, bottom = 0;
    int flags = 0;
    // The part's area for a control of w x h, in 16-bit arithmetic.
    SkinExtent rect(short w, short h) const;
  };
  AString name;
  // Baked skins by size ((width << 16) | height, both as 16 bits).
  HashMap<std::uint32_t, SafePtr<PreparedSkin>, SkinSizeHash> prepared;
  std::vector<std::unique_ptr<Image>> parts;
  // A part's picture was missing or damaged: the skin takes clicks over the whole
  // control, so that what it dresses stays usable.
  bool partMissing = false;
};

// The process-wide skin table, in file order.
std::vector<std::unique_ptr<RRectDesc>>& RRectTable();

// Empties the skin table and the animated-picture cache, then reads "ui/rrects.txt";
// a missing file leaves the table empty. Skins held by controls live on.
void LoadRRects();
// The same from text.
void LoadRRectsFromText(std::string_view text);

// One offset number: terms split before every '+' and '-', each a decimal integer scaled
// by the interface scale (half away from zero), added.
int ParseScaledOffset(std::string_view text);

// The baked pixels of a skin at a size: the bounding rectangle's image, premultiplied,
// rows of bounds width; what the bake writes into the texture.
void BakeSkin(const RRectDesc& desc, short w, short h, SkinExtent bounds, std::uint32_t* pixels,
              int pitchBytes);
// The union of the part areas at a size.
SkinExtent SkinBounds(const RRectDesc& desc, short w, short h);

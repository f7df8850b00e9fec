/*
 * Builds the skin table from a text of named parts and prepares, draws and hit-tests skins from
 * it. Loading turns each part into a scaled picture with flags and edge offsets. SkinRef::prepare
 * resolves a name to a table index or an animated picture and, for a small enough fixed size,
 * bakes the parts into one texture shared by size. Otherwise draw puts the parts on screen one by
 * one. Baking, drawing and hit-testing take part rectangles from the same rect function, and their
 * texture coordinates must agree too.
 */
#include "interface/skin/skins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/core/ui.h"
#include "interface/skin/anim_picture.h"
#include "interface/skin/draw_image.h"
#include "interface/text/data_math.h"
#include "interface/text/fonts.h"
#include "interface/text/markup.h"
#include "platform/gfx/states.h"
#include "refl/DamagedInput.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"

namespace gfx = plat::gfx;

namespace {

struct RRectTableObject {
  std::vector<std::unique_ptr<RRectDesc>> table;
};

// Borrows the string's characters, so the view is good only while the string lives unchanged.
std::string_view view(const AString& s) { return std::string_view(s.c_str(), std::size_t(s.length())); }

// The flag words of a part: each exactly one of the names; empty words are skipped and a
// word with a blank matches nothing.
int parseFlags(std::string_view text) {
  static constexpr std::pair<std::string_view, int> kWords[] = {
      {"left", rrect::left},     {"right", rrect::right},   {"top", rrect::top},
      {"bottom", rrect::bottom}, {"center", rrect::center}, {"notile", rrect::notile}};
  int flags = 0;
  for (;;) {
    const std::size_t comma = text.find(',');
    // "left,top" sets both flags, while "left, top" sets only left, because the second word starts
    // with a blank.
    const std::string_view word = text.substr(0, comma);
    for (const auto& [name, value] : kWords)
      if (word == name) flags |= value;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return flags;
}

// A decimal integer term: optional blanks and sign, then digits; wrapped to 32 bits.
int parseTerm(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Unsigned, so that too many digits wrap instead of overflowing: 4294967297 reads as 1. Reading
  // stops at the first other character, so "12px" is 12, and "- 4" is 0 because of the blank after
  // the sign.
  std::uint32_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + std::uint32_t(t[i] - '0');
  return text_math::Wrap(negative ? -std::int64_t(v) : std::int64_t(v));
}

// The fill's source pixel index along one axis for a repeat: (start + i) mod size, never
// negative.
int repeatIndex(std::int64_t start, int i, int size) {
  // The remainder takes the sign of the dividend: -3 with size 8 gives -3, which becomes 5. size
  // must be above 0.
  const std::int64_t r = (start + i) % size;
  return int(r < 0 ? r + size : r);
}

std::uint32_t bilinear(const RRectImage& im, float fx, float fy) {
  // Neighbours are held at the last column and row, so a sample on the far edge blends that pixel
  // with itself and never reads outside the image. The coordinates must not be negative.
  const int x0 = std::min(int(std::floor(fx)), im.width - 1), y0 = std::min(int(std::floor(fy)), im.height - 1);
  const int x1 = std::min(x0 + 1, im.width - 1), y1 = std::min(y0 + 1, im.height - 1);
  const float ax = fx - float(x0), ay = fy - float(y0);
  const std::uint32_t p00 = im.at(x0, y0), p10 = im.at(x1, y0), p01 = im.at(x0, y1), p11 = im.at(x1, y1);
  std::uint32_t out = 0;
  // Each of the four bytes is blended on its own and truncated: halfway between 0 and 255 gives
  // 127.
  for (int shift = 0; shift < 32; shift += 8) {
    const float c00 = float((p00 >> shift) & 255), c10 = float((p10 >> shift) & 255);
    const float c01 = float((p01 >> shift) & 255), c11 = float((p11 >> shift) & 255);
    const float top = c00 * (1 - ax) + c10 * ax, bottom = c01 * (1 - ax) + c11 * ax;
    const float v = top * (1 - ay) + bottom * ay;
    out |= (std::uint32_t(std::clamp(int(v), 0, 255))) << shift;
  }
  return out;
}

const RRectDesc* descOf(int index) {
  auto& table = RRectTable();
  // Null covers both no skin (-1) and an index past the end of a table that has since been
  // reloaded shorter.
  return index >= 0 && std::size_t(index) < table.size() ? table[std::size_t(index)].get() : nullptr;
}

// Texture coordinate of a point along one axis of a part, as drawn.
float partCoordinate(int offset, int areaSize, int imageSize, int flags) {
  const bool center = flags & rrect::center, notile = flags & rrect::notile;
  if (notile) {
    // A stretched part maps its area to 0..1 whatever the picture's size. The tiny size avoids 0 /
    // 0, and the cap keeps the far edge on the last pixel: offset 200 of 200 in a 64-pixel picture
    // reads pixel 63.
    const float size = areaSize == 0 ? 0.000001f : float(areaSize);
    return std::clamp(float(offset) / size, 0.0f, 0.999999f);
  }
  // A tiled part keeps only the fraction. With a 64-pixel picture, offset 70 reads pixel 6;
  // centred in an area of 100, offset 0 starts at -18 / 64, which wraps to pixel 46, the same one
  // BakeSkin picks.
  float u = float(offset) / float(imageSize);
  if (center) u += float((imageSize - areaSize) / 2) / float(imageSize);
  return u - std::floor(u);
}

bool makePartTexture(RRectDesc::Image& part) {
  // Made at the first direct draw and kept in the part, so later draws reuse it. A skin that is
  // only ever drawn baked never gets here.
  if (part.texture.texture) return true;
  // The sizes are cast to 16 bits below, so a larger picture is refused rather than cut.
  if (!g_device || part.image.width > 0xFFFF || part.image.height > 0xFFFF) return false;
  if (!part.texture.create(true, 1, std::uint16_t(part.image.width), std::uint16_t(part.image.height), gfx::fmt::A8R8G8B8))
    return false;
  gfx::LockedRect locked{};
  if (part.texture.lock(0, &locked)) {
    // Copied row by row, because the locked pitch may be wider than the picture's own rows.
    for (int y = 0; y < part.image.height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(locked.bits) + std::size_t(y) * std::size_t(locked.pitch),
                  &part.image.pixels[std::size_t(y) * std::size_t(part.image.width)], std::size_t(part.image.width) * 4);
    part.texture.unlock();
  }
  return true;
}

// source is BlendOne for colours already multiplied by their alpha and BlendSrcAlpha for plain
// ones; a wrong choice shows as translucent edges too bright or too dark.
void requestSkinBlending(std::uint32_t source) {
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetRenderState(gfx::rs::SrcBlend, source);
  SetRenderState(gfx::rs::DestBlend, gfx::val::BlendInvSrcAlpha);
}

void flushStates() {
  FlushRenderStates();
  FlushTextureStageStates();
  FlushSamplerStates();
}

}  // namespace

// SkinRef::index is a position in this table. After a reload the same number may name another
// skin, so each SkinRef has to be prepared again.
std::vector<std::unique_ptr<RRectDesc>>& RRectTable() { return staticObject<RRectTableObject, RRectTableObject>().table; }

int ParseScaledOffset(std::string_view text) {
  const int scale = ui().scale;
  std::int64_t sum = 0;
  std::size_t start = 0;
  // Starts at 1 so that a leading sign stays with the first term. Each term is scaled before the
  // sum: "10-4" at scale 200 is 20 - 8 = 12.
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '+' || text[i] == '-') {
      sum += text_math::ScaleBy(parseTerm(text.substr(start, i - start)), scale);
      start = i;
    }
  }
  if (text.empty()) return 0;
  return text_math::Wrap(sum);
}

SkinExtent RRectDesc::Image::rect(short w, short h) const {
  const short iw = short(image.width), ih = short(image.height);
  // Left and top offsets count from the near edges, right and bottom offsets from the far ones.
  // Without flags the part stretches with the control: width 200 with offsets 4 and -4 spans 4 to
  // 196.
  short l = left, t = top, r = short(w + right), b = short(h + bottom);
  // An anchored part keeps its picture's width at one side, and left wins over right. A 16-pixel
  // picture anchored right in width 200 with both offsets 4 spans 188 to 204, so parts may reach
  // outside the control.
  if (flags & rrect::left)
    r = short(l + iw);
  else if (flags & rrect::right)
    l = short(r - iw);
  if (flags & rrect::top)
    b = short(t + ih);
  else if (flags & rrect::bottom)
    t = short(b - ih);
  // Centred without tiling, the part shrinks to the picture's own size in the middle of its area:
  // 50 pixels in 0 to 200 take 75 to 125.
  if ((flags & rrect::center) && (flags & rrect::notile)) {
    l = short(l + short(short(r - l) - iw) / 2);
    t = short(t + short(short(b - t) - ih) / 2);
    r = short(l + iw);
    b = short(t + ih);
  }
  return {l, t, r, b};
}

void LoadRRectsFromText(std::string_view text) {
  auto& table = RRectTable();
  table.clear();
  // Skins named ".png" come from this cache, so it is emptied together with the table.
  AnimPictureCache().clear();
  TBlockPar root;
  auto cursor = root.parse(text.data(), int(text.size()));
  // The empty loop runs the parse to its end; root has to be complete before its entries are
  // walked.
  while (cursor.next()) {
  }
  // Read from the skins file (its scope open), damage is named with the file.
  const bool cut = TBlockPar::endedInside();
  if (cut) refl::DamagedFileScope::collect("skins", TBlockPar::damage());
  const int scale = ui().scale;
  for (const TBlockPar::Entry* e = root.firstEntry(); e; e = e->next) {
    auto desc = std::make_unique<RRectDesc>();
    desc->name = e->name;
    // A skin without parts still enters the table. It draws nothing and, unlike an unknown name,
    // takes no clicks.
    if (!e->block.firstEntry())
      refl::DamagedFileScope::collect("skins", ("skin '" + std::string(e->name.c_str()) + "' has no parts").c_str());
    for (const TBlockPar::Entry* p = e->block.firstEntry(); p; p = p->next) {
      const AString picture = AString("ui/images/rrects/") + p->name;
      // Named below, with what the skin does without it.
      const ScaledImageContainer* scaled = GetScaledImage(picture.c_str(), scale, scale, false);
      if (!scaled || !scaled->pixels || scaled->width <= 0 || scaled->height <= 0) {
        // Set for any part that fails to load; hitTest then accepts the control's whole rectangle
        // instead of testing the remaining pixels.
        desc->partMissing = true;
        // The last part of a text cut short is what was left of its name: the skins
        // file is at fault (named above). Otherwise the picture's own file is.
        if (cut && !e->next && !p->next) continue;
        std::string file = picture.c_str();
        if (file.find('.', file.rfind('/') + 1) == std::string::npos) file += ".png";  // as the reader looks for it
        refl::reportDamagedFileOnce(file, ("missing or not a picture; skin '" + std::string(e->name.c_str()) +
                                           "' is drawn without it and takes clicks over its whole control")
                                              .c_str());
        continue;
      }
      auto part = std::make_unique<RRectDesc::Image>();
      part->image.width = scaled->width;
      part->image.height = scaled->height;
      // The part keeps its own copy, so it does not depend on how long the scaled image lives.
      part->image.pixels.assign(scaled->pixels, scaled->pixels + std::size_t(scaled->width) * std::size_t(scaled->height));
      const std::string_view value = view(p->block.text());
      const std::size_t semicolon = value.find(';');
      // A value reads "flags;left,top,right,bottom", and the numbers may be left out.
      part->flags = parseFlags(value.substr(0, semicolon));
      if (semicolon != std::string_view::npos) {
        std::string_view numbers[4];
        const int n = SplitText(value.substr(semicolon + 1), ',', numbers, 4);
        short v[4] = {0, 0, 0, 0};
        for (int i = 0; i < n; ++i) v[i] = short(ParseScaledOffset(numbers[i]));
        // With one or two numbers the far edges repeat the near ones, so "4,6" moves the part
        // without resizing it. With exactly three, bottom stays 0.
        if (n < 3) {
          v[2] = v[0];
          v[3] = v[1];
        }
        part->left = v[0];
        part->top = v[1];
        part->right = v[2];
        part->bottom = v[3];
      }
      // The order in the text is the drawing order: later parts lie on top.
      desc->parts.push_back(std::move(part));
    }
    table.push_back(std::move(desc));
  }
}

void LoadRRects() {
  const SharedFileBuffer file = LoadInterfaceFile("ui/rrects.txt");
  if (!file) {
    refl::reportDamagedFileOnce("ui/rrects.txt", "missing, windows and controls have no skins");
    // Both are emptied so that skins from an earlier load do not outlive the missing file.
    RRectTable().clear();
    AnimPictureCache().clear();
    return;
  }
  // Read again at each change of the interface scale: named at the first reading only.
  refl::DamagedFileScope damage("ui/rrects.txt", refl::DamagedFileScope::Naming::Once);
  LoadRRectsFromText(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

SkinExtent SkinBounds(const RRectDesc& desc, short w, short h) {
  if (desc.parts.empty()) return {0, 0, 0, 0};
  // Starts from the first part and not from the control's rectangle, so the bounds may begin below
  // 0 or leave part of the control uncovered.
  SkinExtent b = desc.parts.front()->rect(w, h);
  for (const auto& part : desc.parts) {
    const SkinExtent a = part->rect(w, h);
    b = {std::min(b.left, a.left), std::min(b.top, a.top), std::max(b.right, a.right), std::max(b.bottom, a.bottom)};
  }
  return b;
}

void BakeSkin(const RRectDesc& desc, short w, short h, SkinExtent bounds, std::uint32_t* pixels, int pitchBytes) {
  const int bw = bounds.right - bounds.left, bh = bounds.bottom - bounds.top;
  auto row = [&](int y) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + std::ptrdiff_t(y) * pitchBytes);
  };
  // Cleared to transparent first, because the parts are blended over what is already there and a
  // locked texture's contents are not defined.
  for (int y = 0; y < bh; ++y) std::memset(row(y), 0, std::size_t(bw) * 4);
  for (const auto& part : desc.parts) {
    const RRectImage& im = part->image;
    const SkinExtent a = part->rect(w, h);
    // Moves the part from control to buffer coordinates: with bounds starting at -8, a part at 0
    // begins in column 8.
    const int ax = a.left - bounds.left, ay = a.top - bounds.top;
    const int aw = a.right - a.left, ah = a.bottom - a.top;
    if (aw <= 0 || ah <= 0) continue;
    const bool center = part->flags & rrect::center, notile = part->flags & rrect::notile;
    // Maps the first and last pixels of the area onto those of the picture: 16 pixels over 31 give
    // step 0.5, and column 30 reads pixel 15. The lower limit of 1 keeps a one-pixel area from
    // dividing by 0.
    const float stepX = float(im.width - 1) / float(std::max(aw - 1, 1));
    const float stepY = float(im.height - 1) / float(std::max(ah - 1, 1));
    // Adding whole picture widths leaves the remainder as it is: a 64-pixel picture in an area of
    // 100 starts at 65536 - 18, which is pixel 46.
    const std::int64_t startX = center ? std::int64_t(im.width) * 1024 + (im.width - aw) / 2 : 0;
    const std::int64_t startY = center ? std::int64_t(im.height) * 1024 + (im.height - ah) / 2 : 0;
    for (int j = 0; j < ah; ++j) {
      const int y = ay + j;
      // Bounds from SkinBounds for the same size hold every part; these checks matter when other
      // bounds are passed.
      if (y < 0 || y >= bh) continue;
      std::uint32_t* d = row(y);
      for (int i = 0; i < aw; ++i) {
        const int x = ax + i;
        if (x < 0 || x >= bw) continue;
        std::uint32_t s;
        if (notile && !center)
          s = bilinear(im, float(i) * stepX, float(j) * stepY);
        else if (notile)
          s = im.at(std::min(i, im.width - 1), std::min(j, im.height - 1));
        else
          s = im.at(repeatIndex(startX, i, im.width), repeatIndex(startY, j, im.height));
        // Laid over the earlier parts by the source pixel's own alpha. draw treats the finished
        // texture as premultiplied.
        d[x] = BlendPixel(d[x], s, int(s >> 24));
      }
    }
  }
}

// ---- SkinRef -----------------------------------------------------------------------------

SkinRef::SkinRef() = default;
// Defined here because the header only declares PreparedSkin and AnimPicture, and releasing the
// references needs their full types.
SkinRef::~SkinRef() = default;

void SkinRef::prepare(Tvec<short, 2> size) {
  // Old references go first, so each way out below leaves at most one of prepared and animation
  // set, which draw, hitTest and extent rely on.
  prepared = nullptr;
  animation = nullptr;
  if (name.length() == 0) {
    index = -1;
    return;
  }
  const std::string_view n = view(name);
  if (n.size() >= 4 && n.substr(n.size() - 4) == ".png") {
    index = -1;
    animation = SharedAnimPicture(name, (AString("ui/images/") + name).c_str());
    return;
  }
  index = -1;
  auto& table = RRectTable();
  // The first skin of that name wins if the text repeats it.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i]->name == name) {
      index = int(i);
      break;
    }
  }
  // These cases stop with the index alone, and draw then uses the separate parts. The limit is on
  // the control's area: 256 by 256 is 65536 and is baked, 257 by 256 is not.
  if ((size.x == -1 && size.y == -1) || index == -1 || int(size.x) * int(size.y) >= 65537) return;
  RRectDesc& desc = *table[std::size_t(index)];
  // Width in the high half and height in the low: 200 by 100 is 0x00C80064. The 16-bit casts keep
  // a negative side from spilling into the other half.
  const std::uint32_t key = (std::uint32_t(std::uint16_t(size.x)) << 16) | std::uint16_t(size.y);
  auto* node = desc.prepared.findOrInsert(key);
  if (PreparedSkin* live = node->value.get()) {
    prepared = live;
    return;
  }
  auto* skin = new PreparedSkin;
  prepared = skin;
  node->value = skin;
  // Set before anything can fail. Without a texture the skin still answers hitTest and extent from
  // its bounds, while draw shows nothing.
  skin->bounds = SkinBounds(desc, size.x, size.y);
  const int bw = skin->bounds.right - skin->bounds.left, bh = skin->bounds.bottom - skin->bounds.top;
  if (bw <= 0 || bh <= 0 || !g_device) return;
  if (!skin->texture.create(true, 1, std::uint16_t(bw), std::uint16_t(bh), gfx::fmt::A8R8G8B8)) return;
  gfx::LockedRect locked{};
  if (skin->texture.lock(0, &locked)) {
    BakeSkin(desc, size.x, size.y, skin->bounds, static_cast<std::uint32_t*>(locked.bits), locked.pitch);
    skin->texture.unlock();
  }
}

void SkinRef::draw(float red, float green, float blue, Tvec<short, 2> p, Tvec<short, 2> size, float alpha) const {
  if (!g_device) return;
  ImmediateMode& im = GetImmediateMode();
  if (prepared) {
    if (!prepared->texture.texture) return;
    const bool premultiplied = index != -1;
    requestSkinBlending(premultiplied ? gfx::val::BlendOne : gfx::val::BlendSrcAlpha);
    flushStates();
    BindNoPixelShader();
    g_device->SetTexture(0, prepared->texture.texture);
    // Premultiplied texels need the tint multiplied by alpha as well: white at alpha 0.5 is passed
    // as 0.5 in all four channels. Otherwise fading would leave the colour at full strength.
    if (premultiplied)
      SetArgbColor(im, red * alpha, green * alpha, blue * alpha, alpha);
    else
      SetArgbColor(im, red, green, blue, alpha);
    const SkinExtent& b = prepared->bounds;
    im.drawQuad(float(p.x + b.left), float(p.y + b.top), float(p.x + b.right), float(p.y + b.bottom), 1, 1, 0, 0);
    return;
  }
  if (animation) {
    // A picture that is not stretched follows the interface scale, not the control's size. The
    // colour and alpha arguments do not reach it.
    const Tvec<short, 2> own = stretch ? size : ui().scaleByPercent(animation->size());
    const float rect[4] = {float(p.x), float(p.y), float(p.x + own.x), float(p.y + own.y)};
    animation->draw(rect);
    return;
  }
  const RRectDesc* desc = descOf(index);
  if (!desc) return;
  StateSaveRecord saved;
  // Paired with PopStateDefaults after the loop, so nothing in the loop may return early; a part
  // that cannot be drawn is skipped with continue.
  PushStateDefaults(saved);
  for (const auto& part : desc->parts) {
    const SkinExtent a = part->rect(size.x, size.y);
    const int aw = a.right - a.left, ah = a.bottom - a.top;
    if (aw <= 0 || ah <= 0 || !makePartTexture(*part)) continue;
    const bool notile = part->flags & rrect::notile, center = part->flags & rrect::center;
    // Repeated for each part, since the one before may have left linear filtering set.
    ResetRenderStates();
    ResetTextureStageStates();
    ResetSamplerStates();
    requestSkinBlending(gfx::val::BlendSrcAlpha);
    if (notile && !center) {
      SetSamplerState(0, gfx::samp::MinFilter, gfx::filter::Linear);
      SetSamplerState(0, gfx::samp::MagFilter, gfx::filter::Linear);
    }
    flushStates();
    if (notile)
      BindNoPixelShader();
    else
      BindShader(GetShaderVariant(kRepeatShaderRow));
    g_device->SetTexture(0, part->texture.texture);
    SetArgbColor(im, red, green, blue, alpha);
    const int iw = part->image.width, ih = part->image.height;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (!notile) {
      // Coordinates run past 0 and 1 to repeat the picture: 64 pixels centred in an area of 100
      // give u from -0.28125 to 1.28125.
      u0 = center ? float((iw - aw) / 2) / float(iw) : 0.0f;
      v0 = center ? float((ih - ah) / 2) / float(ih) : 0.0f;
      u1 = u0 + float(aw) / float(iw);
      v1 = v0 + float(ah) / float(ih);
    }
    im.drawQuad(float(p.x + a.left), float(p.y + a.top), float(p.x + a.right), float(p.y + a.bottom), u1, v1, u0, v0);
  }
  PopStateDefaults(saved);
}

bool SkinRef::hitTest(Tvec<short, 2> p, Tvec<short, 2> size) const {
  const RRectDesc* desc = descOf(index);
  if (!desc) {
    if (!animation) return p.x >= 0 && p.x < size.x && p.y >= 0 && p.y < size.y;
    const Tvec<short, 2> own = animation->size();
    float x, y;
    if (stretch) {
      // Takes the point back to the picture's own pixels: x 100 in a control 200 wide over a
      // 50-pixel picture is 25.
      x = float(p.x) * float(own.x) / float(size.x);
      y = float(p.y) * float(own.y) / float(size.y);
    } else {
      // Undoes the interface scale instead: x 30 at scale 150 is 20.
      x = float(p.x) * 100.0f / float(ui().scale);
      y = float(p.y) * 100.0f / float(ui().scale);
    }
    return animation->hitTest(FloatToIntTrunc(x), FloatToIntTrunc(y));
  }
  if (desc->partMissing) return p.x >= 0 && p.x < size.x && p.y >= 0 && p.y < size.y;
  if (prepared) {
    // A cheap rejection before the parts are tested. The bounds belong to the size given to
    // prepare.
    const SkinExtent& b = prepared->bounds;
    if (p.x < b.left || p.x >= b.right || p.y < b.top || p.y >= b.bottom) return false;
  }
  for (const auto& part : desc->parts) {
    const SkinExtent a = part->rect(size.x, size.y);
    if (p.x < a.left || p.x > a.right || p.y < a.top || p.y > a.bottom) continue;
    const RRectImage& im = part->image;
    const float u = partCoordinate(p.x - a.left, a.right - a.left, im.width, part->flags);
    const float v = partCoordinate(p.y - a.top, a.bottom - a.top, im.height, part->flags);
    const int x = std::clamp(int(u * float(im.width)), 0, im.width - 1);
    const int y = std::clamp(int(v * float(im.height)), 0, im.height - 1);
    // A pixel counts from alpha 6 upwards, since alpha 5 in full white equals the limit. A fainter
    // one lets the search go on to the next part.
    if (im.at(x, y) > 0x05FFFFFFu) return true;
  }
  return false;
}

SkinExtent SkinRef::extent(Tvec<short, 2> size) const {
  // Answers for the size the skin was baked at; the size argument is not used here.
  if (prepared) return prepared->bounds;
  if (animation) {
    const Tvec<short, 2> own = stretch ? size : ui().scaleByPercent(animation->size());
    return {0, 0, own.x, own.y};
  }
  if (const RRectDesc* desc = descOf(index)) return SkinBounds(*desc, size.x, size.y);
  return {0, 0, size.x, size.y};
}

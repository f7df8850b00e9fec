/*
 * Turns a font spec such as "title,150/120" into a SizedFont whose glyphs FreeType renders on
 * first use. LoadFontsFromText() fills the alias table, FontRef::setName() looks the spec up
 * there, and FontRef::load() scales the sizes and asks GetSizedFont(), which keeps one FontFace
 * per file name and one SizedFont per key. FlushFontAndImageCaches() deletes the sizes and raises
 * g_fontGeneration, which makes FontRef::get() fetch its font again. Scaled pictures for texts are
 * cached beside the fonts. InitFreeType() has to come before the first font request, because a
 * face that failed to open stays in the map.
 */
#include "interface/text/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/math/float_math.h"
#include "core/strings/hash_map.h"
#include "core/strings/murmur.h"
#include "core/strings/static_object.h"
#include "core/util/messages.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/text/data_math.h"
#include "platform/fs.h"
#include "refl/DamagedInput.h"

namespace {

FT_Library g_freeType = nullptr;
int g_fontGeneration = 0;
int g_fontScale = 100;

SharedFileBuffer DefaultLoad(const char* name) { return LoadFileSync(name); }
TextFileLoader g_loadFile = &DefaultLoad;

using text_math::PercentOf;
using text_math::ScaleBy;
using text_math::Wrap;
int Mul(int a, int b) { return Wrap(static_cast<std::int64_t>(a) * b); }

// Hashes the raw bytes of the key, in step with FontSizeKey::operator==, which compares them with
// memcmp.
struct SizeKeyHash {
  std::uint32_t operator()(const FontSizeKey& key) const noexcept { return MurmurHash2(&key, sizeof key, 0); }
};

// A face file loaded once: the FreeType face reads the bytes for its whole life.
struct FontFace {
  FT_Face face = nullptr;
  SharedFileBuffer bytes;
  HashMap<FontSizeKey, SizedFont*, SizeKeyHash> sizes;
  // The order is fixed: the sizes use the face, and the face reads the bytes, which are released
  // as a member only after this body has closed the face.
  ~FontFace() {
    dropSizes();
    if (face) FT_Done_Face(face);
  }
  // Leaves the face open but deletes each SizedFont, so pointers handed out earlier are dead
  // afterwards. FontRef notices this through g_fontGeneration.
  void dropSizes() {
    for (auto& node : sizes) delete node.value;
    sizes.clear();
  }
};

struct FaceMap {
  HashMap<AString, FontFace*> faces;
  ~FaceMap() {
    for (auto& node : faces) delete node.value;
  }
};

// The same file at other percentages is a separate entry with its own scaled pixels.
struct ScaledImageKey {
  AString name;
  int percentX;
  int percentY;
  bool operator==(const ScaledImageKey& o) const {
    return name == o.name && percentX == o.percentX && percentY == o.percentY;
  }
};
struct ScaledImageKeyHash {
  std::uint32_t operator()(const ScaledImageKey& key) const noexcept {
    // Copied into an array so that only the two numbers are hashed, and the name by its characters
    // rather than by its object's bytes.
    const int percents[2] = {key.percentX, key.percentY};
    return MurmurHash2(key.name.c_str(), key.name.length(), 0) ^ MurmurHash2(percents, sizeof percents, 0);
  }
};
struct ImageMap {
  HashMap<ScaledImageKey, ScaledImageContainer*, ScaledImageKeyHash> images;
  ~ImageMap() { clear(); }
  void clear() {
    for (auto& node : images) delete node.value;
    images.clear();
  }
};

HashMap<AString, FontAlias>& aliases() {
  static StaticObject<HashMap<AString, FontAlias>> map;
  return map.get();
}
FaceMap& faceMap() {
  static StaticObject<FaceMap> map;
  return map.get();
}
ImageMap& imageMap() {
  static StaticObject<ImageMap> map;
  return map.get();
}

// The view is a slice of a longer text, so it is copied to give the number an end of its own.
int ParseInt(std::string_view s) { return AString(s.data(), int(s.size())).toInt(); }
float ParseFloat(std::string_view s) { return static_cast<float>(TBlockPar::parseNumber(s)); }

// A face FreeType accepts and that has the header the metrics come from.
FT_Face OpenFace(const SharedFileBuffer& bytes) {
  if (!g_freeType || !bytes || bytes.size() == 0) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(g_freeType, bytes.data(), FT_Long(bytes.size()), 0, &face) != 0) return nullptr;
  // The metrics and the kerning divide by units_per_EM, so a face without it is closed and refused
  // here.
  if (face->units_per_EM == 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

// Header and pixels share one block: a 12 x 10 glyph takes the header plus 120 bytes. No
// constructor runs, only the memset, so the result must be released with FreeGlyph() and not with
// delete.
GlyphBitmap* NewGlyph(int width, int rows) {
  const std::size_t bytes = sizeof(GlyphBitmap) + static_cast<std::size_t>(width) * rows;
  auto* g = static_cast<GlyphBitmap*>(::operator new(bytes));
  std::memset(g, 0, bytes);
  g->width = width;
  g->rows = rows;
  return g;
}
void FreeGlyph(GlyphBitmap* g) {
  if (!g) return;
  // The halo is an allocation of its own, made by haloBitmap(), and has to go before the block
  // that points to it.
  delete[] g->halo;
  ::operator delete(g);
}

}  // namespace

bool FontSizeKey::operator==(const FontSizeKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }

// ---- sized fonts -------------------------------------------------------------------------

SizedFont::SizedFont(FontFaceHandle f, const FontSizeKey& key)
    : face(f),
      width(key.width),
      height(key.height),
      loadFlags(key.loadFlags),
      leading(key.leading),
      haloRadius(key.haloRadius),
      haloHardness(key.haloHardness) {
  if (!face) return;  // the empty face: fixed metrics
  // Pixels per font unit: at height 20 and 1000 units it is 0.02. The ascent is rounded up, so 760
  // units or 15.2 pixels give 16; the others go to the nearest pixel, so a descender of -230 units
  // or -4.6 gives -5.
  const double s = static_cast<double>(height) / face->units_per_EM;
  ascent = DoubleToIntTrunc(std::ceil(face->ascender * s));
  descent = DoubleToIntTrunc(std::floor(face->descender * s + 0.5));
  lineHeight = DoubleToIntTrunc(std::floor(face->height * s + 0.5));
  underlinePosition = DoubleToIntTrunc(std::floor(face->underline_position * s + 0.5));
  underlineThickness = static_cast<float>(face->underline_thickness * s);
}

SizedFont::~SizedFont() {
  for (GlyphBitmap* g : glyphs_) FreeGlyph(g);
}

GlyphBitmap* SizedFont::glyph(char16_t code) {
  // A reference into the table, so assigning to it below is what caches the glyph. The SizedFont
  // keeps ownership of what it returns.
  GlyphBitmap*& slot = glyphs_[code];
  if (slot) return slot;
  bool ok = face != nullptr;
  // The face is shared by every size, so its pixel size is set before each glyph.
  if (ok) ok = FT_Set_Pixel_Sizes(face, FT_UInt(std::max(width, 0)), FT_UInt(std::max(height, 0))) == 0;
  if (ok) ok = FT_Load_Char(face, code, loadFlags | FT_LOAD_RENDER) == 0;
  // The copy below takes one byte per pixel, so only grey bitmaps pass. A character without ink,
  // such as a space, has no rows and passes in whatever mode.
  if (ok) ok = face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY || face->glyph->bitmap.rows == 0;
  if (!ok) {
    // A failed character is cached as an empty glyph with no advance, so it is not tried again at
    // each use.
    slot = NewGlyph(0, 0);
    return slot;
  }
  const FT_GlyphSlot gs = face->glyph;
  const FT_Bitmap& bm = gs->bitmap;
  GlyphBitmap* g = NewGlyph(int(bm.width), int(bm.rows));
  // The advance comes in 64ths of a pixel; adding 32 rounds to the nearest: 680 becomes 712 >> 6 =
  // 11.
  g->advance = static_cast<int>((gs->advance.x + 32) >> 6);
  g->top = gs->bitmap_top;
  g->left = gs->bitmap_left;
  // Kept because kerning() takes glyph indices, not characters.
  g->glyphIndex = FT_Get_Char_Index(face, code);
  for (unsigned y = 0; y < bm.rows; ++y) {
    // With a negative pitch the bottom row is stored first, so row 0 of 10 is read from the tenth
    // stored row. The copy is packed to the width, without the padding of the pitch.
    const unsigned char* src = bm.pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch
                                             : bm.buffer + static_cast<std::ptrdiff_t>(bm.rows - 1 - y) * -bm.pitch;
    std::memcpy(g->pixels() + static_cast<std::size_t>(y) * bm.width, src, bm.width);
  }
  slot = g;
  return g;
}

// Takes ownership of g, which must be allocated as in NewGlyph() and must not be the glyph already
// in the slot, since that one is freed first. Null empties the slot, and glyph() renders the
// character again.
void SizedFont::setGlyph(char16_t code, GlyphBitmap* g) {
  FreeGlyph(glyphs_[code]);
  glyphs_[code] = g;
}

int SizedFont::kerning(std::uint32_t left, std::uint32_t right) const {
  if (!face || !FT_HAS_KERNING(face)) return 0;
  auto ask = [&] {
    FT_Vector k{};
    if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
    // Scales font units to pixels and rounds to the nearest: -70 units at width 20 and 1000 units
    // per em are -1.4, which gives -1.
    return DoubleToIntTrunc(std::floor(static_cast<double>(k.x) * width / face->units_per_EM + 0.5));
  };
  // The cache packs both indices into one 32-bit word, 16 bits each; larger ones are asked for
  // each time.
  if (left >= 0xFFFF || right >= 0xFFFF) return ask();
  if (!kerningPairs_) kerningPairs_ = std::make_unique<KerningPair[]>(std::size_t(1) << kKerningBits);
  // The multiplication mixes both indices into the top bits, and clearing the lowest bit of the
  // hash selects an even slot: a hash of 7 uses slots 6 and 7.
  const std::uint32_t glyphs = left << 16 | right;
  // Two slots per hash, side by side: the newer pair first, the older second.
  KerningPair* slot = &kerningPairs_[(glyphs * 0x9E3779B1u) >> (32 - kKerningBits) & ~1u];
  if (slot[0].glyphs == glyphs) return slot[0].pixels;
  if (slot[1].glyphs == glyphs) return slot[1].pixels;
  // A miss drops only the older pair of the two.
  slot[1] = slot[0];
  slot[0] = {glyphs, ask()};
  return slot[0].pixels;
}

// The radius is a fraction of the larger side: 40 * 0.1 = 4 pixels. The lower limit of 1.1 keeps R
// - 1 above zero, by which haloBitmap() divides.
float SizedFont::haloRange() const {
  const float r = static_cast<float>(std::max(width, height)) * haloRadius;
  return std::clamp(r, 1.1f, 6.0f);
}
// Cut to whole pixels just as haloBitmap() does for its border; the two must agree, or the halo
// sits shifted against its glyph.
int SizedFont::haloMargin() const { return static_cast<int>(haloRange()); }

const std::uint8_t* SizedFont::haloBitmap(GlyphBitmap& g) const {
  // Computed once per glyph and then kept in it, so FreeGlyph() releases it.
  if (g.halo) return g.halo;
  const float R = haloRange();
  const int r = static_cast<int>(R);
  const int hw = g.width + 2 * r;
  const int hh = g.rows + 2 * r;
  auto* halo = new std::uint8_t[static_cast<std::size_t>(hw) * hh + 1]();
  // With hardness 0.5 and R = 5, k is 2 and step 0.5: the halo is full up to a distance of 2 and
  // fades to nothing at 4, which is R - 1.
  const float k = 1.0f / (1.0f - haloHardness);
  const float step = k / (R - 1.0f);
  const std::uint8_t* px = g.pixels();
  for (int j = 0; j < hh; ++j) {
    for (int i = 0; i < hw; ++i) {
      // With no ink in reach the distance stays this large and the halo pixel becomes 0.
      float dmin = 10000.0f;
      // Halo column i lies over glyph column i - r, so the window from i - 2r to i reaches r
      // columns to each side: with r = 4, column 10 looks at glyph columns 2 to 10.
      const int x0 = std::max(0, i - 2 * r), x1 = std::min(g.width - 1, i);
      const int y0 = std::max(0, j - 2 * r), y1 = std::min(g.rows - 1, j);
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const int v = px[y * g.width + x];
          if (v == 0) continue;
          const float dx = static_cast<float>(x - (i - r)), dy = static_cast<float>(y - (j - r));
          // Coverage shortens the distance by up to one pixel, so the halo follows the smoothed
          // edge: a full pixel on the spot counts as -1, a faint one as nearly 0.
          const float d = std::sqrt(dx * dx + dy * dy) - static_cast<float>(v) / 255.0f;
          dmin = std::min(dmin, d);
        }
      }
      const float a = std::clamp(k - dmin * step, 0.0f, 1.0f);
      halo[j * hw + i] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
    }
  }
  g.halo = halo;
  return halo;
}

// ---- aliases -------------------------------------------------------------------------------

void LoadFontsFromText(std::string_view text) {
  // An entry is face, size, hinting, leading, halo radius and halo hardness, parted by commas.
  // "x.otf,12/14,1,2" gives sizes 12 and 14, hinting on and leading 2; fields left out at the end
  // keep the defaults of FontAlias.
  auto& map = aliases();
  // The new text replaces the whole table; aliases of an earlier load do not survive.
  map.clear();
  TBlockPar root;
  auto cursor = root.parse(text.data(), int(text.size()));
  while (cursor.next()) {
  }
  for (const TBlockPar::Entry* e = root.firstEntry(); e; e = e->next) {
    std::string_view parts[6];
    const AString& value = e->block.text();
    const int n = SplitText(std::string_view(value.c_str(), value.length()), ',', parts, 6);
    FontAlias a;
    a.faceName = AString(parts[0].data(), int(parts[0].size()));
    if (n > 1) {
      std::string_view sizes[2];
      const int m = SplitText(parts[1], '/', sizes, 2);
      a.size = ParseInt(sizes[0]);
      a.size2 = m > 1 ? ParseInt(sizes[1]) : a.size;
    }
    if (n > 2) a.hinting = ParseInt(parts[2]);
    if (n > 3) a.leading = ParseInt(parts[3]);
    if (n > 4) a.haloRadius = ParseFloat(parts[4]);
    // Capped below 1 because haloBitmap() divides by 1 - hardness.
    if (n > 5) a.haloHardness = std::min(ParseFloat(parts[5]), 0.99f);
    // When a name occurs twice, the later entry wins.
    map.findOrInsert(e->name)->value = a;
  }
}

void LoadFonts() {
  SharedFileBuffer file = g_loadFile("ui/fonts.txt");
  if (!file) {
    aliases().clear();
    // Every text of the interface is drawn in a font the table names.
    refl::reportFatalDataFile("ui/fonts.txt", "missing: no font to draw the interface's texts in");
    return;
  }
  LoadFontsFromText(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

// The pointer leads into the alias table and must not be kept across a new load of the fonts.
const FontAlias* FindFontAlias(std::string_view name) {
  auto* node = aliases().find(AString(name.data(), int(name.size())));
  return node ? &node->value : nullptr;
}

// ---- font references ------------------------------------------------------------------------

void FontRef::setName(const char* specText, bool loadNow) {
  // The spec is copied first because the parts below are views into this copy, not into the
  // caller's text.
  spec = AString(specText);
  std::string_view parts[2];
  const int n = SplitText(std::string_view(spec.c_str(), spec.length()), ',', parts, 2);
  const FontAlias* a = FindFontAlias(parts[0]);
  // An unknown name falls back to the alias "default", and without that to an empty alias, so a is
  // not null from here on.
  if (!a) a = FindFontAlias("default");
  static const FontAlias kNone{};
  if (!a) a = &kNone;
  faceName = a->faceName;
  width = a->size;
  height = a->size2;
  hinting = a->hinting;
  leading = a->leading;
  haloRadius = a->haloRadius;
  haloHardness = a->haloHardness;
  if (n > 1) {
    std::string_view pq[2];
    const int m = SplitText(parts[1], '/', pq, 2);
    const int p = ParseInt(pq[0]);
    const int q = m > 1 ? ParseInt(pq[1]) : p;
    // The numbers after the comma are percentages of the alias. With sizes 20 and 20 and leading
    // 5, "150/120" gives width 30, height 24 and leading 6; a single number serves for both.
    leading = PercentOf(leading, q);
    width = PercentOf(p, a->size);
    height = PercentOf(a->size2, q);
  }
  if (loadNow) load(100);
}

void FontRef::load(int percent) {
  int w = width, h = height;
  const int scale = g_fontScale;
  // A percent of 0 takes width and height as they stand, without the font scale; the leading is
  // scaled in both cases. Otherwise both percentages apply in one rounding: 15 * 100 * 125 + 5000
  // is 192500, which gives 19.
  if (percent != 0) {
    w = Wrap(static_cast<std::int64_t>(Mul(Mul(width, percent), scale)) + 5000) / 10000;
    h = Wrap(static_cast<std::int64_t>(Mul(Mul(height, percent), scale)) + 5000) / 10000;
  }
  const int lead = ScaleBy(leading, scale);
  font = GetSizedFont(faceName.c_str(), hinting != 0, lead, haloRadius, haloHardness, w, h);
  stamp = g_fontGeneration;
}

SizedFont* FontRef::get() {
  // After a flush the pointer leads to a deleted SizedFont, so it is replaced before being handed
  // out. A reference without a font stays null.
  if (font && stamp != g_fontGeneration) load(100);
  return font;
}

FontRef resolveFont(const char* spec) {
  FontRef ref;
  ref.setName(spec, true);
  return ref;
}

// ---- faces and sizes -------------------------------------------------------------------------

SizedFont* GetSizedFont(const char* faceName, bool hinting, int leading, float haloRadius, float haloHardness,
                        int width, int height) {
  AString name(faceName);
  // A name without a dot gets the extension, so "x" and "x.otf" share one face.
  if (std::strchr(faceName, '.') == nullptr) name = name + ".otf";
  bool inserted = false;
  auto* node = faceMap().faces.findOrInsert(name, inserted);
  // Only the first request reads the file. Its outcome stays in the map, so a file that failed is
  // not read again for each size.
  if (inserted) {
    auto* face = new FontFace;
    node->value = face;
    face->bytes = g_loadFile((AString("ui/fonts/") + name).c_str());
    face->face = OpenFace(face->bytes);
    if (!face->face) {
      // A missing face, or one FreeType refuses: another face's bytes stand in, and the
      // file is named once. A face file the folder lacks is a wrong name in the font
      // table (a damaged table names faces made of its bytes); bytes FreeType refuses are
      // a damaged face file.
      const bool present = bool(face->bytes);
      const std::string file = present ? std::string("ui/fonts/") + name.c_str() : std::string("ui/fonts.txt");
      const std::string wrong = present ? std::string("not a font FreeType can read")
                                        : "names the font \"" + std::string(name.c_str()) + "\", which ui/fonts/ does not hold";
      face->bytes = SharedFileBuffer();
      for (auto& other : faceMap().faces) {
        // The new entry is already in the map being walked, so it has to skip itself, along with
        // faces that did not open.
        if (other.value == face || !other.value || !other.value->face) continue;
        face->bytes = other.value->bytes;
        // Opens a second FreeType face over the shared bytes, so each FontFace closes only its
        // own.
        face->face = OpenFace(face->bytes);
        if (face->face) break;
      }
      if (face->face)
        refl::reportDamagedFileOnce(file, (wrong + "; another font is drawn instead").c_str());
      else
        refl::reportFatalDataFile(file, (wrong + ": no font to draw the interface's texts in").c_str());
    }
  }
  FontFace* face = node->value;
  FontSizeKey key{};
  key.width = width;
  key.height = height;
  key.loadFlags = hinting ? 0 : kFontLoadNoHinting;
  key.leading = leading;
  key.haloRadius = haloRadius;
  key.haloHardness = haloHardness;
  bool newSize = false;
  auto* sized = face->sizes.findOrInsert(key, newSize);
  // Made even when no face could be opened; such a font has fixed metrics and empty glyphs, so
  // callers get an object in that case too.
  if (newSize) sized->value = new SizedFont(face->face, key);
  return sized->value;
}

// ---- scaled images ---------------------------------------------------------------------------

ScaledImageContainer* GetScaledImage(const char* fileName, int percentX, int percentY, bool nameDamage) {
  AString name(fileName);
  if (std::strchr(fileName, '.') == nullptr) name = name + ".png";
  bool inserted = false;
  auto* node = imageMap().images.findOrInsert(ScaledImageKey{name, percentX, percentY}, inserted);
  if (!inserted) return node->value;
  auto* c = new ScaledImageContainer;
  // The container enters the cache before the file is read, so each early return below leaves it
  // there without pixels, and later requests get it without another read or report until the cache
  // is flushed.
  node->value = c;
  SharedFileBuffer file = g_loadFile(name.c_str());
  servlib::bitmap_c image;
  // A picture a text names (the coin before a price): named once when it cannot be
  // drawn; the text is laid out without it.
  if (!file) {
    if (nameDamage) refl::reportDamagedFileOnce(name.c_str(), "missing; texts are shown without this picture");
    return c;
  }
  if (!image.load_png(file.data(), file.size())) {
    if (nameDamage) refl::reportDamagedFileOnce(name.c_str(), "not a PNG picture, or damaged; texts are shown without it");
    return c;
  }
  if (image.bits_per_pixel() == 24) image.to32();
  if (image.bits_per_pixel() != 32) return c;
  // At least one pixel is kept: a height of 10 at 3 percent would round to 0.
  const int w = std::max(1, PercentOf(image.width(), percentX));
  const int h = std::max(1, PercentOf(image.height(), percentY));
  if (w != image.width() || h != image.height()) {
    servlib::bitmap_c scaled;
    if (!servlib::bitmap_c::resize(scaled, image, w, h, 7) || scaled.bits_per_pixel() != 32) return c;
    image = scaled;
  }
  c->bitmap = image;
  c->width = w;
  c->height = h;
  // Taken from the container's own bitmap after the assignment, because the local image is gone
  // when this returns.
  c->pixels = reinterpret_cast<const std::uint32_t*>(c->bitmap.pixels());
  return c;
}

// Faces stay open with their bytes, so only sizes and glyphs are made again. Pointers from
// GetScaledImage() are dead after this, and FontRefs renew themselves through the raised
// generation.
void FlushFontAndImageCaches() {
  for (auto& node : faceMap().faces) node.value->dropSizes();
  imageMap().clear();
  ++g_fontGeneration;
}

SharedFileBuffer LoadInterfaceFile(const char* name) { return g_loadFile(name); }

int FontGeneration() { return g_fontGeneration; }
int FontScalePercent() { return g_fontScale; }
// Only stores the number: fonts already loaded keep their size until a flush raises the
// generation.
void SetFontScalePercent(int percent) { g_fontScale = percent; }

bool InitFreeType() {
  // Calling this again is harmless: the library is created once and stays until ReleaseFreeType().
  if (g_freeType) return true;
  return FT_Init_FreeType(&g_freeType) == 0;
}
void ReleaseFreeType() {
  if (!g_freeType) return;
  FT_Done_FreeType(g_freeType);
  g_freeType = nullptr;
}

// Null brings back the default loader. Faces and pictures already cached are not read again
// through the new one.
void SetTextFileLoader(TextFileLoader loader) { g_loadFile = loader ? loader : &DefaultLoad; }

// Fonts of the interface: the aliases of "ui/fonts.txt", the faces loaded through
// FreeType from memory, the sized fonts with their glyph tables (8-bit coverage kept in
// main memory, one slot per UTF-16 code unit), the outline halos and the cache of scaled
// images the markup's pictures use. Both caches are dropped together on a scale change.
//
// Main thread only. Files come through the text file loader hook (the archive loader by
// default), so tests and fuzz targets can serve their own bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/archive/loader.h"
#include "core/image/bitmap.h"
#include "core/strings/tstring.h"

struct FT_FaceRec_;
using FontFaceHandle = FT_FaceRec_*;

// The no-hinting load flag of FreeType, the load flags of a size without hinting.
constexpr int kFontLoadNoHinting = 2;

struct FontAlias {
  AString faceName;
  int size = 0;
  int size2 = 0;
  int hinting = 1;
  int leading = 0;
  float haloRadius = 0.2f;
  float haloHardness = 0.0f;
};

// One glyph: the header followed by width * rows bytes of coverage in the same block.
struct GlyphBitmap {
  int advance;
  int top;
  int left;
  int width;
  int rows;
  std::uint32_t glyphIndex;
  std::uint8_t* halo;  // (width + 2r) x (rows + 2r), built on first use
  std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* pixels() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};

// The key of a size within a face: compared bytewise and hashed over its 24 bytes.
struct FontSizeKey {
  std::int32_t width;
  std::int32_t height;
  std::int32_t loadFlags;
  std::int32_t leading;
  float haloRadius;
  float haloHardness;
  bool operator==(const FontSizeKey& o) const;
};
static_assert(sizeof(FontSizeKey) == 24);

class SizedFont {
 public:
  SizedFont(FontFaceHandle face, const FontSizeKey& key);
  ~SizedFont();
  SizedFont(const SizedFont&) = delete;
  SizedFont& operator=(const SizedFont&) = delete;

  // The glyph of a code unit, rasterised on first use; never null. A glyph the face
  // cannot load or render is empty with advance 0.
  GlyphBitmap* glyph(char16_t code);
  // Puts a ready glyph (allocated as one block with operator new, halo null) into the
  // slot of a code unit, replacing what was there; the font frees it. For fonts whose
  // glyphs are made by hand.
  void setGlyph(char16_t code, GlyphBitmap* glyph);
  // Pair kerning in pixels (0 for a face without kerning). Pairs asked before are
  // answered from a small table instead of the face's kerning data.
  int kerning(std::uint32_t left, std::uint32_t right) const;
  // The glyph's halo, built on first use.
  const std::uint8_t* haloBitmap(GlyphBitmap& glyph) const;
  // The halo margin r around the glyph bitmap.
  int haloMargin() const;
  float haloRange() const;

  FontFaceHandle face;
  int width;
  int height;
  int loadFlags;
  int leading;
  float haloRadius;
  float haloHardness;
  int ascent = 0;
  int descent = 0;
  int lineHeight = 1;
  int underlinePosition = 0;
  float underlineThickness = 0.0f;

 private:
  struct KerningPair {
    std::uint32_t glyphs = UINT32_MAX;  // left << 16 | right; none yet
    int pixels = 0;
  };
  static constexpr int kKerningBits = 14;

  GlyphBitmap* glyphs_[65536] = {};
  // Pairs asked before (of indices below 65535), two to a hash of the glyph indices; made
  // on the first pair asked of a face with kerning.
  mutable std::unique_ptr<KerningPair[]> kerningPairs_;
};

// A font as controls hold it: the resolved alias and, once loaded, the sized font.
class FontRef {
 public:
  // Resolves the spec ("alias[,p[/q]]"); loads at 100 percent when load is set.
  void setName(const char* spec, bool load);
  // Fetches the sized font at the percentage of the interface scale (0: the sizes as
  // they are, unscaled).
  void load(int percent);
  // The sized font, reloaded when a flush happened since it was fetched; null when the
  // reference was never loaded.
  SizedFont* get();

  SizedFont* font = nullptr;
  AString faceName;
  AString spec;
  int width = 0;
  int height = 0;
  int hinting = 1;
  int leading = 0;
  float haloRadius = 0.2f;
  float haloHardness = 0.0f;
  int stamp = 0;
};

struct ScaledImageContainer {
  int width = 0;
  int height = 0;
  const std::uint32_t* pixels = nullptr;
  servlib::bitmap_c bitmap;
};

// Empties the alias map and reads "ui/fonts.txt".
void LoadFonts();
// Parses fonts text into the alias map (after emptying it).
void LoadFontsFromText(std::string_view text);
// The alias of that name, or null.
const FontAlias* FindFontAlias(std::string_view name);
FontRef resolveFont(const char* spec);
SizedFont* GetSizedFont(const char* faceName, bool hinting, int leading, float haloRadius, float haloHardness,
                        int width, int height);
// A picture at that scale, read on first use. One that is missing or not a picture is
// named once as a text's picture, unless the caller names it itself (nameDamage false).
ScaledImageContainer* GetScaledImage(const char* name, int percentX, int percentY, bool nameDamage = true);
void FlushFontAndImageCaches();
int FontGeneration();

// The interface scale percentage the pixel sizes follow (set by the interface root).
int FontScalePercent();
void SetFontScalePercent(int percent);

// FreeType's library handle, made and released by the engine start-up and shut-down.
// The fonts need it before a face is loaded; without it every face counts as missing.
bool InitFreeType();
void ReleaseFreeType();

// Where the fonts and pictures read their files; the archive loader by default.
using TextFileLoader = SharedFileBuffer (*)(const char* name);
void SetTextFileLoader(TextFileLoader loader);  // null restores the default
// A data file through that loader (the skins file reads it too).
SharedFileBuffer LoadInterfaceFile(const char* name);

// Chat-sized text: 1,000 lines of Cyrillic and Latin text (30 to 120 characters, colour
// tags, one line in four outlined) laid out and composited into a 512 x 64 buffer, cold
// (the glyph cache emptied first) and warm. Same-run yardsticks: FreeType loading and
// rendering the same code units at the same size (cold), a plain copy of each composited
// buffer (warm). items_per_second counts lines; the halo case counts glyphs.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interface/text/markup.h"
#include "interface/text/tests/dejavu_loader.h"
#include "platform/fs.h"

namespace {

constexpr int kPixels = 14;
constexpr int kW = 512, kH = 64;

std::vector<std::u16string> Lines() {
  std::mt19937 rng(1000);
  const std::u16string latin = u"abcdefghijklmnopqrstuvwxyz ABCDEFGH ";
  const std::u16string cyr = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя АБВГДЕЖЗ ";
  std::vector<std::u16string> lines;
  for (int i = 0; i < 1000; ++i) {
    std::u16string line;
    if (i % 4 == 0) line += u"<outline=0,0,0>";
    const int n = 30 + int(rng() % 91);
    for (int c = 0; c < n; ++c) {
      if (c % 25 == 10) line += u"<color=255,200,0>";
      if (c % 25 == 20) line += u"</color>";
      const std::u16string& from = rng() % 2 ? latin : cyr;
      line += from[rng() % from.size()];
    }
    lines.push_back(line);
  }
  return lines;
}

SizedFont* Font() {
  SetTextFileLoader(&LoadDejaVuAsAnyFont);
  InitFreeType();
  return GetSizedFont("DejaVuSans.ttf", true, 0, 0.2f, 0.0f, kPixels, kPixels);
}

void LayoutAndComposite(benchmark::State& state, bool cold) {
  const std::vector<std::u16string> lines = Lines();
  std::vector<std::uint32_t> buffer(kW * kH);
  std::vector<GlyphImage> pieces;
  SizedFont* font = Font();
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      FlushFontAndImageCaches();
      font = Font();
      state.ResumeTiming();
    }
    for (const std::u16string& line : lines) {
      pieces.clear();
      LayoutText(false, font, kW, line, &pieces, 0xFFFFFFFFu);
      CompositeGlyphImages(kW * 4, buffer.data(), kW, kH, true, pieces.data(), int(pieces.size()), 0, 0);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(lines.size()));
}

void BM_LayoutCold(benchmark::State& state) { LayoutAndComposite(state, true); }
void BM_LayoutWarm(benchmark::State& state) { LayoutAndComposite(state, false); }

// FreeType's own load-and-render of every code unit of the lines, each once per size.
void BM_FreeTypeRenderReference(benchmark::State& state) {
  const std::vector<std::u16string> lines = Lines();
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Memory_Face(lib, DejaVuFaceBytes().data(), FT_Long(DejaVuFaceBytes().size()), 0, &face);
  for (auto _ : state) {
    std::vector<bool> seen(65536);
    for (const std::u16string& line : lines)
      for (char16_t c : line) {
        if (seen[c]) continue;
        seen[c] = true;
        FT_Set_Pixel_Sizes(face, kPixels, kPixels);
        FT_Load_Char(face, c, FT_LOAD_RENDER);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(lines.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// A plain copy of one composited buffer per line.
void BM_CopyReference(benchmark::State& state) {
  std::vector<std::uint32_t> from(kW * kH, 0x80FFFFFFu), to(kW * kH);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      std::memcpy(to.data(), from.data(), to.size() * 4);
      benchmark::DoNotOptimize(to.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

// Building the halo of every printable Latin and Cyrillic glyph once.
void BM_HaloPerGlyph(benchmark::State& state) {
  std::int64_t glyphs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FlushFontAndImageCaches();
    SizedFont* font = Font();
    std::vector<GlyphBitmap*> list;
    for (char16_t c = 0x21; c < 0x7F; ++c) list.push_back(font->glyph(c));
    for (char16_t c = 0x410; c < 0x450; ++c) list.push_back(font->glyph(c));
    state.ResumeTiming();
    for (GlyphBitmap* g : list) benchmark::DoNotOptimize(font->haloBitmap(*g));
    glyphs += std::int64_t(list.size());
  }
  state.SetItemsProcessed(glyphs);
}

BENCHMARK(BM_LayoutCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeRenderReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HaloPerGlyph)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

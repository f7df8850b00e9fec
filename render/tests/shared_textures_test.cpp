/*
 * Exercises shared textures from a requested name to the pixels in the device texture. Fixture
 * tests write image files into data/, request them by logical name and format, drain the loader,
 * then lock the resulting texture and compare it with the source. Damaged input skips the cache
 * and loader and goes straight into a FileSharedTexture through onLoaded. The tests share
 * process-wide state, namely the quality setting, the cache, the loader's pick counts and the
 * render hooks, so the quality must be set before the loads it is meant to affect.
 */
#include "render/textures/shared_textures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "render/tests/loader_fixture.h"
#include "render/tests/render_core_fixture.h"
#include "render/tests/texture_fixture.h"

namespace render_test {
namespace {

// The render device and the loader thread over an archive set of one file, with the
// texture files written loose into data/.
class SharedTextureTest : public RenderCoreTest {
 public:
  // The device must exist before textures are requested, and data/ before files are written. A
  // fatal failure here makes gtest skip the test body, yet TearDown still runs.
  void SetUp() override {
    RenderCoreTest::SetUp();
    AdapterConfig config = AdapterConfig::typical();
    // This cap is what the image test's fitting rows rely on: 4096x1024 comes out as 2048x1024,
    // and 8x4000 as 8x2048.
    config.caps.maxTextureWidth = config.caps.maxTextureHeight = 2048;
    ASSERT_TRUE(createDeviceWithHooks(config));
    plat::createDirectories("data");
    LoaderPicks::start();
    ASSERT_TRUE(StartArchiveFS());
    g_textureQuality = 0;
  }
  // The archive set is written once per program (its folder is the program's own).
  static void SetUpTestSuite() { WriteTestArchiveSet(); }
  // References go first, then the queue is drained while the archive file system is still up, and
  // the cache is emptied before the base class tears down.
  void TearDown() override {
    for (SharedTexture*& t : held) SharedTextureRef::clear(t);
    while (WaitForLoader()) {
    }
    ShutdownArchiveFS();
    loader_pick_hook = nullptr;
    GetSharedTextureCache().clear();
    g_textureQuality = 0;
    RenderCoreTest::TearDown();
  }

  // The ASSERT returns only from this helper, so after a failed write the calling test carries on
  // with its failure recorded.
  static void writeFile(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(plat::writeWholeFile("data/" + name, bytes.data(), bytes.size()));
  }
  // Takes the built file name without data/. A request for a file that was not written counts too:
  // the quality test expects one pick for missing_dxt1.dds.
  static int picksOf(const std::string& name) { return LoaderPicks::of(name); }
  // A held request; the test's tear-down releases it.
  SharedTexture* request(const char* name, TextureFormatDesc desc) {
    // One entry goes in per request, even when the same pointer comes back, because each request
    // adds a reference that must be released.
    held.push_back(GetSharedTextureByFormat(name, std::move(desc)));
    return held.back();
  }
  // Requests the file as it is written (the logical name is the file name without its
  // suffix) and waits for its delivery.
  SharedTexture* loaded(const char* name, int32_t format, bool mipmapped = true) {
    // The fields are format index, qualifier, mipmapped, flag2 and flag3. The pointer is returned
    // whether or not the load worked, so callers check its texture.
    SharedTexture* t = request(name, {format, {}, mipmapped, true, false});
    while (WaitForLoader()) {
    }
    return t;
  }

  // Pointers whose references the test owns. A test that releases them early must also empty the
  // list, or TearDown would clear them again.
  std::vector<SharedTexture*> held;
};

// Needs no device or loader, as name building is pure string work that may also rewrite the
// descriptor.
TEST(TextureFileNameTest, NamesFromLogicalNamesAndDescriptors) {
  struct Case {
    const char* logical;
    TextureFormatDesc in;
    const char* file;
    int32_t formatAfter;
    const char* qualifierAfter;
  };
  // The logical name is cut at its first dot, even inside a folder, so dir.v2/file gives dir. A
  // qualifier adds its last path part without the final suffix, with either slash:
  // dir\sub.x\tex.v1.png adds __tex.v1. A stem ending in '!' forces format 3 and one ending in '@'
  // format 4; the mark stays in the file name and the qualifier is dropped.
  const Case cases[] = {
      {"ui/images/x.png", {2, {}, true, true, false}, "ui/images/x_rgba.png", 2, ""},
      {"terrain/rock!.png", {0, "skins/q.png", false, false, true}, "terrain/rock!_dxt1.dds", 3, ""},
      {"models/a.dds", {4, "skins/red.png", true, true, false}, "models/a__red_dxt5.dds", 4,
       "skins/red.png"},
      {"noext", {6, {}, true, true, false}, "noext_la.dds", 6, ""},
      {"dir.v2/file", {1, {}, true, true, false}, "dir_rgb.png", 1, ""},
      {"a!", {2, "skins/blue.png", true, true, false}, "a!_dxt1.dds", 3, ""},
      {"fx/glow@.tga", {0, {}, false, true, false}, "fx/glow@_dxt5.dds", 4, ""},
      {"fx/n.png", {5, "dir\\sub.x\\tex.v1.png", true, true, false}, "fx/n__tex.v1_uv.dds", 5,
       "dir\\sub.x\\tex.v1.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logical);
    // A copy, because the call writes to the descriptor and the row's input is compared with the
    // result below.
    TextureFormatDesc d = c.in;
    EXPECT_STREQ(BuildTextureFileName(c.logical, d).c_str(), c.file);
    EXPECT_EQ(d.formatIndex, c.formatAfter);
    EXPECT_STREQ(d.qualifier.c_str(), c.qualifierAfter);
    if (c.formatAfter != c.in.formatIndex) {  // '!' and '@' write the whole descriptor
      // The rock! row goes in as false, false, true, so there each of these three values has to
      // change.
      EXPECT_TRUE(d.mipmapped);
      EXPECT_TRUE(d.flag2);
      EXPECT_FALSE(d.flag3);
    }
  }
}

// Sharing goes by the built file name: "s" and "s.png" both give s_dxt1.dds, and the flags play no
// part in the match.
TEST_F(SharedTextureTest, OneFileIsSharedAndLoadedOnceWhileHeld) {
  DdsFixture f{64, 64, 1, fmt::DXT1};
  writeFile("s_dxt1.dds", writeDds(f));
  SharedTexture* a = request("s", {3, {}, false, true, false});
  SharedTexture* b = request("s.png", {3, {}, true, false, true});  // flags differ
  EXPECT_EQ(a, b);
  // Two requests give exactly two references, so the cache adds none of its own to the count.
  EXPECT_EQ(a->refCount(), 2);
  while (WaitForLoader()) {
  }
  // A request after delivery finds the finished object, which is why the pick count below is still
  // 1.
  SharedTexture* c = request("s", {3, {}, true, true, false});
  EXPECT_EQ(c, a);
  EXPECT_FALSE(c->mipmapped);  // as the first request made it
  ASSERT_NE(a->texture, nullptr);
  EXPECT_EQ(picksOf("s_dxt1.dds"), 1);
  // Watches without owning: it turns null once the last reference goes, which proves the object
  // was destroyed and not kept by the cache.
  SafePtr<SharedTexture> watch(a);
  for (SharedTexture*& t : held) SharedTextureRef::clear(t);
  held.clear();
  EXPECT_EQ(watch.get(), nullptr);
  SharedTexture* again = loaded("s", 3);
  ASSERT_NE(again->texture, nullptr);
  // The new object takes its flags from this request, not from the destroyed one.
  EXPECT_TRUE(again->mipmapped);
  EXPECT_EQ(picksOf("s_dxt1.dds"), 2);
}

// The level's bytes as the texture holds them, row by row without the pitch's padding.
Bytes levelBytes(BaseTexture* base, bool cube, uint32_t face, uint32_t level, uint32_t rows,
                 uint32_t rowBytes, int32_t* pitchSeen = nullptr) {
  LockedRect r{};
  HResult hr = cube ? static_cast<CubeTexture*>(base)->LockRect(static_cast<CubeFace>(face), level,
                                                                 &r, nullptr, lock::ReadOnly)
                    : static_cast<plat::gfx::Texture*>(base)->LockRect(level, &r, nullptr, lock::ReadOnly);
  // An empty result cannot equal the non-empty bytes the callers expect, so a failed lock shows up
  // as a mismatch.
  if (failed(hr)) return {};
  Bytes out;
  for (uint32_t y = 0; y < rows; ++y) {
    // For block-compressed formats a row here is a row of 4x4 blocks, so a 64x64 DXT1 level has 16
    // rows of 128 bytes.
    const uint8_t* row = static_cast<const uint8_t*>(r.bits) + static_cast<size_t>(y) * r.pitch;
    out.insert(out.end(), row, row + rowBytes);
  }
  if (pitchSeen) *pitchSeen = r.pitch;
  if (cube) {
    static_cast<CubeTexture*>(base)->UnlockRect(static_cast<CubeFace>(face), level);
  } else {
    static_cast<plat::gfx::Texture*>(base)->UnlockRect(level);
  }
  return out;
}

TEST_F(SharedTextureTest, DdsFilesBecomeTexturesLevelByLevel) {
  struct Case {
    const char* name;
    int32_t format;
    DdsFixture f;
    int32_t quality;
    uint32_t size;        // of the texture made
    uint32_t levels;      // of the texture made
    uint32_t firstLevel;  // source level in the texture's level 0
    Format expected;
  };
  // Quality drops leading levels only where the file has spares and is large enough: at quality 1,
  // 512 with 10 levels becomes 256 with 9, while 128 stays whole. A single level is kept at any
  // size, and a level count of 0 is read as one.
  const Case cases[] = {
      {"dxt1", 3, {64, 64, 7, fmt::DXT1}, 0, 64, 7, 0, fmt::DXT1},
      {"dxt5", 4, {32, 32, 6, fmt::DXT5}, 0, 32, 6, 0, fmt::DXT5},
      {"big", 3, {512, 512, 10, fmt::DXT1}, 1, 256, 9, 1, fmt::DXT1},
      {"small", 3, {128, 128, 8, fmt::DXT1}, 1, 128, 8, 0, fmt::DXT1},
      {"one", 3, {512, 512, 1, fmt::DXT1}, 1, 512, 1, 0, fmt::DXT1},
      {"zerocount", 3, {512, 512, 0, fmt::DXT1}, 2, 512, 1, 0, fmt::DXT1},
      {"noflag", 4, {256, 256, 9, fmt::DXT5, false}, 1, 256, 1, 0, fmt::DXT5},
      {"lum", 6, {8, 8, 4, fmt::A8L8}, 0, 8, 4, 0, fmt::A8L8},
      {"uv", 5, {8, 4, 3, fmt::V8U8}, 0, 8, 3, 0, fmt::V8U8},
      {"sky", 3, {16, 16, 3, fmt::DXT1, true, true}, 0, 16, 3, 0, fmt::DXT1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_textureQuality = c.quality;
    writeFile(std::string(c.name) + kTextureFileSuffixes[c.format], writeDds(c.f));
    SharedTexture* t = loaded(c.name, c.format);
    // The object reports the size in the file, not the reduced one: "big" says 512 although its
    // level 0 is 256 wide.
    EXPECT_EQ(t->width, c.f.width);
    EXPECT_EQ(t->height, c.f.height);
    BaseTexture* base = c.f.cube ? t->cubeTexture : t->texture;
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(c.f.cube ? t->texture : t->cubeTexture, nullptr);
    ASSERT_EQ(base->GetLevelCount(), c.levels);
    SurfaceDesc desc{};
    if (c.f.cube) {
      static_cast<CubeTexture*>(base)->GetLevelDesc(0, &desc);
    } else {
      static_cast<plat::gfx::Texture*>(base)->GetLevelDesc(0, &desc);
    }
    EXPECT_EQ(desc.format, c.expected);
    EXPECT_EQ(desc.pool, pool::Managed);
    EXPECT_EQ(desc.usage, 0u);
    EXPECT_EQ(desc.width, c.size);
    // Scales the height by the file's proportions; for "uv" that is 8 * 4 / 8 = 4.
    EXPECT_EQ(desc.height, c.size * c.f.height / c.f.width);
    for (uint32_t face = 0; face < (c.f.cube ? 6u : 1u); ++face) {
      for (uint32_t level = 0; level < c.levels; ++level) {
        // For "big", texture level 0 must equal the file's level 1.
        const uint32_t source = level + c.firstLevel;
        uint32_t rows = 0, rowBytes = 0;
        // The rows keep both shifted sides at 1 or more, as in 512 >> 9 and 4 >> 2; a new row
        // should do the same.
        ddsLevelLayout(c.f, c.f.width >> source, c.f.height >> source, rows, rowBytes);
        int32_t pitch = 0;
        EXPECT_EQ(levelBytes(base, c.f.cube, face, level, rows, rowBytes, &pitch),
                  ddsLevel(c.f, face, source))
            << "face " << face << " level " << level;
        // These rows are short, 16 bytes at 8 pixels wide, so a loader that copied a level in one
        // block would misplace its second row.
        if (c.expected == fmt::A8L8 || c.expected == fmt::V8U8) {
          EXPECT_GT(static_cast<uint32_t>(pitch), rowBytes);  // padded to the alignment
        }
      }
    }
  }
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(SharedTextureTest, DamagedDdsDataLeavesTheTextureNotReady) {
  const Bytes cube = writeDds({16, 16, 3, fmt::DXT5, true, true});
  const Bytes lum = writeDds({8, 8, 4, fmt::A8L8});
  // Every truncation, read from a block of exactly its size.
  int n = 0;
  for (const Bytes* file : {&cube, &lum}) {
    // A DDS header with its magic takes 128 bytes, so cuts go byte by byte through it and slightly
    // beyond, then in steps of 7 through the pixel data.
    for (size_t cut = 0; cut < file->size(); cut += (cut < 140 ? 1 : 7)) {
      FileSharedTexture t;
      Bytes exact(file->begin(), file->begin() + static_cast<long>(cut));
      // Trims spare capacity so that a read past the cut leaves the allocation, where a memory
      // checker can notice it. At cut 0 the pointer may be null, with size 0.
      exact.shrink_to_fit();
      t.onLoaded(exact.data(), static_cast<uint32_t>(exact.size()));
      EXPECT_EQ(t.texture, nullptr) << cut;
      EXPECT_EQ(t.cubeTexture, nullptr) << cut;
      ++n;
    }
  }
  // A zero side, a cube whose faces would not be square, and uncompressed data of
  // another kind.
  Bytes zero = writeDds({8, 8, 1, fmt::A8L8});
  // Offset 16 is the width field of a DDS file.
  std::memset(zero.data() + 16, 0, 4);
  const Bytes oblong = writeDds({8, 16, 2, fmt::DXT1, true, true});
  Bytes rgb = writeDds({8, 8, 1, fmt::A8L8});
  const uint32_t rgbFlags = 0x40, bits = 32;
  // Offsets 80 and 88 are the pixel format's flags and bit count, so the header now claims 32-bit
  // RGB.
  std::memcpy(rgb.data() + 80, &rgbFlags, 4);
  std::memcpy(rgb.data() + 88, &bits, 4);
  const Bytes* refused[] = {&zero, &oblong, &rgb};
  for (const Bytes* b : refused) {
    FileSharedTexture t;
    t.onLoaded(b->data(), static_cast<uint32_t>(b->size()));
    EXPECT_EQ(t.texture, nullptr);
    EXPECT_EQ(t.cubeTexture, nullptr);
  }
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(SharedTextureTest, ImagesAreWidenedFittedAndReduced) {
  struct Case {
    const char* name;
    int32_t format;
    int w, h, bpp;
    bool mipmapped;
    int32_t quality;
    uint32_t tw, th;
    Format expected;
  };
  // Each side is fitted to the device cap on its own, then quality halves the result: "wide" goes
  // from 4096x1024 to 2048x1024 to 1024x512. A width of 255 is left alone even at quality 2. Grey
  // stays L8 at its own size, but the fitted "tallgrey" becomes A8R8G8B8.
  const Case cases[] = {
      {"wide", 2, 4096, 1024, 4, true, 1, 1024, 512, fmt::A8R8G8B8},
      {"wide0", 2, 4096, 1024, 4, true, 0, 2048, 1024, fmt::A8R8G8B8},
      {"half", 2, 512, 512, 4, true, 1, 256, 256, fmt::A8R8G8B8},
      {"grey", 0, 64, 32, 1, true, 0, 64, 32, fmt::L8},
      {"tallgrey", 0, 8, 4000, 1, false, 0, 8, 2048, fmt::A8R8G8B8},
      {"rgb", 1, 16, 8, 3, false, 2, 16, 8, fmt::A8R8G8B8},
      {"under", 1, 255, 256, 3, true, 2, 255, 256, fmt::A8R8G8B8},
  };
  Bytes wide;  // the large image is encoded once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_textureQuality = c.quality;
    const servlib::bitmap_c source = patternBitmap(c.w, c.h, c.bpp);
    // Both 4096-wide rows must describe the same picture, since the second reuses the first one's
    // encoded bytes. It still needs its own file name, because a texture held under the old name
    // would be returned without a new load.
    if (c.w != 4096 || wide.empty()) {
      const Bytes png = pngOf(source);
      writeFile(std::string(c.name) + kTextureFileSuffixes[c.format], png);
      if (c.w == 4096) wide = png;
    } else {
      writeFile(std::string(c.name) + kTextureFileSuffixes[c.format], wide);
    }
    SharedTexture* t = loaded(c.name, c.format, c.mipmapped);
    EXPECT_EQ(t->width, c.w);
    EXPECT_EQ(t->height, c.h);
    auto* tex = static_cast<plat::gfx::Texture*>(t->texture);
    ASSERT_NE(tex, nullptr);
    SurfaceDesc desc{};
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.width, c.tw);
    EXPECT_EQ(desc.height, c.th);
    EXPECT_EQ(desc.format, c.expected);
    EXPECT_EQ(desc.usage, c.mipmapped ? usage::AutoGenMipMap : 0u);
    if (!c.mipmapped) {
      EXPECT_EQ(tex->GetLevelCount(), 1u);
    }
    // Pixels of reduced images are not compared; for those rows only size, format and usage are
    // checked.
    if (c.tw == static_cast<uint32_t>(c.w) && c.th == static_cast<uint32_t>(c.h)) {
      // Unreduced: the pixels themselves, 24 bits widened with alpha 255.
      servlib::bitmap_c expected = source;
      expected.to32();
      // Read after the conversion, which takes the 24-bit rows from 3 bytes a pixel to 4.
      const uint32_t bpp = static_cast<uint32_t>(expected.bytes_per_pixel());
      const Bytes got = levelBytes(tex, false, 0, 0, c.th, c.tw * bpp);
      const Bytes want(expected.pixels(), expected.pixels() + static_cast<size_t>(c.tw) * c.th * bpp);
      EXPECT_EQ(got, want);
      if (c.bpp == 3) {
        // A8R8G8B8 lies in memory as blue, green, red, alpha, so byte 3 is the first pixel's
        // alpha.
        EXPECT_EQ(got[3], 255);
      }
    }
  }
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(SharedTextureTest, ShortOrUndecodableImagesLeaveTheTextureNotReady) {
  const Bytes png = pngOf(patternBitmap(8, 8, 4));
  // Nothing at all, the start of a PNG signature, bytes of no image format, and a real PNG cut at
  // 40 bytes. The signature and header chunk take 33, so that last one has a whole header but no
  // complete pixel data.
  const Bytes inputs[] = {Bytes{}, Bytes{0x89, 'P', 'N', 'G'}, Bytes(64, 0x5A),
                          Bytes(png.begin(), png.begin() + 40)};
  for (const Bytes& in : inputs) {
    FileSharedTexture t;
    Bytes exact(in);
    exact.shrink_to_fit();
    t.onLoaded(exact.data(), static_cast<uint32_t>(exact.size()));
    EXPECT_EQ(t.texture, nullptr) << in.size();
  }
}

// A global, so that the hook's lambda can count without capturing anything.
int g_tileCacheEmptied = 0;

// The pointers taken before the change are used again after it, so a reload has to replace the
// texture inside the same object.
TEST_F(SharedTextureTest, QualityChangesReloadMipmappedTexturesInPlace) {
  g_renderHooks.emptyTileTextureCache = [] { ++g_tileCacheEmptied; };
  g_tileCacheEmptied = 0;
  writeFile("big_dxt1.dds", writeDds({512, 512, 10, fmt::DXT1}));
  writeFile("flat_dxt1.dds", writeDds({512, 512, 10, fmt::DXT1}));
  writeFile("sky_dxt1.dds", writeDds({256, 256, 2, fmt::DXT1, true, true}));
  writeFile("pic_rgba.png", pngOf(patternBitmap(512, 512, 4)));
  SharedTexture* big = loaded("big", 3);
  SharedTexture* flat = loaded("flat", 3, false);
  SharedTexture* sky = loaded("sky", 3);
  SharedTexture* pic = loaded("pic", 2);
  SharedTexture* missing = loaded("missing", 3);
  EXPECT_EQ(missing->texture, nullptr);
  // One load still queued when the quality changes.
  writeFile("late_dxt1.dds", writeDds({512, 512, 10, fmt::DXT1}));
  // Not waited for, so the change of quality meets a request that has not been delivered yet.
  SharedTexture* late = request("late", {3, {}, true, true, false});

  // Nothing drains the loader after this call, so it must return with the reloads already
  // delivered.
  EXPECT_TRUE(SetTextureQuality(1));
  EXPECT_EQ(g_tileCacheEmptied, 1);
  // The first load and the reload make two picks; "late" also reaches two, one for its queued load
  // and one for the reload.
  for (const char* name : {"big_dxt1.dds", "pic_rgba.png", "late_dxt1.dds"}) {
    EXPECT_EQ(picksOf(name), 2) << name;
  }
  // Left alone are a texture requested without mipmaps, a cube, and one that never got a texture.
  for (const char* name : {"flat_dxt1.dds", "sky_dxt1.dds", "missing_dxt1.dds"}) {
    EXPECT_EQ(picksOf(name), 1) << name;
  }
  auto sizeOf = [](SharedTexture* t) {
    SurfaceDesc d{};
    static_cast<plat::gfx::Texture*>(t->texture)->GetLevelDesc(0, &d);
    return d.width;
  };
  ASSERT_NE(big->texture, nullptr);
  ASSERT_NE(late->texture, nullptr);
  EXPECT_EQ(sizeOf(big), 256u);
  EXPECT_EQ(sizeOf(late), 256u);
  EXPECT_EQ(sizeOf(pic), 256u);
  EXPECT_EQ(sizeOf(flat), 512u);
  EXPECT_NE(sky->cubeTexture, nullptr);

  // Setting the current value again returns false and does no work: no tile cache call and no
  // further pick.
  EXPECT_FALSE(SetTextureQuality(1));
  EXPECT_EQ(g_tileCacheEmptied, 1);
  EXPECT_EQ(picksOf("big_dxt1.dds"), 2);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

}  // namespace
}  // namespace render_test

#include "render/textures/shared_textures.h"

#include <algorithm>
#include <cstring>

#include "core/image/bitmap.h"
#include "core/util/path.h"
#include "platform/gfx/gfx.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "refl/DamagedInput.h"

using namespace plat::gfx;

const char* const kTextureFileSuffixes[kTextureFormats] = {
    "_gray.png", "_rgb.png", "_rgba.png", "_dxt1.dds", "_dxt5.dds", "_uv.dds", "_la.dds"};

int32_t g_textureQuality = 0;

TString<char> BuildTextureFileName(const char* logicalName, TextureFormatDesc& descriptor) {
  TString<char> name(logicalName);
  const char* text = name.c_str();
  if (const char* dot = std::strrchr(text, '.')) name.truncate(static_cast<int>(dot - text));
  const int length = name.length();
  if (length > 0 && (name[length - 1] == '!' || name[length - 1] == '@')) {
    descriptor = TextureFormatDesc{name[length - 1] == '!' ? 3 : 4, TString<char>(), true, true,
                                   false};
  }
  if (descriptor.qualifier.length() > 0) {
    name.append("__");
    const servlib::string_c base =
        servlib::path_base_name(servlib::string_c(descriptor.qualifier.c_str()));
    name.append(base.c_str(), base.length());
  }
  if (descriptor.formatIndex >= 0 && descriptor.formatIndex < kTextureFormats) {
    name.append(kTextureFileSuffixes[descriptor.formatIndex]);
  }
  return name;
}

SharedResource<SharedTexture>::Cache& GetSharedTextureCache() { return SharedTexture::cache(); }

SharedTexture* GetSharedTextureByFormat(const char* logicalName, TextureFormatDesc descriptor) {
  const TString<char> fileName = BuildTextureFileName(logicalName, descriptor);
  auto* node = GetSharedTextureCache().findOrInsert(fileName);
  if (SharedTexture* live = node->value.get()) {
    live->addRef();
    return live;
  }
  auto* texture = new FileSharedTexture();
  texture->mipmapped = descriptor.mipmapped;
  texture->addRef();
  node->value = texture;
  texture->load(AsyncLoadable::Delegate(), fileName.c_str());
  return texture;
}

void FileSharedTexture::onNotFound() { refl::reportDamagedFileOnce(name().c_str(), "missing, the texture is not drawn"); }

int32_t TextureQualitySkip(uint32_t width, uint32_t height) {
  if (g_textureQuality == 0) return 0;
  if (static_cast<uint64_t>(width) * height < 65536) return 0;
  return g_textureQuality;
}

namespace {

constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr uint32_t kDdsHeaderEnd = 4 + 124;
constexpr uint32_t kDdsMipMapCount = 0x20000;
constexpr uint32_t kDdsPixelFourCC = 0x4;
constexpr uint32_t kDdsPixelLuminance = 0x20000;
constexpr uint32_t kDdsCubeMap = 0x200;

uint32_t u32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One level of DDS data as it lies in the file.
struct LevelLayout {
  uint32_t rows;
  uint32_t rowBytes;
};

// blockBytes 0: 16-bit pixels; else compressed 4 x 4 blocks of that size.
LevelLayout levelLayout(uint32_t width, uint32_t height, uint32_t blockBytes) {
  if (blockBytes == 0) return {std::max(1u, height), std::max(1u, width) * 2};
  return {std::max(1u, height / 4), std::max(1u, width / 4) * blockBytes};
}

// Copies rows into a locked level: one copy when the pitches agree, else row by row.
void copyRows(const LockedRect& locked, const uint8_t* source, uint32_t rows, uint32_t rowBytes,
              uint32_t sourcePitch) {
  auto* dst = static_cast<uint8_t*>(locked.bits);
  const uint32_t pitch = static_cast<uint32_t>(locked.pitch);
  if (pitch == rowBytes && sourcePitch == rowBytes) {
    std::memcpy(dst, source, static_cast<size_t>(rows) * rowBytes);
    return;
  }
  const uint32_t n = std::min(rowBytes, pitch);
  for (uint32_t r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(r) * pitch, source + static_cast<size_t>(r) * sourcePitch,
                n);
  }
}

// A 32-bit copy of a grey image: each grey value in blue, green and red, alpha 255.
servlib::bitmap_c widenGrey(const servlib::bitmap_c& grey) {
  servlib::bitmap_c out;
  if (!out.create32(grey.width(), grey.height())) return out;
  for (int y = 0; y < grey.height(); ++y) {
    const uint8_t* from = grey.row(y);
    uint8_t* to = out.row(y);
    for (int x = 0; x < grey.width(); ++x, to += 4) {
      to[0] = to[1] = to[2] = from[x];
      to[3] = 255;
    }
  }
  return out;
}

}  // namespace

void FileSharedTexture::releaseTextures() {
  if (texture) texture->Release();
  if (cubeTexture) cubeTexture->Release();
  texture = cubeTexture = nullptr;
}

void FileSharedTexture::onLoaded(const uint8_t* data, uint32_t size) {
  if (!g_device) return;
  if (!data || size < 5) {
    refl::reportDamagedFileOnce(name().c_str(), "refused as a texture, it is not drawn");
    return;
  }
  releaseTextures();
  if (u32At(data) == kDdsMagic) {
    loadDds(data, size);
  } else {
    loadImage(data, size);
  }
  // A file that makes no texture (cut short, damaged, of a kind not read here) is named.
  if (!texture && !cubeTexture) refl::reportDamagedFileOnce(name().c_str(), "refused as a texture, it is not drawn");
}

void FileSharedTexture::loadDds(const uint8_t* data, uint32_t size) {
  if (size < kDdsHeaderEnd) return;
  const uint8_t* header = data + 4;
  const uint32_t flags = u32At(header + 4);
  const uint32_t h = u32At(header + 8);
  const uint32_t w = u32At(header + 12);
  const uint32_t mipCount = u32At(header + 24);
  const uint32_t pixelFlags = u32At(header + 76);
  const uint32_t fourCC = u32At(header + 80);
  const uint32_t bitCount = u32At(header + 84);
  const uint32_t caps2 = u32At(header + 108);
  if (w == 0 || h == 0) return;

  Format format;
  uint32_t blockBytes = 0;
  if (bitCount == 16 && !(pixelFlags & kDdsPixelFourCC)) {
    format = (pixelFlags & kDdsPixelLuminance) ? fmt::A8L8 : fmt::V8U8;
  } else if ((pixelFlags & kDdsPixelFourCC) && fourCC != 0) {
    format = fourCC;
    blockBytes = fourCC == fmt::DXT1 ? 8 : 16;
  } else {
    return;  // uncompressed data of another kind: not laid out here
  }
  const uint32_t levels = (flags & kDdsMipMapCount) ? std::max(1u, mipCount) : 1u;
  const bool cube = (caps2 & kDdsCubeMap) != 0;
  const uint32_t faces = cube ? 6 : 1;
  // The faces of a cube are square: other sides would lay out levels larger than the
  // faces made from the width.
  if (cube && w != h) return;

  // Every face and level must lie inside the data before anything is created. Each
  // level holds at least one byte, so this ends within size steps.
  const uint64_t available = size - kDdsHeaderEnd;
  uint64_t needed = 0;
  for (uint32_t face = 0; face < faces; ++face) {
    uint32_t lw = w, lh = h;
    for (uint32_t level = 0; level < levels; ++level) {
      const LevelLayout l = levelLayout(lw, lh, blockBytes);
      needed += static_cast<uint64_t>(l.rows) * l.rowBytes;
      if (needed > available) return;
      lw >>= 1;
      lh >>= 1;
    }
  }

  width = static_cast<uint16_t>(w);
  height = static_cast<uint16_t>(h);
  // The smallest level always remains: at most levels - 1 are skipped, which also
  // gives the reduced size of the first level copied.
  const uint32_t skip =
      mipmapped ? std::min(static_cast<uint32_t>(TextureQualitySkip(w, h)), levels - 1) : 0;
  const uint32_t rw = std::max(1u, w >> skip);
  const uint32_t rh = std::max(1u, h >> skip);

  CubeTexture* cubeMap = nullptr;
  Texture* plain = nullptr;
  if (cube) {
    if (failed(g_device->CreateCubeTexture(rw, levels - skip, 0, format, pool::Managed, &cubeMap)))
      return;
    cubeTexture = cubeMap;
  } else {
    if (failed(g_device->CreateTexture(rw, rh, levels - skip, 0, format, pool::Managed, &plain)))
      return;
    texture = plain;
  }

  const uint8_t* p = data + kDdsHeaderEnd;
  for (uint32_t face = 0; face < faces; ++face) {
    uint32_t lw = w, lh = h;
    for (uint32_t level = 0; level < levels; ++level) {
      const LevelLayout l = levelLayout(lw, lh, blockBytes);
      if (level >= skip) {
        LockedRect locked{};
        const uint32_t target = level - skip;
        const bool ok =
            cube ? succeeded(cubeMap->LockRect(static_cast<CubeFace>(face), target, &locked,
                                               nullptr, 0))
                 : succeeded(plain->LockRect(target, &locked, nullptr, 0));
        if (ok) {
          copyRows(locked, p, l.rows, l.rowBytes, l.rowBytes);
          if (cube) {
            cubeMap->UnlockRect(static_cast<CubeFace>(face), target);
          } else {
            plain->UnlockRect(target);
          }
        }
      }
      p += static_cast<size_t>(l.rows) * l.rowBytes;
      lw >>= 1;
      lh >>= 1;
    }
  }
}

void FileSharedTexture::loadImage(const uint8_t* data, uint32_t size) {
  servlib::bitmap_c image;
  if (!image.load(data, size) || image.empty()) return;
  width = static_cast<uint16_t>(image.width());
  height = static_cast<uint16_t>(image.height());
  const uint32_t sourceWidth = static_cast<uint32_t>(image.width());
  const uint32_t sourceHeight = static_cast<uint32_t>(image.height());
  if (image.bytes_per_pixel() == 3) image.to32();
  const Caps& caps = g_renderDevice.caps;
  if (sourceWidth > caps.maxTextureWidth || sourceHeight > caps.maxTextureHeight) {
    // The resampler takes 32-bit images: a grey one is widened first (and is then
    // uploaded as colour). Point sampling (mode 0): the image only has to fit.
    if (image.bytes_per_pixel() == 1) image = widenGrey(image);
    servlib::bitmap_c reduced;
    const int rw = static_cast<int>(std::min(sourceWidth, caps.maxTextureWidth));
    const int rh = static_cast<int>(std::min(sourceHeight, caps.maxTextureHeight));
    if (rw <= 0 || rh <= 0 || image.bytes_per_pixel() != 4 ||
        !servlib::bitmap_c::resize(reduced, image, rw, rh, 0)) {
      return;
    }
    image = reduced;
  }
  // Only one-byte grey and four-byte colour pixels have a texture format here.
  const int bpp = image.bytes_per_pixel();
  if (bpp != 1 && bpp != 4) return;
  if (mipmapped) {
    // A halving never takes a side below one pixel: an odd last row or column is dropped.
    for (int32_t i = TextureQualitySkip(sourceWidth, sourceHeight);
         i > 0 && image.width() >= 2 && image.height() >= 2; --i) {
      image.half_size();
    }
  }
  const uint32_t w = static_cast<uint32_t>(image.width());
  const uint32_t h = static_cast<uint32_t>(image.height());
  Texture* created = nullptr;
  if (failed(g_device->CreateTexture(w, h, mipmapped ? 0 : 1,
                                     mipmapped ? usage::AutoGenMipMap : 0,
                                     bpp == 1 ? fmt::L8 : fmt::A8R8G8B8, pool::Managed,
                                     &created))) {
    return;
  }
  texture = created;
  LockedRect locked{};
  if (failed(created->LockRect(0, &locked, nullptr, 0))) return;
  copyRows(locked, image.pixels(), h, w * static_cast<uint32_t>(bpp),
           static_cast<uint32_t>(image.stride()));
  created->UnlockRect(0);
}

bool SetTextureQuality(int32_t quality) {
  if (quality == g_textureQuality) return false;
  g_textureQuality = quality;
  auto& cache = GetSharedTextureCache();
  if (cache.count() > 0) {
    while (WaitForLoader()) {
    }
    for (auto& node : cache) {
      SharedTexture* t = node.value.get();
      if (!t || !t->texture || t->cubeTexture || !t->mipmapped) continue;
      t->texture->Release();
      t->texture = nullptr;
      t->load(AsyncLoadable::Delegate(), node.key.c_str());
    }
    while (WaitForLoader()) {
    }
  }
  if (g_renderHooks.emptyTileTextureCache) g_renderHooks.emptyTileTextureCache();
  return true;
}

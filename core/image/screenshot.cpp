/*
 * Copies the back buffer from an installed source into a bitmap and writes it out as BMP, PNG or
 * JPEG. The source is a plain global pointer that is never deleted here, so it must stay alive
 * while installed.
 */
#include "core/image/screenshot.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"

namespace servlib {
namespace {

backbuffer_source_i* g_source = nullptr;

}  // namespace

void set_backbuffer_source(backbuffer_source_i* source) { g_source = source; }
backbuffer_source_i* backbuffer_source() { return g_source; }

void CaptureBackBuffer(bitmap_c& bitmap) {
  if (!g_source) return;
  captured_surface_s s;
  if (!g_source->acquire(s)) return;
  // The pitch only matters from the second row on, so a picture of at most one row passes with any
  // pitch.
  const bool usable = s.bits && s.width >= 0 && s.height >= 0 &&
                      (s.height <= 1 || s.pitch >= s.width * 4);
  if (usable && bitmap.create32(s.width, s.height)) {
    for (int y = 0; y < s.height; ++y) {
      std::memcpy(bitmap.row(y), s.bits + static_cast<ptrdiff_t>(y) * s.pitch,
                  static_cast<size_t>(s.width) * 4);
    }
  }
  // Runs for each successful acquire, even when the surface was unusable or create32 failed.
  g_source->release();
}

bool save_screenshot(const char* name, screenshot_format_e format, int jpeg_quality) {
  bitmap_c picture;
  CaptureBackBuffer(picture);
  picture.make_unique();
  picture.set_alpha_opaque();
  switch (format) {
    case screenshot_format_e::bmp: return picture.save_bmp(name);
    case screenshot_format_e::png: return picture.save_png(name);
    case screenshot_format_e::jpeg: {
      std::FILE* file = std::fopen(plat::resolvePath(name).c_str(), "wb");
      if (!file) return false;
      return picture.save_jpeg(jpeg_quality, file);
    }
  }
  return false;
}

bool save_bug_picture() {
  return save_screenshot(kBugPictureName, screenshot_format_e::jpeg, kBugPictureQuality);
}

}  // namespace servlib

// Screenshots and the bug-report picture: capture of the back buffer into a bitmap,
// then one of the three writers.
#pragma once
#include <cstdint>

#include "core/image/bitmap.h"

namespace servlib {

// A read-only copy of the back buffer, 32 bits per pixel in its memory order.
struct captured_surface_s {
  const uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes from one row to the next
};

// What the graphics device offers for a capture. `acquire` makes a copy of the back
// buffer and exposes it; `release` gives the copy back. A failed acquire needs no
// release.
class backbuffer_source_i {
 public:
  virtual ~backbuffer_source_i() = default;
  virtual bool acquire(captured_surface_s& out) = 0;
  virtual void release() = 0;
};

// The device installs its source when it is created and clears it when it goes.
void set_backbuffer_source(backbuffer_source_i* source);
backbuffer_source_i* backbuffer_source();

// The bitmap becomes a 32-bit copy of the back buffer; left as it was when there is
// no source or the copy could not be made.
void CaptureBackBuffer(bitmap_c& bitmap);

enum class screenshot_format_e { bmp, png, jpeg };

// Captures the back buffer, makes every pixel opaque and writes the picture. An empty
// picture is still written when the capture failed. False when the file could not be
// written or encoding failed.
bool save_screenshot(const char* name, screenshot_format_e format, int jpeg_quality);

// The picture attached to a bug report: a JPEG of quality 93.
constexpr const char* kBugPictureName = "screenshots\\bug.jpg";
constexpr int kBugPictureQuality = 93;
bool save_bug_picture();

}  // namespace servlib

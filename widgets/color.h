// The toolkit's colour record with its hue, saturation and value conversions, and the
// XPM pictures compiled into the program (check marks, icon rows).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/math/color.h"

namespace refl {
class Archive;
}

namespace ww {

// Bytes b, g, r, a: read as a little-endian word it is 0xAARRGGBB, so an array of them
// is a 32-bit ARGB picture. Opaque white by default.
struct Color : Color4c {
  Color() = default;
  Color(int r, int g, int b, int a = 255) { set(r, g, b, a); }

  // Each channel truncated to 8 bits.
  void set(int r, int g, int b, int a) {
    Color4c::set(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
  }
  // Hue in degrees, saturation and value as fractions; the channels are the fractions
  // times 255 truncated, alpha stored as given.
  void setHSV(float hue, float saturation, float value, int alpha);
  void toHSV(float& hue, float& saturation, float& value) const;
  // r, g, b, a unnamed, labels "&r" .. "&a".
  void serialize(refl::Archive& ar);

  // A colour from a window-system colour value (red in the low byte), opaque.
  static Color4c fromRGB(uint32_t colorRef);
};
static_assert(sizeof(Color) == 4);

// The XPM lines of one picture: header, colour lines, pixel rows.
struct Icon {
  Icon() = default;
  Icon(const char* const* source, int lineCount);
  template <size_t N>
  explicit Icon(const char* const (&lines)[N]) : Icon(lines, int(N)) {}

  const char* const* source = nullptr;
  int lineCount = 0;
  int width = 0;   // from the header, 0 when unreadable
  int height = 0;
};

struct XpmImage {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;  // row by row from the top
};

// Reads the subset of XPM the program's pictures use: one to four characters per pixel,
// colour keys "c" or "g", "#" with six hexadecimal digits, "None" or "Black" (the
// button-text colour). True when the image was built; on false `out` is unchanged.
bool parseXpm(const Icon& icon, XpmImage& out);

// A bool edited as one of two icons. Works on a copy written back into the caller's
// variable when the toggle ends.
struct IconToggle {
  IconToggle() = default;
  IconToggle(bool& variable, const Icon& iconTrue, const Icon& iconFalse)
      : variable(&variable), value(variable), iconTrue(iconTrue), iconFalse(iconFalse) {}
  IconToggle(const IconToggle&) = default;
  IconToggle& operator=(const IconToggle&) = default;
  ~IconToggle() {
    if (variable) *variable = value;
  }
  // "value" with the label "Value"; the icons are not transferred.
  void serialize(refl::Archive& ar);

  bool* variable = nullptr;
  bool value = false;
  Icon iconTrue;   // shown while the value is true
  Icon iconFalse;
};

}  // namespace ww

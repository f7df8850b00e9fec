#include "widgets/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unordered_map>

#include "core/math/float_math.h"
#include "platform/window.h"
#include "refl/Archive.h"
#include "refl/MathSerialize.h"

namespace ww {

void Color::setHSV(float hue, float saturation, float value, int alpha) {
  float r, g, b;
  if (saturation < 0.00001f) {
    r = g = b = value;
  } else {
    // Below 0 the sextant would leave the table: one turn up, and what is still
    // negative (or not a number) counts as 0.
    if (hue < 0) hue += 360.0f;
    if (!(hue >= 0)) hue = 0;
    const float h = hue >= 360.0f ? 0.0f : hue / 60.0f;
    const int i = std::clamp(FloatFloor(h), 0, 5);
    const float f = h - float(i);
    const float p = value * (1 - saturation);
    const float q = value * (1 - saturation * f);
    const float t = value * (1 - saturation * (1 - f));
    switch (i) {
      case 0: r = value, g = t, b = p; break;
      case 1: r = q, g = value, b = p; break;
      case 2: r = p, g = value, b = t; break;
      case 3: r = p, g = q, b = value; break;
      case 4: r = t, g = p, b = value; break;
      default: r = value, g = p, b = q; break;
    }
  }
  set(FloatToIntTrunc(r * 255.0f), FloatToIntTrunc(g * 255.0f), FloatToIntTrunc(b * 255.0f), alpha);
}

void Color::toHSV(float& hue, float& saturation, float& value) const {
  const float red = r / 255.0f, green = g / 255.0f, blue = b / 255.0f;
  value = std::max({red, green, blue});
  const float m = std::min({red, green, blue});
  saturation = value != 0 ? (value - m) / value : 0.0f;
  if (saturation == 0) {
    hue = 0;
    return;
  }
  const float d = value - m;
  const float rc = (value - red) / d, gc = (value - green) / d, bc = (value - blue) / d;
  if (red == value)
    hue = bc - gc;
  else if (green == value)
    hue = 2 + rc - bc;
  else
    hue = 4 + gc - rc;
  hue *= 60;
  if (hue < 0) hue += 360;
}

void Color::serialize(refl::Archive& ar) { ::serialize(ar, static_cast<Color4c&>(*this)); }

Color4c Color::fromRGB(uint32_t colorRef) {
  return Color4c(uint8_t(colorRef), uint8_t(colorRef >> 8), uint8_t(colorRef >> 16), 255);
}

void IconToggle::serialize(refl::Archive& ar) { ar(value, "value", "Value"); }

namespace {

// Up to `max` integers separated by white space, read as sscanf's "%d %d ..." reads them;
// stops at the first text that is not a number. False when a number leaves the int range.
bool readNumbers(const char* s, int max, int* out, int& count) {
  count = 0;
  while (count < max) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (*s < '0' || *s > '9') break;
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
      v = v * 10 + (*s++ - '0');
      if (v > int64_t(INT32_MAX) + 1) return false;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX) return false;
    out[count++] = int(v);
  }
  return true;
}

struct Entry {
  uint32_t key = 0;
  Color color;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Icon::Icon(const char* const* source, int lineCount) : source(source), lineCount(lineCount) {
  int numbers[2] = {0, 0};
  int count = 0;
  if (source && lineCount > 0 && source[0] && readNumbers(source[0], 2, numbers, count) && count == 2) {
    width = numbers[0];
    height = numbers[1];
  }
}

bool parseXpm(const Icon& icon, XpmImage& out) {
  if (!icon.source || icon.lineCount < 3 || !icon.source[0]) return false;
  int header[6] = {};
  int numbers = 0;
  if (!readNumbers(icon.source[0], 6, header, numbers) || (numbers != 4 && numbers != 6)) return false;
  const int width = header[0], height = header[1], colors = header[2], perPixel = header[3];
  // Negative sizes and pictures too large to index are refused like any other bad header,
  // and so is a pixel of no characters: the rows could not hold the pixels it promises.
  if (width < 0 || height < 0 || colors < 0 || perPixel < 1 || perPixel > 4) return false;
  if (int64_t(width) * height > INT32_MAX || int64_t(width) * perPixel > INT32_MAX) return false;
  if (int64_t(icon.lineCount) != 1 + int64_t(colors) + height) return false;

  std::vector<Entry> table(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const char* line = icon.source[1 + i];
    if (!line) return false;
    Entry& e = table[size_t(i)];
    for (int k = 0; k < perPixel; ++k) {
      if (!*line) return false;
      e.key = e.key * 256 + uint8_t(*line++);
    }
    while (isBlank(*line)) ++line;
    if (!*line || (*line != 'c' && *line != 'g')) return false;
    ++line;
    while (isBlank(*line)) ++line;
    if (!*line) return false;
    if (*line == '#') {
      if (std::strlen(line + 1) == 6) {
        char digits[7];
        std::memcpy(digits, line + 1, 7);
        unsigned v = 0;
        if (std::sscanf(digits, "%x", &v) != 1) return false;
        e.color.set(int(v >> 16), int(v >> 8), int(v), 255);
      }
    } else if (strcasecmp(line, "None") == 0) {
      e.color.set(0, 0, 0, 0);
    } else if (strcasecmp(line, "Black") == 0) {
      static_cast<Color4c&>(e.color) = Color::fromRGB(plat::sysColor(plat::COLOR_BTNTEXT));
    } else {
      e.color.set(255, 0, 0, 255);
    }
  }

  // Every row is checked before the pixels are made, so a header that promises more
  // than the lines hold costs nothing.
  const size_t rowLength = size_t(width) * size_t(perPixel);
  for (int k = 0; k < height; ++k) {
    const char* row = icon.source[1 + colors + k];
    if (!row || std::strlen(row) != rowLength) return false;
  }
  // Duplicate keys: the last colour line wins.
  std::unordered_map<uint32_t, Color> byKey;
  for (const Entry& e : table) byKey[e.key] = e.color;
  XpmImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * size_t(height), Color());
  for (int k = 0; k < height; ++k) {
    const char* row = icon.source[1 + colors + k];
    for (int x = 0; x < width; ++x) {
      uint32_t key = 0;
      for (int c = 0; c < perPixel; ++c) key = key * 256 + uint8_t(*row++);
      const auto found = byKey.find(key);
      if (found != byKey.end()) image.pixels[size_t(k) * size_t(width) + size_t(x)] = found->second;
    }
  }
  out = std::move(image);
  return true;
}

}  // namespace ww

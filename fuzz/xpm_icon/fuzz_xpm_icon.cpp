// XPM pictures from arbitrary lines (the input split at line feeds): no crash, and a
// picture that parses has width x height pixels and the size its icon read from the
// header; the bitmap cache agrees with the parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "widgets/color.h"
#include "widgets/drawing.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += char(data[i]);
  }
  std::vector<const char*> table;
  for (const std::string& line : lines) table.push_back(line.c_str());
  const ww::Icon icon(table.data(), int(table.size()));

  ww::XpmImage image;
  const bool parsed = ww::parseXpm(icon, image);
  if (parsed) {
    check(image.width >= 0 && image.height >= 0);
    check(image.pixels.size() == size_t(image.width) * size_t(image.height));
    check(icon.width == image.width && icon.height == image.height);
  } else {
    check(image.pixels.empty() && image.width == 0);
  }
  if (!image.pixels.empty()) {
    Gdiplus::Bitmap* bitmap = ww::iconBitmap(icon);
    check(bitmap && int(bitmap->GetWidth()) == image.width);
    check(bitmap->pixel(image.width - 1, image.height - 1) ==
          image.pixels.back().argb());
  }
  ww::DrawingResources::instance().clearIconCache();
  return 0;
}

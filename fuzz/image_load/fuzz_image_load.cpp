// Every image decoder on arbitrary bytes, then the pixel operations on whatever
// decoded. The input is copied to a buffer of its exact length so that any read past
// the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/image/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  using servlib::bitmap_c;
  bitmap_c b;
  b.load_dds(copy.get(), size);
  b.load_png(copy.get(), size);
  b.load_bmp(copy.get(), size);
  b.load_tga(copy.get(), size);
  if (b.load(copy.get(), size)) {
    bitmap_c shared = b;
    b.to32();
    b.opaque_bounds();
    shared.half_size();
  }
  return 0;
}

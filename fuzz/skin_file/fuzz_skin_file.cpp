// The skins file over arbitrary text with a fake file layer that serves a few small part
// images, then every skin prepared, hit-tested and baked in memory at a size from the
// input.
//
// Input: bytes 0-1 the control width and height (each 0 to 255), byte 2 the interface
// scale (50 to 305 percent); the skins text follows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "core/strings/static_object.h"
#include "interface/core/ui.h"
#include "interface/skin/skins.h"
#include "interface/text/fonts.h"
#include "platform/msgbox.h"

namespace {

std::vector<std::uint8_t> g_png;

// Every part image is one 3 x 2 picture of mixed alpha.
SharedFileBuffer FakeLoad(const char* name) {
  if (std::strncmp(name, "ui/images/rrects/", 17) != 0 || std::strchr(name + 17, 'x')) return {};
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(g_png.size()));
  if (b) std::memcpy(b.core()->data, g_png.data(), g_png.size());
  return b;
}

bool Setup() {
  servlib::bitmap_c image;
  image.create32(3, 2);
  const std::uint32_t px[6] = {0xFF000000u, 0x05FFFFFFu, 0x80808080u, 0u, 0x06010203u, 0xFFFFFFFFu};
  for (int y = 0; y < 2; ++y) std::memcpy(image.row(y), px + 3 * y, 12);
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  image.encode_png(out);
  g_png.assign(out.data, out.data + out.size);
  servlib::byte_buffer_free(out);
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
  SetTextFileLoader(&FakeLoad);
  InterfaceStaticStartup();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size < 3 || size > (1u << 16)) return 0;
  const short w = data[0], h = data[1];
  ui().scale = 50 + data[2];
  SetFontScalePercent(ui().scale);
  LoadRRectsFromText(std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));
  std::size_t hits = 0;
  for (const auto& desc : RRectTable()) {
    SkinRef skin;
    skin.name = desc->name;
    skin.prepare({w, h});  // no device: resolved, not baked
    for (short y = -2; y <= h + 2; y += 3)
      for (short x = -2; x <= w + 2; x += 3) hits += skin.hitTest({x, y}, {w, h});
    const SkinExtent b = SkinBounds(*desc, w, h);
    const int bw = b.right - b.left, bh = b.bottom - b.top;
    if (bw > 0 && bh > 0 && std::int64_t(bw) * bh <= (1 << 18)) {
      std::vector<std::uint32_t> pixels(std::size_t(bw) * std::size_t(bh));
      BakeSkin(*desc, w, h, b, pixels.data(), bw * 4);
    }
    (void)skin.extent({w, h});
  }
  FlushFontAndImageCaches();
  StaticObjectBase::resetAll();
  InterfaceStaticStartup();
  static volatile std::size_t sink;
  sink = hits;
  return 0;
}

// The fonts file over arbitrary text, then font specs from the rest of the input
// resolved and loaded against it. Every face name is served the DejaVu bytes by a fake
// file layer; sizes are only fetched, no glyph is drawn.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings/static_object.h"
#include "interface/text/fonts.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

namespace {

std::vector<std::uint8_t> g_face;

SharedFileBuffer FakeLoad(const char* name) {
  if (std::strncmp(name, "ui/fonts/", 9) != 0) return {};
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(g_face.size()));
  if (b && !g_face.empty()) std::memcpy(b.core()->data, g_face.data(), g_face.size());
  return b;
}

bool Setup() {
  plat::readWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", g_face);
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
  SetTextFileLoader(&FakeLoad);
  return InitFreeType();
}

}  // namespace

// The input: fonts text, a NUL byte, then specs one a line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size > (1u << 16)) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  LoadFontsFromText(all.substr(0, nul));
  std::string_view specs = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
  for (int n = 0; n < 8 && !specs.empty(); ++n) {
    const std::size_t eol = specs.find('\n');
    const std::string spec(specs.substr(0, eol));
    specs = eol == std::string_view::npos ? std::string_view() : specs.substr(eol + 1);
    FontRef ref = resolveFont(spec.c_str());
    SizedFont* f = ref.get();
    if (!f) __builtin_trap();
    FontRef named;
    named.setName(spec.c_str(), false);
    named.load(0);
  }
  SetFontScalePercent(int(size % 300));
  FlushFontAndImageCaches();
  // Every input starts without faces, so memory stays bounded over a long run.
  StaticObjectBase::resetAll();
  return 0;
}

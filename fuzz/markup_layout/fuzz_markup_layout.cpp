// The markup layout with output and the compositor into a 64 x 64 buffer over arbitrary
// UTF-16 text, with the DejaVu face at a small size. Files come from a fake file layer:
// the face, and one small picture for every "img", "imgl" and "imgr" name. Inputs whose
// shadow sizes or font percentages exceed 100 are skipped: those two multiply the work
// by design (N shadow copies of every glyph, every glyph scaled).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "interface/text/markup.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

namespace {

std::vector<std::uint8_t> g_face;
std::vector<std::uint8_t> g_picture;

SharedFileBuffer Serve(const std::vector<std::uint8_t>& bytes) {
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(bytes.size()));
  if (b && !bytes.empty()) std::memcpy(b.core()->data, bytes.data(), bytes.size());
  return b;
}

SharedFileBuffer FakeLoad(const char* name) {
  const std::string_view n(name);
  if (n.size() >= 4 && n.substr(n.size() - 4) == ".ttf") return Serve(g_face);
  if (n.size() >= 4 && n.substr(n.size() - 4) == ".png") return Serve(g_picture);
  return {};
}

// The decimal after each "<name=" (and after its comma and "/" for the font), as the
// layout reads it; true when one of them is outside [-100, 100].
bool TooMuchWork(std::u16string_view text) {
  auto tooLarge = [](std::u16string_view v) {
    std::size_t i = 0;
    while (i < v.size() && (v[i] == u' ' || v[i] == u'\t')) ++i;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) ++i;
    std::uint64_t value = 0;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
      value = value * 10 + (v[i] - u'0');
      if (value > 100) return true;
    }
    return false;
  };
  for (std::size_t at = text.find(u"<shadow="); at != std::u16string_view::npos; at = text.find(u"<shadow=", at + 1))
    if (tooLarge(text.substr(at + 8))) return true;
  for (std::size_t at = text.find(u"<font="); at != std::u16string_view::npos; at = text.find(u"<font=", at + 1)) {
    const std::u16string_view rest = text.substr(at + 6);
    const std::size_t comma = rest.find(u',');
    if (comma == std::u16string_view::npos) continue;
    const std::u16string_view pq = rest.substr(comma + 1);
    if (tooLarge(pq)) return true;
    const std::size_t slash = pq.find(u'/');
    if (slash != std::u16string_view::npos && tooLarge(pq.substr(slash + 1))) return true;
  }
  return false;
}

SizedFont* Setup() {
  plat::readWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", g_face);
  servlib::bitmap_c b;
  b.create32(3, 2);
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  if (b.encode_png(out)) g_picture.assign(out.data, out.data + out.size);
  servlib::byte_buffer_free(out);
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
  SetTextFileLoader(&FakeLoad);
  InitFreeType();
  LoadFontsFromText("default=DejaVuSans.ttf,8\nbig=DejaVuSans.ttf,12,0,2,0.3,0.5\n");
  return GetSizedFont("DejaVuSans.ttf", true, 0, 0.2f, 0.0f, 8, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SizedFont* font = Setup();
  if (size > 4096) return 0;
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  if (TooMuchWork(text)) return 0;
  std::vector<GlyphImage> pieces;
  const bool ellipsis = size % 2 == 1;
  const TextSize s = LayoutText(ellipsis, font, size % 3 == 0 ? -60 : 60, text, &pieces, 0xFFFFFFFFu);
  std::vector<std::uint32_t> buffer(64 * 64);
  CompositeGlyphImages(64 * 4, buffer.data(), 64, 64, true, pieces.data(), int(pieces.size()), s.width % 7, -3);
  LayoutText(false, font, 60, EscapeMarkup(text), nullptr, 0);
  return 0;
}

#include "interface/core/hint_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/config/prm.h"

namespace {

// Every glyph of the empty face has advance 0, so a hand-made one gives the widths.
TEST(HintText, UsesTheGameParameterList) {
  SizedFont font(nullptr, FontSizeKey{10, 10, 0, 0, 0.2f, 0.0f});
  font.ascent = 10;
  font.lineHeight = 14;
  for (char16_t c : std::u16string_view(u"ab ")) {
    auto* g = static_cast<GlyphBitmap*>(::operator new(sizeof(GlyphBitmap)));
    *g = GlyphBitmap{10, 0, 0, 0, 0, 0, nullptr};
    font.setGlyph(c, g);
  }
  const auto saved = prm().hintSizes;
  prm().hintSizes = {{15, 100}, {50, 100}};
  EXPECT_EQ(MeasureHintText(u"aaa bbb", &font), (Tvec<short, 2>{30, 24}));
  prm().hintSizes.clear();
  EXPECT_EQ(MeasureHintText(u"aaa bbb", &font), (Tvec<short, 2>{70, 10}));
  prm().hintSizes = saved;
}

}  // namespace

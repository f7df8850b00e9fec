/*
 * Checks the text control by comparing what it keeps after setText, relayout or updateLayout with
 * reference results that the tests compute by calling LayoutText and CompositeGlyphImages
 * themselves. Glyph placement is compared through strings, and finished textures through their
 * pixels, row by row. The arguments of a reference call have to repeat what relayout uses: the
 * width less the scaled margins, the same font and colour, and the same ellipsis choice. The
 * remaining tests cover font scaling, mouse hits, loading from a layout block and the lookup of a
 * caption.
 */
#include "interface/controls/text.h"

#include <cstring>
#include <string>
#include <vector>

#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"
#include "interface/script/script_text.h"

namespace {

using ui_test::ControlsTest;

// "x,y/wxh" of every piece.
std::string Describe(const std::vector<GlyphImage>& pieces) {
  // Colour is left out, so equal strings only mean equal placement and size; tests that care about
  // colour check it on the glyphs.
  std::string out;
  for (const GlyphImage& p : pieces)
    out += std::to_string(p.x) + "," + std::to_string(p.y) + "/" + std::to_string(p.width) + "x" +
           std::to_string(p.height) + " ";
  return out;
}

// The reference layout: it calls LayoutText directly, so the control's own flags and margins have
// no influence and the caller has to account for them in ellipsis and width.
std::string Layout(bool ellipsis, SizedFont* font, int width, std::u16string_view s, std::uint32_t colour,
                   TextSize* size = nullptr) {
  std::vector<GlyphImage> pieces;
  const TextSize laid = LayoutText(ellipsis, font, width, s, &pieces, colour);
  if (size) *size = laid;
  return Describe(pieces);
}

using TextControlTest = ControlsTest;

// The cut needs a height below two lines and none of the three flags; each case changes one of
// these conditions.
TEST_F(TextControlTest, SingleLineEllipsisAndItsExceptions) {
  const std::u16string longText = u"a rather long line of words that cannot fit";
  struct Case {
    std::uint32_t flags;
    short height;
    // The ellipsis argument that relayout is expected to pass to LayoutText.
    bool ellipsis;
  };
  const Case cases[] = {
      {0, 20, true},
      {Text::noEllipsis, 20, false},
      {Text::autoWidth, 20, false},
      {Text::autoHeight, 20, false},
      {0, 60, false},  // two lines fit: no cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " height " << c.height);
    Text* t = addText(0, 0, 80, c.height, c.flags);
    ASSERT_NE(t->font.font, nullptr);
    const int width = t->size.x;  // an automatic width lays out at the width it had
    t->setText(longText, false);
    const std::string expected = Layout(c.ellipsis, t->font.font, width, longText, t->colour);
    EXPECT_EQ(Describe(t->glyphs), expected);
    // Guards the check above: if both layouts gave the same pieces at this width, a wrong ellipsis
    // choice would go unnoticed.
    EXPECT_NE(Layout(true, t->font.font, 80, longText, t->colour), Layout(false, t->font.font, 80, longText, t->colour));
    root().removeChild(t);
  }
}

// Escaping stores "<|" for "<", and the added bar gives no glyph: 16 characters are stored but 15
// are laid out, all in the control's own colour because the tag is not obeyed.
TEST_F(TextControlTest, EscapedMarkupShowsLiterally) {
  Text* t = addText(0, 0, 400, 40);
  t->setText(u"<color=ff0000>x", true);
  EXPECT_TRUE(t->text.view() == u"<|color=ff0000>x");
  ASSERT_EQ(t->glyphs.size(), std::u16string_view(u"<color=ff0000>x").size());
  for (const GlyphImage& g : t->glyphs) EXPECT_EQ(g.colour, t->colour);
}

// relayout puts the format in front of the text before it translates tags, so "<Who=x>" followed
// by "!" reaches the layout as "Bob!".
TEST_F(TextControlTest, FormatPrefixIsExpandedWithTheText) {
  Text* t = addText(0, 0, 400, 40);
  struct Names {
    bool who(const WideString& name, const WideString&, WideString& out, Control*) {
      if (!(name.view() == u"Who")) return false;
      out = u"Bob";
      return true;
    }
  } names;
  // The delegate answers only to the name "Who" and returns false for other tags.
  t->tagTranslator = new TagTranslatorDelegate(&names, &Names::who);
  t->format = u"<Who=x>";
  t->setText(u"!", false);
  EXPECT_EQ(Describe(t->glyphs), Layout(false, t->font.font, 400, u"Bob!", t->colour));
}

TEST_F(TextControlTest, AutoWidthFollowsTextAndMargins) {
  Text* t = addText(0, 0, 300, 40, Text::autoWidth);
  t->marginLeft = 5;
  t->marginRight = 7;
  // Written straight to the field, so the first setText of the loop finds an equal text and
  // returns early; updateLayout then does the layout for that case.
  t->text = u"abcdef ghij";
  for (std::u16string_view s : {u"abcdef ghij", u"ab", u"i"}) {
    t->setText(s, false);
    // Without this, each string would be laid out in the width left by the one before, since an
    // automatic width overwrites size.x.
    t->updateLayout();  // from the design width again
    TextSize laid;
    Layout(false, t->font.font, 300 - 12, s, t->colour, &laid);
    // A negative width reports a broken word, so only its magnitude is added to the margins 5 + 7.
    EXPECT_EQ(t->size.x, std::abs(laid.width) + 12);
  }
  ui().setScale(200);  // margins scale with the interface: 10 + 14
  TextSize laid;
  // The loop left "i" in the control; at 200 percent its design width of 300 gives 600 to lay out
  // in, less the scaled margins.
  Layout(false, t->font.font, 600 - 24, u"i", t->colour, &laid);
  EXPECT_EQ(t->size.x, std::abs(laid.width) + 24);
}

// An automatic width lays the text out again at the width it takes, whatever width it was
// laid out in first: a left, centred or right-aligned caption laid out in a wide place (a
// tab button lays its caption out unbounded, every time the interface is laid out again)
// is drawn inside its own texture.
TEST_F(TextControlTest, AnAutomaticWidthPlacesTheLinesInsideTheWidthItTakes) {
  ASSERT_NE(device->reference, nullptr);
  const std::u16string caption = u"Tab one";
  const struct {
    const char* align;
    const char16_t* format;
  } cases[] = {{"left", u""}, {"centre", u"<p=c>"}, {"right", u"<p=r>"}};
  for (const auto& [align, format] : cases) {
    SCOPED_TRACE(align);
    Text* t = addText(0, 0, 2000, 20, Text::autoWidth | Text::noEllipsis);
    t->marginLeft = 8;
    t->marginRight = 8;
    t->format = format;
    t->setText(caption, false);
    t->updateLayout();  // from the wide design width again
    const std::u16string s = std::u16string(format) + caption;
    std::vector<GlyphImage> pieces;
    // The reference is laid out at the final width less the two margins of 8, not at 2000, so
    // centred and right-aligned lines match only if relayout ran its second pass.
    const TextSize laid = LayoutText(false, t->font.font, t->size.x - 16, s, &pieces, t->colour);
    EXPECT_EQ(t->size.x, std::abs(laid.width) + 16);
    EXPECT_EQ(Describe(t->glyphs), Describe(pieces));
    // The texture holds those glyphs, at the left margin.
    const int w = t->size.x, h = t->size.y;
    std::vector<std::uint32_t> expected(std::size_t(w * h));
    // The reference buffer is tightly packed at w * 4 bytes a row, while the texture has its own
    // pitch, which is why rows are compared one at a time below.
    CompositeGlyphImages(w * 4, expected.data(), w, h, true, pieces.data(), int(pieces.size()), 8, 0);
    ASSERT_NE(t->texture.texture, nullptr);
    ASSERT_EQ(t->texture.width, w);
    plat::gfx::LockedRect locked{};
    ASSERT_TRUE(t->texture.lock(0, &locked));
    bool same = true;
    int ink = 0;
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(locked.bits) + y * locked.pitch);
      same = same && std::memcmp(row, &expected[std::size_t(y * w)], std::size_t(w) * 4) == 0;
      // Counts non-zero pixels, so that two blank images cannot pass as a match.
      for (int x = 0; x < w; ++x) ink += row[x] != 0;
    }
    t->texture.unlock();
    EXPECT_TRUE(same);
    EXPECT_GT(ink, 0) << "the caption is drawn";
    root().removeChild(t);
  }
}

TEST_F(TextControlTest, TextureHoldsTheCompositedLayoutCentredOnContentHeight) {
  ASSERT_NE(device->reference, nullptr);
  Text* t = addText(0, 0, 120, 70, Text::vertCentered);
  t->marginLeft = 3;
  t->marginTop = 10;
  t->setText(u"Hi there", false);
  TextSize laid;
  std::vector<GlyphImage> pieces;
  laid = LayoutText(false, t->font.font, 120 - 3, u"Hi there", &pieces, t->colour);
  EXPECT_EQ(t->contentHeight, 10 + laid.height);
  std::vector<std::uint32_t> expected(120 * 70);
  CompositeGlyphImages(120 * 4, expected.data(), 120, 70, true, pieces.data(), int(pieces.size()), 3,
                       10 + (70 - t->contentHeight) / 2);
  ASSERT_NE(t->texture.texture, nullptr);
  EXPECT_EQ(t->texture.width, 120);
  plat::gfx::LockedRect locked{};
  ASSERT_TRUE(t->texture.lock(0, &locked));
  bool same = true;
  for (int y = 0; y < 70; ++y)
    same = same && std::memcmp(static_cast<const char*>(locked.bits) + y * locked.pitch, &expected[std::size_t(y) * 120],
                               120 * 4) == 0;
  t->texture.unlock();
  EXPECT_TRUE(same);
  // A new size re-creates the texture at that size.
  t->size = {60, 30};
  // Calls relayout directly because updateLayout would first recompute the size from the design
  // size and undo the assignment above.
  t->relayout();
  EXPECT_EQ(t->texture.width, 60);
  EXPECT_EQ(t->texture.height, 30);
}

// relayout still lays out the format, but redraw returns before creating a texture while the text
// itself is empty.
TEST_F(TextControlTest, AnEmptyTextMakesNoTextureUntilItHasText) {
  ASSERT_NE(device->reference, nullptr);
  Text* t = addText(0, 0, 40, 16, 0);
  t->format = u"x ";  // a format alone is not drawn either
  t->relayout();
  EXPECT_EQ(t->texture.texture, nullptr);
  t->setText(u"12", false);
  ASSERT_NE(t->texture.texture, nullptr);
  EXPECT_EQ(t->texture.width, 40);
}

// At 150 percent the default height of 12 becomes 18, while the flagged control passes 0 to the
// font load and stays at 12.
TEST_F(TextControlTest, FixedFontSizeIgnoresTheInterfaceScale) {
  Text* scaled = addText(0, 0, 100, 40);
  Text* fixed = addText(0, 0, 100, 40, Text::fixedFontSize);
  ui().setScale(150);
  ASSERT_NE(scaled->font.font, nullptr);
  ASSERT_NE(fixed->font.font, nullptr);
  EXPECT_EQ(fixed->font.font->height, 12);
  EXPECT_EQ(scaled->font.font->height, 18);
}

TEST_F(TextControlTest, EqualTextLaysNothingOut) {
  Text* t = addText(0, 0, 100, 40);
  t->setText(u"abc", false);
  ASSERT_FALSE(t->glyphs.empty());
  // Emptied by hand as a marker: a layout would fill the list again, so finding it still empty
  // shows that setText returned early.
  t->glyphs.clear();
  t->setText(u"abc", false);
  EXPECT_TRUE(t->glyphs.empty());
  t->setText(u"abd", false);
  EXPECT_EQ(t->glyphs.size(), 3u);
}

TEST_F(TextControlTest, HitOnlyWithAHint) {
  Text* t = addText(10, 10, 100, 40);
  t->setText(u"abc", false);
  EXPECT_FALSE(t->hitTest({5, 5}));
  // The root may take the move itself, so a true result alone proves nothing; the text must not
  // have become the hover control.
  EXPECT_FALSE(root().dispatchMouse(MouseEventType::mouseMove, {15, 15}) && ui().hover.get() == t);
  t->hint = u"tip";
  EXPECT_TRUE(t->hitTest({5, 5}));
  // Points are relative to the control and its right edge is exclusive: x = 100 is already outside
  // a width of 100.
  EXPECT_FALSE(t->hitTest({100, 5}));
}

TEST_F(TextControlTest, LoadsItsKeysAndTheFactoryMakesIt) {
  const char* layout =
      "text=caption,4,6 {\nsize=200,30\nvertCentered=1\nmargins=2,3,4,9\ncolor=10,20,30\nfont=big\nformat=ab\n"
      "text=cd\n}\n";
  Control* made = CreateControl("text");
  ASSERT_NE(made, nullptr);
  // Attached before loading, so that the lookups at the end can find it in the tree by name and by
  // index.
  window->appendChild(made);
  auto* t = dynamic_cast<Text*>(made);
  ASSERT_NE(t, nullptr);
  t->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, true);
  EXPECT_TRUE(t->flags & Text::vertCentered);
  // The key lists left, top, right and a fourth value; load keeps the first three.
  EXPECT_EQ(t->marginLeft, 2);
  EXPECT_EQ(t->marginTop, 3);
  EXPECT_EQ(t->marginRight, 4);
  // 10, 20, 30 are 0A, 14, 1E in hexadecimal, and a colour given without alpha becomes opaque.
  EXPECT_EQ(t->colour, 0xFF0A141Eu);
  EXPECT_STREQ(t->font.spec.c_str(), "big");
  EXPECT_EQ(t->font.font->height, 20);
  EXPECT_TRUE(t->format.view() == u"ab");
  EXPECT_TRUE(t->text.view() == u"cd");
  // Two glyphs from the format "ab" and two from the text "cd".
  EXPECT_EQ(t->glyphs.size(), 4u);
  EXPECT_EQ(root().getChild<Text>("caption"), t);
  EXPECT_EQ(window->getChildAt<Text>(0), t);
}

TEST_F(TextControlTest, CaptionTextIsTheFirstChildOfTheFirstChild) {
  auto* button = ui_test::addProbe(&root(), "b", 0, 0, 10, 10);
  auto* content = ui_test::addProbe(button, "content", 0, 0, 10, 10);
  Text* fallback = button->getCaptionText();
  // With no caption in place the call returns a shared stand-alone Text instead of null,
  // recognisable here by its missing parent.
  EXPECT_EQ(fallback->parent(), nullptr);
  auto* caption = new Text;
  content->appendChild(caption);
  EXPECT_EQ(button->getCaptionText(), caption);
}

}  // namespace

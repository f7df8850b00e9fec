#include "interface/controls/text.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "interface/blockpar/tblockpar.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/script/script_text.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/picture_box.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"

namespace gfx = plat::gfx;

namespace {
std::uint32_t argb(const Color4c& c) {
  return (std::uint32_t(c.a) << 24) | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
}
}  // namespace

void ReadFontKey(const TBlockPar& block, std::string_view key, const char* defaultSpec, FontRef& font) {
  const AString spec = block.getString(key, AString(defaultSpec ? defaultSpec : ui().defaultFont.spec.c_str()));
  font.setName(spec.c_str(), false);
}

Text* Control::getCaptionText() {
  if (Control* content = firstChild()) {
    if (Control* caption = content->firstChild(); caption && caption->typeId() == Text::kTypeId)
      return static_cast<Text*>(caption);
  }
  return &control_detail::fallback<Text, 1>();
}

Text::Text() : colour(argb(ui().defaultTextColor)), font(ui().defaultFont) {}

void Text::load(const LoadContext& context) {
  Control::load(context);
  const TBlockPar& block = context.block;
  if (block.getNumber("vertCentered", 0) != 0)
    flags |= vertCentered;
  else
    flags &= ~vertCentered;
  const std::array<short, 4> m = block.getVec4s("margins", {0, 0, 0, 0});
  marginLeft = m[0];
  marginTop = m[1];
  marginRight = m[2];
  colour = ReadColorKey(block, "color", argb(ui().defaultTextColor));
  ReadFontKey(block, "font", nullptr, font);
  format = wstringFromStdString(std::string(block.getString("format", AString()).view()));
  text = ReadLocalizableText(block, "text");
}

bool Text::hitTest(Tvec<short, 2> point) {
  if (hint.length() == 0) return false;
  return skin.hitTest(point, size);
}

void Text::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  font.load(fontPercent());
}

void Text::updateSize() {
  Control::updateSize();
  relayout();
}

SizedFont* Text::currentFont() {
  if (font.font && font.stamp != FontGeneration()) font.load(fontPercent());
  return font.font;
}

void Text::setText(std::u16string_view value, bool escape) {
  const std::u16string stored = escape ? EscapeMarkup(value) : std::u16string(value);
  if (text.view() == std::u16string_view(stored)) return;
  text = WideString(stored.data(), int(stored.size()));
  if (currentFont()) relayout();
}

void Text::relayout() {
  glyphs.clear();
  std::u16string s(format.view());
  s.append(text.view());
  TranslateTextTags(s, this);
  const int l = scaleUiInt(marginLeft), r = scaleUiInt(marginRight), t = scaleUiInt(marginTop);
  SizedFont* f = currentFont();
  if (!f) return;  // laid out once the font is loaded
  const bool ellipsis =
      size.y - t < 2 * f->lineHeight && !(flags & (autoWidth | autoHeight | noEllipsis));
  TextSize laid = LayoutText(ellipsis, f, size.x - l - r, s, &glyphs, colour);
  if (flags & autoWidth) {
    // A width that comes back negated only says a word was broken.
    const short fitted = short(std::abs(laid.width) + l + r);
    const bool narrower = fitted < size.x;
    size.x = fitted;
    if (narrower) {
      // Laid out again at the narrower width the text takes: a centred or right-aligned
      // line is placed within the width it was laid out at, and a text laid out in a wide
      // place (a tab button lays its caption out unbounded) would otherwise be drawn
      // outside its own texture. Every line fits that width, so the lines stay as they
      // were. A text wider than its place keeps the layout of that place.
      glyphs.clear();
      laid = LayoutText(ellipsis, f, size.x - l - r, s, &glyphs, colour);
    }
  }
  contentHeight = t + laid.height;
  if (flags & autoHeight) size.y = short(contentHeight);
  redraw();
}

void Text::redraw() {
  // An empty text draws nothing (renderSelf), whatever its format: no texture is made
  // for it, which spares the empty counts of thousands of item slots a picture each.
  if (size.x <= 0 || size.y <= 0 || text.length() == 0) return;
  if (texture.texture && (texture.width != size.x || texture.height != size.y)) ResetTexture(texture);
  if (!texture.texture &&
      !texture.create(true, 1, std::uint16_t(size.x), std::uint16_t(size.y), gfx::fmt::A8R8G8B8))
    return;
  gfx::LockedRect locked{};
  if (!texture.lock(0, &locked)) return;
  const int y = (flags & vertCentered) ? (size.y - contentHeight) / 2 : 0;
  CompositeGlyphImages(locked.pitch, static_cast<std::uint32_t*>(locked.bits), size.x, size.y, true, glyphs.data(),
                       int(glyphs.size()), scaleUiInt(marginLeft), scaleUiInt(marginTop) + y - scrollOffset);
  texture.unlock();
}

void DrawTextTexture(gfx::BaseTexture* tex, float x0, float y0, float x1, float y1, float r, float g, float b,
                     float a) {
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendOne);
  SetRenderState(gfx::rs::DestBlend, gfx::val::BlendInvSrcAlpha);
  FlushRenderStates();
  FlushTextureStageStates();
  FlushSamplerStates();
  BindNoPixelShader();
  g_device->SetTexture(0, tex);
  ImmediateMode& im = GetImmediateMode();
  SetArgbColor(im, r, g, b, a);
  im.drawQuad(x0, y0, x1, y1, 1, 1, 0, 0);
}

void FillSolidRect(float x0, float y0, float x1, float y1, std::uint32_t argb, const float clip[4]) {
  x0 = std::max(x0, clip[0]), y0 = std::max(y0, clip[1]);
  x1 = std::min(x1, clip[2]), y1 = std::min(y1, clip[3]);
  if (x0 >= x1 || y0 >= y1 || !g_device) return;
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendSrcAlpha);
  SetRenderState(gfx::rs::DestBlend, gfx::val::BlendInvSrcAlpha);
  // The diffuse colour alone: no texture is bound.
  SetTextureStageState(0, gfx::tss::ColorOp, gfx::val::TopSelectArg2);
  SetTextureStageState(0, gfx::tss::AlphaOp, gfx::val::TopSelectArg2);
  FlushRenderStates();
  FlushTextureStageStates();
  BindNoPixelShader();
  g_device->SetTexture(0, nullptr);
  ImmediateMode& im = GetImmediateMode();
  im.colour = argb;
  im.drawQuad(x0, y0, x1, y1, 1, 1, 0, 0);
  SetTextureStageState(0, gfx::tss::ColorOp, gfx::val::TopModulate);
  SetTextureStageState(0, gfx::tss::AlphaOp, gfx::val::TopSelectArg1);
}

void Text::renderSelf(Tvec<short, 2> p) {
  if (text.length() == 0 || !g_device || !texture.texture) return;
  const float a = tint[3] * alpha;
  DrawTextTexture(texture.texture, float(p.x), float(p.y), float(p.x + size.x), float(p.y + size.y), tint[0] * a,
                  tint[1] * a, tint[2] * a, a);
}

#include "entities/texts/dynamic_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/control.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/skin/draw_image.h"
#include "interface/text/markup.h"
#include "refl/Archive.h"
#include "refl/MathSerialize.h"
#include "render/device/render_device.h"
#include "widgets/values/decorators.h"

namespace {

constexpr const char* kIfaceTextures = "textures/iface/";

// A picture name; editors choose it among the interface textures.
void serializePicture(refl::Archive& ar, std::string& name, const char* key) {
  static const ww::FileSelector::Options options("*.png;*.tga;*.dds", kIfaceTextures);
  ww::serializeTextureName(ar, name, options, key, key);
}

SharedRef<SharedTexture> pictureTexture(const std::string& name) {
  SharedRef<SharedTexture> texture;
  if (name.empty()) return texture;
  SharedTexture* t = GetSharedTexture((std::string(kIfaceTextures) + name).c_str(), false);
  texture = t;
  if (t) t->SharedObject::release();  // the holder's reference replaces the request's
  return texture;
}

template <class T>
void start(CurvePair<T>& pair, const CurveDataBase<T>& data) {
  pair.sample(data);
  pair.advance(0);
}

// The point through the frame's view-projection: screen pixels, depth and w. False when
// it does not project (behind the camera, depth outside (0, 1), far off the back buffer).
bool project(const Vect3f& point, Vect2f& screen, float& depth, float& w) {
  Vect3f clip;
  if (!WorldToScreen(point, &clip, screen, &w)) return false;
  depth = clip.z;
  return true;
}

void drawGlyph(SharedTexture* texture, float cx, float cy, float width, float height, std::int32_t digit,
               const Color4f& colour) {
  if (!texture || !texture->texture) return;  // missing or still loading
  const float rect[4] = {cx - width * 0.5f, cy - height * 0.5f, cx + width * 0.5f, cy + height * 0.5f};
  const short cell[4] = {static_cast<short>(digit < 0 ? 0 : digit), 0, static_cast<short>(digit < 0 ? 1 : 10), 1};
  DrawImage(rect, texture->texture, -1.0f, 0.0f, cell, colour.r, colour.g, colour.b, colour.a);
}

// The screen height a number's size is measured against: the height of the screen the
// interface is designed for, at the interface's scale of now. Sized so, a number keeps to
// the names' scale (which stops growing at the design size) instead of growing with the
// screen over them.
float numberScreenHeight() {
  const int design = prm().windowSizeForScale.y;
  if (design <= 0) return static_cast<float>(g_renderDevice.viewportHeight);
  return static_cast<float>(design) * static_cast<float>(ui().scale) / 100.0f;
}

float aspect(const SharedTexture* texture) {
  return texture && texture->height != 0 ? static_cast<float>(texture->width) / static_cast<float>(texture->height)
                                         : 0.0f;
}

}  // namespace

// ---- settings ----

void DynamicText::PatternNumeric::serialize(refl::Archive& ar) {
  ar(time, "time", "time");
  ar(dx, "dx", "dx");
  ar(dy, "dy", "dy");
  ar(dz, "dz", "dz");
  ar(scale, "scale", "scale");
  ar(alpha, "alpha", "alpha");
  ar(color, "color", "color");
  serializePicture(ar, texture, "texture");
  ar(space, "space", "space");
  // An editor shows the background's values only with a background picture.
  if (!ar.isEdit() || !backgroung.empty()) {
    ar(backgroundScale, "backgroundScale", "backgroundScale");
    ar(backgroundAlpha, "backgroundAlpha", "backgroundAlpha");
    ar(backgroundColor, "backgroundColor", "backgroundColor");
  }
  serializePicture(ar, backgroung, "backgroung");
  ar(showZero, "showZero", "showZero");
}

void DynamicText::Numbers::serialize(refl::Archive& ar) {
  ar(normal, "normal", "normal");
  ar(critical, "critical", "critical");
  ar(miss, "miss", "miss");
  ar(heal, "heal", "heal");
  ar(regen, "regen", "regen");
}

void DynamicText::PatternText::serialize(refl::Archive& ar) {
  ar(font, "font", "font");
  ar(useBar, "useBar", "useBar");
  ar(outlineColor, "outlineColor", "outlineColor");
  ar(fadeTime, "fadeTime", "fadeTime");
  ar(bannerDy, "bannerDy", "bannerDy");
}

void DynamicText::Settings::serialize(refl::Archive& ar) {
  ar(my, "my", "my damage");
  ar(enemy, "enemy", "enemies' damage");
  ar(chars, "chars", "characters' names");
  ar(mobs, "mobs", "mobs's names");
  ar(npc, "npc", "npc's names");
  ar(iobj, "iobj", "iobj's names");
  ar(items, "items", "items' names");
  ar(barrels, "barrels", "barrels' names");
  ar(barrelsShown, "barrelsShown", "barrelsShown' names");
  ar(label, "label", nullptr);
}

void DynamicText::serializeSettings(refl::Archive& ar) {
  settings.serialize(ar);
  if (ar.isEdit() && ar.isInput()) settingsEdited = true;
}

// ---- numbers ----

DynamicText::SpriteInstance::SpriteInstance(const PatternNumeric& p, const Vect3f& at, std::int32_t value)
    : pattern(&p) {
  position = at;
  rate = p.time > 0 ? 100.0f / p.time : 0.0f;
  remaining = p.time;
  start(dx, p.dx);
  start(dy, p.dy);
  start(dz, p.dz);
  start(scale, p.scale);
  start(alpha, p.alpha);
  start(color, p.color);
  const SharedRef<SharedTexture> atlas = pictureTexture(p.texture);
  if (value != 0 || p.showZero) {
    // The magnitude without overflow for the most negative value.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::string digits = std::to_string(magnitude);
    for (char c : digits) {
      Glyph g;
      g.texture = atlas;
      g.digit = c - '0';
      glyphs.push_back(std::move(g));
    }
  } else {
    Glyph g;
    g.texture = atlas;
    glyphs.push_back(std::move(g));
    digitsPlaced = true;
  }
  placeDigits();
  if (!p.backgroung.empty()) {
    hasBackground = true;
    background.texture = pictureTexture(p.backgroung);
    start(backgroundScale, p.backgroundScale);
    start(backgroundAlpha, p.backgroundAlpha);
    start(backgroundColor, p.backgroundColor);
  }
}

void DynamicText::SpriteInstance::placeDigits() {
  if (digitsPlaced || glyphs.empty()) return;
  const SharedTexture* atlas = glyphs.front().texture.get();
  // The advance needs the atlas's size, known once it has loaded.
  if (!atlas || atlas->height == 0) return;
  const float advance = static_cast<float>(atlas->width) / (static_cast<float>(atlas->height) * 10.0f) *
                        (1.0f + (pattern ? pattern->space : 0.0f));
  const float n = static_cast<float>(glyphs.size());
  float x = advance * (1.0f - n) / 2.0f;
  for (Glyph& g : glyphs) {
    g.x = x;
    x += advance;
  }
  digitsPlaced = true;
}

Vect3f DynamicText::SpriteInstance::currentPoint() const {
  return {position.x + pushV * dx.value + pushU * dy.value, position.y - pushU * dx.value + pushV * dy.value,
          position.z + dz.value};
}

float DynamicText::SpriteInstance::glyphHeight(float w) const { return numberScreenHeight() / w * scale.value; }

bool DynamicText::SpriteInstance::update(float dt) {
  if (inert) return true;
  remaining -= dt;
  if (remaining < 0) return false;
  const float step = rate * dt;
  dx.advance(step);
  dy.advance(step);
  dz.advance(step);
  scale.advance(step);
  alpha.advance(step);
  color.advance(step);
  if (hasBackground) {
    backgroundScale.advance(step);
    backgroundAlpha.advance(step);
    backgroundColor.advance(step);
  }
  if (owner_ && !owner_->drawingNumbers) return true;

  const Vect3f point = currentPoint();
  Vect2f screen;
  float w = 0;
  if (!project(point, screen, depth, w)) return true;
  placeDigits();
  const float h = glyphHeight(w);
  Color4f tint = color.value;
  tint.a = alpha.value;
  if (hasBackground) {
    Color4f bg = backgroundColor.value;
    bg.a = backgroundAlpha.value * backgroundColor.value.a * alpha.value;
    const float bh = h * backgroundScale.value;
    drawGlyph(background.texture.get(), screen.x, screen.y, bh * aspect(background.texture.get()), bh, -1, bg);
  }
  if (!digitsPlaced) return true;  // the atlas is still loading
  for (const Glyph& g : glyphs) {
    const float width = g.digit < 0 ? h * aspect(g.texture.get()) : h * aspect(g.texture.get()) * 0.1f;
    drawGlyph(g.texture.get(), screen.x + g.x * h, screen.y + g.y * h, width, h, g.digit, tint);
  }
  return true;
}

// ---- labels ----

DynamicText::MyText::MyText(DynamicText& owner, const std::u16string& label, const Vect3f& at,
                            const PatternText& s, const Color4f& c)
    : colour(c), style(&s), text(label) {
  owner_ = &owner;
  position = at;
  if (s.useBar) {
    auto* bar = new ProgressBar;
    progressBar = bar;
    bar->loadFromFile("ui/forms/progressBar.form", {0, 0}, 0, true);
  }
  layout();
}

DynamicText::MyText::~MyText() = default;

void DynamicText::MyText::layout() {
  auto* control = new Text;
  textControl = control;
  if (!style->font.empty()) {
    std::string spec = style->font;
    if (fontSize != 0) spec += "," + std::to_string(fontSize);
    control->font.setName(spec.c_str(), false);
  } else {
    control->font = ui().defaultFont;
  }
  control->font.load(100);
  const int margin = (ui().scale * 4 + 50) / 100;
  control->marginLeft = margin;
  control->marginRight = margin;
  control->marginTop = margin;
  control->flags |= Text::autoWidth | Text::noEllipsis;
  // The width is unbounded: the text is laid out in the widest room a control has, on one
  // line, and the control then takes the text's width. Laid out in the new control's
  // width of 0 it broke after every letter into a column that showed nothing.
  control->size.x = SHRT_MAX;
  if (!shown) control->flags |= Control::hidden;
  control->setText(ColorTagFromColor4f(style->outlineColor, u"outline") + ColorTagFromColor4f(colour, u"color") + text,
                   false);
  control->relayout();
  control->size.y = static_cast<short>(control->contentHeight + 2 * margin);
  // The text is drawn into a picture of the control's size: made again now that the
  // height is known (laid out at the new control's height of 0, none was made). Without
  // a device there is nothing to make it on.
  if (g_device) control->redraw();
  // The bar is no child of the interface's tree, which a change of scale lays out again:
  // it is sized for the scale of now here.
  if (ProgressBar* bar = progressBar.get(); bar && layoutScale != 0 && layoutScale != ui().scale) {
    bar->updatePositions(layoutScale);
    bar->updateSizes();
  }
  layoutScale = ui().scale;
}

void DynamicText::MyText::setText(const std::u16string& label, const Color4f& c) {
  text = label;
  colour = c;
  layout();
}

void DynamicText::MyText::show(bool visible) {
  shown = visible;
  for (Control* c : {static_cast<Control*>(textControl.get()), static_cast<Control*>(progressBar.get())}) {
    if (!c) continue;
    if (visible) {
      c->flags &= ~Control::hidden;
    } else {
      c->flags |= Control::hidden;
      if (ui().hover.get() == c) ui().hover = nullptr;
    }
  }
}

void DynamicText::MyText::die() {
  const float fade = style ? style->fadeTime : 0.0f;
  deathTime = GameClock() + (fade > 0 ? std::llround(fade * 1000.0f) : 0);
}

void DynamicText::MyText::kill() { deathTime = GameClock(); }

bool DynamicText::MyText::update(float) {
  const std::int64_t now = GameClock();
  if (deathTime != -1 && now >= deathTime) return false;
  if ((owner_ && owner_->settingsEdited) || layoutScale != ui().scale) layout();
  if (!shown || (owner_ && !owner_->drawingLabels)) return true;
  Vect2f screen;
  float w = 0;
  if (!project(position, screen, depth, w)) return true;
  Text* control = textControl.get();
  const float fadeMs = style ? style->fadeTime * 1000.0f : 0.0f;
  const float alphaNow =
      deathTime != -1 && fadeMs > 0 ? std::clamp(static_cast<float>(deathTime - now) / fadeMs, 0.0f, 1.0f) : 1.0f;
  // The label stands above its model: the bottom of the bar, or of the text without one,
  // at the highest of its point and the model's top corners on the screen. The text and
  // the bar keep the interface's size while the model grows with the screen, so a label
  // centred on the point sank into the model on a large screen (the name across the head
  // at 7680x4320, across the wolf's back).
  float ground = screen.y;
  if (hasTop) {
    for (const Vect3f& corner : topCorners) {
      Vect2f at;
      if (WorldToScreen(corner, nullptr, at)) ground = std::min(ground, at.y);
    }
  }
  ProgressBar* bar = progressBar.get();
  const bool barShown = bar && !(bar->flags & Control::hidden);
  const float height = static_cast<float>(control->size.y) + (barShown ? static_cast<float>(bar->size.y) : 0.0f);
  control->pos = {static_cast<short>(FloatToIntTrunc(screen.x - control->size.x * 0.5f)),
                  static_cast<short>(FloatToIntTrunc(ground - height))};
  control->setAlpha(alphaNow);
  RenderControl(control);
  if (barShown) {
    bar->pos = {static_cast<short>(FloatToIntTrunc(screen.x - bar->size.x * 0.5f)),
                static_cast<short>(control->pos.y + control->size.y)};
    bar->setAlpha(alphaNow);
    RenderControl(bar);
  }
  if (Control* b = banner.get()) {
    b->flags &= ~Control::hidden;
    // In 64 bits and kept to the coordinates: the distance comes from the settings file.
    const std::int64_t dy = std::int64_t{style ? style->bannerDy : 0} * ui().scale / 100;
    const std::int64_t y = std::int64_t{control->pos.y} - dy - b->size.y;
    b->pos = {static_cast<short>(FloatToIntTrunc(screen.x - b->size.x * 0.5f)),
              static_cast<short>(std::clamp<std::int64_t>(y, SHRT_MIN, SHRT_MAX))};
    if (auto* form = dynamic_cast<Form*>(b)) form->zOrder = FloatToIntTrunc(-1000.0f * depth);
  }
  return true;
}

// ---- the list ----

DynamicText::DynamicText() {
  inert_ = new SpriteInstance;
  inert_->inert = true;
  inert_->owner_ = this;
}

DynamicText::~DynamicText() = default;

DynamicText::MyText* DynamicText::addLabel(const std::u16string& text, const Vect3f& position,
                                           const PatternText& style, const Color4f& colour) {
  auto* label = new MyText(*this, text, position, style, colour);
  objects.emplace_back(label);
  return label;
}

DynamicText::SpriteInstance* DynamicText::addNumber(const PatternNumeric& pattern, const Vect3f& position,
                                                   std::int32_t value) {
  if (objects.size() >= kMaxObjects) return inert_.get();
  auto* number = new SpriteInstance(pattern, position, value);
  number->owner_ = this;
  objects.emplace_back(number);
  return number;
}

void DynamicText::updateAll(bool drawLabels, bool drawNumbers) {
  drawingLabels = drawLabels;
  drawingNumbers = drawNumbers;
  const float dt = g_renderDevice.frameDt;
  // Updated by index and kept in place: an update may add objects to the end, which wait
  // for the next frame.
  const std::size_t n = objects.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    SharedRef<Object> held = objects[i];
    if (held->update(dt)) objects[kept++] = std::move(held);
  }
  objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(kept), objects.begin() + static_cast<std::ptrdiff_t>(n));
  std::stable_sort(objects.begin(), objects.end(),
                   [](const SharedRef<Object>& a, const SharedRef<Object>& b) { return a->depth > b->depth; });
  settingsEdited = false;
}

DynamicText& GetDynamicText() {
  static StaticObject<DynamicText> texts;
  return texts.get();
}

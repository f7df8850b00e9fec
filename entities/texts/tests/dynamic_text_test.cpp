#include "entities/texts/dynamic_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "core/archive/loader.h"
#include "core/strings/static_object.h"
#include "interface/controls/panel.h"
#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "refl/BinArchive.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/Serializer.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "render/device/render_device.h"
#include "render/geometry/helpers.h"

namespace {

using Pattern = DynamicText::PatternNumeric;
using Sprite = DynamicText::SpriteInstance;

// A curve {0: a, 100: b} over the life in percent.
void keys(CurveDataBase<float>& curve, float a, float b) {
  curve.keys = {{0, a}, {100, b}};
  curve.downKeys.clear();
}

class FloatingTexts : public ui_test::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    ResetGameClock();
    saved_ = g_renderView;
    Mat4f identity;
    identity.setUniform(1);
    g_renderView.viewProjection = identity;  // screen = ((x + 1) / 2 * 640, (1 - y) / 2 * 480), w = 1
    texts.objects.clear();
  }
  void TearDown() override {
    texts.objects.clear();
    g_renderView = saved_;
    ResetGameClock();
    ControlsTest::TearDown();
  }
  // One frame of dt seconds on the game clock.
  void frame(float dt, bool labels = true, bool numbers = true) {
    UpdateGameClock(dt);
    g_renderDevice.frameDt = dt;
    texts.updateAll(labels, numbers);
  }

  DynamicText texts;
  RenderView saved_;
};

TEST_F(FloatingTexts, SettingsDefaultsAndRoundTripsInEveryForm) {
  const DynamicText::Settings defaults;
  EXPECT_EQ(defaults.my.normal.time, 2.0f);
  EXPECT_EQ(defaults.my.normal.dz.keys.front().value, 0.5f);
  EXPECT_EQ(defaults.chars.bannerDy, 40);
  EXPECT_TRUE(defaults.npc.useBar);
  EXPECT_EQ(defaults.label.outlineColor.a, 0.8f);
  EXPECT_EQ(defaults.items.fadeTime, 1.0f);

  DynamicText source;
  source.settings.enemy.critical.time = 3.5f;
  keys(source.settings.enemy.critical.dz, 1, 4);
  source.settings.enemy.critical.texture = "digits.png";
  source.settings.enemy.critical.backgroung = "burst.png";
  source.settings.enemy.critical.showZero = true;
  source.settings.mobs.font = "big";
  source.settings.mobs.bannerDy = 12;
  source.settings.barrelsShown.useBar = false;
  refl::TextOArchive out;
  source.serializeSettings(out);
  const std::string text = out.str();
  EXPECT_NE(text.find("barrelsShown"), std::string::npos);
  EXPECT_NE(text.find("backgroung"), std::string::npos);

  DynamicText read;
  refl::TextIArchive in;
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  read.serializeSettings(in);
  const Pattern& p = read.settings.enemy.critical;
  EXPECT_EQ(p.time, 3.5f);
  ASSERT_EQ(p.dz.keys.size(), 2u);
  EXPECT_EQ(p.dz.keys[1].value, 4.0f);
  EXPECT_EQ(p.texture, "digits.png");
  EXPECT_EQ(p.backgroung, "burst.png");
  EXPECT_TRUE(p.showZero);
  EXPECT_EQ(read.settings.mobs.font, "big");
  EXPECT_EQ(read.settings.mobs.bannerDy, 12);
  EXPECT_FALSE(read.settings.barrelsShown.useBar);
  EXPECT_FALSE(read.settingsEdited);  // a plain archive is no edit

  // The two binary forms give the same settings back, written again to the same text.
  refl::BinOArchive bin;
  source.serializeSettings(bin);
  DynamicText fromBin;
  refl::BinIArchive binIn;
  ASSERT_TRUE(binIn.open(bin.buffer(), bin.length()));
  fromBin.serializeSettings(binIn);
  refl::BinaryOArchive binary;
  source.serializeSettings(binary);
  const std::string bytes = binary.bytes();
  DynamicText fromBinary;
  refl::BinaryIArchive binaryIn;
  ASSERT_TRUE(binaryIn.open(bytes.data(), bytes.size()));
  fromBinary.serializeSettings(binaryIn);
  for (DynamicText* back : {&fromBin, &fromBinary}) {
    refl::TextOArchive again;
    back->serializeSettings(again);
    EXPECT_EQ(again.str(), text);
  }
}

// The process's object is a static object: its reset (the shut-down's) empties the list
// and brings every pattern back to its defaults.
TEST_F(FloatingTexts, TheProcessObjectResetsToTheDefaults) {
  DynamicText& global = GetDynamicText();
  global.settings.mobs.bannerDy = 7;
  global.settings.enemy.miss.time = 9;
  global.settings.label.useBar = false;
  global.addNumber(global.settings.enemy.miss, {0, 0, 0.5f}, 5);
  global.settingsEdited = true;
  int resets = 0;
  for (StaticObjectBase* o = StaticObjectBase::head(); o; o = o->next()) {
    if (auto* object = dynamic_cast<StaticObject<DynamicText>*>(o)) {
      object->reset();
      ++resets;
    }
  }
  ASSERT_EQ(resets, 1);
  DynamicText& after = GetDynamicText();
  EXPECT_TRUE(after.objects.empty());
  EXPECT_FALSE(after.settingsEdited);
  refl::TextOArchive defaults;
  DynamicText().serializeSettings(defaults);
  refl::TextOArchive back;
  after.serializeSettings(back);
  EXPECT_EQ(back.str(), defaults.str());
  EXPECT_EQ(after.settings.mobs.bannerDy, 40);
}

// An archive that records the dotted paths of the keys it meets (structures entered),
// reading or writing, editing or not.
class KeyArchive : public refl::Archive {
 public:
  explicit KeyArchive(unsigned caps) : refl::Archive(caps) {}
  bool operator()(const refl::Serializer& ser, const char* name, const char* label) override {
    path.push_back(name ? name : "");
    keys.push_back(joined());
    if (path.size() == 1) blocks.push_back(path[0] + " " + (label ? label : "(null)"));
    ser(*this);
    path.pop_back();
    return true;
  }
  bool operator()(float&, const char* name, const char*) override { return note(name); }
  bool operator()(int&, const char* name, const char*) override { return note(name); }
  bool operator()(bool&, const char* name, const char*) override { return note(name); }
  bool operator()(std::string&, const char* name, const char*) override { return note(name); }
  using refl::Archive::operator();
  bool has(const std::string& key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

  std::vector<std::string> keys;
  std::vector<std::string> blocks;  // the top-level keys with their labels

 private:
  bool note(const char* name) {
    path.push_back(name ? name : "");
    keys.push_back(joined());
    path.pop_back();
    return true;
  }
  std::string joined() const {
    std::string out;
    for (const std::string& p : path) out += (out.empty() ? "" : ".") + p;
    return out;
  }
  std::vector<std::string> path;
};

// The settings' blocks in order with their labels, and the keys of one number pattern
// and one label style in order.
TEST_F(FloatingTexts, SettingsKeysAndLabelsInOrder) {
  KeyArchive out(refl::Archive::OUTPUT);
  texts.serializeSettings(out);
  EXPECT_EQ(out.blocks, (std::vector<std::string>{"my my damage", "enemy enemies' damage", "chars characters' names",
                                                  "mobs mobs's names", "npc npc's names", "iobj iobj's names",
                                                  "items items' names", "barrels barrels' names",
                                                  "barrelsShown barrelsShown' names", "label (null)"}));
  const auto under = [&](const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& k : out.keys) {
      if (k.rfind(prefix, 0) == 0 && k.find('.', prefix.size()) == std::string::npos) names.push_back(k.substr(prefix.size()));
    }
    return names;
  };
  EXPECT_EQ(under("my."), (std::vector<std::string>{"normal", "critical", "miss", "heal", "regen"}));
  EXPECT_EQ(under("enemy.regen."),
            (std::vector<std::string>{"time", "dx", "dy", "dz", "scale", "alpha", "color", "texture", "space",
                                      "backgroundScale", "backgroundAlpha", "backgroundColor", "backgroung",
                                      "showZero"}));
  EXPECT_EQ(under("label."), (std::vector<std::string>{"font", "useBar", "outlineColor", "fadeTime", "bannerDy"}));
}

TEST_F(FloatingTexts, BackgroundKeysAndTheEditedMark) {
  DynamicText edited;
  edited.settings.my.heal.backgroung = "burst.png";
  KeyArchive plain(refl::Archive::OUTPUT);
  edited.serializeSettings(plain);
  EXPECT_TRUE(plain.has("my.normal.backgroundScale"));  // a plain archive carries them always
  EXPECT_TRUE(plain.has("my.heal.backgroundColor"));
  KeyArchive editor(refl::Archive::OUTPUT | refl::Archive::EDIT);
  edited.serializeSettings(editor);
  EXPECT_FALSE(editor.has("my.normal.backgroundScale"));  // without a picture
  EXPECT_FALSE(editor.has("my.normal.backgroundAlpha"));
  EXPECT_TRUE(editor.has("my.heal.backgroundScale"));
  EXPECT_TRUE(editor.has("label.bannerDy"));
  EXPECT_FALSE(edited.settingsEdited);
  // Reading through an editor marks the settings edited; the next update clears it.
  KeyArchive reader(refl::Archive::INPUT | refl::Archive::EDIT);
  texts.serializeSettings(reader);
  EXPECT_TRUE(texts.settingsEdited);
  frame(0.0f);
  EXPECT_FALSE(texts.settingsEdited);
}

TEST_F(FloatingTexts, NumberLifeCurvesAndRemoval) {
  Pattern instant;
  instant.time = 0;
  Sprite* gone = texts.addNumber(instant, {0, 0, 0.5f}, 10);
  EXPECT_EQ(gone->rate, 0.0f);
  Pattern rising;
  rising.time = 2;
  keys(rising.dz, 0, 10);
  Sprite* number = texts.addNumber(rising, {0, 0, 0.5f}, 7);
  EXPECT_EQ(number->rate, 50.0f);
  ASSERT_EQ(texts.objects.size(), 2u);
  frame(0.5f);
  // Removed on its first update; the other at 25 percent of its life.
  ASSERT_EQ(texts.objects.size(), 1u);
  EXPECT_EQ(texts.objects[0].get(), number);
  EXPECT_NEAR(number->dz.value, 2.5f, 1e-5f);
  frame(0.5f);
  EXPECT_NEAR(number->dz.value, 5.0f, 1e-5f);
  frame(1.1f);
  EXPECT_TRUE(texts.objects.empty());
}

// An object that adds a lasting number each time it is updated.
class Spawner : public DynamicText::Object {
 public:
  Spawner(DynamicText& texts, const Pattern& pattern) : texts_(texts), pattern_(pattern) {}
  bool update(float) override {
    added = texts_.addNumber(pattern_, {0, 0, 0.5f}, 3);
    return true;
  }
  void kill() override {}
  Sprite* added = nullptr;

 private:
  DynamicText& texts_;
  const Pattern& pattern_;
};

TEST_F(FloatingTexts, RemovalKeepsTheOrderAndObjectsAddedInAnUpdateWaitAFrame) {
  Pattern brief;
  brief.time = 0.05f;
  Pattern lasting;
  lasting.time = 10;
  Sprite* first = texts.addNumber(lasting, {0, 0, 0.5f}, 1);
  texts.addNumber(brief, {0, 0, 0.5f}, 2);
  auto* spawner = new Spawner(texts, lasting);
  texts.objects.emplace_back(spawner);
  texts.addNumber(brief, {0, 0, 0.5f}, 2);
  Sprite* last = texts.addNumber(lasting, {0, 0, 0.5f}, 1);
  // Numbers not drawn: every depth stays 0 and the stable sort keeps the list's order.
  frame(0.1f, true, false);
  ASSERT_EQ(texts.objects.size(), 4u);
  Sprite* added = spawner->added;
  EXPECT_EQ(texts.objects[0].get(), first);
  EXPECT_EQ(texts.objects[1].get(), spawner);
  EXPECT_EQ(texts.objects[2].get(), last);
  EXPECT_EQ(texts.objects[3].get(), added);
  EXPECT_FLOAT_EQ(first->remaining, 9.9f);
  EXPECT_EQ(added->remaining, 10.0f);  // not updated in the frame that added it
  frame(0.1f, true, false);
  ASSERT_EQ(texts.objects.size(), 5u);
  EXPECT_FLOAT_EQ(added->remaining, 9.9f);
  EXPECT_EQ(texts.objects[4].get(), spawner->added);
}

TEST_F(FloatingTexts, RangesSignsAndThePushDirection) {
  // A range {0: 0..0, 100: 0..10} blends by a factor drawn from the shared generator.
  Pattern range;
  keys(range.dy, 0, 10);
  range.dy.downKeys = {{0, 0}, {100, 0}};
  g_randomFloatState = 12345;
  Sprite* a = texts.addNumber(range, {0, 0, 0.5f}, 1);
  g_randomFloatState = 12345;
  Sprite* b = texts.addNumber(range, {0, 0, 0.5f}, 1);
  EXPECT_EQ(a->dy.blend, b->dy.blend);  // the same draw from the same state
  EXPECT_GE(a->dy.blend, 0.0f);
  EXPECT_LE(a->dy.blend, 1.0f);

  // A sign pattern: successive numbers drift to opposite sides.
  Pattern sign;
  keys(sign.dx, 0, 4);
  sign.dx.sign = true;
  Sprite* first = texts.addNumber(sign, {0, 0, 0.5f}, 1);
  Sprite* second = texts.addNumber(sign, {0, 0, 0.5f}, 1);
  frame(1.0f);
  EXPECT_NEAR(first->dx.value, -second->dx.value, 1e-5f);
  EXPECT_NE(first->dx.value, 0.0f);

  // The push direction (u, v) turns dx and dy: dx across, dy along.
  Sprite turned(sign, {1, 2, 0.25f}, 5);
  turned.dx.value = 2;
  turned.dy.value = 3;
  turned.dz.value = 0.5f;
  struct Case {
    float u, v;
    Vect3f point;
  } cases[] = {{0, 1, {3, 5, 0.75f}}, {1, 0, {4, 0, 0.75f}}, {-1, 0, {-2, 4, 0.75f}}};
  for (const Case& c : cases) {
    turned.pushU = c.u;
    turned.pushV = c.v;
    const Vect3f p = turned.currentPoint();
    EXPECT_NEAR(p.x, c.point.x, 1e-6f) << c.u << "," << c.v;
    EXPECT_NEAR(p.y, c.point.y, 1e-6f) << c.u << "," << c.v;
    EXPECT_NEAR(p.z, c.point.z, 1e-6f) << c.u << "," << c.v;
  }
}

TEST_F(FloatingTexts, GlyphsOfDigitsPicturesAndALoadingAtlas) {
  Pattern p;
  p.space = 0.5f;
  // No atlas at all: digits without offsets, drawn nowhere.
  Sprite none(p, {0, 0, 0.5f}, 305);
  ASSERT_EQ(none.glyphs.size(), 3u);
  EXPECT_EQ(none.glyphs[0].digit, 3);
  EXPECT_EQ(none.glyphs[1].digit, 0);
  EXPECT_EQ(none.glyphs[2].digit, 5);
  EXPECT_FALSE(none.digitsPlaced);

  // An atlas that loads later: 200 x 20 gives a digit advance of 1 x 1.5 glyph heights,
  // centred: -1.5, 0, 1.5.
  SharedRef<SharedTexture> atlas(SharedTexture::create());
  for (Sprite::Glyph& g : none.glyphs) g.texture = atlas;
  none.placeDigits();
  EXPECT_FALSE(none.digitsPlaced);  // still loading: height 0
  atlas->width = 200;
  atlas->height = 20;
  none.placeDigits();
  ASSERT_TRUE(none.digitsPlaced);
  EXPECT_FLOAT_EQ(none.glyphs[0].x, -1.5f);
  EXPECT_FLOAT_EQ(none.glyphs[1].x, 0.0f);
  EXPECT_FLOAT_EQ(none.glyphs[2].x, 1.5f);

  // The value 0: the whole picture, or with "showZero" the digit 0; negatives by magnitude.
  Sprite miss(p, {0, 0, 0.5f}, 0);
  ASSERT_EQ(miss.glyphs.size(), 1u);
  EXPECT_EQ(miss.glyphs[0].digit, -1);
  p.showZero = true;
  Sprite zero(p, {0, 0, 0.5f}, 0);
  ASSERT_EQ(zero.glyphs.size(), 1u);
  EXPECT_EQ(zero.glyphs[0].digit, 0);
  Sprite negative(p, {0, 0, 0.5f}, -2147483647 - 1);
  EXPECT_EQ(negative.glyphs.size(), 10u);
  EXPECT_EQ(negative.glyphs[0].digit, 2);
}

// A loaded picture of that size with a device texture.
SharedRef<SharedTexture> loadedPicture(std::uint16_t width, std::uint16_t height) {
  SharedRef<SharedTexture> t(SharedTexture::create());
  t->width = width;
  t->height = height;
  plat::gfx::Texture* texture = nullptr;
  EXPECT_EQ(g_device->CreateTexture(width, height, 1, 0, plat::gfx::fmt::A8R8G8B8, plat::gfx::pool::Managed, &texture),
            plat::gfx::kOk);
  t->texture = texture;
  return t;
}

TEST_F(FloatingTexts, NumbersDrawTheBackgroundThenEachDigit) {
  Pattern p;
  p.dz.keys = {{0, 0}};
  p.backgroung = "burst.png";
  SharedRef<SharedTexture> atlas = loadedPicture(200, 20);
  SharedRef<SharedTexture> burst = loadedPicture(32, 32);
  Sprite* number = texts.addNumber(p, {0, 0, 0.5f}, 42);
  for (Sprite::Glyph& g : number->glyphs) g.texture = atlas;
  number->background.texture = burst;
  number->digitsPlaced = false;
  g_device->BeginScene();
  const std::size_t before = draws();
  frame(0.1f);
  const auto& log = device->reference->currentFrame().draws;
  ASSERT_EQ(log.size() - before, 3u);
  EXPECT_EQ(log[before].textures[0], burst->texture);
  EXPECT_EQ(log[before + 1].textures[0], atlas->texture);
  EXPECT_EQ(log[before + 2].textures[0], atlas->texture);
  EXPECT_FLOAT_EQ(number->glyphs[0].x, -0.5f);  // 200 / (20 * 10) = 1 height per digit
  EXPECT_FLOAT_EQ(number->glyphs[1].x, 0.5f);
  // With numbers switched off nothing is drawn.
  const std::size_t after = draws();
  frame(0.1f, true, false);
  EXPECT_EQ(draws(), after);
  // With both switches off nothing is drawn, and a shown label is not even placed; it is
  // once labels are on.
  DynamicText::PatternText style;
  style.useBar = false;
  DynamicText::MyText* label = texts.addLabel(u"Wolf", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  label->show(true);
  label->depth = 0.9f;
  const std::size_t off = draws();
  frame(0.1f, false, false);
  EXPECT_EQ(draws(), off);
  EXPECT_EQ(label->depth, 0.9f);
  frame(0.1f, true, false);
  EXPECT_FLOAT_EQ(label->depth, 0.5f);
  g_device->EndScene();
  texts.objects.clear();
}

// Each digit's quad shows its own tenth of the atlas (u from digit x 0.1): over an atlas
// of ten cells whose red is 20 x the digit, the centres of the quads of 73 are drawn with
// the reds of 7 and 3.
TEST_F(FloatingTexts, DigitQuadsShowTheirTenthOfTheAtlas) {
  SharedRef<SharedTexture> atlas = loadedPicture(100, 10);
  auto* texture = static_cast<plat::gfx::Texture*>(atlas->texture);
  plat::gfx::LockedRect locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), plat::gfx::kOk);
  for (int y = 0; y < 10; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.bits) + y * locked.pitch);
    for (int x = 0; x < 100; ++x) row[x] = 0xFF000000u | (static_cast<std::uint32_t>(x / 10) * 20u << 16);
  }
  ASSERT_EQ(texture->UnlockRect(0), plat::gfx::kOk);
  Pattern p;
  p.dz.keys = {{0, 0}};
  p.scale.keys = {{0, 0.25f}};  // glyphs 120 pixels high and wide, centred at 260 and 380
  Sprite* number = texts.addNumber(p, {0, 0, 0.5f}, 73);
  for (Sprite::Glyph& g : number->glyphs) g.texture = atlas;
  g_device->BeginScene();
  frame(0.1f);
  g_device->EndScene();
  const auto red = [&](int x, int y) {
    return (device->reference->pixel32(g_renderDevice.defaultRenderTarget, x, y) >> 16) & 0xFFu;
  };
  EXPECT_NEAR(red(260, 240), 140u, 2u);
  EXPECT_NEAR(red(380, 240), 60u, 2u);
  texts.objects.clear();
}

TEST_F(FloatingTexts, ProjectionDepthAndTheSortFarthestFirst) {
  Pattern flat;
  flat.dz.keys = {{0, 0}};
  Sprite* near = texts.addNumber(flat, {0, 0, 0.2f}, 1);
  Sprite* far = texts.addNumber(flat, {0, 0, 0.8f}, 1);
  Sprite* behind = texts.addNumber(flat, {0, 0, 1.5f}, 1);  // outside the depth range
  Sprite* out = texts.addNumber(flat, {9, 0, 0.5f}, 1);      // 2000 pixels out
  behind->depth = 0.5f;
  out->depth = 0.3f;
  frame(0.1f);
  EXPECT_FLOAT_EQ(near->depth, 0.2f);
  EXPECT_FLOAT_EQ(far->depth, 0.8f);
  EXPECT_EQ(behind->depth, 0.5f);  // not drawn: the depth of its last draw stays
  EXPECT_EQ(out->depth, 0.3f);
  ASSERT_EQ(texts.objects.size(), 4u);
  EXPECT_EQ(texts.objects[0].get(), far);
  EXPECT_EQ(texts.objects[1].get(), behind);
  EXPECT_EQ(texts.objects[2].get(), out);
  EXPECT_EQ(texts.objects[3].get(), near);
  // Equal depths keep their order; with numbers not drawn nothing is projected.
  near->depth = far->depth = 0.8f;
  near->position.z = 0.1f;
  frame(0.1f, true, false);
  EXPECT_EQ(texts.objects[0].get(), far);
  EXPECT_EQ(texts.objects[1].get(), near);
  EXPECT_EQ(near->depth, 0.8f);
  // Behind the camera (w below 0) nothing is drawn either.
  Mat4f backwards;
  backwards.setUniform(1);
  backwards.m[3][3] = -1;
  g_renderView.viewProjection = backwards;
  far->depth = 0.25f;
  frame(0.1f);
  EXPECT_EQ(far->depth, 0.25f);
}

TEST_F(FloatingTexts, AtMostThreeHundredObjects) {
  Pattern p;
  DynamicText::PatternText style;
  style.useBar = false;
  for (int i = 0; i < 299; ++i) texts.addNumber(p, {0, 0, 0.5f}, 1);
  DynamicText::MyText* label = texts.addLabel(u"Name", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  ASSERT_EQ(texts.objects.size(), 300u);
  Sprite* dropped = texts.addNumber(p, {0, 0, 0.5f}, 1);
  EXPECT_TRUE(dropped->inert);
  EXPECT_EQ(texts.objects.size(), 300u);
  EXPECT_EQ(texts.addNumber(p, {0, 0, 0.5f}, 2), dropped);  // one shared inert object
  dropped->pushU = 1;  // the caller's settings land on it harmlessly
  // Labels are still made.
  texts.addLabel(u"Other", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  EXPECT_EQ(texts.objects.size(), 301u);
  (void)label;
}

TEST_F(FloatingTexts, LabelMarkupLayoutDyingAndHover) {
  DynamicText::PatternText style;
  style.useBar = false;
  style.fadeTime = 2;
  DynamicText::MyText* label = texts.addLabel(u"Hero", {0, 0, 0.5f}, style, Color4f(1, 0, 0, 1));
  ASSERT_NE(label->textControl.get(), nullptr);
  EXPECT_EQ(std::u16string(label->textControl->text.view()), u"<outline=0,0,0,204><color=255,0,0,255>Hero");
  const int margin = (ui().scale * 4 + 50) / 100;
  EXPECT_EQ(label->textControl->marginLeft, margin);
  EXPECT_EQ(label->textControl->size.y, label->textControl->contentHeight + 2 * margin);
  // One line as wide as the text (a new control is 0 wide: laid out in that, the text
  // broke after every letter).
  const Text& laid = *label->textControl.get();
  ASSERT_NE(laid.font.font, nullptr);
  EXPECT_GT(laid.size.x, laid.size.y);
  EXPECT_LT(laid.size.y, 2 * laid.font.font->lineHeight + 2 * margin);
  // The text's picture, of the control's size, is what a frame draws.
  ASSERT_NE(laid.texture.texture, nullptr);
  EXPECT_EQ(laid.texture.width, laid.size.x);
  EXPECT_EQ(laid.texture.height, laid.size.y);
  label->setText(u"Villain", Color4f(0, 1, 0, 1));
  EXPECT_EQ(std::u16string(label->textControl->text.view()), u"<outline=0,0,0,204><color=0,255,0,255>Villain");

  // Hidden labels are not placed; a shown one stands on its point, centred across it.
  label->show(true);
  EXPECT_TRUE(label->shown);
  frame(0.1f);
  Text* control = label->textControl.get();
  EXPECT_NEAR(control->pos.x + control->size.x / 2.0f, 320.0f, 1.0f);
  EXPECT_EQ(control->pos.y + control->size.y, 240);
  EXPECT_FLOAT_EQ(label->depth, 0.5f);

  // A scale change or an edit lays it out again (a new text control).
  ui().scale = 150;
  frame(0.1f);
  EXPECT_NE(label->textControl.get(), control);
  EXPECT_EQ(label->layoutScale, 150);
  control = label->textControl.get();
  texts.settingsEdited = true;
  frame(0.1f);
  EXPECT_NE(label->textControl.get(), control);
  EXPECT_FALSE(texts.settingsEdited);
  ui().scale = 100;

  // The hover leaves a label that is hidden.
  ui().hover = label->textControl.get();
  label->show(false);
  EXPECT_EQ(ui().hover.get(), nullptr);
  label->show(true);

  // Dying: the alpha falls over the fade time, then the label is gone.
  label->die();
  EXPECT_EQ(label->deathTime, GameClock() + 2000);
  frame(0.5f);
  EXPECT_NEAR(label->textControl->alpha, 0.75f, 0.01f);
  frame(1.6f);
  EXPECT_TRUE(texts.objects.empty());

  // A fade time of 0 removes the label at its death without dividing by it.
  DynamicText::PatternText sudden = style;
  sudden.fadeTime = 0;
  DynamicText::MyText* quick = texts.addLabel(u"Quick", {0, 0, 0.5f}, sudden, Color4f(1, 1, 1, 1));
  quick->show(true);
  quick->die();
  EXPECT_EQ(quick->deathTime, GameClock());
  frame(0.0f);
  EXPECT_TRUE(texts.objects.empty());

  // kill removes a label on the next update too.
  DynamicText::MyText* killed = texts.addLabel(u"Gone", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  killed->kill();
  frame(0.0f);
  EXPECT_TRUE(texts.objects.empty());
}

TEST_F(FloatingTexts, HealthBarUnderTheText) {
  DynamicText::PatternText style;  // with a bar
  style.fadeTime = 1;
  DynamicText::MyText* label = texts.addLabel(u"Wolf", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  ASSERT_NE(label->progressBar.get(), nullptr);
  ProgressBar* bar = label->progressBar.get();
  bar->size = {60, 6};
  label->show(true);
  label->die();
  frame(0.25f);
  Text* text = label->textControl.get();
  EXPECT_EQ(bar->pos.x, 320 - 30);
  EXPECT_EQ(bar->pos.y, text->pos.y + text->size.y);
  EXPECT_EQ(bar->pos.y + bar->size.y, 240) << "the label stands on its point";
  EXPECT_NEAR(bar->alpha, 0.75f, 0.01f);
  EXPECT_EQ(bar->alpha, text->alpha);
  // A hidden bar stays where it was, and the text stands on the point in its place.
  bar->flags |= Control::hidden;
  bar->pos = {1, 1};
  frame(0.25f);
  EXPECT_EQ(bar->pos, (Tvec<short, 2>{1, 1}));
  EXPECT_EQ(text->pos.y + text->size.y, 240);
}

// Names with their health bars and the items' labels are drawn wherever their point lies
// on the back buffer, on screens of every size: in the middle and near the bottom-right
// corner of screens up to 3840 wide (a fixed distance from the top-left corner left out
// the middle of every screen past about 2560 wide).
TEST_F(FloatingTexts, LabelsAndBarsShowOnEveryScreenSize) {
  defineSkins({"fill"});
  const struct {
    int width, height;
  } screens[] = {{1280, 800}, {2560, 1600}, {3840, 1600}, {3824, 2121}, {3840, 2160}};
  for (const auto& screen : screens) {
    const int width = screen.width, height = screen.height;
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    texts.objects.clear();
    device.reset();
    device = std::make_unique<ui_test::DeviceScope>(width, height);
    ASSERT_NE(device->reference, nullptr);
    ASSERT_EQ(g_renderDevice.viewportWidth, width);
    DynamicText::PatternText named;  // with a bar
    DynamicText::PatternText item;
    item.useBar = false;
    // The identity view-projection: x and y from -1 to 1 across the back buffer.
    const struct {
      const char16_t* text;
      Vect3f at;
      const DynamicText::PatternText* style;
    } labels[] = {{u"Герой", {0, 0, 0.5f}, &named},
                  {u"Хранитель", {0.8f, -0.8f, 0.5f}, &named},
                  {u"Золото", {-0.3f, 0.5f, 0.5f}, &item}};
    std::vector<DynamicText::MyText*> made;
    for (const auto& l : labels) {
      DynamicText::MyText* label = texts.addLabel(l.text, l.at, *l.style, Color4f(1, 1, 1, 1));
      if (ProgressBar* bar = label->progressBar.get()) {
        bar->skin.name = "fill";
        bar->progressSkin.name = "fill";
        bar->skin.prepare({-1, -1});
        bar->progressSkin.prepare({-1, -1});
        bar->size = {60, 6};
        bar->setProgress(1);
      }
      label->show(true);
      made.push_back(label);
    }
    g_device->BeginScene();
    frame(0.1f);
    g_device->EndScene();
    // Whether a pixel of the rectangle of w x h centred on (cx, cy) is near white.
    const auto lit = [&](float cx, float cy, int w, int h) {
      const int x0 = std::max(0, int(cx) - w / 2), y0 = std::max(0, int(cy) - h / 2);
      for (int y = y0; y < std::min(height, y0 + h); ++y)
        for (int x = x0; x < std::min(width, x0 + w); ++x)
          if (const std::uint32_t c = device->reference->pixel32(g_renderDevice.defaultRenderTarget, x, y);
              (c >> 16 & 255) > 192 && (c >> 8 & 255) > 192 && (c & 255) > 192)
            return true;
      return false;
    };
    for (std::size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE(i);
      // The point; the label stands on it, the bar (when there is one) under the name.
      const float cx = (labels[i].at.x + 1) * 0.5f * float(width), cy = (1 - labels[i].at.y) * 0.5f * float(height);
      const Text* text = made[i]->textControl.get();
      const float bar = labels[i].style->useBar ? 6.0f : 0.0f;
      EXPECT_FLOAT_EQ(made[i]->depth, 0.5f) << "projected";
      EXPECT_TRUE(lit(cx, cy - bar - float(text->size.y) / 2, text->size.x, text->size.y))
          << "the name over " << cx << ", " << cy;
      if (labels[i].style->useBar) EXPECT_TRUE(lit(cx, cy - 3, 60, 6)) << "the bar under the name";
    }
  }
  texts.objects.clear();
}

// After a change of the interface's scale (a switch to or from full screen, a resize) the
// bar under a name has the size the new scale gives it, as a label made at that scale
// has; the name is laid out again with it.
TEST_F(FloatingTexts, TheBarFollowsAChangeOfScale) {
  DynamicText::PatternText style;  // with a bar
  DynamicText::MyText* label = texts.addLabel(u"Wolf", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  ProgressBar* bar = label->progressBar.get();
  ASSERT_NE(bar, nullptr);
  bar->designSize = {60, 6};
  bar->updateSizes();
  label->show(true);
  frame(0.1f);
  ASSERT_EQ(bar->size, ui().scaleByPercent({60, 6}));
  const int scale = ui().scale;
  for (const int now : {50, 200, scale}) {
    SCOPED_TRACE(now);
    ui().scale = now;
    frame(0.1f);
    EXPECT_EQ(bar->size, ui().scaleByPercent({60, 6}));
    EXPECT_EQ(label->layoutScale, now);
  }
}

// A combat number's glyphs are as high on every screen as the names' scale makes them:
// measured against the design screen's height at the interface's scale, not against the
// screen's own height (which made them five times the names' size on an 8K screen).
TEST_F(FloatingTexts, NumbersKeepToTheNamesScaleOnEveryScreen) {
  Pattern p;
  keys(p.scale, 2, 2);
  const int design = prm().windowSizeForScale.y;
  ASSERT_GT(design, 0);
  const int scale = ui().scale;
  const struct {
    int width, height, scale;
  } screens[] = {{1280, 800, 100}, {7680, 4320, 100}, {784, 411, 47}};
  for (const auto& screen : screens) {
    SCOPED_TRACE(testing::Message() << screen.width << "x" << screen.height);
    texts.objects.clear();
    device.reset();
    device = std::make_unique<ui_test::DeviceScope>(screen.width, screen.height);
    ui().scale = screen.scale;
    Sprite* number = texts.addNumber(p, {0, 0, 0.5f}, 7);
    EXPECT_FLOAT_EQ(number->glyphHeight(4), float(design) * float(screen.scale) / 100.0f / 4 * 2);
  }
  ui().scale = scale;
  texts.objects.clear();
}

// A label over a model stands above the highest of the model's top corners on the
// screen (the far side of a model the camera looks down on shows above its middle), and
// on its point when that is higher; a corner that does not project is passed over.
TEST_F(FloatingTexts, TheLabelStandsAboveTheModelsTop) {
  DynamicText::PatternText style;  // with a bar
  DynamicText::MyText* label = texts.addLabel(u"Wolf", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  ProgressBar* bar = label->progressBar.get();
  ASSERT_NE(bar, nullptr);
  bar->size = {60, 6};
  label->show(true);
  // Screen rows of the identity view-projection: y = (1 - world y) / 2 * 480.
  const struct {
    const char* what;
    bool hasTop;
    float cornerY[4];
    float cornerZ;
    int bottom;
  } cases[] = {
      {"no model's top", false, {0.5f, 0.5f, 0.5f, 0.5f}, 0.5f, 240},
      {"the far corners above the point", true, {-0.2f, -0.2f, 0.25f, 0.5f}, 0.5f, 120},
      {"every corner below the point", true, {-0.5f, -0.2f, -0.5f, -0.2f}, 0.5f, 240},
      {"the highest corner out of the depth range", true, {0.5f, -0.1f, -0.1f, -0.1f}, 1.5f, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    label->hasTop = c.hasTop;
    for (int i = 0; i < 4; ++i) label->topCorners[i] = {0.1f * float(i), c.cornerY[i], i == 0 ? c.cornerZ : 0.5f};
    frame(0.1f);
    const Text* text = label->textControl.get();
    EXPECT_EQ(bar->pos.y + bar->size.y, c.bottom);
    EXPECT_EQ(bar->pos.y, text->pos.y + text->size.y);
    EXPECT_NEAR(text->pos.x + text->size.x / 2.0f, 320.0f, 1.0f) << "centred across its point";
  }
}

TEST_F(FloatingTexts, BannerAboveTheLabel) {
  DynamicText::PatternText style;
  style.useBar = false;
  style.bannerDy = 40;
  DynamicText::MyText* label = texts.addLabel(u"Shop", {0, 0, 0.5f}, style, Color4f(1, 1, 1, 1));
  label->show(true);
  auto* banner = new Form;
  banner->size = {100, 30};
  banner->flags |= Control::hidden;
  ui().root.appendChild(banner);
  label->banner = banner;
  frame(0.1f);
  EXPECT_FALSE(banner->flags & Control::hidden);
  EXPECT_EQ(banner->pos.x, 320 - 50);
  EXPECT_EQ(banner->pos.y, label->textControl->pos.y - 40 - 30);
  EXPECT_EQ(banner->zOrder, -500);
  // A distance from the settings far beyond the screen puts the banner at the edge of the
  // coordinates (the scaled distance does not overflow).
  style.bannerDy = INT_MAX;
  frame(0.1f);
  EXPECT_EQ(banner->pos.y, SHRT_MIN);
  style.bannerDy = INT_MIN;
  frame(0.1f);
  EXPECT_EQ(banner->pos.y, SHRT_MAX);
  ui().root.removeChild(banner);
}

}  // namespace

// The colour chooser: the ramp's own colour model and picture, the ramp's mouse, the
// swatch's painting, the chooser's fields following each other, and the dialog with its
// state file.
#include "widgets/color_chooser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/window.h"
#include "widgets/drawing.h"
#include "widgets/label.h"
#include "widgets/tests/test_support.h"

namespace {

using ww::ColorRampImpl;
using ww::RampHSV;
using ww_test::pump;

using ww_test::Counter;

// Drops the alpha byte, leaving 0xRRGGBB to compare with the pixels of a bitmap.
uint32_t rgbOf(const Color4c& c) { return c.argb() & 0xFFFFFF; }

TEST(ColorRampModel, ConvertsBetweenRgbAndItsOwnHsv) {
  struct Case {
    Color4c rgb;
    float hue, saturation, value;
  };
  // Hue is in degrees, saturation and value in 0..1. For (255, 128, 0) red is the maximum and 0
  // the minimum, so the hue is 60 * 128 / 255, about 30.1. The alpha of 7 in that row must have no
  // influence. Greys and black have no hue and report 0.
  const Case cases[] = {
      {{255, 0, 0, 255}, 360.0f, 1.0f, 1.0f},  // red reaches 360 and stays there
      {{0, 255, 0, 255}, 120.0f, 1.0f, 1.0f},
      {{0, 0, 255, 255}, 240.0f, 1.0f, 1.0f},
      {{255, 0, 255, 255}, 300.0f, 1.0f, 1.0f},  // red and blue both max: blue's rule wins
      {{128, 128, 128, 255}, 0.0f, 0.0f, 128.0f / 255.0f},
      {{0, 0, 0, 255}, 0.0f, 0.0f, 0.0f},
      {{255, 128, 0, 7}, 60.0f * 128.0f / 255.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const RampHSV hsv = ColorRampImpl::toHSV(c.rgb);
    EXPECT_FLOAT_EQ(hsv.hue, c.hue) << rgbOf(c.rgb);
    EXPECT_FLOAT_EQ(hsv.saturation, c.saturation) << rgbOf(c.rgb);
    EXPECT_FLOAT_EQ(hsv.value, c.value) << rgbOf(c.rgb);
  }

  struct Back {
    RampHSV hsv;
    Color4c rgb;
  };
  // The initializer order of RampHSV is hue, value, saturation, unlike the columns of the table
  // above. Channels are truncated, not rounded: half of 255 is 127.5 and gives 127, and at hue 90
  // with value 0.5 red is 63.75 and gives 63. Hues 0 and 360 are both red.
  const Back back[] = {
      {{360.0f, 1.0f, 1.0f}, {255, 0, 0, 255}},
      {{0.0f, 1.0f, 1.0f}, {255, 0, 0, 255}},
      {{120.0f, 1.0f, 1.0f}, {0, 255, 0, 255}},
      {{0.0f, 0.5f, 0.0f}, {127, 127, 127, 255}},  // no saturation: the grey of the value
      {{60.0f, 1.0f, 0.5f}, {255, 255, 127, 255}},
      {{90.0f, 0.5f, 1.0f}, {63, 127, 0, 255}},
  };
  for (const Back& b : back) {
    const Color4c rgb = ColorRampImpl::toRGB(b.hsv);
    EXPECT_EQ(rgb, b.rgb) << b.hsv.hue << " " << b.hsv.value << " " << b.hsv.saturation;
  }
}

class ColorRampTest : public ww_test::HostedWidgetTest {
 protected:
  // The requested size has to be set before hosting, and the client rectangle is read after it,
  // once the ramp has been laid out. s is the width of the square, which is what remains to the
  // left of the hue bar.
  void SetUp() override {
    HostedWidgetTest::SetUp();
    ramp = new ww::ColorRamp(0);
    ramp->setRequestSize(120, 100);
    ramp->signalChanged.connect(&counter, &Counter::count);
    host(ramp.get());
    plat::getClientRect(native(), client);
    s = client.width() - ColorRampImpl::kBarWidth;
  }
  plat::WindowHandle native() const { return ramp->impl()->handle(); }
  ColorRampImpl& impl() const { return *ramp->impl(); }
  uint32_t picture(int x, int y) const {
    int w = 0, h = 0;
    const uint32_t* pixels = plat::bitmapPixels(impl().bitmap, &w, &h);
    // A missing bitmap or one of another size yields a value that no test expects, so the
    // comparison fails instead of reading outside the pixels.
    return pixels && w == 256 && h == 256 ? pixels[y * 256 + x] : 0xDEADBEEF;
  }
  // Takes client coordinates, which may lie outside the window, and sends them through the real
  // input path. The pump delivers the message before the caller checks the result.
  void mouseTo(int x, int y) {
    plat::Point p{x, y};
    plat::clientToScreen(native(), p);
    plat::injectMouseMove(p);
    pump();
  }
  void button(bool down) {
    plat::injectMouseButton(0, down);
    pump();
  }
  refl::SharedPtr<ww::ColorRamp> ramp;
  Counter counter;
  plat::Rect client;
  int s = 0;
};

TEST_F(ColorRampTest, ThePictureFollowsTheHueAndTheFormula) {
  // The channels are bytes, so the starting colour is almost black, not white.
  EXPECT_EQ(ramp->color(), Color4c(1, 1, 1, 1));
  ramp->setColor(Color4c(0, 255, 0, 255));
  EXPECT_FLOAT_EQ(impl().hsv.hue, 120.0f);
  // Rows of the picture from the top: memory row i (from the bottom) is y = 255 - i.
  EXPECT_EQ(picture(0, 0), 0xFEFEFEu);     // top left: white
  EXPECT_EQ(picture(255, 0), 0x00FD00u);   // top right: the pure hue
  EXPECT_EQ(picture(128, 127), 0x3F7F3Fu); // i = 128, j = 128
  // The row is 255 - 55 = 200 and the column 30. The expected values fit a scale of 256: 200 / 256
  // * 255 is 199.2, the 0xC7 in green, and 226 / 256 of that is 175.9, the 0xAF in red and blue.
  EXPECT_EQ(picture(30, 55), 0xAFC7AFu);   // i = 200, j = 30
  EXPECT_EQ(picture(77, 255), 0u);         // bottom row: black
  const plat::HBITMAP before = impl().bitmap;
  ramp->setColor(Color4c(255, 0, 0, 255));
  // A new hue means a new picture, which shows as a different bitmap handle.
  EXPECT_NE(impl().bitmap, before);
  EXPECT_FLOAT_EQ(impl().hsv.hue, 360.0f);
  EXPECT_EQ(picture(255, 0), 0xFD0000u);
  // Setting the colour from code emits nothing; the signal is for the user's changes.
  EXPECT_EQ(counter.calls, 0);

  ramp->setColor(Color4c(90, 90, 90, 255));
  EXPECT_FLOAT_EQ(impl().hsv.hue, 0.0f);
  EXPECT_FLOAT_EQ(impl().hsv.saturation, 0.0f);
  EXPECT_FLOAT_EQ(impl().hsv.value, 90.0f / 255.0f);
}

TEST_F(ColorRampTest, PaintingPutsTheMarkersWhereTheColourSits) {
  ramp->setColor(Color4c(255, 0, 0, 255));
  const int w = 140, h = 100, sq = w - ColorRampImpl::kBarWidth;
  const plat::HDC dc = plat::createCompatibleDC(0);
  // The target is larger than the painted area because the markers reach past its edges: the first
  // check reads a pixel one row below the ramp.
  const plat::HBITMAP target = plat::createBitmap(w + 40, h + 10);
  const plat::HGDIOBJ previous = plat::selectObject(dc, target);
  impl().paint(dc, plat::Rect{0, 0, w, h});
  int bw = 0, bh = 0;
  const uint32_t* px = plat::bitmapPixels(target, &bw, &bh);
  ASSERT_NE(px, nullptr);
  auto at = [&](int x, int y) { return px[y * bw + x] & 0xFFFFFF; };
  // Hue 360: the hue marker at the bottom edge of the bar, in pure red.
  EXPECT_EQ(at(w - 5, h + 1), 0xFF0000u);
  EXPECT_EQ(at(w - 12, h + 2), 0u);
  // The square marker: saturation 1, value 1 at the top right of the square.
  EXPECT_EQ(at(sq - 2, 2), 0xFF0000u);
  EXPECT_EQ(at(sq - 4, 0), 0u);
  // The black bar, then the hue bar: red at the top, cyan half way down.
  EXPECT_EQ(at(sq + 2, h / 2), 0u);
  // The bar maps y to y / h * 360, so in a height of 100 row 10 is hue 36 and row 50 is hue 180.
  EXPECT_EQ(at(w - 5, 10), rgbOf(ColorRampImpl::toRGB(RampHSV{36.0f, 1, 1})));
  EXPECT_EQ(at(w - 5, 50), rgbOf(ColorRampImpl::toRGB(RampHSV{180.0f, 1, 1})));
  // The bitmap must be deselected before it is deleted, since GDI does not delete a bitmap that is
  // still selected into a device context.
  plat::selectObject(dc, previous);
  plat::deleteObject(target);
  plat::deleteDC(dc);
}

TEST_F(ColorRampTest, DraggingInTheSquareAndTheHueBarClampsAtTheEdges) {
  ramp->setColor(Color4c(0, 0, 255, 255));
  mouseTo(s / 2, client.height() / 4);
  EXPECT_EQ(plat::currentCursor(), 32515u);
  button(true);
  EXPECT_EQ(plat::captureWindow(), native());
  EXPECT_TRUE(impl().draggingSquare);
  // Saturation is x over the width of the square, and value grows upwards: a quarter of the way
  // down leaves 0.75.
  EXPECT_FLOAT_EQ(impl().hsv.saturation, float(s / 2) / float(s));
  EXPECT_FLOAT_EQ(impl().hsv.value, float(client.height() - client.height() / 4) / float(client.height()));
  EXPECT_EQ(ramp->color(), ColorRampImpl::toRGB(impl().hsv));
  EXPECT_EQ(ramp->color().a, 255);
  EXPECT_EQ(counter.calls, 1);
  const plat::HBITMAP picture = impl().bitmap;

  struct Drag {
    int x, y;
    float saturation, value;
  };
  // Both points lie outside the window, one beyond the top left and one beyond the bottom right.
  // The moves still arrive because the button press took the capture, and each coordinate is
  // clamped to its end.
  for (const Drag& d : {Drag{-50, -50, 0.0f, 1.0f}, Drag{s + 500, client.height() + 80, 1.0f, 0.0f}}) {
    mouseTo(d.x, d.y);
    EXPECT_FLOAT_EQ(impl().hsv.saturation, d.saturation) << d.x;
    EXPECT_FLOAT_EQ(impl().hsv.value, d.value) << d.y;
  }
  // The last drag ended at value 0, which is black. Had the ramp worked its hue out again from
  // that colour it would be 0, so 240 shows that the hue is kept separately from the colour.
  EXPECT_FLOAT_EQ(impl().hsv.hue, 240.0f);
  EXPECT_EQ(impl().bitmap, picture);  // the square never rebuilds the picture
  button(false);
  EXPECT_EQ(plat::captureWindow(), nullptr);

  // The hue bar.
  mouseTo(client.width() - 5, client.height() / 2);
  button(true);
  EXPECT_FALSE(impl().draggingSquare);
  EXPECT_EQ(plat::captureWindow(), native());
  // Halfway down the bar is hue 180. Unlike a drag in the square, this one has to rebuild the
  // picture.
  EXPECT_FLOAT_EQ(impl().hsv.hue, float(client.height() / 2) * 360.0f / float(client.height()));
  EXPECT_NE(impl().bitmap, picture);
  for (auto [y, hue] : {std::pair{-40, 0.0f}, std::pair{client.height() + 40, 360.0f}}) {
    mouseTo(client.width() - 5, y);
    EXPECT_FLOAT_EQ(impl().hsv.hue, hue) << y;
  }
  // The same hue again emits nothing.
  const int before = counter.calls;
  // The loop left the hue at 360, and this point is still further below the bar, so it clamps to
  // 360 again.
  mouseTo(client.width() + 10, client.height() + 90);
  EXPECT_EQ(counter.calls, before);
  button(false);
  EXPECT_EQ(plat::captureWindow(), nullptr);
}

TEST(ColorRectPaint, ShowsTheColourOverBlackAndWhiteAndWithoutAlpha) {
  refl::SharedPtr<ww::ColorRect> rect(new ww::ColorRect(0));
  EXPECT_EQ(rect->minimalSize(), ww::Vect2(40, 40));
  rect->setColor(Color4c(200, 100, 0, 128));
  const plat::HDC dc = plat::createCompatibleDC(0);
  const plat::HBITMAP target = plat::createBitmap(42, 42);
  const plat::HGDIOBJ previous = plat::selectObject(dc, target);
  rect->impl()->paint(dc, plat::Rect{0, 0, 42, 42});
  int w = 0, h = 0;
  const uint32_t* px = plat::bitmapPixels(target, &w, &h);
  ASSERT_NE(px, nullptr);
  auto at = [&](int x, int y) { return px[y * w + x] & 0xFFFFFF; };
  // Cells of 10 x 10 from 0; over black a = 128/255 of the colour, over white the rest.
  const uint32_t overBlack = rgbOf(ww::mixColors(Color4c(0, 0, 0, 255), rect->color(), 128.0f / 255.0f));
  const uint32_t overWhite = rgbOf(ww::mixColors(Color4c(255, 255, 255, 255), rect->color(), 128.0f / 255.0f));
  EXPECT_EQ(overBlack, 0x643200u);
  EXPECT_EQ(at(5, 25), overBlack);   // cell (0, 0)
  EXPECT_EQ(at(15, 25), overWhite);  // cell (1, 0)
  EXPECT_EQ(at(5, 35), overWhite);   // cell (0, 1)
  EXPECT_EQ(at(25, 35), overWhite);  // cell (2, 1)
  EXPECT_EQ(at(20, 10), 0xC86400u);  // upper half: the colour without alpha
  plat::selectObject(dc, previous);
  plat::deleteObject(target);
  plat::deleteDC(dc);
}

class ColorChooserTest : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    chooser = new ww::ColorChooser(0);
    chooser->signalChanged.connect(&counter, &Counter::count);
    // The ramp exists as soon as the chooser does, so its size can be requested before the layout
    // that hosting triggers.
    chooser->ramp()->setRequestSize(120, 100);
    host(chooser.get());
  }
  // Each shown slider at its channel / 255.
  void expectSliders(const Color4c& color) {
    const std::pair<ww::Slider*, int> sliders[] = {{chooser->sliderRed(), color.r},
                                                   {chooser->sliderGreen(), color.g},
                                                   {chooser->sliderBlue(), color.b},
                                                   {chooser->sliderAlpha(), color.a}};
    for (const auto& [slider, channel] : sliders) {
      // A slider that the show flags leave out is null and is skipped.
      if (slider) {
        EXPECT_FLOAT_EQ(slider->value(), float(channel) / 255.0f) << channel;
      }
    }
  }
  // What the user typed into a field.
  void type(ww::Entry* entry, const char16_t* text) {
    plat::setWindowText(entry->impl()->handle(), text);
    entry->_readText();
  }
  refl::SharedPtr<ww::ColorChooser> chooser;
  Counter counter;
};

TEST_F(ColorChooserTest, EveryFieldFollowsTheOthers) {
  chooser->setColor(Color4c(16, 32, 48, 64));
  EXPECT_EQ(counter.calls, 0);
  EXPECT_EQ(chooser->entryRed()->text(), "16");
  EXPECT_EQ(chooser->entryAlpha()->text(), "64");
  // Two hexadecimal digits per channel in the order red, green, blue, alpha: 16, 32, 48, 64 become
  // 10 20 30 40.
  EXPECT_EQ(chooser->entryHex()->text(), "10203040");
  EXPECT_EQ(chooser->colorRect()->color(), Color4c(16, 32, 48, 64));
  // Blue is the maximum, so the hue is 240 + 60 * (16 - 32) / (48 - 16) = 210.
  EXPECT_FLOAT_EQ(chooser->ramp()->impl()->hsv.hue, 210.0f);
  expectSliders(Color4c(16, 32, 48, 64));

  struct Typed {
    const char16_t* text;
    int red;
  };
  // Leading digits count and the rest is ignored; text without digits gives 0, and numbers out of
  // range clamp to 0 or 255, however long they are. The last entry leaves red at 200 for the
  // checks after the loop.
  for (const Typed& t : {Typed{u"300", 255}, Typed{u"abc", 0}, Typed{u"77x", 77},
                         Typed{u"99999999999999999999999", 255}, Typed{u"-5", 0}, Typed{u"200", 200}}) {
    type(chooser->entryRed(), t.text);
    EXPECT_EQ(chooser->color().r, t.red) << std::string(t.text, t.text + std::char_traits<char16_t>::length(t.text));
  }
  EXPECT_EQ(chooser->color(), Color4c(200, 32, 48, 64));
  EXPECT_EQ(chooser->entryHex()->text(), "C8203040");
  EXPECT_EQ(chooser->ramp()->color(), Color4c(200, 32, 48, 64));
  EXPECT_EQ(chooser->colorRect()->color(), Color4c(200, 32, 48, 64));
  expectSliders(Color4c(200, 32, 48, 64));

  // The sliders: channel = value x 255, truncated; the other controls follow.
  int signals = counter.calls;
  // End moves the slider to 1 and emits by itself. setValue emits nothing, so the blue slider's
  // signal is sent by hand.
  chooser->sliderGreen()->impl()->onKeyDown(plat::VK_END, 1, 0);
  chooser->sliderBlue()->setValue(0.5f);
  chooser->sliderBlue()->signalChanged.emit();
  EXPECT_EQ(chooser->color(), Color4c(200, 255, 127, 64));
  // One signal for each slider moved: the fields that are updated in response must not add their
  // own.
  EXPECT_EQ(counter.calls, signals + 2);
  EXPECT_EQ(chooser->entryGreen()->text(), "255");
  EXPECT_EQ(chooser->entryBlue()->text(), "127");
  EXPECT_EQ(chooser->entryHex()->text(), "C8FF7F40");
  EXPECT_EQ(chooser->ramp()->color(), Color4c(200, 255, 127, 64));
  EXPECT_EQ(chooser->colorRect()->color(), Color4c(200, 255, 127, 64));
  // Puts back the earlier colour, so that the ramp holds a known value before the hex field is
  // tested.
  type(chooser->entryRed(), u"200");
  type(chooser->entryGreen(), u"32");
  type(chooser->entryBlue(), u"48");

  // The hex field: unread values stay 255, and the ramp keeps its picture and markers.
  const RampHSV rampBefore = chooser->ramp()->impl()->hsv;
  const plat::HBITMAP pictureBefore = chooser->ramp()->impl()->bitmap;
  signals = counter.calls;
  type(chooser->entryHex(), u"80");
  // The two digits fill red with 0x80 = 128, and the other three channels, alpha included, become
  // 255.
  EXPECT_EQ(chooser->color(), Color4c(128, 255, 255, 255));
  EXPECT_EQ(counter.calls, signals + 1);
  EXPECT_EQ(chooser->entryRed()->text(), "128");
  EXPECT_EQ(chooser->entryBlue()->text(), "255");
  EXPECT_EQ(chooser->colorRect()->color(), Color4c(128, 255, 255, 255));
  expectSliders(Color4c(128, 255, 255, 255));
  // The ramp is the one control that does not follow the hex field: it still shows the colour from
  // before.
  EXPECT_EQ(chooser->ramp()->color(), Color4c(200, 32, 48, 64));
  EXPECT_EQ(chooser->ramp()->impl()->bitmap, pictureBefore);
  EXPECT_FLOAT_EQ(chooser->ramp()->impl()->hsv.hue, rampBefore.hue);
  EXPECT_FLOAT_EQ(chooser->ramp()->impl()->hsv.value, rampBefore.value);

  // The ramp: its colour with the chooser's own alpha.
  type(chooser->entryAlpha(), u"9");
  // Calls the handler directly with the top left corner of the square. The ramp's own alpha is not
  // taken over, so the 9 typed just before has to survive.
  chooser->ramp()->impl()->onLeftButtonDown(0, 0, 0);
  EXPECT_EQ(chooser->color().a, 9);
  EXPECT_EQ(chooser->color().r, chooser->ramp()->color().r);
  // The last two digits are alpha, padded with a zero.
  EXPECT_EQ(chooser->entryHex()->text().substr(6), "09");
  expectSliders(chooser->color());
  // The button press above took the capture and no button-up follows, so it is given back before
  // the next test.
  plat::releaseCapture();
}

TEST_F(ColorChooserTest, TheShowFlagsRebuildTheControls) {
  struct Case {
    bool color, alpha;
    bool ramp, red, alphaField, hex;
  };
  // All four combinations run on one chooser, so each round also tests going from the previous set
  // of controls to the new one. The hex field appears if either flag is set, the ramp and the
  // three colour channels with the first flag, the alpha controls with the second.
  for (const Case& c : {Case{false, true, false, false, true, true}, Case{true, false, true, true, false, true},
                        Case{false, false, false, false, false, false}, Case{true, true, true, true, true, true}}) {
    chooser->setShowColor(c.color);
    chooser->setShowAlpha(c.alpha);
    // The controls are fetched again after the flags are set, since a pointer kept from the
    // previous round may refer to a control that was replaced.
    EXPECT_EQ(chooser->ramp() != nullptr, c.ramp);
    EXPECT_EQ(chooser->entryRed() != nullptr, c.red);
    EXPECT_EQ(chooser->entryGreen() != nullptr, c.red);
    EXPECT_EQ(chooser->entryAlpha() != nullptr, c.alphaField);
    EXPECT_EQ(chooser->sliderRed() != nullptr, c.red);
    EXPECT_EQ(chooser->sliderBlue() != nullptr, c.red);
    EXPECT_EQ(chooser->sliderAlpha() != nullptr, c.alphaField);
    EXPECT_EQ(chooser->entryHex() != nullptr, c.hex);
    EXPECT_NE(chooser->colorRect(), nullptr);
    // The ramp (when shown), the row, and the hex field (when either is shown).
    ASSERT_EQ(chooser->elements().size(), size_t(c.ramp) + 1 + size_t(c.hex));
    // The row: swatch, labels, sliders, number fields.
    auto* row = dynamic_cast<ww::Box*>(chooser->elements()[c.ramp ? 1 : 0].widget.get());
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->elements().size(), 4u);
    auto* labels = dynamic_cast<ww::Box*>(row->elements()[1].widget.get());
    ASSERT_NE(labels, nullptr);
    std::string texts;
    // The cast to a reference throws if an element is not a label, which fails the test.
    for (const auto& element : labels->elements()) texts += dynamic_cast<ww::Label&>(*element.widget).text();
    EXPECT_EQ(texts, std::string(c.red ? "RGB" : "") + (c.alphaField ? "A" : ""));
    auto* sliders = dynamic_cast<ww::Box*>(row->elements()[2].widget.get());
    ASSERT_NE(sliders, nullptr);
    EXPECT_EQ(sliders->elements().size(), 3 * size_t(c.red) + size_t(c.alphaField));
  }
}

TEST(ColorChooserStatePath, UsesTempThenTmpdirThenTheLibraryDefault) {
  // The file name is joined with a backslash even if the folder uses forward slashes.
  EXPECT_EQ(ww::colorChooserStatePath("C:/t", "/x"), "C:/t\\colorChooserDialog.tmp");
  EXPECT_EQ(ww::colorChooserStatePath(nullptr, "/x"), "/x\\colorChooserDialog.tmp");
  EXPECT_EQ(ww::colorChooserStatePath("", nullptr), std::string(P_tmpdir) + "\\colorChooserDialog.tmp");
}

class ColorChooserDialogTest : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    // The path is taken from the environment once, on first use.
    static const std::string folder = [] {
      // Runs once per process, before the first call that looks up the path. Changing TEMP later
      // would have no effect, so the tests of this fixture share one folder.
      const std::string dir = testing::TempDir() + "color_chooser_state";
      std::filesystem::create_directories(dir);
      setenv("TEMP", dir.c_str(), 1);
      return dir;
    }();
    path = ww::colorChooserStatePath();
    EXPECT_EQ(path, folder + "\\colorChooserDialog.tmp");
    // Without this a position saved by an earlier test would be restored in the next one.
    std::remove(stateFile().c_str());
    host(new ww::HLine(0));
  }
  // Where the platform's file layer puts that path.
  std::string stateFile() const {
    // The path contains a backslash before the file name, which the standard file functions would
    // take as part of a name here; with slashes they open the file the dialog wrote.
    std::string native = path;
    for (char& c : native)
      if (c == '\\') c = '/';
    return native;
  }
  // The response is queued before the dialog is shown, because showModal returns only once the
  // dialog has been answered. The captured references stay valid as both objects outlive that
  // call.
  int run(ww::Dialog& dialog, int response) {
    refl::SharedPtr<ww_test::Stepper> stepper(new ww_test::Stepper);
    stepper->then([&] { dialog.onResponse(response); });
    return dialog.showModal();
  }
  std::string path;
};

TEST_F(ColorChooserDialogTest, TitlesSizesAndTheColourFollowingTheChooser) {
  refl::SharedPtr<ww::ColorChooserDialog> colour(new ww::ColorChooserDialog(window.get(), Color4c(1, 2, 3, 4)));
  EXPECT_EQ(colour->title(), "Choose Color");
  EXPECT_EQ(colour->defaultSize(), ww::Vect2(350, 400));
  EXPECT_TRUE(colour->resizeable());
  EXPECT_EQ(colour->chooser()->color(), Color4c(1, 2, 3, 4));
  EXPECT_EQ(colour->chooser()->entryHex()->text(), "01020304");
  EXPECT_EQ(colour->buttonBox()->elements().size(), 2u);

  refl::SharedPtr<ww::ColorChooserDialog> alpha(
      new ww::ColorChooserDialog(window.get(), Color4c(1, 2, 3, 4), false, true));
  // Without the colour part the dialog takes another title and default size, and its chooser has
  // no ramp and no colour channels.
  EXPECT_EQ(alpha->title(), "Choose Alpha");
  EXPECT_EQ(alpha->defaultSize(), ww::Vect2(400, 0));
  ww::ColorChooser* chooser = alpha->chooser();
  EXPECT_EQ(chooser->ramp(), nullptr);
  EXPECT_EQ(chooser->entryRed(), nullptr);
  ASSERT_NE(chooser->entryAlpha(), nullptr);
  ASSERT_NE(chooser->entryHex(), nullptr);
  EXPECT_EQ(chooser->sliderRed(), nullptr);
  ASSERT_NE(chooser->sliderAlpha(), nullptr);
  EXPECT_FLOAT_EQ(chooser->sliderAlpha()->value(), 4.0f / 255.0f);
  plat::setWindowText(chooser->entryAlpha()->impl()->handle(), u"33");
  chooser->entryAlpha()->_readText();
  // The dialog's colour follows the chooser's alpha while the red, green and blue it was opened
  // with are kept, although no control shows them.
  EXPECT_EQ(alpha->color(), Color4c(1, 2, 3, 33));
}

TEST_F(ColorChooserDialogTest, TheWindowPositionIsKeptOnOkAndCancel) {
  for (int response : {ww::Dialog::RESPONSE_OK, ww::Dialog::RESPONSE_CANCEL}) {
    // The rectangle depends on the response, so the second round cannot pass by reading what the
    // first one saved.
    const ww::Rect where(30 + response, 40, 430 + response, 460);
    {
      refl::SharedPtr<ww::ColorChooserDialog> dialog(new ww::ColorChooserDialog(window.get(), Color4c()));
      EXPECT_EQ(run(*dialog, response), response);
      // Set after the dialog has been answered, so the value expected below can come only from a
      // save made when the dialog is destroyed at the end of this block.
      dialog->setRestoredPosition(where);
    }
    ASSERT_TRUE(std::filesystem::exists(stateFile())) << response;
    refl::SharedPtr<ww::ColorChooserDialog> again(new ww::ColorChooserDialog(window.get(), Color4c()));
    EXPECT_EQ(again->restoredPosition(), where) << response;
    again.reset();
    ww_test::dropQueue();
  }
}

TEST_F(ColorChooserDialogTest, AMissingOrTruncatedStateFileIsIgnored) {
  refl::SharedPtr<ww::ColorChooserDialog> fresh(new ww::ColorChooserDialog(window.get(), Color4c()));
  // No state file exists yet, so this is the position a dialog works out for itself, and the one
  // each unreadable file must lead back to.
  const ww::Rect computed = fresh->restoredPosition();
  fresh->setRestoredPosition(ww::Rect(5, 6, 405, 506));
  // Destroying the dialog writes the file that is read and cut below.
  fresh.reset();
  std::string bytes;
  {
    FILE* f = std::fopen(stateFile().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256];
    bytes.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  // Makes sure that the lengths 3, half and all but one are real, different cuts.
  ASSERT_GT(bytes.size(), 8u);
  // The file is emptied, cut early, cut in the middle and cut by its last byte. The last case is
  // the strictest: nearly everything can be read, yet nothing of it may be used.
  for (size_t keep : {size_t(0), size_t(3), bytes.size() / 2, bytes.size() - 1}) {
    FILE* f = std::fopen(stateFile().c_str(), "wb");
    std::fwrite(bytes.data(), 1, keep, f);
    std::fclose(f);
    refl::SharedPtr<ww::ColorChooserDialog> dialog(new ww::ColorChooserDialog(window.get(), Color4c()));
    EXPECT_NE(dialog->restoredPosition(), ww::Rect(5, 6, 405, 506)) << keep;
    // Equality with the computed position also rules out a rectangle that is partly restored.
    EXPECT_EQ(dialog->restoredPosition(), computed) << keep;
    // The dialog has to go first, since its destruction writes the file that the next line
    // removes.
    dialog.reset();
    std::remove(stateFile().c_str());  // each dialog writes it again
  }
}

}  // namespace

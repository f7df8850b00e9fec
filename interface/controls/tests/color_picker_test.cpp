/*
 * Opens the colour picker dialog from a swatch and checks how typed codes, drags and buttons move
 * its shared state of hue, saturation and value positions. The fixture writes a small form and its
 * images to disk, starts the archive file system and places a swatch that counts its changes. A
 * click on the swatch makes the dialog modal with its code box focused, so typed characters reach
 * that box. Hue and value positions run opposite to the colour's own components: position 0 is hue
 * 1 and full value. Other tests read gradient pixels, build the dialog by hand, or load and draw
 * the swatch itself.
 */
#include "interface/controls/color_picker.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/archive/loader.h"
#include "core/math/float_math.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"
#include "interface/core/tests/sample_data.h"
#include "interface/skin/picture_box.h"
#include "platform/fs.h"
#include "platform/gfx/reference_device.h"
#include "render/draw/immediate_mode.h"

namespace {

using ui_test::ControlsTest;
using ui_test::eventLog;

// The dialog's form: the field at the dialog's origin and the hue column beside it as
// pictures that take no mouse, so presses reach the gradients under them; the dot and
// the slider above them.
const char* kForm =
    "form=colorPicker,0,0 {\nsize=300,200\nchildren {\n"
    "picturebox=colorField,0,0 {\nsize=101,51\nnoHit=1\n}\n"
    "picturebox=hue,120,0 {\nsize=20,101\nnoHit=1\n}\n"
    "picturebox=colorDot,0,0 {\nsize=8,8\nnoHit=1\nimage=ui/images/dot.png\n}\n"
    "picturebox=slider,120,0 {\nsize=20,6\nimage=ui/images/slider.png\n}\n"
    "picturebox=colorOld,150,10 {\nsize=40,20\n}\n"
    "picturebox=colorNew,150,40 {\nsize=40,20\n}\n"
    "editbox=code,150,70 {\nsize=100,20\ncharsLimit=6\n}\n"
    "button=ok,10,170 {\nsize=60,20\n}\n"
    "button=cancel,80,170 {\nsize=60,20\n}\n"
    "button=close,280,0 {\nsize=16,16\n}\n"
    "}\n}\n";

// The byte of a channel as the picker packs it: x 255, truncated.
std::uint32_t Pack(const servlib::Rgb& c) {
  // Truncating matters for the comparison: 0.5 x 255 = 127.5 becomes 127, where rounding would
  // give 128 and miss the picker's pixel by one.
  const auto b = [](float x) { return std::uint32_t(FloatToIntTrunc(x * 255.0f)); };
  return 0xFF000000u | b(c.r) << 16 | b(c.g) << 8 | b(c.b);
}

// Sets up everything a dialog needs to open from files, plus a 30 x 20 swatch at (10, 10). Tests
// reach the dialog through open(), which can return null and therefore has to be checked before
// use.
class ColorPickerTest : public ControlsTest {
 protected:
  // The archive is made once for the suite, while the loose files below are written for every
  // test.
  static void SetUpTestSuite() { ui_test::LooseFiles::makeArchive(); }
  void SetUp() override {
    ControlsTest::SetUp();
    plat::createDirectories("data/ui/forms");
    plat::createDirectories("data/ui/images");
    // Written again for each test, because one of them replaces this file with the sample layout.
    ASSERT_TRUE(plat::writeWholeFile("data/ui/forms/colorPicker.form", kForm, std::strlen(kForm)));
    // The images have the same sizes as the dot and slider boxes in the form.
    for (const auto& [name, w, h] : {std::tuple{"dot", 8, 8}, std::tuple{"slider", 20, 6}}) {
      const std::vector<std::uint8_t> png = MakePng(32, w, h, 255);
      ASSERT_TRUE(plat::writeWholeFile(std::string("data/ui/images/") + name + ".png", png.data(), png.size()));
    }
    ASSERT_TRUE(StartArchiveFS());
    g_clickDefaultButton = &ClickDefaultButton;
    swatch = new ColorPickerControl;
    swatch->name = "swatch";
    swatch->pos = swatch->designPos = {10, 10};
    swatch->size = swatch->designSize = {30, 20};
    // The three channels differ, so a swap of any two would show in the code 12AB34.
    swatch->colour = 0xFF12AB34u;
    swatch->onChange = [this] { ++changes; };
    window->appendChild(swatch);
  }
  // The order counts: the controls go first, then the loop waits until the loader has nothing
  // left, and only then is the archive file system its loads read from shut down.
  void TearDown() override {
    g_clickDefaultButton = nullptr;
    ControlsTest::TearDown();
    while (WaitForLoader()) {
    }
    ShutdownArchiveFS();
  }
  // Presses and releases at (15, 15), inside the swatch. The result is null when no modal control
  // is up or when it is of another type.
  ColorPickerDialog* open() {
    mouse(MouseEventType::lbDown, 15, 15);
    mouse(MouseEventType::lbUp, 15, 15);
    return dynamic_cast<ColorPickerDialog*>(ui().modal.get());
  }
  // Sends each unit as a character event to whatever has the focus. Kind 2 carries characters,
  // while the Escape and Enter tests use kind 0 for keys.
  void type(std::u16string_view s) {
    for (char16_t c : s) ui().keyEvent(2, c);
  }
  // Positions come from the loaded layout, so a test clicks the right control wherever the form
  // puts it. The name has to exist in the form.
  Tvec<short, 2> absolute(ColorPickerDialog* d, const char* name) { return d->getChild<Control>(name)->getAbsolutePos(); }

  // The window holds the swatch; a test that removes it sets this pointer to null.
  ColorPickerControl* swatch = nullptr;
  int changes = 0;
};

TEST_F(ColorPickerTest, OpeningShowsTheColourAndItsCodeSelected) {
  ColorPickerDialog* d = open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parent(), &root());
  // Centred on a 640 x 480 root: (640 - 300) / 2 = 170 and (480 - 200) / 2 = 140.
  EXPECT_EQ(d->pos, (Tvec<short, 2>{short((640 - 300) / 2), short((480 - 200) / 2)}));
  EXPECT_EQ(d->getChild<PictureBox>("colorOld")->colour, 0xFF12AB34u);
  EditBox* code = d->getChild<EditBox>("code");
  EXPECT_EQ(code->getText(), u"12AB34");
  // Anchor 0 and caret 6 mean that all six digits are selected, so the first typed character
  // replaces the old code. The typing tests depend on this.
  EXPECT_EQ(code->anchor, 0);
  EXPECT_EQ(code->caretIndex(), 6);
  EXPECT_EQ(ui().focus.get(), code);
  // The gradients sit just under their placeholders.
  EXPECT_EQ(d->field->nextSibling(), d->getChild<Control>("colorField"));
  EXPECT_EQ(d->hue->nextSibling(), d->getChild<Control>("hue"));
  // The gradient takes its placeholder's size. With 101 x 51 pixels the steps are 1/100 across and
  // 1/50 down, which the drag and pixel tests count on.
  EXPECT_EQ(d->field->size, (Tvec<short, 2>{101, 51}));
  // The windows below the modal dialog receive nothing.
  eventLog().clear();
  // This point lies above the dialog, which starts at y 140. The press must neither reach the
  // window below nor close the dialog.
  mouse(MouseEventType::mouseMove, 300, 5);
  mouse(MouseEventType::lbDown, 300, 5);
  mouse(MouseEventType::lbUp, 300, 5);
  EXPECT_EQ(eventLog().find("window:"), std::string::npos);
  EXPECT_EQ(ui().modal.get(), d);
}

// The dialog of the sample data folder (scripts/make-data-folder) holds every control the
// dialog takes: it opens on it, and its "X" closes it.
TEST_F(ColorPickerTest, TheSampleDataFoldersDialogOpensAndCloses) {
  const std::vector<std::uint8_t> layout = ui_test::SampleDataFile("ui/forms/colorPicker.form");
  ASSERT_FALSE(layout.empty());
  // The sample layout has to be in place before open(), which loads the form from this path.
  ASSERT_TRUE(plat::writeWholeFile("data/ui/forms/colorPicker.form", layout.data(), layout.size()));
  ColorPickerDialog* d = open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getChild<EditBox>("code")->getText(), u"12AB34");
  const Tvec<short, 2> x = absolute(d, "close");
  mouse(MouseEventType::mouseMove, short(x.x + 2), short(x.y + 2));
  mouse(MouseEventType::lbDown, short(x.x + 2), short(x.y + 2));
  mouse(MouseEventType::lbUp, short(x.x + 2), short(x.y + 2));
  EXPECT_EQ(ui().modal.get(), nullptr);
}

// A code takes effect only once it has six digits. The dot and slider then follow, but the code
// box keeps what the user typed.
TEST_F(ColorPickerTest, TypedCodesMoveTheDotAndTheSlider) {
  ColorPickerDialog* d = open();
  ASSERT_NE(d, nullptr);
  const float hue0 = d->huePos, sat0 = d->saturation, val0 = d->valuePos;
  type(u"00FF0");  // five digits change nothing
  EXPECT_EQ(d->huePos, hue0);
  EXPECT_EQ(d->saturation, sat0);
  EXPECT_EQ(d->valuePos, val0);
  EXPECT_EQ(d->getChild<PictureBox>("colorNew")->colour, 0xFF12AB34u);
  type(u"0");
  // Green has hue 1/3, and the position is 1 minus the hue, so 2/3. Full saturation gives 1 and
  // full value gives 0.
  EXPECT_FLOAT_EQ(d->huePos, 2.0f / 3.0f);
  EXPECT_EQ(d->saturation, 1.0f);
  EXPECT_EQ(d->valuePos, 0.0f);
  EXPECT_EQ(d->getChild<PictureBox>("colorNew")->colour, 0xFF00FF00u);
  // The dot is centred on its point by half its 8 pixels: x = 100 x 1 - 4 = 96 and y = 0 - 4 = -4,
  // partly outside the field.
  EXPECT_EQ(d->getChild<Control>("colorDot")->pos, (Tvec<short, 2>{100 - 4, 0 - 4}));
  // 100 x 2/3 truncates to 66; less half of the slider's 6 pixels this gives y 63.
  EXPECT_EQ(d->getChild<Control>("slider")->pos.y, FloatToIntTrunc(100 * d->huePos) - 3);
  EXPECT_EQ(d->getChild<EditBox>("code")->getText(), u"00FF00");  // not written back while typed
  // "GG" reads as 0xF0, as the hexadecimal reader reads any unit.
  d->getChild<EditBox>("code")->selectAll();
  // The selection makes room, as the box already holds its limit of six characters. The result is
  // red 0xF0 = 240, so the hue position is 1 and the value position 1 - 240/255.
  type(u"GG0000");
  EXPECT_EQ(d->huePos, 1.0f);
  EXPECT_EQ(d->saturation, 1.0f);
  EXPECT_FLOAT_EQ(d->valuePos, 1.0f - 240.0f / 255.0f);
}

// Escape closes without touching the swatch or calling onChange. Enter and OK both apply the
// colour and report one change each.
TEST_F(ColorPickerTest, EscapeLeavesTheColourAndEnterAppliesIt) {
  ColorPickerDialog* d = open();
  ASSERT_NE(d, nullptr);
  type(u"0000FF");
  ui().keyEvent(0, 27);
  EXPECT_EQ(ui().modal.get(), nullptr);
  // The dialog has left the root, so the window is the last child again; the old pointer must not
  // be used, and open() returns a new one.
  EXPECT_EQ(root().lastChild(), window);
  EXPECT_EQ(swatch->colour, 0xFF12AB34u);
  EXPECT_EQ(changes, 0);
  d = open();
  ASSERT_NE(d, nullptr);
  type(u"0000FF");
  // Enter arrives as a key and then as a character. The pair together may apply the colour only
  // once, so the counter must be 1 and not 2.
  ui().keyEvent(0, 13);
  ui().keyEvent(2, 13);
  EXPECT_EQ(ui().modal.get(), nullptr);
  EXPECT_EQ(swatch->colour, 0xFF0000FFu);
  EXPECT_EQ(changes, 1);
  // OK writes through the colour reference.
  std::uint32_t shared = 0xFF000000u;
  // With a reference set, OK writes the new colour there and leaves the swatch's own colour as it
  // was, yet still reports the change.
  swatch->colourRef = &shared;
  d = open();
  ASSERT_NE(d, nullptr);
  type(u"FFFFFF");
  const Tvec<short, 2> ok = absolute(d, "ok");
  mouse(MouseEventType::mouseMove, short(ok.x + 5), short(ok.y + 5));
  mouse(MouseEventType::lbDown, short(ok.x + 5), short(ok.y + 5));
  mouse(MouseEventType::lbUp, short(ok.x + 5), short(ok.y + 5));
  EXPECT_EQ(ui().modal.get(), nullptr);
  EXPECT_EQ(shared, 0xFFFFFFFFu);
  EXPECT_EQ(swatch->colour, 0xFF0000FFu);
  EXPECT_EQ(changes, 2);
}

// The dialog can outlive the swatch that opened it. OK must then write no colour and call no
// onChange, but still close.
TEST_F(ColorPickerTest, OkAfterTheSwatchWasDestroyedOnlyCloses) {
  ColorPickerDialog* d = open();
  ASSERT_NE(d, nullptr);
  window->removeChild(swatch);
  swatch = nullptr;
  // The click is raised on the button directly, so neither the cursor nor hit testing plays a
  // part.
  d->getChild<Control>("ok")->fireEvent(MouseEventType::lbClick, {1, 1});
  EXPECT_EQ(ui().modal.get(), nullptr);
  EXPECT_EQ(changes, 0);
}

TEST_F(ColorPickerTest, DraggingTheFieldTheColumnAndTheSlider) {
  ColorPickerDialog* d = open();
  ASSERT_NE(d, nullptr);
  const Tvec<short, 2> field = d->field->getAbsolutePos();
  mouse(MouseEventType::mouseMove, short(field.x + 25), short(field.y + 10));
  EXPECT_STREQ(ui().requestedCursor.c_str(), "colorPicker");
  mouse(MouseEventType::lbDown, short(field.x + 25), short(field.y + 10));
  EXPECT_EQ(ui().capture.get(), d->field);
  // The field is 101 x 51, so 25 / 100 = 0.25 across and 10 / 50 = 0.2 down.
  EXPECT_FLOAT_EQ(d->saturation, 0.25f);
  EXPECT_FLOAT_EQ(d->valuePos, 0.2f);
  // The field holds the capture, so a move far outside still reaches it, and the positions stop at
  // its edges: right edge 1, top edge 0.
  mouse(MouseEventType::mouseMove, short(field.x + 500), short(field.y - 50));  // held to the field
  EXPECT_EQ(d->saturation, 1.0f);
  EXPECT_EQ(d->valuePos, 0.0f);
  EXPECT_EQ(d->getChild<EditBox>("code")->getText().size(), 6u);
  mouse(MouseEventType::lbUp, short(field.x + 500), short(field.y - 50));
  EXPECT_EQ(ui().capture.get(), nullptr);

  const Tvec<short, 2> column = d->hue->getAbsolutePos();
  // Row 50 of a column 101 pixels high gives 50 / 100 = 0.5.
  mouse(MouseEventType::lbDown, short(column.x + 5), short(column.y + 50));
  EXPECT_EQ(ui().capture.get(), d->hue);
  EXPECT_FLOAT_EQ(d->huePos, 0.5f);
  mouse(MouseEventType::lbUp, short(column.x + 5), short(column.y + 50));

  // Pressed 2 pixels below its centre, the slider stays 2 pixels above the cursor.
  Control* slider = d->getChild<Control>("slider");
  // Taken after the column press has moved the slider, so this is the centre for hue position 0.5.
  const int centre = slider->getAbsolutePos().y + slider->size.y / 2;
  mouse(MouseEventType::mouseMove, short(column.x + 5), short(centre + 2));
  mouse(MouseEventType::lbDown, short(column.x + 5), short(centre + 2));
  // The press lands on the slider, but the hue column takes the capture and handles the drag, with
  // the grab offset keeping the slider from jumping.
  EXPECT_EQ(ui().capture.get(), d->hue);
  EXPECT_EQ(d->hue->grabOffset, 2);
  EXPECT_FLOAT_EQ(d->huePos, 0.5f);  // no move on the press
  mouse(MouseEventType::mouseMove, short(column.x + 5), short(centre + 22));
  // The cursor is 22 below the old centre; less the grab offset of 2 the slider moves 20 pixels,
  // from 50 to 70 of 100.
  EXPECT_FLOAT_EQ(d->huePos, 0.7f);
  EXPECT_EQ(slider->getAbsolutePos().y + slider->size.y / 2, centre + 20);
}

TEST_F(ColorPickerTest, GradientPixels) {
  ColorPickerDialog* d = open();
  ASSERT_NE(d, nullptr);
  type(u"00FF00");
  // Rows are found by the locked pitch in bytes, which may be larger than the width times four. A
  // failed lock returns a marker value that no expected pixel has, so it shows as a mismatch.
  const auto pixel = [](Texture& t, int x, int y) {
    plat::gfx::LockedRect locked{};
    if (!t.lock(0, &locked)) return 0xDEADBEEFu;
    const std::uint32_t v =
        reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(locked.bits) + y * locked.pitch)[x];
    t.unlock();
    return v;
  };
  const int h = d->hue->size.y;
  EXPECT_EQ(pixel(d->hue->texture, 0, 0), 0xFFFF0000u);
  // Hue is a circle: positions 0 and 1 are the same red, so the column's first and last rows
  // match.
  EXPECT_EQ(pixel(d->hue->texture, 19, h - 1), 0xFFFF0000u);
  EXPECT_EQ(pixel(d->hue->texture, 3, 50), Pack(servlib::hsv_to_rgb(0.5f, 1, 1)));
  // The four corners and one inner point, where saturation is 37 / 100 = 0.37 and value is 1 - 21
  // / 50 = 0.58.
  const struct {
    int x, y;
  } points[] = {{0, 0}, {100, 0}, {0, 50}, {100, 50}, {37, 21}};
  for (const auto& p : points) {
    SCOPED_TRACE(p.x * 1000 + p.y);
    EXPECT_EQ(pixel(d->field->texture, p.x, p.y),
              Pack(servlib::hsv_to_rgb(1 - d->huePos, float(p.x) / 100, 1 - float(p.y) / 50)));
  }
}

// Positions are fractions of the size less one, which is zero for a single pixel. Both building
// the textures and dragging must cope with that, so the dialog is put together by hand with 1 x 1
// gradients and no form.
TEST_F(ColorPickerTest, OnePixelGradientsAreBuiltAndDraggedWithoutNaN) {
  auto* d = new ColorPickerDialog;
  root().appendChild(d);
  d->field = new ColorPickerDialog::ColorField(d);
  d->hue = new ColorPickerDialog::HueColumn(d);
  for (ColorGradientControlBase* g : {static_cast<ColorGradientControlBase*>(d->field),
                                      static_cast<ColorGradientControlBase*>(d->hue)}) {
    g->designSize = g->size = {1, 1};
    d->appendChild(g);
  }
  // Set before updateLayout, which builds the textures from it.
  d->huePos = 0.5f;
  d->updateLayout();
  plat::gfx::LockedRect locked{};
  ASSERT_TRUE(d->field->texture.lock(0, &locked));
  // The single field pixel stands for the left top corner, saturation 0 and value 1, which is
  // white whatever the hue.
  EXPECT_EQ(*static_cast<const std::uint32_t*>(locked.bits), Pack(servlib::hsv_to_rgb(0.5f, 0, 1)));
  d->field->texture.unlock();
  ASSERT_TRUE(d->hue->texture.lock(0, &locked));
  EXPECT_EQ(*static_cast<const std::uint32_t*>(locked.bits), 0xFFFF0000u);
  d->hue->texture.unlock();
  mouse(MouseEventType::lbDown, 0, 0);
  ui().setCapture(d->field, true);
  EXPECT_TRUE(std::isfinite(d->saturation) && std::isfinite(d->valuePos));
  ui().setCapture(d->hue, true);
  EXPECT_TRUE(std::isfinite(d->huePos));
  // The position was 0.5 before, so taking the capture alone has already worked it out again from
  // the cursor, with 0 as the result for a single row.
  EXPECT_EQ(d->huePos, 0.0f);
  ui().setCapture(nullptr, false);
}

// The two skin keys are close in name but go to different members: rrect_mouseover to overSkin and
// rrect_over to frameSkin. The text block asks for 1 x 1, yet the text ends up as large as the
// control. Without a colour key the swatch is white.
TEST_F(ColorPickerTest, LoadKeysAndFactory) {
  const char* layout =
      "colorpicker=c,5,5 {\nsize=40,30\nrrect_mouseover=over\nrrect_over=frame\ntext {\nsize=1,1\n}\n}\n";
  Control* c = CreateControl("colorpicker");
  ASSERT_NE(dynamic_cast<ColorPickerControl*>(c), nullptr);
  window->appendChild(c);
  c->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, true);
  auto* picker = static_cast<ColorPickerControl*>(c);
  EXPECT_STREQ(picker->overSkin.name.c_str(), "over");
  EXPECT_STREQ(picker->frameSkin.name.c_str(), "frame");
  EXPECT_EQ(picker->text->size, (Tvec<short, 2>{40, 30}));
  EXPECT_EQ(picker->text->anchors[2], 100);
  EXPECT_EQ(picker->colour, 0xFFFFFFFFu);
  EXPECT_EQ(window->getChild<ColorPickerControl>("c"), picker);
}

TEST_F(ColorPickerTest, SwatchDrawsItsMaskInTheReferencedColour) {
  const char* layout = "colorpicker=m,0,0 {\nsize=40,30\nmask=ui/images/dot.png\n}\n";
  auto* picker = static_cast<ColorPickerControl*>(CreateControl("colorpicker"));
  window->appendChild(picker);
  picker->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, true);
  ASSERT_TRUE(picker->mask && picker->mask->texture);
  // Differs from the swatch's default white, so the colour check below can only pass when the
  // reference was used.
  std::uint32_t shown = 0xFF00FFFFu;
  picker->colourRef = &shown;
  g_device->BeginScene();
  picker->renderSelf({0, 0});
  g_device->EndScene();
  int maskDraws = 0;
  // Counts the draws that bind the mask's texture, so other parts of the swatch may draw as well
  // without upsetting the test.
  for (const auto& draw : device->reference->currentFrame().draws) maskDraws += draw.textures[0] == picker->mask->texture;
  EXPECT_EQ(maskDraws, 1);
  EXPECT_EQ(GetImmediateMode().colour, shown);
  EXPECT_EQ(device->reference->misuseCount(), 0u);
}

}  // namespace

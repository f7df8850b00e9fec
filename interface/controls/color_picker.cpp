/*
 * Draws a colour swatch, and on a press opens a modal dialog that edits the colour the swatch
 * points at. The dialog keeps the choice as huePos, saturation and valuePos, which dragging on the
 * gradients or typing six hex digits changes. Both ways end in update, which moves the markers,
 * refills the field for the current hue and sets the new-colour picture. Drags also rewrite the
 * code text, while typed text is left as it is. The swatch's variable is written only when apply
 * copies that picture's colour into it. The dialog must be in the control tree before init runs.
 */
#include "interface/controls/color_picker.h"

#include <algorithm>
#include <cstdio>

#include "core/math/float_math.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"

namespace gfx = plat::gfx;

namespace {

// Shifts of 16, 8, 0 and 24 pick red, green, blue and alpha; a byte of 128 gives about 0.502.
float channel(std::uint32_t argb, int shift) { return float((argb >> shift) & 255) / 255.0f; }

// A 1-pixel-wide or -high gradient still divides by 1.
float steps(int size) { return float(std::max(size - 1, 1)); }

void drawTexture(gfx::BaseTexture* texture, Tvec<short, 2> p, int w, int h, std::uint32_t argb) {
  const float rect[4] = {float(p.x), float(p.y), float(p.x + w), float(p.y + h)};
  const short cell[4] = {0, 0, 1, 1};
  DrawImage(rect, texture, 1.0f, 0.0f, cell, channel(argb, 16), channel(argb, 8), channel(argb, 0),
            channel(argb, 24));
}

}  // namespace

// Channels are truncated, not rounded: 0.5 gives 127.5 and so 127. The mask keeps a channel from
// spilling into its neighbour's bits, but a value above 1 would wrap instead of stopping at 255.
std::uint32_t HsvToArgb(float h, float s, float v) {
  const servlib::Rgb c = servlib::hsv_to_rgb(h, s, v);
  const auto byte = [](float x) { return std::uint32_t(FloatToIntTrunc(x * 255.0f)) & 255u; };
  return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// ---- ColorPickerControl ----------------------------------------------------------------

ColorPickerControl::ColorPickerControl() {
  text = new Text;
  appendChild(text);
}

void ColorPickerControl::load(const LoadContext& context) {
  Control::load(context);
  TBlockPar& block = context.block;
  SetTextureByName(block.getString("mask", AString()).c_str(), true, mask);
  overSkin.name = block.getString("rrect_mouseover", AString());
  frameSkin.name = block.getString("rrect_over", AString());
  LoadEmbeddedPart(block, "text", text);
  // Placed after the embedded part is loaded, so that the caption covers the whole control
  // whatever position and size its own keys gave.
  text->designPos = text->pos = {0, 0};
  text->designSize = text->size = size;
  const short a[4] = {0, 0, 100, 100};
  std::copy(a, a + 4, text->anchors);
}

void ColorPickerControl::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  // With variableSize, -1 by -1 asks for skins usable at any size.
  const Tvec<short, 2> at = (flags & variableSize) ? Tvec<short, 2>{-1, -1} : ui().scaleByPercent(designSize);
  overSkin.prepare(at);
  frameSkin.prepare(at);
}

void ColorPickerControl::renderSelf(Tvec<short, 2> p) {
  skin.draw(1, 1, 1, p, size, alpha);
  // The mask is drawn at its own pixel size, not the control's. The colour is read through
  // colourRef at each draw, so a change to the variable shows without any notice to the swatch.
  if (mask && mask->texture) drawTexture(mask->texture, p, mask->width, mask->height, *colourRef);
  if (ui().hover.get() == this) overSkin.draw(1, 1, 1, p, size, alpha);
  frameSkin.draw(1, 1, 1, p, size, alpha);
}

void ColorPickerControl::onEvent(MouseEventType type, Tvec<short, 2>) {
  if (type != MouseEventType::lbDown) return;
  auto* dialog = new ColorPickerDialog;
  ui().root.appendChild(dialog);
  dialog->init(this);
  ui().modal = dialog;
}

// ---- gradients -------------------------------------------------------------------------

void ColorGradientControlBase::renderSelf(Tvec<short, 2> p) {
  if (texture.texture) drawTexture(texture.texture, p, size.x, size.y, 0xFFFFFFFFu);
}

// The texture is dropped only when the size differs, but the pixels are refilled on each call. An
// empty size keeps the old texture, and a failed create leaves none, so nothing is drawn.
void ColorGradientControlBase::updateSize() {
  Control::updateSize();
  if (size.x <= 0 || size.y <= 0) return;
  if (texture.texture && (texture.width != size.x || texture.height != size.y)) ResetTexture(texture);
  if (!texture.texture && !texture.create(true, 1, std::uint16_t(size.x), std::uint16_t(size.y), gfx::fmt::A8R8G8B8))
    return;
  rebuild();
}

void ColorGradientControlBase::rebuild() {
  if (!texture.texture) return;
  gfx::LockedRect locked{};
  if (!texture.lock(0, &locked)) return;
  const int w = texture.width, h = texture.height;
  for (int y = 0; y < h; ++y) {
    // The pitch counts bytes and can exceed four per pixel, so the row start is found through a
    // char pointer.
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<char*>(locked.bits) + std::ptrdiff_t(y) * locked.pitch);
    for (int x = 0; x < w; ++x) row[x] = pixelAt(x, y, w, h);
  }
  texture.unlock();
}

// In a field 101 pixels wide, x = 50 gives saturation 0.5; the top row has value 1 and the bottom
// row 0. The hue comes from the dialog, so a new huePos needs a rebuild.
std::uint32_t ColorPickerDialog::ColorField::pixelAt(int x, int y, int w, int h) const {
  return HsvToArgb(1 - dialog_->huePos, float(x) / steps(w), 1 - float(y) / steps(h));
}

std::uint32_t ColorPickerDialog::HueColumn::pixelAt(int, int y, int, int h) const {
  return HsvToArgb(1 - float(y) / steps(h), 1, 1);
}

// The press only takes the capture; the colour is written by the move branch of mouseEvent.
void ColorPickerDialog::ColorField::onEvent(MouseEventType type, Tvec<short, 2>) {
  if (type == MouseEventType::mouseMove) ui().setCursor("colorPicker");
  if (type == MouseEventType::lbDown) ui().setCapture(this, true);
}

bool ColorPickerDialog::ColorField::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool) {
  if (type == MouseEventType::mouseMove) {
    // Clamping lets a drag leave the field and stay on its edge: at width 201, x = 50 gives 0.25,
    // x = -20 gives 0 and x = 300 gives 1.
    dialog_->saturation = std::clamp(float(point.x) / steps(size.x), 0.0f, 1.0f);
    dialog_->valuePos = std::clamp(float(point.y) / steps(size.y), 0.0f, 1.0f);
    dialog_->update(true);
  } else if (type == MouseEventType::lbUp) {
    ui().setCapture(nullptr, false);
  }
  return true;
}

void ColorPickerDialog::HueColumn::onEvent(MouseEventType type, Tvec<short, 2>) {
  if (type != MouseEventType::lbDown) return;
  // Clears the offset left by an earlier slider drag, so the slider's centre goes to the cursor
  // itself.
  grabOffset = 0;
  ui().setCapture(this, true);
}

bool ColorPickerDialog::HueColumn::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool) {
  if (type == MouseEventType::mouseMove) {
    dialog_->huePos = std::clamp(float(point.y - grabOffset) / steps(size.y), 0.0f, 1.0f);
    dialog_->update(true);
  } else if (type == MouseEventType::lbUp) {
    ui().setCapture(nullptr, false);
  }
  return true;
}

// ---- ColorPickerDialog -----------------------------------------------------------------

EditBox* ColorPickerDialog::codeBox() { return getChild<EditBox>("code"); }

// The callback accepts any text, so half-typed codes stay in the box; parseCode ignores them until
// there are six characters.
void ColorPickerDialog::attachCode(EditBox* box) {
  box->changeApproval = [this](const std::u16string& wouldBe) {
    parseCode(wouldBe);
    return true;
  };
}

void ColorPickerDialog::init(ColorPickerControl* target) {
  control = target;
  loadFromFile("ui/forms/colorPicker.form", {0, 0}, 0, true);
  const auto insertGradient = [this](ColorGradientControlBase* gradient, const char* placeholderName) {
    Control* placeholder = getChild<Control>(placeholderName);
    gradient->designPos = gradient->pos = placeholder->designPos;
    gradient->designSize = gradient->size = placeholder->designSize;
    // Drawn under the placeholder and what it holds.
    Control* owner = placeholder->parent() ? placeholder->parent() : this;
    owner->insertChild(gradient, placeholder);
  };
  field = new ColorField(this);
  hue = new HueColumn(this);
  insertGradient(field, "colorField");
  insertGradient(hue, "hue");
  // The gradients must be inserted by now, so that this layout sizes them, and centring comes
  // after it because it uses the laid-out size.
  updateLayout();
  const Tvec<short, 2> screen = UiScreenSize();
  pos = {short((screen.x - size.x) / 2), short((screen.y - size.y) / 2)};
  getChild<Control>("ok")->setClickDelegate(this, &ColorPickerDialog::onOk);
  getChild<Control>("close")->setClickDelegate(this, &ColorPickerDialog::onClose);
  getChild<Control>("cancel")->setClickDelegate(this, &ColorPickerDialog::onClose);
  getChild<Control>("slider")->setMouseDelegate(MouseEventType::lbDown, this, &ColorPickerDialog::onSliderDown);
  const std::uint32_t colour = *target->colourRef;
  getChild<PictureBox>("colorOld")->colour = colour;
  EditBox* code = codeBox();
  code->onEnter = [this](EditBox*) {
    apply();
    return true;
  };
  code->onEscape = [this](EditBox*) {
    close();
    return true;
  };
  // Attached before the starting text is set: init does not work out the three positions itself
  // but relies on parseCode receiving these digits.
  attachCode(code);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06X", unsigned(colour & 0xFFFFFFu));
  const std::u16string text(digits, digits + 6);
  code->setText(text, true);
  code->focusAndSelectAll();
}

// For FF0000 saturation becomes 1 and valuePos 0, the top right corner of the field. The update
// leaves the code box alone, since the text being parsed is its own.
void ColorPickerDialog::parseCode(const std::u16string& code) {
  if (code.size() != 6) return;
  std::uint8_t rgb[3];
  HexToBytes(3, code.data(), rgb);
  const servlib::Hsv hsv = servlib::rgb_to_hsv(float(rgb[0]) / 255.0f, float(rgb[1]) / 255.0f, float(rgb[2]) / 255.0f);
  huePos = 1 - hsv.h;
  saturation = hsv.s;
  valuePos = 1 - hsv.v;
  update(false);
}

std::uint32_t ColorPickerDialog::currentColour() const { return HsvToArgb(1 - huePos, saturation, 1 - valuePos); }

void ColorPickerDialog::update(bool writeCode) {
  auto* dot = getChild<PictureBox>("colorDot");
  const Tvec<short, 2> dotCell = dot->cellSize();
  // The dot's centre goes on the chosen pixel: saturation 0.5 in a field 201 wide gives 100, less
  // 4 for a dot 9 wide, so x = 96.
  dot->pos = dot->designPos = {short(FloatToIntTrunc(saturation * float(field->size.x - 1)) - dotCell.x / 2),
                               short(FloatToIntTrunc(valuePos * float(field->size.y - 1)) - dotCell.y / 2)};
  auto* slider = getChild<PictureBox>("slider");
  slider->pos.y = slider->designPos.y =
      short(FloatToIntTrunc(float(hue->size.y - 1) * huePos) - slider->cellSize().y / 2);
  const std::uint32_t colour = currentColour();
  getChild<PictureBox>("colorNew")->colour = colour;
  field->rebuild();
  if (writeCode) {
    EditBox* code = codeBox();
    // Detached so that the text set here does not come back through parseCode. Eight-bit digits
    // would coarsen the positions, and black or grey ones carry no hue, so a drag to the bottom
    // edge would lose it.
    code->changeApproval = nullptr;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06X", unsigned(colour & 0xFFFFFFu));
    code->setText(std::u16string(digits, digits + 6), true);
    attachCode(code);
  }
}

void ColorPickerDialog::onSliderDown(Control* slider) {
  // With the cursor at 110 and a slider 12 high starting at 100, the centre is 106 and the offset
  // 4. The hue column subtracts it on each move, so the slider does not jump when grabbed.
  hue->grabOffset = ui().mousePos.y - (slider->getAbsolutePos().y + slider->size.y / 2);
  ui().setCapture(hue, false);
}

// The swatch may have gone while the dialog was open; then nothing is written and the dialog just
// closes. The callback runs after the write, so it can read the new colour.
void ColorPickerDialog::apply() {
  if (ColorPickerControl* target = control.get()) {
    *target->colourRef = getChild<PictureBox>("colorNew")->colour;
    if (target->onChange) target->onChange();
  }
  close();
}

void ColorPickerDialog::close() {
  // Removal from the tree may drop the last other reference, so this one keeps the dialog alive
  // until the function returns.
  const SharedRef<Control> hold(this);
  if (Control* owner = parent()) owner->removeChild(this);
}

bool ColorPickerDialog::keyEvent(int kind, int code) {
  if (kind != 0) return false;
  if (code == 13) {
    apply();
    return true;
  }
  if (code == 27) {
    close();
    return true;
  }
  return false;
}

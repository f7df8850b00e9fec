/*
 * Draws push and check buttons and turns mouse input into clicks. A press takes the capture,
 * getState derives the look from capture and hover, and the release in mouseEvent fires lbClick
 * unless automatic repeat has taken over. quant produces those repeats from a timer shared by the
 * buttons, which is why press and release both reset it. renderSelf must run before renderOverlay,
 * which relies on the state recorded there. CheckButton adds a second skin set and radio groups
 * made of siblings.
 */
#include "interface/controls/button.h"

#include "interface/blockpar/tblockpar.h"
#include "interface/controls/text.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/picture_box.h"
#include "render/device/render_device.h"

namespace {

// One control holds the capture at a time, so every button shares these: the phase
// (false: waiting for the first automatic click) and the timer, in seconds.
bool g_autoRepeatPhase = false;
float g_autoRepeatTimer = 0.0f;

// def is used only when the key is missing. A key without a value passes the find test and gives
// an empty format, so "checkedTextFormat" alone clears the format where leaving it out would
// inherit textFormat.
WideString formatKey(const TBlockPar& block, std::string_view key, const WideString& def) {
  if (!block.find(key)) return def;
  return wstringFromStdString(std::string(block.getString(key, AString()).view()));
}

}  // namespace

void PlayInterfaceSound(const SoundRef& sound) { playSound(nullptr, sound, 1.0f, 1.0f, 2); }
void (*g_playInterfaceSound)(const SoundRef&) = &PlayInterfaceSound;

// Works from designSize, not the current size, so repeated scale changes do not build up rounding.
Tvec<short, 2> StateSkinSize(const Control& c) {
  return (c.flags & Control::variableSize) ? Tvec<short, 2>{-1, -1} : ui().scaleByPercent(c.designSize);
}

void Button::ContainerControl::onEvent(MouseEventType, Tvec<short, 2>) { g_mouseEventHandled = false; }

// The container is made here because load uses content() without a null test.
Button::Button() : textColor(ui().defaultTextColor), disabledTextColor(ui().defaultTextColor) {
  auto* container = new ContainerControl;
  container->anchors[2] = 100;
  container->anchors[3] = 100;
  appendChild(container);
}

void Button::load(const LoadContext& context) {
  Control::load(context);
  TBlockPar& block = context.block;
  Control* box = content();
  box->designSize = size;
  SetFlagBit(flags, defaultButton, block.getNumber("defaultButton", 0) != 0);
  SetFlagBit(box->flags, lockChildren, block.getNumber("lockChildren", 1) != 0);
  ReadSoundKey(block, "sound_mouseover", mouseOverSound);
  ReadSoundKey(block, "sound_pressed", pressedSound);
  const char* skinKeys[4] = {"rrect_normal", "rrect_mouseover", "rrect_pressed", "rrect_disabled"};
  for (int i = 0; i < 4; ++i) stateSkins[i].name = block.getString(skinKeys[i], AString());
  const std::uint32_t defaultColour = ui().defaultTextColor.argb();
  textColor = ColorFromArgb(ReadColorKey(block, "textColor", defaultColour));
  // Falls back to the textColor just read, so that line must come first: a block naming only
  // textColor gets the same colour when disabled.
  disabledTextColor = ColorFromArgb(ReadColorKey(block, "disabledTextColor", textColor.argb()));
  FontRef font = ui().defaultFont;
  ReadFontKey(block, "textFont", nullptr, font);
  textFormat = formatKey(block, "textFormat", WideString());
  const WideString caption = ReadLocalizableText(block, "text");
  const AString image = block.getString("image", AString());
  const AString overImage = block.getString("imageMouseover", AString());

  // The content is chosen in the order image, caption, child entries. A block with both "image"
  // and "text" shows only the picture, and its child entries are not loaded through loadChildren.
  if (image.length() > 0) {
    auto* picture = new PictureBox;
    picture->size = picture->designSize = size;
    picture->flags = PictureBox::alignLeft | PictureBox::alignRight | PictureBox::alignTop | PictureBox::alignBottom;
    picture->setImage(image.c_str(), false, false);
    box->removeChildren();
    box->appendChild(picture);
    box->flags &= ~childrenLoaded;
  } else if (caption.length() > 0) {
    auto* text = new Text;
    text->flags |= Text::vertCentered;
    text->size = text->designSize = size;
    text->anchors[2] = 100;
    text->anchors[3] = 100;
    // The button's own colour arrives separately, as the tint placeContent sets at each draw.
    text->colour = 0xFFFFFFFFu;
    text->font = font;
    text->format = textFormat;
    text->text = caption;
    box->removeChildren();
    box->appendChild(text);
    box->flags &= ~childrenLoaded;
  } else {
    box->loadChildren(context);
  }
  if (overImage.length() > 0) SetTextureByName(overImage.c_str(), false, mouseOverImage);
  textOffset = block.getVec2s("textOffset", {0, 0});
  pressedOffset = block.getVec2s("pressedOffset", {1, 1});
  // The default of 0 turns automatic clicks off in quant.
  pressedAutoClickInterval = block.getFloat("pressedAutoClickInterval", 0);
}

// The result indexes stateSkins, so it must keep the order of the skin keys in load: 0 normal, 1
// mouseover, 2 pressed, 3 disabled. A button held down with the pointer dragged off it gives 0,
// even if it is still the hovered control.
int Button::getState() {
  if (flags & disabled) return 3;
  if (ui().capture.get() == this) return hitTest(ui().mousePos - getAbsolutePos()) ? 2 : 0;
  return ui().hover.get() == this ? 1 : 0;
}

// The offset is in design units and is scaled here. Only a Text as first child takes the colour; a
// picture is just moved. Channels become fractions, so 255 gives 1.0 and 128 about 0.502.
void Button::placeContent(Tvec<short, 2> offset, const Color4c& colour) {
  Control* box = content();
  if (!box) return;
  box->pos = ui().scaleByPercent(offset);
  Control* first = box->firstChild();
  if (first && first->typeId() == Text::kTypeId) {
    auto* text = static_cast<Text*>(first);
    text->alpha = alpha;
    text->tint[0] = float(colour.r) / 255.0f;
    text->tint[1] = float(colour.g) / 255.0f;
    text->tint[2] = float(colour.b) / 255.0f;
    text->tint[3] = float(colour.a) / 255.0f;
  }
}

void Button::renderSelf(Tvec<short, 2> p) {
  const int state = getState();
  skin.draw(1, 1, 1, p, size, alpha);
  stateSkins[state].draw(1, 1, 1, p, size, alpha);
  placeContent(state == 2 ? textOffset + pressedOffset : textOffset, (flags & disabled) ? disabledTextColor : textColor);
  lastDrawnState = state;
}

void Button::renderOverlay(Tvec<short, 2> p) {
  if (lastDrawnState != 1 || !mouseOverImage || !mouseOverImage->texture) return;
  // The image keeps its own scaled size and is centred, not stretched. With p.x 10, a button 100
  // wide and an image 40 wide, dx is 10 + 30 = 40 and the edges are 40 and 80. A wider image
  // sticks out on both sides.
  const Tvec<short, 2> own = ui().scaleByPercent(
      Tvec<short, 2>{short(mouseOverImage->width), short(mouseOverImage->height)});
  // The image's rectangle at the origin moved by the centring offset, each edge kept to
  // 16 bits.
  const short dx = short(p.x + (size.x - own.x) / 2), dy = short(p.y + (size.y - own.y) / 2);
  const float rect[4] = {float(short(0 + dx)), float(short(0 + dy)), float(short(own.x + dx)),
                         float(short(own.y + dy))};
  const short cell[4] = {0, 0, 1, 1};
  DrawImage(rect, mouseOverImage->texture, 1.0f, 0.0f, cell, 1, 1, 1, alpha);
}

// A hit on the base skin is enough, but a miss there still leaves the state skin to decide. The
// mouseover skin is asked only when the normal one has no name. The drawn state plays no part, so
// getState can call this without recursion.
bool Button::hitTest(Tvec<short, 2> point) {
  if (skin.name.length() > 0 && skin.hitTest(point, size)) return true;
  if (stateSkins[0].name.length() > 0) return stateSkins[0].hitTest(point, size);
  return stateSkins[1].hitTest(point, size);
}

void Button::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  for (SkinRef& s : stateSkins) s.prepare(StateSkinSize(*this));
}

void Button::onEvent(MouseEventType type, Tvec<short, 2>) {
  switch (type) {
    case MouseEventType::mouseOver:
      g_playInterfaceSound(mouseOverSound);
      break;
    case MouseEventType::lbDown:
      ui().setCapture(this, false);
      // The timer and phase may still hold values from another button's press.
      g_autoRepeatTimer = 0;
      g_autoRepeatPhase = false;
      break;
    case MouseEventType::lbClick:
      g_playInterfaceSound(pressedSound);
      break;
    default:
      break;
  }
}

bool Button::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) {
  if (type == MouseEventType::lbUp) {
    const SharedRef<Control> hold(this);
    ui().setCapture(nullptr, false);
    // The phase is true once an automatic click has happened or quant has seen the pointer leave
    // during the hold, so such a release adds no click. It must be read before the reset below.
    if (hit && !g_autoRepeatPhase) fireEvent(MouseEventType::lbClick, point);
    g_autoRepeatTimer = 0;
    g_autoRepeatPhase = false;
  }
  return true;
}

// Runs the listener directly without calling onEvent, so this path neither plays pressedSound nor
// toggles a CheckButton. The local reference keeps the listener alive if it is replaced while
// running. The count is written after the call, so the caller must hold the button.
void Button::automaticClick() {
  const int slot = int(MouseEventType::lbClick);
  if (const SharedRef<MouseEventListener> listener = listeners[slot])
    listener->exec(MouseEventType::lbClick, {0, 0}, this);
  ++eventCounts[slot];
}

void Button::quant() {
  if (pressedAutoClickInterval <= 0 || ui().capture.get() != this) return;
  // A listener may close the window that holds this button: the button stays alive
  // until the step is over.
  const SharedRef<Control> hold(this);
  if (getState() != 2) {
    // Leaving the button counts as the first click: on return the next one waits only the
    // interval, not the longer first wait of autoClickDelay.
    g_autoRepeatPhase = true;
    g_autoRepeatTimer = 0;
    return;
  }
  g_autoRepeatTimer += g_renderDevice.frameDt;
  if (!g_autoRepeatPhase) {
    if (g_autoRepeatTimer >= autoClickDelay) {
      automaticClick();
      g_autoRepeatPhase = true;
      // The time beyond the delay is carried into the first interval.
      g_autoRepeatTimer -= autoClickDelay;
    }
  } else if (g_autoRepeatTimer >= pressedAutoClickInterval) {
    automaticClick();
    // Later overshoot is dropped, and a step gives at most one click. With an interval of 0.1 and
    // frames of 0.03, clicks come every fourth frame, 0.12 apart.
    g_autoRepeatTimer = 0;
  }
}

// ---- CheckButton -----------------------------------------------------------------------

void CheckButton::load(const LoadContext& context) {
  // Must come first, since checkedTextFormat below falls back to the textFormat it reads.
  Button::load(context);
  const TBlockPar& block = context.block;
  checkedOffset = block.getVec2s("checkedOffset", {0, 0});
  // A derived class with another type id does not take these two flags from the block.
  if (typeId() == kTypeId) {
    SetFlagBit(flags, checked, block.getNumber("checked", 0) != 0);
    SetFlagBit(flags, radio, block.getNumber("radio", 0) != 0);
  }
  const char* skinKeys[4] = {"checked_normal", "checked_mouseover", "checked_pressed", "checked_disabled"};
  for (int i = 0; i < 4; ++i) checkedSkins[i].name = block.getString(skinKeys[i], AString());
  checkedTextColor = ColorFromArgb(ReadColorKey(block, "checkedTextColor", ui().defaultTextColor.argb()));
  checkedTextFormat = formatKey(block, "checkedTextFormat", textFormat);
}

void CheckButton::renderSelf(Tvec<short, 2> p) {
  skin.draw(1, 1, 1, p, size, alpha);
  const bool isChecked = (flags & checked) != 0;
  int index = getState();
  // Pressing a radio button that is already checked changes nothing, so it is not drawn pressed;
  // it also keeps checkedOffset below.
  if (index == 2 && (flags & radio) && isChecked) index = 0;
  (isChecked ? checkedSkins : stateSkins)[index].draw(1, 1, 1, p, size, alpha);
  Tvec<short, 2> offset = textOffset;
  // The pressed offset replaces the checked one. With textOffset (2,0), pressedOffset (1,1) and
  // checkedOffset (0,3), a checked box draws at (2,3) and at (3,1) while pressed.
  if (index == 2)
    offset += pressedOffset;
  else if (isChecked)
    offset += checkedOffset;
  placeContent(offset, (flags & disabled) ? disabledTextColor : isChecked ? checkedTextColor : textColor);
  Control* box = content();
  Control* first = box ? box->firstChild() : nullptr;
  if (first && first->typeId() == Text::kTypeId) {
    auto* text = static_cast<Text*>(first);
    const WideString& wanted = isChecked ? checkedTextFormat : textFormat;
    // Compared first so that the layout is redone only when the format changes, not at each draw.
    if (!(text->format == wanted)) {
      text->format = wanted;
      text->relayout();
    }
  }
  lastDrawnState = index;
}

// The whole rectangle counts, whatever the skins' shape. The far edges are outside: a width of 20
// accepts x from 0 to 19.
bool CheckButton::hitTest(Tvec<short, 2> point) {
  return point.x >= 0 && point.y >= 0 && point.x < size.x && point.y < size.y;
}

void CheckButton::updatePosition(int previousScale) {
  Button::updatePosition(previousScale);
  for (SkinRef& s : checkedSkins) s.prepare(StateSkinSize(*this));
}

// A click is handled entirely here and does not reach Button::onEvent. A radio button can only be
// switched on by it; a plain one flips.
void CheckButton::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (type != MouseEventType::lbClick) {
    Button::onEvent(type, point);
    return;
  }
  if (flags & radio)
    setChecked(true);
  else
    flags ^= checked;
}

void CheckButton::setChecked(bool value) {
  if (!(flags & radio)) {
    SetFlagBit(flags, checked, value);
    return;
  }
  Control* owner = parent();
  if (!owner) {
    SetFlagBit(flags, checked, value);
    return;
  }
  // Checking one clears the sibling CheckButtons, with or without the radio flag; a value of false
  // clears them all, this one included. Only flags change, no event is fired.
  for (Control* c = owner->firstChild(); c; c = c->nextSibling())
    if (auto* box = dynamic_cast<CheckButton*>(c)) SetFlagBit(box->flags, checked, value && box == this);
}

// ---- default button --------------------------------------------------------------------

bool ClickDefaultButton(Control* window) {
  if (!window) return false;
  for (Control* c = window->firstChild(); c; c = c->nextSibling()) {
    if (auto* button = dynamic_cast<Button*>(c)) {
      // A hidden or disabled default button is passed over and the search goes on, depth first in
      // child order.
      if ((button->flags & Button::defaultButton) && !(button->flags & (Control::hidden | Control::disabled))) {
        button->fireEvent(MouseEventType::lbClick, {short(button->size.x / 2), short(button->size.y / 2)});
        // Returns at once, without touching the child list again, which a listener may have
        // changed.
        return true;
      }
      continue;  // never searched inside
    }
    // Hidden branches are skipped whole, while a disabled container is still searched.
    if (!(c->flags & Control::hidden) && ClickDefaultButton(c)) return true;
  }
  return false;
}

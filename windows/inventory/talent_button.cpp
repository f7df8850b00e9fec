/*
 * Answers the hints of buffs and talents and runs the talent button, from its layout to its
 * clicks. A click does not change the button's level here; it is passed to the open abilities
 * window as a step of 1 or -1. setLevel is what updates the number, its colour and the hint tag
 * together, so the level field should not be written directly.
 */
#include "windows/inventory/talent_button.h"

#include <string>

#include "hints/hint_build.h"
#include "core/util/format.h"
#include "interface/controls/text.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/picture_box.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/session/client.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/shaders/shader_table.h"
#include "windows/inventory/abilities_form.h"

namespace gfx = plat::gfx;

namespace {

void putHint(const TString<char16_t>& text, WideString& output) { output = WideString(text.view()); }

// The talent's highest level; 0 for an unknown talent.
std::int32_t maxLevel(std::uint32_t talentId) {
  const logic_buff* record = findBuff(talentId);
  return record ? record->maxStackCount : 0;
}

}  // namespace

bool BuffTag::translate(const WideString&, const WideString&, WideString& output, Control*) {
  // The locked pointer keeps the entry alive until the hint is built, even if the entity drops the
  // buff meanwhile.
  const std::shared_ptr<const model_instance_dynamic_c::Buff> held = entry.lock();
  if (!held) return false;
  putHint(buildBuffHint(findBuff(static_cast<std::uint32_t>(held->buffId)), *held), output);
  return true;
}

bool TalentTag::translate(const WideString&, const WideString&, WideString& output, Control*) {
  putHint(buildTalentHint(findBuff(talentId), level), output);
  return true;
}

// ---- TalentButton ------------------------------------------------------------------------

TalentButton::TalentButton(Control* placeholder, std::uint32_t talentId, std::int32_t level)
    : talentId(talentId) {
  loadFromFile(kLayout, {0, 0}, 0, false);
  glow = getChild<PictureBox>("glow");
  icon = getChild<PictureBox>("icon");
  // renderSelf draws the glow and the icon itself, so both stay hidden to keep them from being
  // drawn again as ordinary children.
  glow->setVisible(false);
  icon->setVisible(false);
  levelText = getChild<Text>("level");
  const logic_buff* record = findBuff(talentId);
  const std::string path = "ui/icons/" + (record ? record->icon : std::string());
  SetTextureByName(path.c_str(), false, picture);
  // A negative level also keeps setLevel from making a TalentTag; the constructor installs the
  // first one at its end.
  this->level = -1;  // so that the first setLevel writes the text
  setLevel(level);
  // The placeholder marks the insertion point, so it must still be among its siblings when
  // insertChild runs and is removed afterwards.
  if (Control* parent = placeholder ? placeholder->parent() : nullptr) {
    designPos = pos = placeholder->designPos;
    parent->insertChild(this, placeholder);
    updateLayout();
    parent->removeChild(placeholder);
  }
  tagTranslator = new TalentTag(talentId, level);
}

TalentButton::~TalentButton() { picture = nullptr; }

void TalentButton::load(const LoadContext& context) {
  Button::load(context);
  content()->removeChildren();
  loadChildren(context);
}

bool TalentButton::hitTest(Tvec<short, 2> point) {
  // The radius comes from the width alone. For a 40 by 40 button it is 20: the corner point (5, 5)
  // gives 225 + 225 = 450, not below 400, and misses.
  const float radius = size.x / 2.0f;
  const float dx = point.x - size.x / 2.0f, dy = point.y - size.y / 2.0f;
  return dx * dx + dy * dy < radius * radius;
}

void TalentButton::renderSelf(Tvec<short, 2> screenPos) {
  const int state = getState();
  if (state != 3) glow->renderSelf(screenPos);
  if (g_device) {
    SetRenderState(gfx::rs::AlphaBlendEnable, 1);
    SetSamplerFilter(0, 1);
    SetSamplerFilter(1, 1);
    FlushRenderStates();
    FlushTextureStageStates();
    FlushSamplerStates();
    BindNoVertexShader();
    // Level 0, a talent not learned, takes shader variant 1; other levels take variant 0.
    BindShader(GetShaderVariant(kShaderRow, level == 0 ? 1 : 0));
    g_device->SetTexture(0, picture ? picture->texture : nullptr);
    g_device->SetTexture(1, icon->texture ? icon->texture->texture : nullptr);
    Tvec<short, 2> at = screenPos + icon->pos;
    if (state == 2) at = at + pressedOffset;
    ImmediateMode& im = GetImmediateMode();
    SetArgbColor(im, 1, 1, 1, 1);
    im.drawQuad(at.x, at.y, at.x + icon->size.x, at.y + icon->size.y, 1, 1, 0, 0);
  }
  // States 0 and 3 share the normal picture, so one of the three children shows in each of the
  // states 0 to 3.
  getChild<Control>("normal")->setVisible(state == 0 || state == 3);
  getChild<Control>("highlight")->setVisible(state == 1);
  getChild<Control>("pressed")->setVisible(state == 2);
}

void TalentButton::onEvent(MouseEventType type, Tvec<short, 2> point) {
  Button::onEvent(type, point);
  Client* client = currentClient();
  auto* window = client ? dynamic_cast<AbilitiesForm*>(client->findForm("abilities")) : nullptr;
  // A closed or hidden abilities window gets no request, though Button has already handled the
  // event.
  if (!window || (window->flags & hidden)) return;
  if (type == MouseEventType::lbClick)
    window->changeTalent(talentId, 1);
  else if (type == MouseEventType::rbUp && !lowerLocked)
    window->changeTalent(talentId, -1);
}

void TalentButton::setLevel(std::int32_t value) {
  // A tag holds its level by value, so going from 2 to 3 needs a new one; setting 3 again keeps
  // the present tag.
  if (value != level && level >= 0) tagTranslator = new TalentTag(talentId, value);
  level = value;
  levelText->setText(value == 0 ? std::u16string() : std::u16string(FormatString(u"<i>", value).view()), false);
  // With a highest level of 5, level 4 is green and 5 is white. An unknown talent has a highest
  // level of 0, so its level 0 is white.
  levelText->colour = value < maxLevel(talentId) ? 0xFF00FF00u : 0xFFFFFFFFu;
}

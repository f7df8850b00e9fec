/*
 * Runs a timed progress bar off two game-clock deadlines, endTime for the running action and
 * holdUntil for the red bar. The start methods set the first and clear the second, interrupt does
 * the reverse, and windowQuant compares both with the clock to move the bar or hide the form.
 */
#include "windows/inventory/cast_bar.h"

#include <algorithm>
#include <string>

#include "app/state/app_state.h"
#include "core/math/float_math.h"
#include "entities/objects/model_instance_item.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "logic/records/abilities.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"

namespace {

std::int32_t nowMs() { return static_cast<std::int32_t>(GameClock()); }

void showIcon(CastBar& bar, const std::string& icon) {
  const std::string path = "ui/icons/" + icon;
  if (auto* picture = bar.getChild<PictureBox>("icon")) picture->setImage(path.c_str(), false, true);
}

}  // namespace

CastBar::CastBar(bool targetBar) : FormHandle(targetBar ? "castTarget" : "cast", true) { show(false); }

void CastBar::start(float seconds) {
  endTime = nowMs() + FloatToIntTrunc(seconds * 1000.0f);
  rate = seconds > 0.0f ? 1.0f / seconds : 0.0f;  // a cast of no length ends at once
  holdUntil = -1;
  if (auto* progress = getChild<ProgressBar>("progress")) {
    progress->setProgress(0.0f);
    progress->setVisible(true);
  }
  if (Control* red = findChild("progressRed", false)) red->setVisible(false);
  show(true);
}

void CastBar::startAbility(float seconds, std::uint32_t abilityId) {
  start(seconds);
  const logic_ability* ability = findAbility(abilityId);
  showIcon(*this, ability ? ability->icon : std::string());
  if (auto* name = getChild<Text>("name")) {
    name->setText(ability ? std::u16string_view(ability->name) : std::u16string_view(), false);
    name->setVisible(true);
  }
}

// A null object, or one of another class, fails the cast and gives zero seconds, so the next
// windowQuant hides the bar.
void CastBar::startCollect(SessionEntity* object) {
  const auto* thing = dynamic_cast<model_instance_item_c*>(object);
  const LogicItem* item = thing ? thing->item : nullptr;
  start(item ? item->collectTime : 0.0f);
  showIcon(*this, item ? item->icon : std::string());
  // An earlier startAbility may have left its text visible.
  if (Control* name = findChild("name", false)) name->setVisible(false);
}

void CastBar::interrupt() {
  holdUntil = nowMs() + 1500;
  endTime = -1;
  auto* progress = getChild<ProgressBar>("progress");
  // Read before the bar is hidden, so red takes over at the last drawn value, or at 0 without a
  // progress bar.
  const float value = progress ? std::clamp(progress->progress, 0.0f, 1.0f) : 0.0f;
  if (progress) progress->setVisible(false);
  if (auto* red = getChild<ProgressBar>("progressRed")) {
    red->setProgress(value);
    red->setVisible(true);
  }
}

bool CastBar::windowQuant() {
  if (!FormHandle::windowQuant()) return false;
  const std::int32_t now = nowMs();
  if (endTime == -1 || now >= endTime) {
    // After a normal end holdUntil is still -1, so the form hides at once; interrupted at 10000,
    // it stays until 11500.
    if (holdUntil == -1 || now >= holdUntil) show(false);
    return true;
  }
  // For a 2 second cast rate is 0.5, so with 500 ms left progress is 1 - 500 * 0.5 * 0.001 = 0.75.
  if (auto* progress = getChild<ProgressBar>("progress"))
    progress->setProgress(1.0f - static_cast<float>(endTime - now) * rate * 0.001f);
  return true;
}

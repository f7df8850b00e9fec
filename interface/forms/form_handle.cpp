#include "interface/forms/form_handle.h"

#include <string>

#include "app/config/applied_settings.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "core/math/float_math.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/core/ui.h"

std::string_view FormWindowName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(0, colon);
}

std::string_view FormLayoutName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

FormPrm* GetFormPrm(std::string_view windowName) { return prm().formsPrm.GetFormPrm(windowName); }

namespace {

std::int32_t nowMs() { return static_cast<std::int32_t>(GameClock()); }

// The interface scale follows the full-screen windows; it is recomputed when their count
// leaves or reaches 0.
void applyUiScale() {
  if (Config* config = Config::globalPtr()) config->apply_ui_scale();
}

}  // namespace

// ---- fades ----

bool FormFade::step() {
  Control* control = target.get();
  if (!control || !timing) return false;
  const std::int32_t now = nowMs();
  if (phaseEnd != -1 && now < phaseEnd) {
    const float left = static_cast<float>(phaseEnd - now);
    float alpha = 0.0f;
    switch (state) {
      case fadingIn: alpha = 1.0f - left / timing->fadeIn * 0.001f; break;
      case fadingOut: alpha = left / timing->fadeOut * 0.001f; break;
      case shown: alpha = 1.0f; break;
      default: alpha = 0.0f; break;
    }
    control->setAlpha(alpha);
    return true;
  }
  // The next phase whose time is not 0, in order; its starting alpha (fade-out keeps the
  // alpha it has).
  struct Phase {
    std::int32_t state;
    float seconds;
    float alpha;  // < 0: unchanged
  };
  const Phase phases[] = {{delaying, timing->delay, 0.0f},
                          {fadingIn, timing->fadeIn, 0.0f},
                          {shown, timing->duration, 1.0f},
                          {fadingOut, timing->fadeOut, -1.0f}};
  for (const Phase& p : phases) {
    if (p.state <= state || p.seconds == 0.0f) continue;
    state = p.state;
    phaseEnd = now + FloatToIntTrunc(p.seconds * 1000.0f);
    if (p.alpha >= 0.0f) control->setAlpha(p.alpha);
    return true;
  }
  // No phase left: the line holding the control leaves its container.
  state = fadingOut + 1;
  phaseEnd = -1;
  if (timing->removeRow) {
    Control* line = control->parent();
    Control* container = line ? line->parent() : nullptr;
    if (container) {
      SharedRef<Control> hold(container);
      container->removeChild(line);
      container->updateLayout();
    }
  }
  return false;
}

// ---- construction ----

FormHandle::FormHandle(std::string_view name, bool layoutNow) {
  const std::string_view windowName = FormWindowName(name);
  settings = GetFormPrm(windowName);

  ui().root.appendChild(this);
  layoutFile = "ui/forms/" + std::string(FormLayoutName(name)) + ".form";
  layoutRead = loadFromFile(layoutFile.c_str(), {0, 0}, 0, false);
  Form::bringToFront(this);
  this->name = AString(windowName);

  Config* config = Config::globalPtr();
  if (settings->savePos && config) {
    if (const Tvec<short, 2>* saved = FindFormEntry(config->formsSize, windowName)) size = *saved;
  }
  if (settings->fullScreen) {
    AppliedSettings& applied = appliedSettings();
    applied.fullScreenFormWidth = minSize.x;
    applied.fullScreenFormHeight = minSize.y;
    if (applied.fullScreenForms++ == 0) applyUiScale();
  }
  if (layoutNow) updateLayout();
  for (const char* closer : {"close", "close1"}) {
    if (Control* button = findChild(closer, true)) button->setClickDelegate(this, &FormHandle::closeClicked);
  }
  if (CheckButton* button = quickBarButton()) button->setChecked(true);
  if (!settings->focus.empty()) ui().setFocus(findChild(settings->focus.view(), true), false);
  if (settings->checkDistance) setDistanceObject(formWorld().playerTarget(), true);
}

FormHandle::~FormHandle() {
  // The size the window was given, not one a small screen shrank it to; only for a
  // window whose size is stored already (the player resized it, now or in an earlier
  // session): the size of one the player never sized would hold its layout's size in
  // pixels of today's interface scale, and a start at another scale would show it too
  // small or too large for its contents.
  Config* config = settings->savePos ? Config::globalPtr() : nullptr;
  if (config && FindFormEntry(config->formsSize, name.view()))
    FormEntry(config->formsSize, name.view()) = givenSize(ui().scale);
  if (CheckButton* button = quickBarButton()) button->setChecked(false);
  if (settings->fullScreen) {
    AppliedSettings& applied = appliedSettings();
    if (applied.fullScreenForms > 0 && --applied.fullScreenForms == 0) applyUiScale();
  }
}

CheckButton* FormHandle::quickBarButton() const {
  if (settings->button.empty()) return nullptr;
  Control* bar = formSession().quickBar();
  return bar ? bar->getChild<CheckButton>(settings->button.view()) : nullptr;
}

// ---- placement ----

void FormHandle::updatePosition(int previousScale) {
  Form::updatePosition(previousScale);
  const Tvec<short, 2> screen = UiScreenSize();
  if (settings->fullScreen) {
    size = screen;
    pos = {static_cast<short>(screen.x / 2 - size.x / 2), static_cast<short>(screen.y / 2 - size.y / 2)};
    shownPos = pos;
    shownSize = size;
    return;
  }
  // Moved or resized by the player: the Form showed the place the player gave it, at the
  // same relative place between the screen edges. The saved or default fractions and the
  // anchors only place a window that opens.
  if (placedByPlayer && !(flags & disableMove)) return;
  const float freeX = static_cast<float>(screen.x - size.x);
  const float freeY = static_cast<float>(screen.y - size.y);
  const Tvec<float, 2>* saved = nullptr;
  if (settings->savePos) {
    if (Config* config = Config::globalPtr()) saved = FindFormEntry(config->formsPos, name.view());
  }
  const Tvec<float, 2>* fractions = saved ? saved : FindFormEntry(::prm().formsPos, name.view());
  float x = 0.0f, y = 0.0f;
  if (saved) {
    // A place the player left the window at, stored as x / free: multiplied back it gives
    // x within a hair either way (the float division, the settings file's few decimals),
    // which the nearest pixel takes back to x where a truncation would fall a pixel short.
    // A fraction outside 0..1 would stand the window off the screen, where the player could
    // not take it back: it stands at that edge.
    const auto within = [](float f) { return f > 1.0f ? 1.0f : f >= 0.0f ? f : 0.0f; };
    pos = {static_cast<short>(FloatRound(freeX * within(saved->x))),
           static_cast<short>(FloatRound(freeY * within(saved->y)))};
    shownPos = pos;
    return;
  }
  if (fractions) {
    x = freeX * fractions->x;
    y = freeY * fractions->y;
  } else {
    // The layout's own place is part of the shift: a window laid out at 8,8 with no
    // anchors opens at 8,8, not over whatever the top-left corner holds.
    const Tvec<short, 2> shift = ui().scaleByPercent(
        {static_cast<short>(designPos.x + anchors[2]), static_cast<short>(designPos.y + anchors[3])});
    x = static_cast<float>(shift.x) + static_cast<float>(anchors[0]) * freeX * 0.01f;
    y = static_cast<float>(shift.y) + static_cast<float>(anchors[1]) * freeY * 0.01f;
  }
  pos = {static_cast<short>(FloatToIntTrunc(x)), static_cast<short>(FloatToIntTrunc(y))};
  // The place comes from the fractions or the anchors every time: it is shown, not given.
  shownPos = pos;
}

bool FormHandle::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) {
  const Tvec<short, 2> before = pos, sizeBefore = size;
  const bool result = Form::mouseEvent(type, point, hit);
  if (pos == before && size == sizeBefore) return result;
  placedByPlayer = true;
  if (settings->savePos) storePlacement(size != sizeBefore);
  return result;
}

void FormHandle::storePlacement(bool resized) {
  Config* config = Config::globalPtr();
  if (!config) return;
  // A new size moves the window within the free room even where its corner stays: the
  // place is stored again with it, so that the window opens where the player left it.
  const Tvec<short, 2> screen = UiScreenSize();
  const int freeX = screen.x - size.x, freeY = screen.y - size.y;
  if (freeX != 0 && freeY != 0)
    FormEntry(config->formsPos, name.view()) = {static_cast<float>(pos.x) / static_cast<float>(freeX),
                                                static_cast<float>(pos.y) / static_cast<float>(freeY)};
  if (resized) FormEntry(config->formsSize, name.view()) = givenSize(ui().scale);
}

// ---- the window's operations ----

bool FormHandle::windowQuant() {
  for (std::size_t i = 0; i < fades.size();) {
    if (fades[i].step())
      ++i;
    else
      fades.erase(fades.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (CheckButton* button = quickBarButton()) button->setChecked((flags & hidden) == 0);
  // A window that hides on removal and is hidden already stays so: close() would show it.
  if (!isDistanceOk() && !(settings->hideWhenRemove && (flags & hidden))) close();
  return true;
}

void FormHandle::close() {
  if (settings->hideWhenRemove) {
    show((flags & hidden) != 0);
  } else if (Control* parent = this->parent()) {
    parent->removeChild(this);
  }
}

Panel& FormHandle::getSlots(std::int32_t page) {
  if (settings->expandedTabs && page > 0 && page < settings->tabsNumber)
    return *getChild<Panel>("slots" + std::to_string(page));
  return *getChild<Panel>("slots");
}

void FormHandle::show(bool visible) {
  if (CheckButton* button = quickBarButton()) button->setChecked(visible);
  if (visible && (flags & hidden)) bringToFront();
  setVisible(visible);
}

bool FormHandle::readPacket(PacketReader&) { return false; }

void FormHandle::setDistanceObject(SafeObject* entity, bool check) {
  tracking = true;
  if (trackedEntity.get() != entity) trackedEntity = entity;
  checkDistance = check;
}

bool FormHandle::isDistanceOk() const {
  if (!tracking) return true;
  FormWorldPort& world = formWorld();
  if (!world.playerExists() || !world.playerAlive()) return false;
  SafeObject* entity = trackedEntity.get();
  if (!entity) return false;
  if (!checkDistance) return true;
  const Vect2f player = world.playerPosition();
  const Vect2f at = world.entityPosition(*entity);
  const float dx = player.x - at.x;
  const float dy = player.y - at.y;
  const float limit = gameConstants().dialogDistance;
  return limit * limit > dx * dx + dy * dy;
}

SafeObject* FormHandle::parentForm() const {
  if (flags & hidden) return nullptr;
  return trackedEntity.get();
}

void FormHandle::startFade(const FormTimePrm* timing, Control* control) {
  FormFade fade;
  fade.timing = timing;
  fade.target = control;
  if (fade.step()) fades.push_back(std::move(fade));
}

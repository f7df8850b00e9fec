#include "windows/services/portal_form.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "entities/objects/model_instance_barrel.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "logic/records/abilities.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "windows/inventory/location_map.h"
#include "windows/inventory/player_items.h"

namespace {

// The ability's schema value holding its number of portal points.
constexpr std::int32_t kPointCountValue = 18;
// The server sends a point list with a 16-bit count, so no ability holds more points.
constexpr std::int32_t kMaxPoints = std::numeric_limits<std::uint16_t>::max();

// The point's place in its location: its first two values hold x and y as the bits of
// 32-bit floats.
Vec2 pointPosition(const PortalForm::Point& point) {
  return {std::bit_cast<float>(point.values[0]), std::bit_cast<float>(point.values[1])};
}

void setDisabled(Control& c, bool on) { SetFlagBit(c.flags, Control::disabled, on); }

}  // namespace

PortalForm::PortalForm(std::uint32_t abilityId) : FormHandle("portal", true) {
  ability = findAbility(abilityId);
  model_instance_player_c* hero = PlayerEntity();
  if (ability && hero) {
    points = ability->portalKind == 1 ? &hero->teleportPointsA : &hero->teleportPointsB;
    opening = !ability->rememberPoint;
    // A negative or unusable count leaves no points; a larger count than a list can hold
    // (corrupt data) is held to that.
    const std::int32_t count = std::clamp(FloatToIntTrunc(ability->get(kPointCountValue)), 0, kMaxPoints);
    points->resize(static_cast<std::size_t>(count));
  }
  auto* list = getChild<ListBox>("list");
  const std::size_t n = points ? points->size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& point = (*points)[i];
    const Vec2 at = pointPosition(point);
    const std::u16string text =
        point.id ? DirectionName(point.id, at.x, at.y) : std::u16string(Localize(u"Свободно").view());
    ListBox::TextItem* row = list->addTextItem(text);
    row->id = static_cast<std::int32_t>(i);
    row->setClickDelegate(this, &PortalForm::rowClicked, row->id);
    const bool unusable = opening && point.id == 0;
    setDisabled(*row, unusable);
    if (!list->selectedItem() && !unusable) list->select(row);
  }
  list->arrangeItems(true);
  // The first row is the one shown, unless it cannot be chosen: then the first row that
  // can stays chosen (a free point is no place to open a portal to).
  ListBox::Item* first = list->findItem(0);
  if (first && !(first->flags & Control::disabled)) list->select(first);
  if (const ListBox::Item* chosen = list->selectedItem()) showPoint(chosen->id);
  getChild<Text>("title")->setText(Localize(opening ? u"Открытие портала" : u"Выбор точки портала").view(), false);
  getChild<Button>("ok")->getChild<Text>("text")->setText(
      Localize(opening ? u"Открыть портал" : u"Запомнить точку").view(), false);
}

void PortalForm::showPoint(int index) {
  if (!points || index < 0 || static_cast<std::size_t>(index) >= points->size()) return;
  const Point& point = (*points)[static_cast<std::size_t>(index)];
  if (point.id == 0) return;
  const logic_location* location = findLocation(point.id);
  if (!location) return;
  Control* frame = getChild<Panel>("map0");
  auto* picture = getChild<PictureBox>("map");
  loadLocationMapImage(*location, *picture, frame->pos.x, frame->pos.y, frame->pos.x + frame->size.x,
                       frame->pos.y + frame->size.y);
  const Vec2 uv = worldToMapUV(pointPosition(point), *location);
  auto* icon = getChild<PictureBox>("icon");
  const Tvec<short, 2> centre{static_cast<short>(picture->pos.x + FloatToIntTrunc(uv.x * picture->size.x)),
                              static_cast<short>(picture->pos.y + FloatToIntTrunc(uv.y * picture->size.y))};
  icon->designPos = icon->pos = {static_cast<short>(centre.x - icon->size.x / 2),
                                 static_cast<short>(centre.y - icon->size.y / 2)};
  picture->setVisible(true);
  icon->setVisible(true);
  getChild<PictureBox>("empty")->setVisible(false);
}

bool PortalForm::windowQuant() {
  const ListBox::Item* chosen = getChild<ListBox>("list")->selectedItem();
  auto* ok = getChild<Button>("ok");
  setDisabled(*ok, chosen == nullptr);
  if (chosen && ok->popClick()) {
    if (model_instance_player_c* hero = PlayerEntity()) {
      hero->chosenTeleportPoint = chosen->id;
      hero->checkAbilityUse(hero->selectedAction);
    }
    return false;
  }
  return FormHandle::windowQuant();
}

/*
 * Lets the player pick a discovered point on the map and asks the server to travel there. The
 * constructor leaves only the hero's discovered points enabled; from then on windowQuant polls
 * their checked flags, refreshes place, price and line for the chosen one, and sends the request
 * on a click on "go". Buttons are looked up by the decimal text of the point id, so the layout's
 * control names must match those ids.
 */
#include "windows/services/infantas_form.h"

#include <cmath>
#include <string>

#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/inventory/player_items.h"

namespace {

// Goes down through every level, so a check button nested inside another control is disabled too.
void disableCheckButtons(Control& parent) {
  for (Control* c = parent.firstChild(); c; c = c->nextSibling()) {
    if (dynamic_cast<CheckButton*>(c)) SetFlagBit(c->flags, Control::disabled, true);
    disableCheckButtons(*c);
  }
}

Control* pointControl(Control& map, std::uint32_t id) { return map.findChild(std::to_string(id), true); }

// The centre of a control in its parent: its place plus half its size, each half
// truncated toward zero.
Tvec<int, 2> centreOf(const Control& c) {
  return {c.designPos.x + c.designSize.x / 2, c.designPos.y + c.designSize.y / 2};
}

}  // namespace

InfantasForm::InfantasForm(std::uint32_t currentPoint) : FormHandle("infantas", true), current(currentPoint) {
  Control* map = getChild<Panel>("map");
  disableCheckButtons(*map);
  if (const model_instance_player_c* hero = PlayerEntity())
    for (std::uint32_t point : hero->infantaPoints)
      if (Control* button = pointControl(*map, point)) SetFlagBit(button->flags, Control::disabled, false);
  SetFlagBit(getChild<Button>("go")->flags, Control::disabled, true);
}

bool InfantasForm::windowQuant() {
  Control* map = getChild<Panel>("map");
  Control* here = pointControl(*map, current);
  if (here) {
    here->flags = (here->flags & ~CheckButton::radio) | CheckButton::checked;
    here->getChild<PictureBox>("picture")->setVisible(true);
  }
  const model_instance_player_c* hero = PlayerEntity();
  if (!hero) return FormHandle::windowQuant();
  for (std::uint32_t point : hero->infantaPoints) {
    // The current point was set checked above, so without this skip it would count as a chosen
    // destination.
    if (point == current) continue;
    Control* chosen = pointControl(*map, point);
    if (!chosen || !(chosen->flags & CheckButton::checked)) continue;
    const logic_npc* npc = findNpc(point);
    const std::uint32_t price = npc ? npc->iprice : 0;
    const logic_location* place = npc ? findLocation(npc->location) : nullptr;
    getChild<Text>("locationName")->setText(place ? place->name : std::u16string(), true);
    auto* go = getChild<Button>("go");
    go->getChild<Text>("text")->setText(FormatString(Localize(kGoText).c_str(), price).view(), false);
    // Gold equal to the price is not enough: at price 100, a purse of 100 keeps "go" disabled and
    // 101 enables it.
    SetFlagBit(go->flags, Control::disabled, static_cast<std::int64_t>(hero->purse[0]) <= static_cast<std::int64_t>(price));
    if (here) {
      auto* line = getChild<PictureBox>("line");
      const Tvec<int, 2> a = centreOf(*here);
      const Tvec<int, 2> b = centreOf(*chosen);
      const int dx = b.x - a.x;
      const int dy = b.y - a.y;
      // The two points drawn over the line.
      map->appendChild(line);
      map->appendChild(here);
      map->appendChild(chosen);
      line->setVisible(true);
      // Screen y grows downward, hence -dy. A point straight above gives atan2(0, 10) = 0, and the
      // quarter turn then stands the horizontal picture upright.
      line->angle = std::atan2(static_cast<float>(dx), static_cast<float>(-dy)) + kQuarterTurn;
      line->designSize.x = static_cast<short>(FloatToIntTrunc(std::hypot(static_cast<float>(dx), static_cast<float>(dy))));
      // Centres the unrotated picture on the midpoint. With centres (100, 100) and (130, 140) the
      // length is 50 and x = (230 - 50) / 2 = 90, so it spans 90 to 140 around 115.
      line->designPos = {static_cast<short>((a.x + b.x - line->designSize.x) / 2),
                         static_cast<short>((a.y + b.y - line->designSize.y) / 2)};
      updateLayout();
    }
    if (go->popClick()) {
      PacketWriter request(CQ_TELEPORT2INFANTA);
      request.putU32(point);
      SendRequest(request);
      // Returns right after the detachment, so neither the loop nor the base quant goes on with a
      // window taken out of its parent.
      if (Control* p = parent()) p->removeChild(this);
      return false;
    }
  }
  return FormHandle::windowQuant();
}

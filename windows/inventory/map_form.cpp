/*
 * Runs the whole-screen map: one location's picture with exit buttons and drawn markers, or a
 * panel of location buttons, next to a quest tree. showLocation places the picture and stores its
 * size and offset in mapScale and mapOffset, which the exits, the markers and the mouse conversion
 * all share, so it has to run before them. The selected quest links the two halves: windowQuant
 * takes it from the tree, makes it the player's tracked quest and rebuilds the description and the
 * exits. Clicks on exits and on world buttons both lead back to showLocation.
 */
#include "windows/inventory/map_form.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/skin/picture_box.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/location_map.h"
#include "windows/inventory/mini_map_form.h"
#include "windows/inventory/player_items.h"
#include "windows/inventory/quest_reward_rows.h"

namespace {

// The lowest finite float, sent for both coordinates of a teleport request that names a location
// but no point in it.
constexpr float kNoPoint = -3.4028235e38f;

// The answer to "Отменить задание?": yes rejects the quest.
class Op final : public MessageBoxAction {
 public:
  explicit Op(std::uint32_t questId) : questId_(questId) {}
  void exec(bool answer) override {
    if (!answer) return;
    PacketWriter message(CQ_QUEST_REJECT);
    message.putU32(questId_);
    SendRequest(message);
  }

 private:
  std::uint32_t questId_;
};

std::uint32_t CurrentLocationId() {
  SessionLocation* location = locationHolder().current();
  return location ? static_cast<std::uint32_t>(location->id()) : 0;
}

// A decimal control name as a number; 0 for any other name.
std::uint32_t NumberName(const Control& control) {
  const std::string_view name = control.name.view();
  // Nine digits at most keep the value within 32 bits (999999999), and the digit test keeps
  // std::stoul from throwing on a name such as "bound".
  if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return static_cast<std::uint32_t>(std::stoul(std::string(name)));
}

// A listed quest: in progress or done, of a kind the lists show.
const logic_quest* ListedQuest(std::uint32_t id, const model_instance_player_c::QuestEntry& entry) {
  const std::int32_t state = model_instance_player_c::questState(entry.values);
  if (state != 2 && state != 3) return nullptr;
  const logic_quest* quest = findQuest(id);
  // The record's own id is compared with the one asked for, so a record with another id is not
  // listed.
  return quest && quest->id == id && quest->type != 2 ? quest : nullptr;
}

// The quest's own location goes first, then that of its NPC. With neither the result is 0, and
// fillQuests groups such quests under key 0, ahead of the other locations.
std::uint32_t QuestLocation(const logic_quest& quest) {
  if (quest.location) return quest.location;
  const logic_npc* npc = findNpc(quest.npc);
  return npc ? npc->location : 0;
}

// A null quest, no player or a quest the player does not hold gives false, which makes fillQuests
// drop the selection.
bool InState2(const logic_quest* quest) {
  const model_instance_player_c* hero = PlayerEntity();
  if (!quest || !hero || quest->type == 2) return false;
  const auto it = hero->quests.find(quest->id);
  return it != hero->quests.end() && model_instance_player_c::questState(it->second.values) == 2;
}

}  // namespace

// ---- MapForm ------------------------------------------------------------------------------

MapForm::MapForm() : FormHandle("map", false) {
  // The order matters: showLocation reads the laid-out rectangle of "buttons" and writes to sign,
  // so the sign must exist and the layout must have run by then. The tracked quest is looked up
  // before fillQuests, which selects its row or clears it.
  shownLocation = CurrentLocationId();
  sign = new Sign(*this);
  Control* buttons = getChild<Control>("buttons");
  (buttons->parent() ? buttons->parent() : this)->appendChild(sign);
  if (const model_instance_player_c* hero = PlayerEntity(); hero && hero->trackedQuest)
    selectedQuest = findQuest(hero->trackedQuest);
  fillQuests();
  updateLayout();
  showLocation(nullptr);
}

void MapForm::updatePosition(int previousScale) {
  FormHandle::updatePosition(previousScale);
  // Set after the base class has placed the form, so that the full-screen rectangle is the one
  // that stays.
  pos = {0, 0};
  size = ui().root.size;
}

const logic_location* MapForm::shown() const { return findLocation(shownLocation); }

void MapForm::showLocation(Control* button) {
  worldShown = 0;
  getChild<Control>("mapSwitch")->setVisible(true);
  getChild<Control>("worldPanel")->setVisible(false);
  // Without a button shownLocation is kept, which lets the constructor and the "current" button
  // set it themselves and then pass null.
  if (button) shownLocation = NumberName(*button);
  Control* buttons = getChild<Control>("buttons");
  auto* picture = getChild<PictureBox>("map");
  if (const logic_location* location = shown()) {
    loadLocationMapImage(*location, *picture, buttons->pos.x, buttons->pos.y, buttons->pos.x + buttons->size.x,
                         buttons->pos.y + buttons->size.y);
  }
  // The picture's size and its offset from the corner of "buttons" define the map's coordinates
  // from here on. rebuildExits, cursorToWorld and the sign all read them, so any later move of the
  // picture must refresh them too.
  mapScale[0] = picture->size.x;
  mapScale[1] = picture->size.y;
  mapOffset[0] = static_cast<short>(picture->pos.x - buttons->pos.x);
  mapOffset[1] = static_cast<short>(picture->pos.y - buttons->pos.y);
  // The sign takes exactly the rectangle of "buttons", so mapOffset, measured from that corner, is
  // valid for its drawing as well.
  sign->designPos = sign->pos = buttons->pos;
  sign->designSize = sign->size = buttons->size;
  const TString<char16_t> title = FormatString(Localize(u"Карта: <s>").c_str(), GetLocationName(shownLocation));
  getChild<Text>("mapTitle")->setText(title.view(), true);
  rebuildExits();
}

void MapForm::rebuildExits() {
  Control* buttons = getChild<Control>("buttons");
  buttons->removeChildren();
  logic_location* location = findLocation(shownLocation);
  const logic_location::Gate* found = nullptr;
  const model_instance_player_c* hero = PlayerEntity();
  if (location && selectedQuest && hero) {
    // The gate that leads towards the quest's targets or the tracked target is looked up first;
    // its address is then compared in the loop to give that one exit a different look.
    const std::vector<std::uint32_t> codes = questTargetCodes(*selectedQuest, playerQuestProgress(selectedQuest->id));
    found = findGateTowards(*location, hero->trackedQuestTarget(), codes);
  }
  // With no gate to highlight, the sign draws the quest's targets on this map instead. It is set
  // before the early return, so it is up to date for an unknown location too.
  questSigns = found == nullptr;
  if (!location) return;
  for (const logic_location::Gate& gate : location->gates) {
    auto* exit = new Button;
    const SharedRef<Control> hold(exit);
    // The third argument combines the gate's type and the highlight: type 0 gives 1, or 2 for the
    // found gate, and type 1 gives 3 or 4.
    exit->loadFromFile("ui/forms/mapButtons.panel", {0, 0}, 1 + 2 * gate.type + (&gate == found ? 1 : 0), false);
    exit->name = std::to_string(gate.locationId).c_str();
    const Vec2 uv = worldToMapUV({gate.posX, gate.posY}, *location);
    // The gate's map fraction becomes a point relative to "buttons", and the exit is centred on
    // it. With a fraction of 0.5, a scale of 800 and an offset of -100 the centre is 300, so a
    // button 40 wide starts at 280.
    const float cx = uv.x * mapScale[0] + mapOffset[0], cy = uv.y * mapScale[1] + mapOffset[1];
    exit->designPos = {static_cast<short>(cx - exit->designSize.x / 2.0f),
                       static_cast<short>(cy - exit->designSize.y / 2.0f)};
    // A gate that leads back into the shown location stays visible but is disabled, with neither a
    // hint nor a click handler.
    if (gate.locationId == shownLocation) {
      exit->flags |= Control::disabled;
    } else {
      exit->hint = GetLocationName(gate.locationId).c_str();
      exit->setClickDelegate(this, &MapForm::locationClicked);
    }
    buttons->appendChild(exit);
  }
  buttons->updateLayout();
}

bool MapForm::cursorToWorld(Vec2& world) const {
  const logic_location* location = shown();
  // The scale is checked because it is the divisor below; the world view and an unknown location
  // have no point to give.
  if (worldShown || !location || mapScale[0] <= 0 || mapScale[1] <= 0) return false;
  const Tvec<short, 2> corner = const_cast<MapForm*>(this)->getChild<Control>("buttons")->getAbsolutePos();
  // This reverses the placing of the exits. With the corner at 100, an offset of -100 and a scale
  // of 800, a mouse at 400 gives (400 - 100 + 100) / 800 = 0.5.
  const float u = float(ui().mousePos.x - corner.x - mapOffset[0]) / mapScale[0];
  const float v = float(ui().mousePos.y - corner.y - mapOffset[1]) / mapScale[1];
  world = logicLocationMapToWorld({u, v}, *location);
  return true;
}

std::u16string MapForm::npcHintAt(Vec2 world) const {
  const logic_location* location = shown();
  std::u16string text;
  if (!location) return text;
  const float radius = prm().mapHintRadius;
  for (const logic_location::NpcPlace& place : location->npcs) {
    const float dx = place.second.x - world.x, dy = place.second.y - world.y;
    // Squared distances are compared, which needs no root. The loop goes on after a hit, so a
    // later NPC in range replaces an earlier one, and an NPC without a record leaves the text as
    // it was.
    if (dx * dx + dy * dy < radius * radius)
      if (const logic_npc* npc = findNpc(place.first)) text = npc->name;
  }
  return text;
}

void MapForm::afterChildrenLayout() {
  // The base class runs first because the code below overwrites the positions it gave. Everything
  // is computed from the design values, so repeated layouts do not add up their scaling.
  FormHandle::afterChildrenLayout();
  Control* panel = getChild<Control>("worldPanel");
  const Control* bound = panel->findChild("bound", false);
  if (!bound || bound->designSize.x <= 0 || bound->designSize.y <= 0) return;
  // The smaller ratio wins and 1 is the cap, so the world map shrinks but is never enlarged. A
  // 1000x800 panel with a 2000x1000 "bound" gives min(0.5, 0.8, 1) = 0.5, and the 500 pixels of
  // height leave 150 above and below.
  const float f = std::min({float(panel->size.x) / bound->designSize.x, float(panel->size.y) / bound->designSize.y, 1.0f});
  const float dx = (panel->size.x - bound->designSize.x * f) / 2.0f - bound->designPos.x * f;
  const float dy = (panel->size.y - bound->designSize.y * f) / 2.0f - bound->designPos.y * f;
  const auto scale = [f](Control& c, float ox, float oy) {
    c.pos = {static_cast<short>(c.designPos.x * f + ox), static_cast<short>(c.designPos.y * f + oy)};
    c.size = {static_cast<short>(c.designSize.x * f), static_cast<short>(c.designSize.y * f)};
  };
  const std::uint32_t current = CurrentLocationId();
  for (Control* c = panel->firstChild(); c; c = c->nextSibling()) {
    scale(*c, dx, dy);
    auto* button = dynamic_cast<Button*>(c);
    if (!button) continue;
    Control* icon = button->findChild("icon", true);
    // The icon gets the scale without the offset, since its position counts from its button, which
    // has already been moved.
    if (icon) scale(*icon, 0, 0);
    const std::uint32_t id = NumberName(*button);
    // A name that is not a number reads as 0 and so lands here too. These buttons get no caption
    // and no click handler.
    if (id < 51) {
      button->flags |= Control::disabled;
      continue;
    }
    button->getCaptionText()->setText(GetLocationName(id), true);
    if (icon) icon->setVisible(id == current);
    button->setClickDelegate(this, &MapForm::locationClicked);
  }
}

void MapForm::fillQuests() {
  const model_instance_player_c* hero = PlayerEntity();
  // The map keeps the groups in order of location id, whatever the order of the player's quests.
  std::map<std::uint32_t, std::vector<const logic_quest*>> byLocation;
  int count = 0;
  if (hero) {
    for (const auto& [id, entry] : hero->quests) {
      if (const logic_quest* quest = ListedQuest(id, entry)) {
        byLocation[QuestLocation(*quest)].push_back(quest);
        ++count;
      }
    }
  }
  const Client* client = currentClient();
  const logic_config& constants = gameConstants();
  const int limit = client && client->isPremium() ? constants.activeQuestsMaxPremium : constants.activeQuestsMax;
  getChild<Text>("questNumber")->setText(FormatString(Localize(u"(<i> из <i>)").c_str(), count, limit).view(), true);
  auto* tree = getChild<ListBox>("quests");
  tree->container->removeChildren();
  // Checked before the rows are made, so that a quest that is gone or no longer in state 2 neither
  // selects a row nor stays in the description.
  if (!InState2(selectedQuest)) selectedQuest = nullptr;
  ListBox::Item* selectedRow = nullptr;
  for (const auto& [locationId, quests] : byLocation) {
    auto* node = new ListBox::NodeItem;
    // The base keeps location rows apart from quest rows: location 51 becomes 1073741875, and
    // windowQuant ignores rows from the base upwards. Quest ids must therefore stay below 1 << 30.
    node->id = static_cast<std::int32_t>(locationId) + kMapLocationRowBase;
    node->loadFromFile("ui/forms/mapTitle.panel", {0, 0}, 0, false);
    tree->addItem(node, false);
    node->setCheckBoxExpand(false, true);
    if (Text* text = dynamic_cast<Text*>(node->findChild("text", true)))
      text->setText(GetLocationName(locationId) + u" (" + std::u16string(formatFloat(double(quests.size()), 0).view()) + u")", true);
    for (const logic_quest* quest : quests) {
      auto* row = new ListBox::Item;
      row->id = static_cast<std::int32_t>(quest->id);
      row->loadFromFile("ui/forms/mapItem.panel", {0, 0}, 0, false);
      row->getChild<Text>("name")->setText(quest->name, true);
      // The result needs no check: the quests in byLocation were taken from this same container
      // above, which also means that hero is not null here.
      const auto entry = hero->quests.find(quest->id);
      auto* track = row->getChild<CheckButton>("track");
      track->setChecked(entry->second.tracked != 0);
      track->setClickDelegate(this, &MapForm::trackClicked, static_cast<int>(quest->id));
      row->getChild<Control>("status")->setVisible(model_instance_player_c::questState(entry->second.values) == 3);
      if (node->subContainer) node->subContainer->appendChild(row);
      if (quest == selectedQuest) selectedRow = row;
    }
  }
  tree->arrangeItems(true);
  // The row is only remembered in the loop and selected here, once all rows are in place and
  // arranged.
  if (selectedRow) tree->select(selectedRow);
  showDescription();
}

void MapForm::showDescription() {
  auto* desc = getChild<ListBox>("questDesc");
  desc->container->removeChildren();
  getChild<Control>("reject")->setVisible(selectedQuest != nullptr);
  if (!selectedQuest) {
    // The emptied list is arranged as well, so that its layout matches its lack of rows.
    desc->arrangeItems(true);
    return;
  }
  const auto line = [desc] { desc->newItem("ui/forms/mapQuestLine.panel", false); };
  ListBox::Item* title = desc->newItem("ui/forms/mapQuestTitle.panel", false);
  title->getChild<Text>("name")->setText(selectedQuest->name, true);
  const TString<char16_t> summary =
      questSummaryText(*selectedQuest, playerQuestProgress(selectedQuest->id), std::nullopt);
  line();
  if (!summary.view().empty()) {
    desc->addTextItem(summary.view());
    line();
  }
  // The objectives and rewards, nothing to choose here.
  QuestRewardRows rewards(*desc);
  questRewardList(rewards, *selectedQuest, nullptr);
  if (!selectedQuest->desc.view().empty()) {
    line();
    desc->addTextItem(u"<p=j,35>" + std::u16string(questTextSubstitute(selectedQuest->desc).view()));
  }
  // Runs after the last row is added, so that it covers them all: the description is only for
  // reading.
  for (Control* row = desc->container->firstChild(); row; row = row->nextSibling()) row->flags |= Control::disabled;
  desc->arrangeItems(true);
}

bool MapForm::windowQuant() {
  model_instance_player_c* hero = PlayerEntity();
  if (getChild<Control>("current")->popClick()) {
    shownLocation = CurrentLocationId();
    showLocation(nullptr);
  }
  auto* tree = getChild<ListBox>("quests");
  // Location rows carry ids from kMapLocationRowBase upwards and are skipped, so choosing a group
  // heading leaves the selected quest alone.
  if (ListBox::Item* row = tree->selectedItem(); row && row->id < kMapLocationRowBase) {
    const logic_quest* quest = findQuest(static_cast<std::uint32_t>(row->id));
    // With a player present, the work below is done only when the row or the tracked quest
    // differs, not in each frame the row stays selected.
    if (quest && quest->id == static_cast<std::uint32_t>(row->id) &&
        (quest != selectedQuest || !hero || hero->trackedQuest != quest->id)) {
      selectedQuest = quest;
      // The tracked quest is set before rebuildExits, which asks the player for the tracked
      // target.
      if (hero) hero->setTrackedQuest(quest->id);
      showDescription();
      rebuildExits();
    }
  }
  // Repeated every frame, so the tracked quest follows the selection even when it was cleared
  // elsewhere; no selection tracks 0.
  if (hero) hero->setTrackedQuest(selectedQuest ? selectedQuest->id : 0);
  Control* reject = getChild<Control>("reject");
  // Rejecting needs a selected quest whose options do not have bit 4 set.
  SetFlagBit(reject->flags, Control::disabled, !(selectedQuest && !(selectedQuest->options & 4)));
  // popClick comes first in the condition, so a click is taken up even when the button is
  // disabled. The message box gets the quest's id, not the pointer, because the selection can
  // change before the answer arrives.
  if (reject->popClick() && selectedQuest && !(reject->flags & Control::disabled))
    if (Client* client = currentClient())
      client->messageBox(Localize(u"Отменить задание?").c_str(), new Op(selectedQuest->id), u"", u"", 0);
  getChild<Control>("share")->flags |= Control::disabled;
  if (getChild<Control>("global")->popClick()) {
    // Only visibility changes here; the location's picture and exits are kept, so switching back
    // needs no reload.
    worldShown = !worldShown;
    getChild<Control>("worldPanel")->setVisible(worldShown != 0);
    getChild<Control>("mapSwitch")->setVisible(worldShown == 0);
  }
  // The NPC hint on what the mouse meets over the map: the picture, or the exits' panel
  // when its layout makes it take the mouse.
  if (Vec2 world; cursorToWorld(world)) {
    // An empty hint is written as well, which clears the last name once the mouse leaves the NPC.
    const std::u16string hint = npcHintAt(world);
    for (const char* name : {"map", "buttons"}) getChild<Control>(name)->hint = hint.c_str();
  }
  return FormHandle::windowQuant();
}

void MapForm::goToCursor() {
  if (worldShown) {
    Control* panel = getChild<Control>("worldPanel");
    for (Control* c = panel->firstChild(); c; c = c->nextSibling()) {
      // The first visible button under the mouse is taken. Its left and top edges count as inside
      // and its right and bottom edges do not, so of two adjoining buttons only one matches.
      if (!dynamic_cast<Button*>(c) || (c->flags & Control::hidden)) continue;
      const Tvec<short, 2> at = c->getAbsolutePos();
      const Tvec<short, 2> mouse = ui().mousePos;
      if (mouse.x < at.x || mouse.y < at.y || mouse.x >= at.x + c->size.x || mouse.y >= at.y + c->size.y) continue;
      const std::uint32_t id = NumberName(*c);
      // A button without a number for its name sends nothing and leaves the window open.
      if (!id) return;
      PacketWriter message(CQ_TELEPORT);
      message.putU32(id).putF32(kNoPoint).putF32(kNoPoint);
      SendRequest(message);
      close();
      return;
    }
    return;
  }
  Vec2 world;
  if (!cursorToWorld(world)) return;
  if (model_instance_player_c* hero = PlayerEntity()) hero->moveTo(world.x, world.y, hero->layer(), hero->position.z, true, 0);
  close();
}

void MapForm::trackClicked(Control* box, int questId) {
  model_instance_player_c* player = PlayerEntity();
  if (!player) return;
  const auto it = player->quests.find(static_cast<std::uint32_t>(questId));
  // The quest may have left the player's list since the row was built; the click then does
  // nothing.
  if (it == player->quests.end()) return;
  // The flag is stored first, because both the saving and the refreshed markers depend on it.
  it->second.tracked = (box->flags & CheckButton::checked) ? 1 : 0;
  player->saveQuickBar();
  gameWindows().refreshQuestMarkers();
}

// ---- MapForm::Sign ------------------------------------------------------------------------

void MapForm::Sign::renderSelf(Tvec<short, 2> screenPos) {
  const logic_location* location = owner_.shown();
  if (owner_.worldShown || !location) return;
  // screenPos is the corner shared with "buttons", so adding mapOffset gives the picture's
  // rectangle on the screen, into which each marker below is drawn.
  const plat::Rect map{screenPos.x + owner_.mapOffset[0], screenPos.y + owner_.mapOffset[1],
                       screenPos.x + owner_.mapOffset[0] + static_cast<int>(owner_.mapScale[0]),
                       screenPos.y + owner_.mapOffset[1] + static_cast<int>(owner_.mapScale[1])};
  Prm& p = prm();
  const model_instance_player_c* hero = PlayerEntity();
  const std::uint32_t target = hero ? hero->trackedQuestTarget() : 0;
  // The icon has two frames: the NPC that is the tracked quest's target gets frame 1, the others
  // frame 0. Without a player the target is 0.
  for (const logic_location::NpcPlace& place : location->npcs) {
    const float world[3] = {place.second.x, place.second.y, 0};
    PrmIcon::drawOnMap(map, Color4f::WHITE, p.npcIcon, location, world, 0,
                        IconFrame{short(place.first == target ? 1 : 0), 0, 2, 1});
  }
  // Targets are drawn only when rebuildExits found no gate to highlight, so the player sees either
  // the way there or the place itself. Only places whose code the quest currently asks for are
  // marked.
  if (owner_.questSigns && owner_.selectedQuest) {
    const std::vector<std::uint32_t> codes =
        questTargetCodes(*owner_.selectedQuest, playerQuestProgress(owner_.selectedQuest->id));
    for (const logic_location::TargetPlace& targets : location->targets) {
      if (std::find(codes.begin(), codes.end(), targets.first) == codes.end()) continue;
      for (const auto& point : targets.second) {
        const float world[3] = {point.x, point.y, 0};
        PrmIcon::drawOnMap(map, p.questIcon.color, p.questIcon, location, world, 0);
      }
    }
  }
  // Party members and portals stand in the current location: they go on its map only.
  const bool current = owner_.shownLocation == CurrentLocationId();
  Client* client = currentClient();
  if (client && current) {
    for (const PartyMember& member : client->party) {
      SessionEntity* entity = client->findEntity(member.id);
      // Members without an entity here have no position to draw, and the player is left out
      // because the arrow below stands for them.
      if (!entity || entity == client->playerModel()) continue;
      const float world[3] = {entity->x(), entity->y(), 0};
      PrmIcon::drawOnMap(map, p.keyIcon.color, p.keyIcon, location, world, 0);
    }
  }
  if (SessionLocation* here = locationHolder().current(); here && current) {
    here->forEachEntity([&](SessionEntity& entity) {
      if (MarkerOf(entity).kind != EntityMarker::Portal) return;
      const float world[3] = {entity.x(), entity.y(), 0};
      PrmIcon::drawOnMap(map, p.keyIcon.color, p.keyIcon, location, world, 0);
    });
  }
  // The arrow comes last, after all other markers, so they do not cover it. It is also the only
  // one turned: yaw 0 gives an angle of pi.
  if (hero && current) {
    const float world[3] = {hero->x(), hero->y(), 0};
    PrmIcon::drawOnMap(map, p.playerIcon.color, p.playerIcon, location, world, float(M_PI) - hero->yaw());
  }
}

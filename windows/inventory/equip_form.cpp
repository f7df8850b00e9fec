/*
 * Fills a character sheet from the entity it shows. windowQuant does this on each call: it reloads
 * the class pictures when the class id differs from the one remembered, writes the texts, lets
 * statRows handle the base stats and their "plus" buttons, then reacts to the collapse and expand
 * buttons before passing on to StorageForm. Stat clicks change nothing locally; they send a
 * request, and the numbers follow the entity's values. The player's window hands item moves to the
 * player and the bag, while the inspection window mirrors the other entity's equipment into the
 * item map under its own storage kind.
 */
#include "windows/inventory/equip_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "app/events/input_services.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "logic/formula/rules.h"
#include "logic/records/records.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/select_server_form.h"
#include "net/session/client.h"
#include "platform/window.h"
#include "windows/inventory/char_portrait.h"
#include "windows/inventory/player_items.h"

namespace {

// The base stats' rows with their property (the allocated base is the next one).
constexpr struct {
  const char* row;
  // An index into the character's valueParts. For Str, statRows shows value 120 and takes the
  // allocated points from 121.
  int property;
} kBaseStats[] = {{"Str", 120}, {"Acc", 0}, {"Dex", 38}, {"Vit", 129}, {"Int", 76}, {"Luk", 88}};

// The derived values shown with up to two decimals.
constexpr struct {
  const char* text;
  int property;
} kDerived[] = {{"MDef", 92}, {"Atk", 10}, {"MAtk", 91}, {"GearArmor", 36}, {"Hit", 71},
                {"Flee", 63}, {"Crit", 34}, {"CritK", 35}};

// Held as a ratio and shown as a percentage: 1.25 appears as "125%".
constexpr int kAttackSpeed = 13;
constexpr int kFreePoints = 64;

// Widens byte by byte, which is right for ASCII alone. twoDecimals passes it nothing but the
// output of a number format.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::int64_t integer(float v) { return static_cast<std::int64_t>(FloatToIntTrunc(v)); }

void setShown(Control* c, bool on) { c->setVisible(on); }

bool isShown(Control* c) { return !(c->flags & Control::hidden); }

bool keyDown(std::uint32_t key) { return input_services().key_down(static_cast<int>(key)); }

}  // namespace

// The number of places comes from the layout: the children of page 0 are counted, so a slot added
// there needs no change here.
EquipBaseForm::EquipBaseForm(std::string_view name, model_instance_char_c* shownCharacter, int kind)
    : StorageForm(name, kind), character(shownCharacter) {
  int slots = 0;
  for (Control* c = getSlots(0).firstChild(); c; c = c->nextSibling()) ++slots;
  slotsPerPage = slots;
  usedCount = slots;
  // Set before the portrait is built, because the portrait receives the address of this member.
  preset = prm().equipPortrait;
  if (Control* place = findChild("portrait", true); place && shownCharacter)
    new CharPortrait(shownCharacter, *place, &preset, true, true);  // takes its place in the tree
  loadClassPictures();
}

void EquipBaseForm::show(bool visible) {
  StorageForm::show(visible);
  preset = prm().equipPortrait;
}

std::u16string EquipBaseForm::twoDecimals(float value) {
  // The largest float has 39 digits before the point; with sign, point, two decimals and the
  // terminator that is 44 bytes, so nothing is cut.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
  std::string text = buffer;
  // Zeros are stripped only after a point: "12.50" becomes "12.5" and "3.00" becomes "3". The
  // point itself stops the loop, so the zeros of 100 survive.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative value such as -0.001 prints as "-0.00" and is stripped to "-0", which would
  // show a meaningless sign.
  if (text == "-0") text = "0";
  return wide(text);
}

// An index outside the value table gives 0 instead of reading past it.
float EquipBaseForm::statValue(const model_instance_char_c& shownCharacter, int property) {
  if (property < 0 || property >= static_cast<int>(model_instance_char_c::kValueCount)) return 0;
  return shownCharacter.valueParts[static_cast<std::size_t>(property)].effective();
}

// Runs from the constructor and again from windowQuant after a class change. Without a character
// it returns early and leaves the pictures as they are.
void EquipBaseForm::loadClassPictures() {
  model_instance_char_c* shownCharacter = shown();
  if (!shownCharacter) return;
  const logic_char_class* own = shownCharacter->charClass;
  // Remembered so that windowQuant can detect a class change by comparing ids; 0 stands for a
  // character without a class.
  classShown = own ? own->id : 0;
  // A server string shown on a text that reads markup.
  getChild<Text>("name")->setText(EscapeMarkup(shownCharacter->name()), false);
  // The SP name follows the parent class when there is one, while the icon and background use the
  // class's own id. If the parent id is not found, the class itself is used.
  const logic_char_class* base = own;
  if (own && own->parentId)
    if (const logic_char_class* parent = findCharClass(own->parentId)) base = parent;
  const int classId = static_cast<int>(classShown);
  // Picture frames count from 0 and class ids from 1, so class 5 uses frame 4.
  ShowPictureFrame(*getChild<PictureBox>("classIcon"), classId - 1);
  const std::string background = "ui/images/forms/equip/chBg" + std::to_string(classId) + ".png";
  // Drawn over the box's whole rectangle, which keeps its layout size: the picture's own
  // size would become the box's at the next layout (a screen switch), a patch in its corner.
  getChild<PictureBox>("classBg")->setImage(background.c_str(), false, false);
  // The names are indexed from 0 as well: base class 2 reads spNames[1]. An index outside the
  // table leaves the text empty.
  const int spIndex = base ? static_cast<int>(base->id) - 1 : -1;
  std::u16string spName;
  if (spIndex >= 0 && spIndex < static_cast<int>(std::size(prm().spNames)))
    spName = std::u16string(LocalizeText(prm().spNames[spIndex].text).view());
  getChild<Text>("spText")->setText(spName, false);
  // Only classes 5 and 11 use the bottom slots; a class change shows them again (the
  // sheet lives for the whole session). Hiding releases the capture its slot held.
  const bool bottom = classId == 5 || classId == 11;
  setShown(getChild<Control>("slotBottom"), bottom);
  setShown(slotControl(0, 15), bottom);
  setShown(slotControl(0, 17), bottom);
}

// Read from the panel itself: the inspection window without the permission hides
// "expand" as well and stays collapsed.
bool EquipBaseForm::collapsed() { return !isShown(getChild<Control>("stats")); }

void EquipBaseForm::setCollapsed(bool collapse) {
  // Without this return a repeated call would add or subtract the panel's width a second time.
  if (collapse == collapsed()) return;
  const short width = getChild<Control>("stats")->size.x;
  // The window gives up or regains exactly the panel's current width: 600 wide with a panel of 200
  // collapses to 400 and expands back to 600.
  size.x = static_cast<short>(size.x + (collapse ? -width : width));
  setShown(getChild<Control>("stats"), !collapse);
  setShown(getChild<Control>("collapse"), !collapse);
  setShown(getChild<Control>("expand"), collapse);
  updateLayout();
}

void EquipBaseForm::updatePosition(int previousScale) {
  StorageForm::updatePosition(previousScale);
  // A window of fixed width gets its full design width back from the placement; a
  // resizable one keeps its (collapsed) width scaled, which must not shrink twice.
  if (collapsed() && (flags & disableResizeX)) {
    const Tvec<short, 2> stats = ui().scaleByPercent(getChild<Control>("stats")->designSize);
    size.x = static_cast<short>(size.x - stats.x);
  }
}

// Needs a live character, since shown() is dereferenced unchecked; windowQuant calls it after its
// own null test. The flash must already be hidden, because the rows can turn it on but don't clear
// it once the points run out.
void EquipBaseForm::statRows(bool isPlayer) {
  model_instance_char_c& shownCharacter = *shown();
  const std::int64_t free = integer(statValue(shownCharacter, kFreePoints));
  Control* flash = getChild<Control>("flash");
  for (const auto& stat : kBaseStats) {
    Control* row = getChild<Control>(stat.row);
    row->getChild<Text>("value")->setText(DecimalText(integer(statValue(shownCharacter, stat.property))), false);
    Control* plus = row->getChild<Control>("plus");
    // The click is taken before the button's visibility is updated below, so it belongs to the
    // button as it was last shown.
    if (plus->popClick()) {
      PacketWriter message(CQ_STAT_CHANGE);
      // The request names the allocated stat, not the displayed one, and then the amount:
      // Ctrl+click on Str sends 121 and 10.
      message.putU32(static_cast<std::uint32_t>(stat.property + 1)).putU32(keyDown(plat::VK_CONTROL) ? 10u : 1u);
      SendRequest(message);
    }
    setShown(row->getChild<Control>("minus"), false);
    // The price depends on the allocated points, not on the displayed value, which can differ from
    // them.
    const float allocated = static_cast<float>(integer(statValue(shownCharacter, stat.property + 1)));
    const std::int64_t needed = integer(callNamedRule("sys_ChangeStatNeedPoints", allocated));
    plus->hint = FormatString(Localize(u"У вас есть свободные очки для повышения параметров. Нужно очков:<nbsp><i>.<br><br>"
                                       u"<color=158,158,155>Ctrl+клик - поднять параметр сразу на<nbsp>10 пунктов.</color>")
                                  .c_str(),
                              needed);
    // With 3 free points a step costing 3 can be bought and one costing 4 cannot. On another
    // character's sheet the button stays hidden whatever the points are.
    const bool canRaise = isPlayer && free >= needed;
    setShown(plus, canRaise);
    // One affordable stat is enough for the flash. It is tied to "expand", so it draws attention
    // to the points while the stats panel is closed.
    if (canRaise) setShown(flash, isShown(getChild<Control>("expand")));
  }
}

bool EquipBaseForm::windowQuant() {
  model_instance_char_c* shownCharacter = shown();
  if (!shownCharacter) return StorageForm::windowQuant();
  const logic_char_class* own = shownCharacter->charClass;
  // Compared by id, with 0 for no class, matching what loadClassPictures stores.
  if ((own ? own->id : 0) != classShown) loadClassPictures();

  getChild<Text>("classLevel")
      ->setText(std::u16string(FormatString(Localize(u"<s><br><i> уровень").c_str(), own ? own->name : std::u16string(),
                                            static_cast<std::int64_t>(shownCharacter->level()))
                                   .view()),
                false);
  auto* player = dynamic_cast<model_instance_player_c*>(shownCharacter);
  Client* client = currentClient();
  // True only if the shown entity is the very one the client plays. Other players' sheets
  // therefore show 0 experience and no "plus" buttons.
  const bool isPlayer = player && client && dynamic_cast<model_instance_player_c*>(client->playerModel()) == player;
  getChild<Text>("exp")->setText(DecimalText(isPlayer ? player->experience : 0), false);
  const bool alive = (shownCharacter->stateFlags() & model_instance_dynamic_c::kStateAlive) != 0;
  // A living character shows at least 1 HP even if hp holds 0, and one without the alive flag
  // shows 0 whatever hp holds.
  const std::int64_t hp = alive ? std::max<std::int64_t>(shownCharacter->hp, 1) : 0;
  getChild<Text>("hp")->setText(DecimalText(hp) + u"/" + DecimalText(shownCharacter->maxHp), false);
  getChild<Text>("sp")->setText(DecimalText(shownCharacter->sp) + u"/" + DecimalText(shownCharacter->maxSp), false);
  // Hidden first; statRows shows it again in the same pass if a stat can be raised.
  setShown(getChild<Control>("flash"), false);
  statRows(isPlayer);
  for (const auto& value : kDerived)
    getChild<Text>(value.text)->setText(twoDecimals(statValue(*shownCharacter, value.property)), false);
  getChild<Text>("attackSpeed")
      ->setText(DecimalText(integer(statValue(*shownCharacter, kAttackSpeed) * 100.0f)) + u"%", false);
  const std::int64_t free = integer(statValue(*shownCharacter, kFreePoints));
  // The number gets the green colour tag only when it is above 0; otherwise the tag is an empty
  // string.
  getChild<Text>("freePoints")
      ->setText(std::u16string(FormatString(Localize(u"Нераспределенных очков: <s><i>").c_str(),
                                            free > 0 ? ColorTagFromColor4f(Color4f{0, 1, 0, 1}) : std::u16string(), free)
                                   .view()),
                false);
  if (!(prm().equipPortrait == preset)) preset = prm().equipPortrait;
  if (getChild<Control>("collapse")->popClick()) setCollapsed(true);
  if (getChild<Control>("expand")->popClick()) setCollapsed(false);
  return StorageForm::windowQuant();
}

// Shows the player entity that exists when the window is built; without one, no portrait is
// created.
EquipForm::EquipForm()
    : EquipBaseForm("equip", PlayerEntity(),
                    IS_EQUIP) {}

bool EquipForm::canTake(StorageId id) {
  const model_instance_player_c* player = PlayerEntity();
  if (!player || !player->mount.get()) return true;
  const std::int32_t slot = static_cast<std::int32_t>(storageSlot(id));
  return slot != model_instance_char_c::kSlotMountedRight && slot != model_instance_char_c::kSlotMount;
}

// With doIt false this is a trial that answers whether the use would work and opens no window.
bool EquipForm::use(StorageId id, bool doIt) {
  model_instance_player_c* player = PlayerEntity();
  Client* client = currentClient();
  ItemMap* map = items();
  const ItemRecord* record = map ? map->find(id) : nullptr;
  // Shift claims the use for any item, even one without cards, so a Shift+use does not go on to
  // take the item off.
  if (keyDown(plat::VK_SHIFT)) {
    if (record && !record->cards.empty() && doIt && client) client->openCards(record);
    return true;
  }
  if (!player || !client) return false;
  const std::int32_t free = player->findFreeSlot(0);
  if (free < 0) return false;
  Form* bag = client->storageForm(IS_BAG, true);
  return bag && gameWindows().receive(*bag, id, makeStorageId(IS_BAG, 0, static_cast<std::uint32_t>(free)), doIt);
}

bool EquipForm::move(StorageId from, StorageId to, bool doIt) {
  model_instance_player_c* player = PlayerEntity();
  return player && player->equip(from, to, doIt);
}

// The order matters: collapsing makes "expand" visible, so it has to be hidden afterwards. Without
// the permission the panel then has no button that opens it.
EquipEnemyForm::EquipEnemyForm(model_instance_char_c* inspected) : EquipBaseForm("equipEnemy:equip", inspected, kKind) {
  setCollapsed(true);
  if (!inspectionPermitted()) setShown(getChild<Control>("expand"), false);
}

bool EquipEnemyForm::inspectionPermitted() {
  model_instance_player_c* player = PlayerEntity();
  return player && player->hasPrivilege(1u << 26, 0);
}

// Copies are stored under kKind with the same slot number, which keeps them apart from the
// IS_EQUIP entries of the map.
void EquipEnemyForm::refresh() {
  ItemMap* map = items();
  if (model_instance_char_c* inspected = shown(); inspected && map) {
    for (const ItemMap::Entry& entry : inspected->items)
      if (::storageKind(entry.first) == IS_EQUIP)
        map->lookup(makeStorageId(kKind, 0, storageSlot(entry.first))) = entry.second;
  }
  EquipBaseForm::refresh();
}

bool EquipEnemyForm::windowQuant() {
  model_instance_char_c* inspected = shown();
  if (!inspected) {
    // Removal from the parent may destroy this form, so the method returns at once without
    // touching a member.
    if (Control* p = parent()) p->removeChild(this);
    return false;
  }
  if (ItemMap* map = items()) {
    for (const ItemMap::Entry& entry : inspected->items) {
      if (::storageKind(entry.first) != IS_EQUIP) continue;
      const StorageId place = makeStorageId(kKind, 0, storageSlot(entry.first));
      ItemRecord& copy = map->lookup(place);
      // A different type is enough to copy. For the same type the contents are compared too, but
      // two empty records count as equal, so an unchanged place is not refilled each time.
      if (copy.typeId != entry.second.typeId || (!copy.empty() && !ItemsEqual(copy, entry.second))) {
        copy = entry.second;
        fillSlot(place);
      }
    }
  }
  if (inspectionPermitted()) {
    const std::int64_t now = GameClock();
    // The first request goes out at once because of the -1. After one sent at 10000 the next is
    // due at 12000.
    if (nextRequest == -1 || now >= nextRequest) {
      // Counted from now rather than from the missed deadline, so a long pause is followed by one
      // request, not a burst.
      nextRequest = now + kRequestIntervalMs;
      PacketWriter message(CQ_CHAR_INFO);
      message.putU32(character.get()->serverId());
      SendRequest(message);
    }
  }
  return EquipBaseForm::windowQuant();
}

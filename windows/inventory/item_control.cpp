/*
 * Shows one item or ability in a storage slot and turns mouse input into item moves. setItem
 * stores count, type and place, while locks, shadow state and cooldown are looked up again through
 * the place when a frame is drawn. A click ends in PlayerMoveItem with destination 0, which is a
 * use. A drag runs from onDragStart through canDropOn to onDropped or onDragCancelled; canDropOn
 * passes false to PlayerMoveItem to ask, onDropped passes true to act. The destination of a drop
 * is read from the name of the slot control.
 */
#include "windows/inventory/item_control.h"

#include <algorithm>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

#include "app/config/config.h"
#include "app/events/input_services.h"
#include "app/state/app_state.h"
#include "entities/items/item_record.h"
#include "hints/hint_build.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/text_helpers.h"
#include "interface/script/script_text.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/picture_box.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "platform/window.h"
#include "windows/inventory/player_items.h"
#include "windows/inventory/storage_form.h"

namespace {

// Indexed by quick bar slot: twelve plain keys, then eleven with Alt. Index 11 is "=", index 12
// "Alt+1" and index 22, the last, "Alt+-".
constexpr const char16_t* kHotKeys[] = {u"1",     u"2",     u"3",     u"4",     u"5",     u"6",
                                        u"7",     u"8",     u"9",     u"0",     u"-",     u"=",
                                        u"Alt+1", u"Alt+2", u"Alt+3", u"Alt+4", u"Alt+5", u"Alt+6",
                                        u"Alt+7", u"Alt+8", u"Alt+9", u"Alt+0", u"Alt+-"};

// Read anew on every call, so a changed setting applies at once; without a configuration the bar
// counts as unlocked.
bool lockQBar() {
  const Config* config = Config::globalPtr();
  return config && config->lockQBar;
}

// Quick bar and ability slots carry the drag-by-moving mark and are used by a click.
bool clickUsed(StorageId place) {
  const int kind = storageKind(place);
  return kind == IS_QBAR || kind == IS_ABILITY;
}

// The place a slot's name holds (the decimal StorageId); 0 for any other name.
StorageId placeOfName(const Control* slot) {
  if (!slot) return 0;
  const char* text = slot->name.c_str();
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The whole text must be digits that fit 32 bits: "123" gives 123, while "12a" and "4294967296"
  // give 0.
  return *end == '\0' && value <= 0xFFFFFFFFull ? static_cast<StorageId>(value) : 0;
}

// Frames are numbered row by row: with 4 columns, frame 6 is column 2 of row 1. The lower bound of
// 1 keeps a picture without columns from dividing by zero.
void setFrame(PictureBox& picture, int frame) {
  const int columns = std::max<int>(picture.cell[2], 1);
  picture.cell[0] = static_cast<short>(frame % columns);
  picture.cell[1] = static_cast<short>(frame / columns);
}

int frameCount(const PictureBox& picture) { return picture.cell[2] * picture.cell[3]; }

// The player's entry of a place, when it holds an item.
const ItemRecord* entryOf(StorageId place) {
  ItemMap* map = playerItemMap();
  const ItemRecord* entry = place && map ? map->find(place) : nullptr;
  return entry && !entry->empty() ? entry : nullptr;
}

// The entry a record links to (a quick-bar slot's bag stack), else the record itself.
const ItemRecord& linkedRecord(const ItemRecord& record) {
  // Follows one link, not a chain. When the linked place holds nothing, the record itself stands
  // in.
  const ItemRecord* linked = record.storageId ? entryOf(record.storageId) : nullptr;
  return linked ? *linked : record;
}

}  // namespace

ItemControl::ItemControl(bool item, bool copy) : isItem(item), copyOnDrag(copy) {
  tagTranslator = new TagTranslatorDelegate(this, &ItemControl::translateTag);
  hintLayout = "0";
}

ItemControl::~ItemControl() = default;

void ItemControl::load(const LoadContext& context) {
  Control::load(context);
  loadChildren(context);
}

const char16_t* ItemControl::hotKeyText(int index) {
  constexpr int last = static_cast<int>(std::size(kHotKeys)) - 1;
  // The index is clamped at both ends, so a negative one gives the first key.
  return kHotKeys[std::clamp(index, 0, last)];
}

// The shadow state comes from the player's entry at the new place, not from the arguments, so the
// item map has to be up to date before this call.
void ItemControl::setItem(std::int32_t newCount, std::uint32_t newType, StorageId newPlace) {
  count = newCount;
  typeId = newType;
  place = newPlace;
  const ItemRecord* entry = entryOf(place);
  const bool shadow = entry && (entry->flags & kItemShadowFlag);

  std::string iconName;
  if (!isItem) {
    if (logic_ability* ability = findAbility(typeId)) iconName = ability->icon;
  } else if (const LogicItem* body = logicItemBody(typeId)) {
    // Shadowed equipment shows the icon of its class; without a class it keeps its own.
    if (shadow && dynamic_cast<const LogicEquip*>(body) && body->itemClass)
      iconName = body->itemClass->icon;
    else
      iconName = body->icon;
  }
  SetTextureByName(("ui/icons/" + iconName).c_str(), false, icon);

  Text* countText = getChild<Text>("count");
  countText->setText(DecimalText(count), false);
  // A count of -1 means no number is shown; 0 is still displayed.
  countText->setVisible(count != -1);
  if (storageKind(place) == IS_QBAR) getChild<Text>("hotKey")->setText(hotKeyText(storageSlot(place)), false);
  getChild<PictureBox>("shadow")->setVisible(shadow);
  // The mark is set or cleared each time, because a control already in use may be given a place of
  // another kind.
  if (clickUsed(place))
    flags |= dragAfterMove;
  else
    flags &= ~dragAfterMove;
}

StorageForm* ItemControl::window() const {
  // The nearest storage window up the tree: the slot may sit in a grid panel inside the
  // container.
  for (Control* c = parent(); c; c = c->parent())
    if (auto* storage = dynamic_cast<StorageForm*>(c)) return storage;
  return nullptr;
}

std::u16string ItemControl::hintText() {
  if (!isItem) {
    logic_ability* ability = findAbility(typeId);
    return ability ? std::u16string(buildAbilityHint(ability).view()) : std::u16string();
  }
  // The player's entry (or the bag stack it links to); a record of the type when the
  // place holds none.
  std::optional<ItemRecord> made;
  const ItemRecord* entry = entryOf(place);
  if (!entry) entry = &made.emplace(static_cast<std::int32_t>(typeId));
  const ItemRecord& record = linkedRecord(*entry);
  const StorageForm* holder = window();
  const auto storage = static_cast<ItemStorageType>(holder ? holder->storageKind : IS_NONE);
  const LogicItemInstance& instance = record;
  return std::u16string(buildItemHint(&instance, logicItemBody(instance.itemId()), storage).view());
}

bool ItemControl::translateTag(const WideString& tagName, const WideString&, WideString& output, Control*) {
  if (tagName.length() != 0) return false;
  output = WideString(std::u16string_view(hintText()));
  return true;
}

// The card bytes come from the given record, the item entry from the record it links to. Cards {7,
// 0} produce 'c', 'e', 0 and then the entry; the 0 byte marks where the entry starts, whatever the
// number of card slots.
std::vector<std::uint8_t> ItemControl::chatLinkData(const ItemRecord& record) {
  std::vector<std::uint8_t> data;
  for (std::uint32_t card : record.cards) data.push_back(card != 0 ? 'c' : 'e');
  data.push_back(0);
  PacketWriter entry(0);
  writeItem(entry, linkedRecord(record));
  // The writer's buffer begins with a frame header, which is not part of the link.
  const std::uint8_t* bytes = entry.start() + kFrameHeaderSize;
  data.insert(data.end(), bytes, entry.start() + entry.length());
  return data;
}

std::u16string ItemControl::chatLinkText(const ItemRecord& record) {
  std::u16string text = u"[";
  // Level 5 gives "[+5 Name]" and level 0 "[Name]"; an unknown type adds no name.
  if (const auto level = static_cast<std::int32_t>(record.get(23)); level != 0) text += u"+" + DecimalText(level) + u" ";
  if (const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(record.typeId))) text += body->name;
  return text + u"]";
}

void ItemControl::insertChatLink() {
  Client* client = currentClient();
  if (!client) return;
  std::optional<ItemRecord> made;
  const ItemRecord* entry = entryOf(place);
  // The temporary record must live as long as the pointer to it, hence the optional declared
  // outside this branch.
  if (!entry) entry = &made.emplace(static_cast<std::int32_t>(typeId));
  const std::vector<std::uint8_t> data = chatLinkData(*entry);
  client->insertChatLink(chatLinkText(*entry), data.data(), static_cast<int>(data.size()));
}

bool ItemControl::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) {
  if (!lockQBar() || !clickUsed(place) || (flags & alwaysOnTop)) return DropSource::mouseEvent(type, point, hit);
  // Locked: no drag; the release ends the press and is a click when it is inside.
  if (type == MouseEventType::lbUp) {
    // Keeps the control alive through the click, should the use remove it from its slot. The
    // capture is given up before the click is fired.
    const SharedRef<Control> hold(this);
    ui().setCapture(nullptr, false);
    if (hit) fireEvent(MouseEventType::lbClick, point);
  }
  // Presses and moves are reported as handled too, so DropSource never sees them and no drag can
  // begin.
  return true;
}

void ItemControl::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (type == MouseEventType::lbDown && isItem && input_services().key_down(static_cast<int>(plat::VK_CONTROL))) {
    insertChatLink();
    return;
  }
  // pressedUntil is still written after PlayerMoveItem returns, so the control has to outlive the
  // use even if its slot lets go of it.
  const SharedRef<Control> hold(this);
  DropSource::onEvent(type, point);
  if (type == MouseEventType::lbClick || (type == MouseEventType::rbUp && !PlayerDropConfirmationOpen())) {
    PlayerMoveItem(place, 0, true);
    // Ends the pressed look, which renderSelf otherwise keeps while the game clock is below this
    // time.
    pressedUntil = -1;
  }
}

bool ItemControl::onClick() {
  if (!clickUsed(place)) return false;
  const SharedRef<Control> hold(this);
  ui().setCapture(nullptr, false);
  // The click is given the centre of the control: a size of 32 by 32 yields the point 16, 16.
  fireEvent(MouseEventType::lbClick, Tvec<short, 2>(static_cast<short>(size.x / 2), static_cast<short>(size.y / 2)));
  return true;
}

bool ItemControl::canDropOn(Control* target) {
  if (!place || !target) return false;
  const bool locked = lockQBar();
  if (storageKind(place) == IS_QBAR && locked) return false;
  // A slot that already shows a copyOnDrag control takes no drops; other occupants are left for
  // PlayerMoveItem to judge.
  for (Control* c = target->firstChild(); c; c = c->nextSibling())
    if (auto* item = dynamic_cast<ItemControl*>(c); item && item->copyOnDrag) return false;
  StorageForm* holder = nullptr;
  for (Control* c = target->parent(); c && !holder; c = c->parent()) holder = dynamic_cast<StorageForm*>(c);
  if (!holder) return false;
  if (holder->storageKind == IS_QBAR && locked) return false;
  return PlayerMoveItem(place, placeOfName(target), false);
}

bool ItemControl::moveIntoTarget() { return storageKind(place) != IS_SHOP; }

void ItemControl::onDragStart() {
  // Saved before copyOnDrag is cleared below. The carried control is thus discarded on release,
  // while the copy left in the slot keeps copyOnDrag and can be dragged again.
  discardOnRelease = copyOnDrag;
  if (!copyOnDrag) return;
  if (Control* slot = parent()) {
    auto* copy = new ItemControl(isItem, copyOnDrag);
    slot->appendChild(copy);
    // The layout is loaded before setItem, which writes into the children it creates.
    copy->loadFromFile(kLayout, {0, 0}, 0, true);
    copy->setItem(count, typeId, place);
  }
  copyOnDrag = false;
}

void ItemControl::onDropped() {
  const StorageId old = place;
  // The control already sits in its new slot here, so the parent's name gives the destination.
  place = placeOfName(parent());
  // Putting the control back into its own slot ends here without a move.
  if (old == place || PlayerMoveItem(old, place, true)) return;
  // Refused: both places are drawn again from the item map.
  const StorageId now = place;
  if (Client* client = currentClient()) {
    client->refreshStorageSlot(old);
    client->refreshStorageSlot(now);
  }
}

bool ItemControl::onDragCancelled(bool) {
  // A control marked by onDragStart is removed even when the item is not dropped; an unmarked one
  // is removed only if PlayerDropItem accepts.
  if (PlayerDropItem(place)) discardOnRelease = true;
  if (!discardOnRelease) return false;
  // This may release the last reference to the control, so no member is used after it.
  if (Control* owner = parent()) owner->removeChild(this);
  return true;
}

void ItemControl::renderSelf(Tvec<short, 2> p) {
  // 1. The visual state.
  int state = 0;
  // The numbers double as frames of "cover". The order of the tests sets the precedence: a control
  // both captured and hovered looks pressed.
  if (flags & alwaysOnTop)
    state = 3;
  else if (ui().capture.get() == this || GameClock() < pressedUntil)
    state = 2;
  else if (ui().hover.get() == this)
    state = 1;

  // 2. Cooldown, requirements, the remembered ability's highlight.
  float progress = 1.0f;
  bool red = false;
  logic_ability* remembered = nullptr;
  const int kind = storageKind(place);
  if (PlayerExists() && (kind == IS_BAG || kind == IS_ABILITY || kind == IS_QBAR || kind == IS_SHOP)) {
    const ItemRecord* entry = nullptr;
    // Uses find and not entryOf, which hides entries that report themselves empty, because the
    // tests below look for a count of 0.
    if (ItemMap* map = playerItemMap()) entry = map->find(place);
    // A locked or shadowed bag item is greyed outright; its cooldown and requirements are not
    // consulted.
    if (isItem && kind == IS_BAG && entry && (entry->locked || (entry->flags & kItemShadowFlag))) {
      progress = 0.0f;
    } else if (isItem && kind != IS_SHOP) {
      if (const LogicItem* body = logicItemBody(typeId)) {
        if (body->abilityId) {
          progress = PlayerCooldownProgress(body->abilityId);
          remembered = findAbility(body->abilityId);
        }
        red = !body->canUse();
      }
      // A quick-bar reference of which nothing is left stays, faded.
      if (kind == IS_QBAR && entry && entry->count == 0) progress = 0.0f;
    } else if (isItem) {
      if (entry && entry->count == 0) progress = 0.0f;
    } else {
      // Outside the quick bar an ability shows no cooldown. An unmet level requirement greys it in
      // either case.
      if (kind == IS_QBAR) progress = PlayerCooldownProgress(typeId);
      remembered = findAbility(typeId);
      if (remembered && !meetsLevelRequirement(*remembered)) progress = 0.0f;
    }
  }
  getChild<PictureBox>("red")->setVisible(red);
  // Both ends are excluded: 1 is ready and 0 is greyed, neither with a ring. At 0.25 the icon is
  // drawn at a quarter strength and the ring stands at a quarter turn.
  const bool cooling = progress > 0.0f && progress < 1.0f;
  getChild<PictureBox>("cooldownStatic")->setVisible(cooling);
  PictureBox* ring = getChild<PictureBox>("cooldownRot");
  // The ring still has the previous frame's visibility here, so a visible ring with full progress
  // marks the frame in which the cooldown ended. Hiding the ring must stay below this test, or the
  // animation would not start.
  if (progress >= 1.0f && !(ring->flags & hidden)) {
    PictureBox* anim = getChild<PictureBox>("anim");
    anim->setVisible(true);
    if (anim->animation) anim->animation->restart();
  }
  ring->setVisible(cooling);
  ring->angle = progress * 2.0f * std::numbers::pi_v<float>;
  if (remembered) {
    const auto value = static_cast<std::int32_t>(remembered->get(23));
    // The picture is touched only when the value changes. A value of 3 selects frame 2, since 0 is
    // reserved for no highlight.
    if (value != shownHighlight) {
      shownHighlight = static_cast<std::int8_t>(value);
      PictureBox* highlight = getChild<PictureBox>("highlight");
      highlight->setVisible(value != 0);
      if (value != 0) setFrame(*highlight, value - 1);
    }
  }

  // 3. The icon, one pixel down and right while pressed, faded by the progress.
  if (icon && icon->texture) {
    const float offset = state == 2 ? 1.0f : 0.0f;
    const float rect[4] = {p.x + offset, p.y + offset, p.x + size.x + offset, p.y + size.y + offset};
    const short whole[4] = {0, 0, 1, 1};
    DrawImage(rect, icon->texture, std::max(progress, 0.0f), 0.0f, whole, 1.0f, 1.0f, 1.0f, alpha);
  }

  // 4. The cover's frame of the state.
  PictureBox* cover = getChild<PictureBox>("cover");
  // A cover with fewer than two frames stays on frame 0 in every state.
  setFrame(*cover, frameCount(*cover) >= 2 ? state : 0);
}

/*
 * Drives one window for four item operations chosen by mode: 0 upgrades, 1 removes a seal, 2 makes
 * a card slot and 3 removes cards. Its places are entries of the item map bound to bag items, and
 * filling one recomputes cost, chance and preview. In modes 0 and 1 "ok" starts an effect and sets
 * requestTime; when that time comes windowQuant sends the request, and readPacket hands the reply
 * to answer, which moves the item into the preview place. Modes 2 and 3 send at once and close.
 * requestTime and resultShown together decide which moves are allowed.
 */
#include "windows/inventory/grind_form.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "entities/items/item_record.h"
#include "entities/player/model_instance_player.h"
#include "hints/hint_build.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "logic/formula/rules.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"

namespace {


// Replaces the first occurrence only; a text without the tag comes back unchanged.
std::u16string replaced(std::u16string text, std::u16string_view tag, std::u16string_view value) {
  if (const std::size_t at = text.find(tag); at != std::u16string::npos) text.replace(at, tag.size(), value);
  return text;
}

std::int32_t valueInt(const ItemRecord& record, int index) { return FloatToIntTrunc(record.get(index)); }

// A named rule's result truncated toward zero.
float ruleTruncated(std::string_view name, float a, float b, float g = kAbsentRuleArgument,
                    float h = kAbsentRuleArgument) {
  return std::trunc(callNamedRule(name, a, b, g, h));
}

// The "enchantChance" factor of an upgrade level; 0 when the table has none.
float enchantChanceOf(std::int32_t level) {
  for (const auto& [key, value] : enchantChance())
    if (key == level) return static_cast<float>(value);
  return 0.0f;
}

// Null for an empty record, so callers test the result before using it.
const LogicItem* bodyOf(const ItemRecord& record) {
  return record.empty() ? nullptr : logicItemBody(static_cast<std::uint32_t>(record.typeId));
}

void notice(const std::u16string& text) { chatPort().addMessage(text, kNoticeChannel, u""); }

// Writes the places in the given order without a count, so the list must match what the message id
// expects.
void send(std::uint16_t id, std::initializer_list<StorageId> places) {
  PacketWriter message(id);
  for (StorageId p : places) message.putU32(p);
  SendRequest(message);
}

std::int64_t playerMoney() {
  const model_instance_player_c* player = PlayerEntity();
  return player ? static_cast<std::int64_t>(player->purse[0]) : 0;
}

}  // namespace

Grind::Grind(std::int32_t windowMode) : StorageForm(windowMode == 1 ? "grind:unseal" : "grind", IS_GRIND), mode(windowMode) {
  slotsPerPage = kSlots;
  usedCount = kSlots;
  // The places live in the item map, not in this object, so they are emptied before use and
  // cleared again by the destructor.
  for (int i = 0; i < kSlots; ++i) slot(i).reset();
  if (mode == 2) getChild<Text>("title")->setText(LocalizedText(u"Сделать слот"), false);
  if (mode == 3) getChild<Text>("title")->setText(LocalizedText(u"Удалить карты"), false);
}

Grind::~Grind() {
  if (ItemMap* map = items()) map->clearKind(IS_GRIND);
}

ItemRecord& Grind::slot(int index) {
  // Stands in when there is no item map. It is blanked on each such call, so nothing written to it
  // carries over to the next.
  static ItemRecord none;
  ItemMap* map = items();
  if (!map) {
    none = ItemRecord();
    return none;
  }
  return map->lookup(place(index));
}

Control& Grind::panel(int index) { return *getSlots(0).getChildAt<Control>(index); }

Control* Grind::slotControl(int /*page*/, int index) { return panel(index).getChildAt<Control>(0); }

void Grind::showEffect(int index, bool visible) {
  auto* effect = panel(index).getChild<PictureBox>("effect");
  // Restarted before it is shown, so that the effect plays from its beginning.
  if (visible && effect->animation.get()) effect->animation->restart();
  effect->setVisible(visible);
}

int GrindWindowMode(Form& window) {
  auto* grind = dynamic_cast<Grind*>(&window);
  return grind ? grind->mode : -1;
}

// Decides which place a bag item belongs in, or -1 if it does not fit the mode. doIt affects only
// the notice in mode 2; the decision is the same for a trial.
int Grind::targetSlot(StorageId bagItem, bool doIt) {
  ItemMap* map = items();
  const ItemRecord* record = map ? map->find(bagItem) : nullptr;
  if (!record || record->empty()) return -1;
  const LogicItem* body = bodyOf(*record);
  if (!body) return -1;
  const std::uint32_t page = storagePage(bagItem);
  switch (mode) {
    case 0:
      if (page == 0 && valueInt(*record, kUpgradeLevelValue) < gameConstants().equipUpgradeLevelMax &&
          body->itemClass && body->itemClass->enchanted)
        return 0;
      // Place 1 takes the material and place 2 the protection; computeCost reads them in these
      // roles.
      if (page == 3 && body->type0 == 12 && body->type1 == 279) return 1;
      if (page == 3 && body->type0 == 12 && body->type1 == 278) return 2;
      return -1;
    case 1: {
      // An item qualifies while it still has seals left: grade 1 of 3 fits, 3 of 3 does not.
      if (page == 0 && valueInt(*record, kGradeValue) < valueInt(*record, kSealsValue)) return 0;
      // Indexed by the item's current grade: grade 0 needs 1470, grade 1 needs 1471 and grade 2
      // needs 1474.
      static constexpr std::int32_t kScrolls[] = {1470, 1471, 1474};
      // The scroll depends on the item's grade, so it is refused until place 0 is filled.
      const ItemRecord* item = map->find(place(0));
      if (!item || item->empty()) return -1;
      const std::int32_t grade = valueInt(*item, kGradeValue);
      return grade >= 0 && grade <= 2 && record->typeId == kScrolls[grade] ? 1 : -1;
    }
    case 2: {
      const auto* equip = dynamic_cast<const LogicEquip*>(body);
      if (equip && static_cast<std::int64_t>(record->cards.size()) < equip->slotCount) return 0;
      // Told only on a real attempt, so that trial calls stay silent.
      if (doIt) notice(replaced(LocalizedText(u"Не могу сделать слот в <s>"), u"<s>", body->name));
      return -1;
    }
    case 3:
      return record->hasRemovableCards() ? 0 : -1;
    default:
      return -1;
  }
}

bool Grind::accept(StorageId item, bool doIt) {
  const int target = targetSlot(item, doIt);
  return target >= 0 && move(item, place(target), doIt);
}

bool Grind::move(StorageId from, StorageId to, bool doIt) {
  // The slots stay as they are while the effect plays: the request names them.
  if (requestTime != -1) return false;
  if (resultShown) {
    // With a result on show the one move left is dragging it back to place 0 for another round.
    if (from != place(kPreview) || to != place(0)) return false;
    // The bag place is read out first, because the preview that holds it is reset below.
    const StorageId source = slot(kPreview).storageId;
    if (targetSlot(source, false) < 0) return false;
    if (doIt) {
      // Clears resultShown before the places are filled; while it is set computeCost returns early
      // and no new cost or preview would appear.
      reset();
      slot(0).bind(source, true, 1);
      slot(kPreview).reset();
      fillSlot(place(kPreview));
      fillSlot(place(0));
    }
    return true;
  }
  if (::storageKind(from) != IS_BAG) return false;
  const int target = targetSlot(from, doIt);
  // An item dropped on a place other than the one it belongs in is refused, not redirected.
  if (target < 0 || place(target) != to) return false;
  if (doIt) {
    slot(target).bind(from, true, 1);
    if (Client* client = currentClient()) client->refreshStorageSlot(from);
    fillSlot(to);
  }
  return true;
}

bool Grind::use(StorageId item, bool doIt) {
  if (doIt && ::storageKind(item) == IS_GRIND && storageSlot(item) < kSlots) {
    // Read before the reset wipes it, so the bag place the item came from can be redrawn as well.
    const StorageId source = slot(static_cast<int>(storageSlot(item))).storageId;
    slot(static_cast<int>(storageSlot(item))).reset();
    if (Client* client = currentClient()) {
      client->refreshStorageSlot(item);
      client->refreshStorageSlot(source);
    }
    if (resultShown) reset();
  }
  return false;
}

bool Grind::canTake(StorageId item) {
  // The first three places can be emptied whenever no request is pending, the preview only once it
  // holds a result.
  return requestTime == -1 && (resultShown || storageSlot(item) < kPreview);
}

void Grind::fillSlot(StorageId id) {
  StorageForm::fillSlot(id);
  if (::storageKind(id) != IS_GRIND) return;
  const int index = static_cast<int>(storageSlot(id));
  if (index == kPreview) {
    const ItemRecord& preview = slot(kPreview);
    if (!preview.empty()) {
      const TString<char16_t> text = buildUpgradeHint(&preview, bodyOf(preview), mode != 0);
      panel(kPreview).getChild<Text>("desc")->setText(text.view(), false);
    }
    // Returning here ends the chain: computeCost fills the preview place, and computing again from
    // there would recurse without end.
    return;
  }
  if (index >= kPreview) return;
  panel(index).getChild<Control>("desc")->setVisible(slot(index).empty());
  computeCost();
}

void Grind::computeCost() {
  // While a result is shown this must do nothing, since answer empties the first three places
  // through fillSlot and would otherwise wipe the preview.
  if ((mode != 0 && mode != 1) || resultShown) return;
  cost = 0;
  ItemMap* map = items();
  if (!map) return;
  // The preview: the item as it will be, with its own values.
  slot(kPreview);  // present before the references below are taken
  const ItemRecord& src = slot(0);
  ItemRecord& preview = slot(kPreview);
  preview = src;
  if (!preview.empty()) {
    // The clone comes before the write, so the raised value goes into the preview's own vector and
    // not into the item in place 0.
    static_cast<SchemaVectorHandle&>(preview) = SchemaVectorHandle::cloneFrom(preview);
    const int index = mode == 0 ? kUpgradeLevelValue : kGradeValue;
    if (preview.vector) setValueAt(*preview.vector, index, static_cast<float>(valueInt(src, index) + 1));
  }
  auto* bar = getChild<ProgressBar>("chanceBar");
  auto* chanceText = getChild<Text>("chance");
  const LogicItem* body = bodyOf(src);
  if (src.empty() || !body) {
    bar->setProgress(0);
    chanceText->setText(u"", false);
    reset();
    fillSlot(place(kPreview));
    return;
  }
  double chance = 1.0;
  if (mode == 0) {
    // The level being attempted: an item at 4 is priced, and its chance looked up, for 5.
    const std::int32_t level = valueInt(src, kUpgradeLevelValue) + 1;
    // The factors multiply, and an empty place counts as 1: a material with 1.5 and a protection
    // with 2 give 3.
    float k = 1.0f;
    const LogicItem* material = bodyOf(slot(1));
    const LogicItem* protection = bodyOf(slot(2));
    if (material) k *= material->costK;
    if (protection) k *= protection->costK;
    cost = FloatToIntTrunc(ruleTruncated("sys_EnhanceCost", static_cast<float>(body->cost),
                                         static_cast<float>(body->level), static_cast<float>(level), k));
    // In double: percentages such as 20 % must read back as 20, not 19.
    const double bonus = material ? material->chanceBonus * 0.01 : 0.0;
    const ItemRecord& item = slot(0);
    const float rule = ruleTruncated("sys_EnhanceChance", static_cast<float>(item.cards.size()),
                                     static_cast<float>(body->type1));
    // A bonus of 20, a rule result of 1 and a table value of 50 give 1.2 * 1 * 50 * 0.01 = 0.6,
    // shown as 60 %. The result is capped at 1, and a level missing from the table gives 0.
    chance = std::min((bonus + 1.0) * rule * enchantChanceOf(level) * 0.01, 1.0);
  } else {
    // Unsealing leaves the chance at its initial 1.0, so the window shows 100 %.
    cost = FloatToIntTrunc(
        ruleTruncated("sys_UnsealCost", static_cast<float>(body->cost), static_cast<float>(body->level)));
  }
  getChild<Text>("money")->setText(DecimalText(cost), false);
  bar->setProgress(static_cast<float>(std::clamp(chance, 0.0, 1.0)));
  chanceText->setText(
      replaced(LocalizedText(u"Вероятность успеха <i>%"), u"<i>", DecimalText(static_cast<std::int64_t>(chance * 100.0))), false);
  fillSlot(place(kPreview));
}

// Leaves the result state and clears its display. The item places and requestTime are not touched.
void Grind::reset() {
  resultShown = false;
  showEffect(kPreview, false);
  panel(kPreview).getChild<Text>("desc")->setText(u"", false);
  getChild<Text>("money")->setText(u"0", false);
}

bool Grind::windowQuant() {
  if (resultShown) return StorageForm::windowQuant();
  const std::int32_t now = Client::now();
  // Holds the request back until the effect has had its time.
  if ((mode == 0 || mode == 1) && requestTime != -1 && now >= requestTime) {
    if (mode == 0)
      send(CQ_GRIND_EQUIP, {slot(0).storageId, slot(1).storageId, slot(2).storageId});
    else
      send(CQ_UNSEAL_EQUIP, {slot(0).storageId, slot(1).storageId});
    // Stops a second send on the next pass. requestTime stays set until answer clears it, so move
    // and canTake keep refusing in the meantime.
    resultShown = true;
  }
  Control* ok = getChild<Control>("ok");
  const bool needsTwo = mode == 0 || mode == 1;
  // Modes 0 and 1 need the material or scroll in place 1 too; the protection in place 2 is
  // optional.
  const bool ready = !resultShown && requestTime == -1 && !slot(0).empty() && (!needsTwo || !slot(1).empty()) &&
                     playerMoney() >= cost;
  SetFlagBit(ok->flags, Control::disabled, !ready);
  if (ok->popClick()) {
    if (mode == 2 || mode == 3) {
      send(mode == 2 ? CQ_CARD_MAKE_SLOT : CQ_CARD_REMOVE, {slot(0).storageId});
      // These modes wait for no reply here. Removal may destroy the window, so the method returns
      // without touching a member.
      if (Control* p = parent()) p->removeChild(this);
      return false;
    }
    // The effect plays on the protection if there is one, otherwise on the material or scroll.
    showEffect(slot(2).empty() ? 1 : 2, true);
    // The setting is in seconds and the clock in milliseconds: 1.5 becomes 1500.
    requestTime = now + FloatToIntTrunc(prm().formsPrm.grindEffectTime * 1000.0f);
  }
  return StorageForm::windowQuant();
}

bool Grind::readPacket(PacketReader& reader) {
  if (reader.id() != SA_GRIND_EQUIP && reader.id() != SA_UNSEAL_EQUIP) return StorageForm::readPacket(reader);
  const std::uint8_t result = reader.getU8();
  // A packet too short to hold the result byte is still claimed, but changes nothing.
  if (!reader.failed()) answer(result);
  return true;
}

void Grind::answer(std::uint8_t result) {
  requestTime = -1;
  // Read before the loop resets place 0; the preview is then bound to the same bag place.
  const StorageId source = slot(0).storageId;
  slot(kPreview).bind(source, true, 1);
  fillSlot(place(kPreview));
  for (int i = 0; i < kPreview; ++i) {
    slot(i).reset();
    showEffect(i, false);
    fillSlot(place(i));
  }
  getChild<ProgressBar>("chanceBar")->setProgress(0);
  getChild<Text>("chance")->setText(u"", false);
  switch (result) {
    case 1:
      showEffect(kPreview, true);
      notice(LocalizedText(mode != 0 ? u"Печать снята" : u"Улучшение прошло успешно"));
      break;
    case 2:
      notice(LocalizedText(u"Улучшение не удалось"));
      break;
    case 3:
      notice(LocalizedText(u"Предмет сломался"));
      // Leaves the result state, so the window accepts bag items again instead of offering the
      // broken one for another round.
      reset();
      break;
    default:
      break;
  }
}

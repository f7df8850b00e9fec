/*
 * Builds a non-player character from its spawn message and keeps its floating sign in step with
 * the quest flags. Reading the spawn ends with reading those flags, which stores them and swaps
 * the sign model. Whether the NPC can be talked to and which sign it carries are both worked out
 * from the stored flags and the logic record, which may be null.
 */
#include "entities/objects/model_instance_npc.h"

#include "app/config/prm.h"
#include "entities/location/interactive.h"
#include "entities/mob/model_instance_mob.h"
#include "interface/text/markup.h"
#include "logic/records/creatures.h"
#include "logic/storage/logic_storage.h"
#include "models/params/model_enums.h"
#include "net/link/packet.h"

namespace {
// The logic value that tells the object kinds apart for the models' conditions.
constexpr std::int32_t kKindLogicValue = 8;
// Record options that make an NPC without quest flags worth talking to.
constexpr std::int32_t kOptionsTalkable = 0x80 | 0x100;
}  // namespace

model_instance_npc_c::model_instance_npc_c() { kindMask = kKindNpc; }

void model_instance_npc_c::readSpawn(PacketReader& reader) {
  model_instance_dynamic_c::readSpawn(reader);
  const std::uint16_t npcId = reader.getU16();
  const std::uint32_t uid = reader.getU32();
  const float x = reader.getF32();
  const float y = reader.getF32();
  const std::uint8_t layer = reader.getU8();
  const float yaw = reader.getF32();
  const float size = reader.getF32();
  // A null record is allowed: the NPC is still placed, but takes no name from it.
  record = findNpc(npcId);
  set_model(uid);
  setPosition(x, y, layer);
  set_placement_value(yaw);
  set_scale(size);
  if (record) name_ = record->name;
  if (!name_.empty()) {
    DynamicText& texts = GetDynamicText();
    label = texts.addLabel(EscapeMarkup(name_), LabelPoint(*this), texts.settings.npc, Color4f(1, 1, 1, 1));
  }
  chooseStateAnimation();
  logic_params().setAndNotify(kKindLogicValue, 2);
  readQuestFlags(reader);
}

std::string model_instance_npc_c::infoIcon() const { return record ? record->icon : std::string(); }

bool model_instance_npc_c::isInteractive() const {
  if (questFlags & (kHidden | kNotInteractive)) return false;
  // One remaining bit is enough, even without a record: 0x20 alone gives true, while 0x28 was
  // refused above.
  if (questFlags != 0) return true;
  return record && (!record->shopItems.empty() || record->dialog || (record->options & kOptionsTalkable));
}

void model_instance_npc_c::activateSpeaking() { SendTalkRequest(serverId()); }

std::uint32_t model_instance_npc_c::chosenSign() const {
  const Prm& p = prm();
  if (questFlags & (kHidden | kNotInteractive)) return 0;
  // The order of the tests is the priority: flags 0x6, in progress and completable, give
  // npcHasCompletedQuestId.
  if (questFlags & kQuestCompletable) return p.npcHasCompletedQuestId;
  if (questFlags & kQuestAvailable) return p.npcHasActiveQuestId;
  if (questFlags & kQuestInProgress) return p.npcHasInProgressQuestId;
  if (questFlags & kQuestSoon) return p.npcAlmostAvailableQuest;
  return record && !record->shopItems.empty() ? p.npcShop : 0;
}

void model_instance_npc_c::readQuestFlags(PacketReader& reader) {
  questFlags = reader.getU32();
  setAttachmentsVisible(!(questFlags & kHidden));
  const std::uint32_t sign = chosenSign();
  // An unchanged sign stays attached. Otherwise the old model comes off first, and signModel is
  // updated with it, since it tells the next call which model to remove.
  if (signModel != 0 && signModel != sign) {
    removeModelAttachments(kAttachPointInfo, signModel);
    signModel = 0;
  }
  if (signModel == 0 && sign != 0) {
    attachModelAt(kAttachPointInfo, sign, 0, true);
    signModel = sign;
    // The new attachment loads with the entity.
    model_instance_c::flags &= ~kLoaded;
  }
}

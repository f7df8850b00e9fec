/*
 * Dresses a character entity that stands outside any location, from a record's sex, appearance and
 * worn items. setAppearance only stores its values; setSex rebuilds the body parts from them, so
 * the appearance has to be set first.
 */
#include "entities/chars/preview_character.h"

#include "app/config/prm.h"
#include "models/store/model.h"
#include "models/store/models_container.h"

CharacterPreview::CharacterPreview() {
  // Kept out of the nearness tests; the windows decide about head gear themselves.
  character_.stateFlags_ |= model_instance_dynamic_c::kStatePreview;
  character_.lookFlags = 1;
}

void CharacterPreview::setSex(std::uint8_t sex) {
  character_.sex = sex;
  character_.set_model(sex ? prm().girl : prm().boy);
}

void CharacterPreview::setAppearance(const std::uint32_t (&appearance)[4]) {
  AppearenceData& a = character_.appearance;
  a.hairColor = static_cast<int>(appearance[0]);
  a.skinColor = static_cast<int>(appearance[1]);
  a.faceModel = static_cast<int>(appearance[2]);
  a.hairModel = static_cast<int>(appearance[3]);
}

void CharacterPreview::clearEquipment() {
  // The bound is inclusive, so slots 0 to 17 are taken off, the mounted weapons and the mount
  // among them.
  for (std::int32_t slot = 0; slot <= model_instance_char_c::kSlotMount; ++slot) character_.takeOff(slot);
  character_.items.clearKind(IS_EQUIP);
}

void CharacterPreview::equipSlot(std::uint32_t slot, std::uint32_t item) {
  if (slot > static_cast<std::uint32_t>(model_instance_char_c::kSlotMount)) return;
  const auto s = static_cast<std::int32_t>(slot);
  // The entry is filled as well as the item put on, because a later setSex dresses the rebuilt
  // model from the entries.
  character_.items.lookup(makeStorageId(IS_EQUIP, 0, slot)).typeId = static_cast<std::int32_t>(item);
  character_.equipItem(s, static_cast<std::int32_t>(item));
}

void CharacterPreview::setEquipmentModel(std::int32_t mode) { character_.setEquipmentModel(mode); }

std::int32_t ModelPartType(std::uint32_t uid) {
  models_container_c* store = models_container_c::instance();
  model_c* m = store && uid ? store->get_model(uid) : nullptr;
  if (!m) return -1;
  const std::int32_t type = m->params.partType;
  // The type is copied out first, since the model may not outlive this reference.
  m->release();
  return type;
}

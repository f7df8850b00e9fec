// The character model of the character windows: a character entity that never enters a
// location, dressed from a character record (sex, appearance, worn items) and drawn by
// their portrait control. Main thread only.
#pragma once
#include <cstdint>

#include "entities/chars/model_instance_char.h"
#include "net/session/ports.h"

class CharacterPreview final : public PreviewCharacter {
 public:
  CharacterPreview();
  // The base model "boy" or "girl", its parts built anew with the appearance and the
  // items worn so far.
  void setSex(std::uint8_t sex) override;
  void setAppearance(const std::uint32_t (&appearance)[4]) override;
  void clearEquipment() override;
  void equipSlot(std::uint32_t slot, std::uint32_t item) override;
  void setEquipmentModel(std::int32_t mode) override;

  model_instance_char_c& instance() { return character_; }

 private:
  model_instance_char_c character_{0};
};

// The part kind ("partType") of a model's parameters; -1 for a model the store lacks.
std::int32_t ModelPartType(std::uint32_t uid);

// A non-player character: its logic record, a name label over its info point and the
// floating sign that tells the player's quest state with it.
#pragma once
#include <cstdint>
#include <string>

#include "entities/dynamic/model_instance_dynamic.h"

class logic_npc;

class model_instance_npc_c final : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindNpc = 0x24;
  // questFlags bits.
  enum QuestFlag : std::uint32_t {
    kQuestAvailable = 0x1,
    kQuestInProgress = 0x2,
    kQuestCompletable = 0x4,
    kHidden = 0x8,  // attachments hidden, not interactive
    kNotInteractive = 0x10,
    kQuestSoon = 0x20,
  };

  model_instance_npc_c();

  // u32 id, u16 NPC id, u32 model, f32 x, y, byte layer, f32 yaw, f32 scale, then the
  // quest flags.
  void readSpawn(PacketReader& reader) override;
  std::string infoIcon() const override;
  std::string infoPanelName() const override { return "npcInfo"; }
  bool isInteractive() const override;
  bool isNpc() const override { return true; }
  // Asks the server to talk to this NPC.
  void activateSpeaking() override;
  // A u32 of quest flags: the attachments hidden with bit 0x8, and the sign they choose.
  void readQuestFlags(PacketReader& reader);
  // The sign model the flags choose; 0 for none.
  std::uint32_t chosenSign() const;

  std::uint32_t questFlags = 0;
  const logic_npc* record = nullptr;
  std::uint32_t signModel = 0;  // the sign attached at the info point, 0 for none
};

// A hired merchant: a character's shop standing in the world, with its owner, banner,
// contract end and the stock the server sends to the player who looks at it.
#pragma once
#include <cstdint>
#include <string>

#include "entities/dynamic/model_instance_dynamic.h"

class logic_totoro;

class model_instance_totoro_c final : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindTotoro = 0x804;
  // The player's storage kind that holds the stock on show.
  static constexpr std::int32_t kStockStorage = 13;

  model_instance_totoro_c();

  // u32 id, u16 merchant type, u32 owner, owner name, f32 x, y, byte layer, f32 yaw, i32
  // maximum health, i32 health, u32 state, i64 contract end (server clock), the banner.
  void readSpawn(PacketReader& reader) override;
  // The stock message (SA_TOTORO_STORAGE after the merchant id); other ids are left.
  bool readPacket(PacketReader& reader) override;
  std::string infoIcon() const override;
  std::string infoPanelName() const override { return "npcInfo"; }
  // The base's; a shown banner of another player's merchant is taken down.
  void readBanner(PacketReader& reader) override;
  // Any command: the player goes to the merchant and talks to it on arrival.
  void menuCommand(std::int32_t command) override;
  // The owner opens the contract window and asks for the income; another player asks
  // for the stock while the merchant has a banner.
  void activateSpeaking() override;
  // The banner's text; empty without a banner.
  std::u16string bannerText() const;

  std::uint32_t merchantState = 0;
  std::uint32_t ownerId = 0;
  // The version of the last stock received, -1 before the first; an operation of the
  // player on the stock waits for the version after it.
  std::int32_t storageVersion = -1;
  std::int32_t operationPending = 0;
  std::u16string ownerName;
  std::uint8_t shopFlag = 0;
  std::int64_t contractEnd = 0;  // frame clock
  const logic_totoro* record = nullptr;

 private:
  bool ownedByPlayer() const;
  // Shows the window of that name for this merchant, made and added when missing.
  void openWindow(GameWindow type, const char* name);
};

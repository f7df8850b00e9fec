// The messages of the NPC dialog and the trade windows as the server sends them, read
// into plain records that the windows then apply, so that the readers can be exercised
// alone. Each reader answers false when its message does not read whole; the windows
// then leave their state as it was.
#pragma once
#include <cstdint>
#include <vector>

class PacketReader;

// SA_NPC_MAIN_DIALOG: the quests the NPC offers, then where its own conversations stand.
struct NpcMainDialog {
  struct Entry {
    std::uint32_t questId = 0;
    std::uint8_t state = 0;  // 1 can be taken, 2 in progress, else ready to hand in
  };
  std::vector<Entry> entries;
  std::uint32_t dialog1Snap = 0;
  std::uint32_t dialog1Answer = 0;
  std::uint32_t dialog2Snap = 0;
};

// SA_NPC_QUEST_DIALOG after the entity id: the quest, its progress values for the
// player's quest log, and the snap and answer its conversation reached.
struct NpcQuestDialog {
  std::uint32_t questId = 0;
  std::vector<std::int32_t> progress;
  std::uint32_t snapId = 0;
  std::uint32_t answerId = 0;
};

// SA_NPC_SNAP_DIALOG: a step of a conversation (which: 0 the first of the NPC's own
// conversations, otherwise the second).
struct NpcSnapStep {
  std::uint8_t which = 0;
  std::uint32_t snapId = 0;
  std::uint32_t answerId = 0;
};

// SA_TRADE_MONEY: the side (0 the player's own offer echoed back) and the amount.
struct TradeMoney {
  std::uint8_t side = 0;
  std::int64_t amount = 0;
};

// Byte n, n entries {u32 quest id, byte state}, then 16 bytes: u32 snap and u32 answer of
// the first conversation, u32 snap of the second, u32 not used.
bool readNpcMainDialog(PacketReader& reader, NpcMainDialog& out);
// u32 quest id, byte count and count u32 progress values, u32 snap id, u32 answer id.
bool readNpcQuestDialog(PacketReader& reader, NpcQuestDialog& out);
// Byte which, u32 snap id, u32 answer id.
bool readNpcSnapStep(PacketReader& reader, NpcSnapStep& out);
// Byte side, signed 64-bit amount (low u32 first).
bool readTradeMoney(PacketReader& reader, TradeMoney& out);

/*
 * Reads each message field by field in wire order into a plain record. A false result may leave
 * that record partly filled, so callers use it only after true.
 */
#include "windows/services/npc_trade_payloads.h"

#include "entities/player/model_instance_player.h"
#include "net/link/packet.h"

bool readNpcMainDialog(PacketReader& reader, NpcMainDialog& out) {
  const std::uint8_t n = reader.getU8();
  // Checked before the list is cleared: a message without even its count leaves the record
  // untouched.
  if (reader.failed()) return false;
  // The count only bounds the loop: the entries kept are those the bytes hold.
  out.entries.clear();
  for (std::uint8_t i = 0; i < n; ++i) {
    NpcMainDialog::Entry entry;
    entry.questId = reader.getU32();
    entry.state = reader.getU8();
    if (reader.failed()) return false;
    out.entries.push_back(entry);
  }
  out.dialog1Snap = reader.getU32();
  out.dialog1Answer = reader.getU32();
  out.dialog2Snap = reader.getU32();
  // The unused last value is still read, so a message cut short before it fails.
  reader.getU32();
  return !reader.failed();
}

bool readNpcQuestDialog(PacketReader& reader, NpcQuestDialog& out) {
  out.questId = reader.getU32();
  // The progress values vary in number, so the ids after them can be read only once they are
  // consumed.
  if (reader.failed() || !model_instance_player_c::readTaskValues(reader, out.progress)) return false;
  out.snapId = reader.getU32();
  out.answerId = reader.getU32();
  return !reader.failed();
}

bool readNpcSnapStep(PacketReader& reader, NpcSnapStep& out) {
  out.which = reader.getU8();
  out.snapId = reader.getU32();
  out.answerId = reader.getU32();
  return !reader.failed();
}

bool readTradeMoney(PacketReader& reader, TradeMoney& out) {
  out.side = reader.getU8();
  out.amount = reader.getI64();
  return !reader.failed();
}

/*
 * Reads the account's characters from a server message. The list reader calls the record reader
 * once per character, and a failed reader stops every loop, so a false count cannot run past the
 * message.
 */
#include "net/session/character_list.h"

#include <algorithm>

#include "app/config/prm.h"

// With 5 colours, 9 becomes 4 and 3 stays 3; an empty palette gives 0.
std::uint32_t clampToPalette(std::uint32_t value, std::size_t size) {
  if (size == 0) return 0;
  return std::min<std::uint32_t>(value, static_cast<std::uint32_t>(size - 1));
}

void readCharAppearance(PacketReader& reader, std::uint32_t out[4]) {
  // All four values are read before the first two are limited to their palettes.
  for (int i = 0; i < 4; ++i) out[i] = reader.getU32();
  out[0] = clampToPalette(out[0], prm().hairColors.size());
  out[1] = clampToPalette(out[1], prm().skinColors.size());
}

bool ReadCharacterRecord(PacketReader& reader, CharacterRecord& record) {
  record = CharacterRecord{};
  record.id = reader.getU32();
  // A record with id 0 ends after the id and keeps its default fields.
  if (record.id != 0) {
    record.classId = reader.getU16();
    record.sex = reader.getU8();
    record.level = reader.getU16();
    reader.skip(12);
    record.locationId = reader.getU32();
    readCharAppearance(reader, record.appearance);
    record.name = reader.readString();
    const std::uint16_t worn = reader.getU16();
    // Each item takes 8 bytes: a count beyond the message fails the reader instead of
    // reserving room for it.
    for (std::uint16_t k = 0; k < worn && !reader.failed(); ++k) {
      CharacterRecord::Worn item;
      item.slot = reader.getU32();
      item.item = reader.getU32();
      if (!reader.failed()) record.equipment.push_back(item);
    }
  }
  return !reader.failed();
}

// On failure the records completed before it stay in the list.
bool ReadCharacterList(PacketReader& reader, std::vector<CharacterRecord>& list) {
  list.clear();
  const std::uint16_t count = reader.getU16();
  for (std::uint16_t i = 0; i < count && !reader.failed(); ++i) {
    CharacterRecord record;
    if (!ReadCharacterRecord(reader, record)) break;
    list.push_back(std::move(record));
  }
  return !reader.failed();
}

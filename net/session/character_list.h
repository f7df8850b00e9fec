// The account's characters as the server lists them (after the account data of the
// authentication answer, and with a created character).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/link/packet.h"

// A hair or skin colour index to a palette of `size` entries: at most the last index; 0
// for an empty palette, which is then never read.
std::uint32_t clampToPalette(std::uint32_t value, std::size_t size);

// One character of the account as the server lists it; id 0 is an empty slot.
struct CharacterRecord {
  std::uint32_t id = 0;
  std::uint16_t classId = 0;
  std::uint8_t sex = 0;
  std::uint16_t level = 0;
  std::uint32_t locationId = 0;
  std::uint32_t appearance[4] = {};  // hair colour, skin colour, face, hair style
  std::u16string name;
  struct Worn {
    std::uint32_t slot = 0;
    std::uint32_t item = 0;
  };
  std::vector<Worn> equipment;
};

// Four u32 appearance values; the hair and skin colours clamped to the game parameters'
// palettes.
void readCharAppearance(PacketReader& reader, std::uint32_t out[4]);

// One record; false when the message ends inside it.
bool ReadCharacterRecord(PacketReader& reader, CharacterRecord& record);

// u16 count and that many records into the list, emptied first. False when the message
// ends inside a record (the records read before it stay).
bool ReadCharacterList(PacketReader& reader, std::vector<CharacterRecord>& list);

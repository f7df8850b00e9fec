// The messages of the battle windows and the hired merchant's contract window as the
// server sends them: the battle menu and its line updates, a battle's results, the
// merchant's takings and its new contract end. Kept apart from the windows so that the
// readers can be exercised alone.
#pragma once
#include <cstdint>
#include <vector>

#include "entities/items/item_record.h"

class PacketReader;

// One line of the battle menu: the battle location, the levels admitted, and the recent
// activity the updates bring (0 until the first update).
struct TeleportMenuEntry {
  std::uint32_t locationId = 0;
  std::uint32_t minLevel = 0;
  std::uint32_t maxLevel = 0;
  std::uint8_t parties = 0;
  std::uint8_t kills = 0;
  std::uint8_t killsMax = 0;  // the kills that fill the progress bar
  std::uint8_t minutes = 0;   // the period of kills
};

// An update of one menu line's activity.
struct TeleportMenuUpdate {
  std::uint8_t index = 0;
  std::uint8_t parties = 0;
  std::uint8_t kills = 0;
  std::uint8_t killsMax = 0;
  std::uint8_t minutes = 0;
};

// A battle's results: the money, experience and elenium won and the reward items.
struct PvpResults {
  std::uint32_t money = 0;
  std::uint32_t exp = 0;
  std::uint32_t elenium = 0;
  std::vector<ItemRecord> items;
  bool complete = false;  // every counted item read whole
};

// u16 n, then n lines of u32 location, u32 lowest level, u32 highest level. False when the
// count does not read; a line cut short ends the list after the lines read whole.
bool readTeleportMenu(PacketReader& reader, std::vector<TeleportMenuEntry>& lines);
// byte index, byte parties, byte kills, byte killsMax, byte minutes; false when cut short.
bool readTeleportMenuUpdate(PacketReader& reader, TeleportMenuUpdate& update);
// u32 money, u32 experience, u32 elenium, u16 n, n item entries. False when the three
// values do not read; the items read whole are kept.
bool readPvpResults(PacketReader& reader, PvpResults& results);
// The merchant's takings: a signed 64-bit amount of gold; false when cut short.
bool readTotoroIncome(PacketReader& reader, std::int64_t& amount);
// The contract's new end: signed 64-bit seconds on the server's clock; false when cut
// short.
bool readTotoroProlong(PacketReader& reader, std::int64_t& serverTime);

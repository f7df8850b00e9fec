// The place of an item: a 32-bit value with the storage kind in the top byte, the page in
// byte 2 and the slot index in the low 16 bits; 0 is no place.
#pragma once
#include <cstdint>

using StorageId = std::uint32_t;

// The named storage kinds; the windows use further unnamed kinds above these.
enum ItemStorageType : std::int32_t {
  IS_NONE = 0,
  IS_EQUIP = 1,
  IS_BAG = 2,
  IS_WAREHOUSE = 3,
  IS_ABILITY = 4,
  IS_QBAR = 5,
  IS_SHOP = 6,
  IS_TRADE = 7,
  IS_GRIND = 8,
};

constexpr StorageId makeStorageId(std::int32_t kind, std::uint32_t page, std::uint32_t slot) {
  return (std::uint32_t(kind) << 24) | ((page & 0xffu) << 16) | (slot & 0xffffu);
}
constexpr std::int32_t storageKind(StorageId id) { return std::int32_t(id >> 24); }
constexpr std::uint32_t storagePage(StorageId id) { return (id >> 16) & 0xffu; }
constexpr std::uint32_t storageSlot(StorageId id) { return id & 0xffffu; }

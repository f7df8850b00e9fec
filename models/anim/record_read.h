// Reading the keys of a stored record through a cursor: each key is searched from the
// position after the one found last, so keys read in their stored order cost one
// comparison each. Shared by animation parts and frame actions.
#pragma once
#include <cstdint>
#include <string>

#include "core/storage/storage.h"

namespace models::record {

// The child of that name, searched from after the one found last and wrapping round.
inline const servlib::storage_item_base_c* Next(servlib::storage_cursor_s& c, const char* name) {
  const int i = c.folder->find_from(name, c.hint);
  if (i < 0) return nullptr;
  c.hint = i + 1;
  return c.folder->child(static_cast<uint32_t>(i));
}

inline int32_t ReadInt(servlib::storage_cursor_s& c, const char* name, int32_t def) {
  const servlib::storage_item_base_c* item = Next(c, name);
  return item ? item->get_int(def) : def;
}

inline uint32_t ReadUint(servlib::storage_cursor_s& c, const char* name) {
  const servlib::storage_item_base_c* item = Next(c, name);
  return item ? item->get_uint() : 0;
}

inline float ReadFloat(servlib::storage_cursor_s& c, const char* name, float def = 0.0f) {
  const servlib::storage_item_base_c* item = Next(c, name);
  return item ? item->get_float() : def;
}

inline std::string ReadText(servlib::storage_cursor_s& c, const char* name) {
  const servlib::storage_item_base_c* item = Next(c, name);
  if (!item) return {};
  const servlib::string_c s = item->get_str();
  return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

inline const servlib::storage_file_c* AsBlob(const servlib::storage_item_base_c* item) {
  return item && item->type() == servlib::STORAGE_FILE ? static_cast<const servlib::storage_file_c*>(item)
                                                       : nullptr;
}

}  // namespace models::record

// Settings trees built in memory for the tests of the logic records and storage.
#pragma once
#include <cstdint>
#include <string>

#include "core/storage/storage.h"

namespace logic_test {

inline servlib::storage_folder_c* addFolder(servlib::storage_folder_c& parent, const char* name = nullptr) {
  auto* f = name ? new servlib::storage_folder_c(name) : new servlib::storage_folder_c();
  parent.add(f);
  return f;
}

template <class Item, class V>
void addValue(servlib::storage_folder_c& f, const char* name, V v) {
  auto* i = new Item();
  if (name) i->name = servlib::string_c(name);
  i->value = v;
  f.add(i);
}

inline void addInt(servlib::storage_folder_c& f, const char* name, std::int32_t v) {
  addValue<servlib::storage_int_c>(f, name, v);
}
inline void addUint(servlib::storage_folder_c& f, const char* name, std::uint32_t v) {
  addValue<servlib::storage_uint_c>(f, name, v);
}
inline void addFloat(servlib::storage_folder_c& f, const char* name, float v) { f.add_float(name, v); }
inline void addStr(servlib::storage_folder_c& f, const char* name, const std::string& v) {
  f.add_str(name, servlib::string_c(v.c_str()));
}

// A named value in the record's "properties" list (made with the first one).
inline void addProp(servlib::storage_folder_c& rec, const char* name, float value) {
  servlib::storage_folder_c* props = rec.get_folder("properties");
  if (!props) props = addFolder(rec, "properties");
  servlib::storage_folder_c* p = addFolder(*props);
  addStr(*p, "name", name);
  addFloat(*p, "value", value);
}

}  // namespace logic_test

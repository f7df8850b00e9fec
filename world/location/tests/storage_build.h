// Storage folders the location tests build by hand, as a location's file would hold them.
#pragma once
#include <cstdint>

#include "core/storage/storage.h"

namespace locationtest {

// A new folder `name` inside `parent`.
inline servlib::storage_folder_c* AddFolder(servlib::storage_folder_c& parent, const char* name) {
  auto* f = new servlib::storage_folder_c(name);
  parent.add(f);
  return f;
}

// A new file `name` inside `f` holding the bytes given.
inline void AddBlob(servlib::storage_folder_c& f, const char* name, const void* bytes, std::uint32_t size) {
  auto* b = new servlib::storage_file_c();
  b->name = servlib::string_c(name);
  b->set(bytes, size);
  f.add(b);
}

}  // namespace locationtest

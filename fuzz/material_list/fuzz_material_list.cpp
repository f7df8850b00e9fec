// The material-list reader on arbitrary bytes: the input is read as a sequence of lists,
// each from where the last one stopped. The input is copied to a buffer of its exact
// length so that any read past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "render/mesh/material.h"

namespace {
volatile uint64_t g_sink;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const uint8_t* cursor = copy.get();
  const uint8_t* end = copy.get() + size;
  MaterialArray materials;
  while (cursor < end) {
    const uint8_t* before = cursor;
    const bool whole = LoadMaterialList(cursor, end, materials);
    for (const auto& m : materials) {
      TextureNameList names;
      m->listTextures(names);
      g_sink = g_sink + m->name.size() + names.size();
    }
    if (!whole || cursor == before) break;
  }
  return 0;
}

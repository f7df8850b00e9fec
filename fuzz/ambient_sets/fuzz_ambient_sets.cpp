// Location sound data on arbitrary settings-tree bytes: the tree as the record reader
// accepts it, read as an ambient set (the root and its "ambs") and as ambient zones (its
// "ambland" and the root), then every pause text of every sound evaluated. Whatever the
// folders hold, reading must stay inside the tree and every pause must evaluate.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/ambient.h"
#include "audio/random_spec.h"
#include "core/file/file_access.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"

namespace {

uint32_t g_random = 1;

void evaluatePauses(const ambients_c& set) {
  if (set.totalWeight != 10 * set.sounds.size()) std::abort();
  for (const SharedRef<ambient_s>& s : set.sounds) {
    const float v = RandomSpec::evaluate(&g_random, s->pause.view(), 0.0f);
    (void)v;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  servlib::stream_input_memory_c in(copy.get(), size);
  servlib::storage_folder_c root;
  if (!root.read(in, 0)) return 0;

  ambients_c set;
  for (const servlib::storage_folder_c* f : {&root, root.get_folder("ambs")}) {
    set.read(f);
    evaluatePauses(set);
  }
  std::vector<std::unique_ptr<ambient_zone_s>> zones;
  for (const servlib::storage_folder_c* f : {root.get_folder("ambland"), &root}) {
    readAmbientZones(zones, f);
    for (const auto& z : zones) evaluatePauses(z->set);
  }
  return 0;
}

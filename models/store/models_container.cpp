/*
 * Keeps one record per uid from the stored tree and builds a shared description from it on
 * request. Loading moves the record folders into the map, where both lookups read them under the
 * same lock. The map only watches a description, so callers' references alone keep it alive.
 */
#include "models/store/models_container.h"

namespace {

models_container_c* g_container = nullptr;

}  // namespace

models_container_c::models_container_c() {
  // A second store leaves the first registered, and its destructor then clears nothing.
  if (!g_container) g_container = this;
}

models_container_c::~models_container_c() {
  if (g_container == this) g_container = nullptr;
}

models_container_c* models_container_c::instance() { return g_container; }

bool models_container_c::load() {
  servlib::stream_input_file_c in(servlib::string_c("models.strg"));
  return load(in);
}

bool models_container_c::load(servlib::stream_input_c& in) {
  {
    plat::CsLock hold(lock_);
    // Descriptions point into their records, so they must be released before a reload.
    map_.clear();
  }
  servlib::storage_folder_c root;
  if (!root.read(in, 0)) return false;  // what was read before the damage goes with root

  plat::CsLock hold(lock_);
  for (uint32_t i = 0; i < root.count(); ++i) {
    servlib::storage_item_base_c* child = root.child(i);
    // Only folders are model records.
    if (child->type() != servlib::STORAGE_FOLDER) continue;
    auto* folder = static_cast<servlib::storage_folder_c*>(child);
    const int at = folder->find("uid");
    const uint32_t uid = at >= 0 ? folder->child(static_cast<uint32_t>(at))->get_uint() : 0;
    // A later record of the same uid replaces the earlier one.
    model_entry_s& entry = map_.findOrInsert(uid)->value;
    entry.record.clear();
    // The swap hands the contents to the entry, so they outlive root.
    entry.record.swap_contents(*folder);
  }
  return true;
}

model_c* models_container_c::get_model(uint32_t uid) {
  plat::CsLock hold(lock_);
  auto* node = map_.find(uid);
  if (!node) return nullptr;
  model_entry_s& entry = node->value;
  model_c* model = entry.model.get();
  if (!model) {
    model = new model_c(uid);
    model->load(entry.record);
    entry.model = model;
  }
  // The count starts at 0: the building call makes it 1, a second caller 2.
  model->addRef();
  return model;
}

void models_container_c::get_params(uint32_t uid, ModelParams& out) {
  // Reset first, so the early returns below leave defaults, not the caller's old values.
  out = ModelParams{};
  plat::CsLock hold(lock_);
  auto* node = map_.find(uid);
  if (!node) return;
  const servlib::storage_folder_c& record = node->value.record;
  const int at = record.find("params");
  if (at < 0) return;
  const servlib::storage_item_base_c* child = record.child(static_cast<uint32_t>(at));
  if (child->type() != servlib::STORAGE_FILE) return;
  const auto* blob = static_cast<const servlib::storage_file_c*>(child);
  ReadModelParams(blob->data, blob->size, out);
}

int models_container_c::count() {
  plat::CsLock hold(lock_);
  return map_.count();
}

#include "models/store/model.h"

#include <cstring>
#include <limits>

namespace {

// A child of the record found by name: the search starts after the child found last
// and wraps once, so keys read in their stored order cost one comparison each. Null when
// the record has no such child or it is not of the wanted kind.
const servlib::storage_item_base_c* findChild(servlib::storage_cursor_s& c, const char* name, int type) {
  const int i = c.folder->find_from(name, c.hint);
  if (i < 0) return nullptr;
  c.hint = i + 1;
  const servlib::storage_item_base_c* child = c.folder->child(static_cast<uint32_t>(i));
  return child->type() == type ? child : nullptr;
}

const servlib::storage_file_c* findBlob(servlib::storage_cursor_s& c, const char* name) {
  return static_cast<const servlib::storage_file_c*>(findChild(c, name, servlib::STORAGE_FILE));
}

const servlib::storage_folder_c* findFolder(servlib::storage_cursor_s& c, const char* name) {
  return static_cast<const servlib::storage_folder_c*>(findChild(c, name, servlib::STORAGE_FOLDER));
}

// The blob's whole little-endian floats; a trailing part of a float is not a value.
void readFloats(const servlib::storage_file_c* blob, std::vector<float>& out) {
  out.clear();
  if (!blob || !blob->data) return;
  out.resize(blob->size / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), blob->data, out.size() * sizeof(float));
}

// Brings a list that holds at least one value up to count values.
void fillUp(std::vector<float>& values, size_t count, float value) {
  if (!values.empty() && values.size() < count) values.resize(count, value);
}

// The sub-mesh index after the "*" of an indexed name: decimal digits after an optional
// "-" (none give 0), up to the first other character. Negative and 32-bit overflowing
// numbers are no index (-1).
int64_t parseIndex(std::string_view digits) {
  size_t i = 0;
  const bool negative = i < digits.size() && digits[i] == '-';
  if (negative) ++i;
  int64_t n = 0;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    n = n * 10 + (digits[i] - '0');
    if (n > std::numeric_limits<int32_t>::max()) return -1;
  }
  return negative && n != 0 ? -1 : n;
}

}  // namespace

void Model::loadCore(Model& model, const uint8_t* data, uint32_t size) {
  MeshSet::resolve(model.core, data, size);
}

model_c::~model_c() {
  while (!handlers.empty()) handlers.pop_back();  // last first
  while (!animations.empty()) animations.pop_back();  // last first
  releaseHierarchy();
}

void model_c::releaseHierarchy() {
  for (HierarchyEntry& e : hierarchy) AnimBlock::release(e.block);
  hierarchy.clear();
}

void model_c::load(const servlib::storage_folder_c& record) {
  servlib::storage_cursor_s c{&record, 0};

  releaseHierarchy();
  if (const servlib::storage_folder_c* hie = findFolder(c, "hie")) {
    hierarchy.resize(hie->count());
    for (uint32_t i = 0; i < hie->count(); ++i) {
      hierarchy[i].name = hie->child(i)->name.c_str();
      hierarchy[i].block = AnimBlock::get(hierarchy[i].name.c_str());
    }
  }

  attachments = findFolder(c, "attchs");

  if (const servlib::storage_file_c* blob = findBlob(c, "params")) {
    ReadModelParams(blob->data, blob->size, params);
  }

  animations.clear();
  if (const servlib::storage_folder_c* anims = findFolder(c, "anims")) {
    for (uint32_t i = 0; i < anims->count(); ++i) {
      const servlib::storage_item_base_c* child = anims->child(i);
      if (child->type() != servlib::STORAGE_FOLDER) continue;  // not an animation record
      auto a = std::make_unique<animation_c>();
      a->load(*static_cast<const servlib::storage_folder_c*>(child));
      animations.push_back(std::move(a));
    }
  }

  readFloats(findBlob(c, "alphas"), alphas);
  readFloats(findBlob(c, "dk"), dk);
  readFloats(findBlob(c, "dks"), dks);

  if (const servlib::storage_file_c* blob = findBlob(c, "core")) loadCore(*this, blob->data, blob->size);

  const size_t subMeshes = core.parts.size();
  fillUp(alphas, subMeshes, 1.0f);
  fillUp(dk, subMeshes, 0.0f);
  fillUp(dks, subMeshes, 0.0f);

  LoadEventHandlers(findFolder(c, "evhs"), handlers);
}

bool model_c::resources_ready() {
  if (!subMeshesReady()) return false;
  for (const HierarchyEntry& e : hierarchy) {
    if (e.block && !e.block->loaded()) return false;
  }
  return true;
}

animation_c* model_c::find_animation(uint32_t id, int32_t* index) const {
  for (size_t i = 0; i < animations.size(); ++i) {
    if (animations[i]->id != id) continue;
    if (index) *index = static_cast<int32_t>(i);
    return animations[i].get();
  }
  if (index) *index = static_cast<int32_t>(animations.size());
  return nullptr;
}

animation_part_c* model_c::find_part(uint32_t uid, animation_c** owner) const {
  for (const auto& a : animations) {
    if (animation_part_c* p = a->find_part(uid)) {
      if (owner) *owner = a.get();
      return p;
    }
  }
  if (owner) *owner = nullptr;
  return nullptr;
}

int32_t model_c::find_hierarchy(std::string_view name) const {
  for (size_t i = 0; i < hierarchy.size(); ++i) {
    if (hierarchy[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t model_c::find_submesh(std::string_view name) const {
  for (size_t i = 0; i < core.parts.size(); ++i) {
    if (core.parts[i].meshName == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t model_c::find_submesh_indexed(std::string_view text) const {
  const size_t star = text.find('*');
  if (star != std::string_view::npos) {
    const int64_t n = parseIndex(text.substr(star + 1));
    if (n >= 0 && n < subMeshCount() && subMeshName(static_cast<int32_t>(n)) == text.substr(0, star)) {
      return static_cast<int32_t>(n);
    }
  }
  return find_submesh(text);
}

int32_t model_c::find_submesh_prefix(const char* text, int32_t n) const {
  const size_t bytes = n > 0 ? static_cast<size_t>(n) : 0;
  for (size_t i = 0; i < core.parts.size(); ++i) {
    if (std::strncmp(core.parts[i].meshName.c_str(), text, bytes) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

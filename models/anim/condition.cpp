/*
 * Keeps condition programs as raw bytes and runs them by copying out one node at a time.
 * Evaluation starts at node 0, where the test picks one of two results, and that result either
 * ends the run or names the next node. Loading takes the bytes as they are, so unknown operations
 * or fields, jumps past the end and loops are dealt with during the run.
 */
#include "models/anim/condition.h"

#include <cstring>

#include "models/instance/model_instance.h"

namespace {

// The field's bits at its width: 16 for fields 0 and 1, 8 for field 4, else 32.
uint32_t FieldMask(uint32_t field) {
  if (field <= 1) return 0xFFFFu;
  if (field == 4) return 0xFFu;
  return 0xFFFFFFFFu;
}

}  // namespace

condition_s::node_s condition_s::node(uint32_t index) const {
  node_s n;
  if (index >= node_count()) return n;
  std::memcpy(&n, bytes.data() + size_t(index) * kNodeBytes, kNodeBytes);
  return n;
}

void condition_s::set_node(uint32_t index, const node_s& n) {
  const size_t at = size_t(index) * kNodeBytes;
  // A gap before the node is filled with zeros, and a trailing part of a node is overwritten: with
  // 45 bytes, append writes node 2 at byte 40 and the program grows to 60.
  if (bytes.size() < at + kNodeBytes) bytes.resize(at + kNodeBytes);
  std::memcpy(bytes.data() + at, &n, kNodeBytes);
}

void condition_s::load(const servlib::storage_folder_c& folder) {
  bytes.clear();
  const int at = folder.find("r");
  if (at < 0) return;
  const servlib::storage_item_base_c* r = folder.child(static_cast<uint32_t>(at));
  if (r->type() != servlib::STORAGE_FILE) return;
  const auto* blob = static_cast<const servlib::storage_file_c*>(r);
  if (blob->data && blob->size) bytes.assign(blob->data, blob->data + blob->size);
}

void condition_s::save(servlib::storage_folder_c& folder) const {
  auto* blob = new servlib::storage_file_c;
  blob->name = servlib::string_c("r");
  if (!bytes.empty()) blob->set(bytes.data(), static_cast<uint32_t>(bytes.size()));
  folder.add(blob);
}

int32_t condition_s::test(const node_s& n, const logic_params_c& state) {
  if (n.operation > 5) return kUnknownOperation;
  if (n.field > 13) return n.onFalse;
  // Both sides are cut to the field's width, so a 16-bit field holding -1 matches a value of
  // 0xFFFF as well as 0xFFFFFFFF.
  const uint32_t mask = FieldMask(n.field);
  const uint32_t f = static_cast<uint32_t>(state.get(static_cast<int32_t>(n.field))) & mask;
  const uint32_t v = n.value & mask;
  bool holds = false;
  // Fields 0 and 9 are tested as bit sets: with f = 6 and v = 2, operations 0, 2 and 5 hold while
  // 1, 3 and 4 fail.
  if (n.field == 0 || n.field == 9) {
    switch (n.operation) {
      case 0: holds = (f & v) != 0; break;
      case 1: holds = (f & v) == 0; break;
      case 2: holds = (f & v) == v; break;
      case 3: holds = f == v; break;
      case 4: holds = (f & v) == f; break;
      default: holds = f != v; break;
    }
  } else if (n.field == 4) {
    switch (n.operation) {
      case 0: holds = f == v; break;
      case 1: holds = f != v; break;
      case 2: holds = v < f; break;
      case 3: holds = f >= v; break;
      case 4: holds = f < v; break;
      default: holds = v >= f; break;
    }
  } else {
    // The remaining fields know equality only; operations 2 to 5 never hold here and give onFalse.
    holds = (n.operation == 0 && f == v) || (n.operation == 1 && f != v);
  }
  return holds ? n.onTrue : n.onFalse;
}

int32_t condition_s::evaluate(const logic_params_c* state, int32_t def) const {
  const uint32_t count = node_count();
  if (!state) return count ? node(0).onFalse : def;
  std::vector<uint8_t> visited((count + 7) / 8);
  uint32_t at = 0;
  for (;;) {
    if (at >= count) return def;
    uint8_t& bit = visited[at / 8];
    const auto m = static_cast<uint8_t>(1u << (at % 8));
    // No node is tested twice, so a program of n nodes ends after at most n tests.
    if (bit & m) return def;
    bit |= m;
    const int32_t result = test(node(at), *state);
    if (result >= kUnknownOperation) return result;
    // A result of -4 leads to node 0 and -7 to node 3; an index past the end is caught at the top
    // of the loop.
    at = static_cast<uint32_t>(-(static_cast<int64_t>(result) + 4));
  }
}

void LoadCondition(const servlib::storage_item_base_c* item, std::unique_ptr<condition_s>& program) {
  if (!item || item->type() != servlib::STORAGE_FOLDER) {
    program.reset();
    return;
  }
  if (!program) program = std::make_unique<condition_s>();
  program->load(*static_cast<const servlib::storage_folder_c*>(item));
}

void SaveCondition(const std::unique_ptr<condition_s>& program, const char* key, servlib::storage_folder_c& record) {
  if (!program) return;
  auto* folder = new servlib::storage_folder_c(key);
  program->save(*folder);
  record.add(folder);
}

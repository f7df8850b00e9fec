// Condition programs: small decision graphs over the logic values of a model instance,
// kept as the bytes of their stored blob. A node is 20 little-endian bytes: the result
// when its test holds, the result when it fails, the test's value, field and operation.
// A result of -3 or above is final (-1 pass, -2 default, -3 unknown operation, 0 and
// above a value for callers that choose by it); a result below -3 goes on at node
// (-result - 4). Attachments, frame actions and animation selectors carry them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/storage/storage.h"

class logic_params_c;

struct condition_s {
  static constexpr int32_t kPass = -1;
  static constexpr int32_t kDefault = -2;
  static constexpr int32_t kUnknownOperation = -3;
  static constexpr uint32_t kNodeBytes = 20;

  struct node_s {
    int32_t onTrue = 0;
    int32_t onFalse = 0;
    uint32_t value = 0;
    uint32_t field = 0;
    uint32_t operation = 0;
  };

  // Whole nodes only: a trailing part of a node is no node.
  uint32_t node_count() const { return static_cast<uint32_t>(bytes.size() / kNodeBytes); }
  node_s node(uint32_t index) const;
  void set_node(uint32_t index, const node_s& n);
  void append(const node_s& n) { set_node(node_count(), n); }

  // Empties the program, then takes the bytes of the folder's blob "r" (none: empty).
  void load(const servlib::storage_folder_c& folder);
  // Adds the blob "r" with the program's bytes to the folder.
  void save(servlib::storage_folder_c& folder) const;

  // The program's final value on the state; `def` when it runs into a node it has
  // visited or jumps outside its nodes. Without a state: the false result of node 0, or
  // `def` for an empty program.
  int32_t evaluate(const logic_params_c* state, int32_t def) const;
  // The result of one node's test on the state.
  static int32_t test(const node_s& n, const logic_params_c& state);

  std::vector<uint8_t> bytes;
};

// Reading and writing a program kept under a key of a record. A key that is a folder
// makes the program (when missing) and loads it; any other item, or none, deletes it.
// A program that exists is written as a folder of the key's name.
void LoadCondition(const servlib::storage_item_base_c* item, std::unique_ptr<condition_s>& program);
void SaveCondition(const std::unique_ptr<condition_s>& program, const char* key, servlib::storage_folder_c& record);

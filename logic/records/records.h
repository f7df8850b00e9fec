// The content records of the logic tables: the record base with its id, the named and
// schema-carrying bases, the small kinds (elements, grades, interactive objects, timers,
// teleport confirmations), character classes and the game-constant record, with the
// search by id and the per-table finders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "logic/records/storage_id.h"
#include "logic/schema/schema.h"
#include "refl/Archive.h"

// The base of every record: the id comes first and every table is sorted by it.
class logic_entity {
 public:
  logic_entity() = default;
  logic_entity(const logic_entity&) = delete;
  logic_entity& operator=(const logic_entity&) = delete;
  virtual ~logic_entity() = default;
  virtual void serialize(refl::Archive& ar) = 0;

  std::uint32_t id = 0;
};

class LogicBase : public logic_entity {
 public:
  void serialize(refl::Archive& ar) override;

  std::u16string name;
};

// A record whose numeric properties come from a schema table of the logic schema. The
// "properties" list is applied to the copied template only by archives that read and
// cannot edit; it is not kept in the record.
class LogicSchema : public LogicBase, public SchemaVectorHandle {
 public:
  struct Prop {
    std::string name;
    std::string expr;
    float value = 0.0f;
    void serialize(refl::Archive& ar);
  };

  explicit LogicSchema(const char* schemaName);
  void serialize(refl::Archive& ar) override;
};

// The small kinds: an id and one wide text, "name" for elements and grades, "t" for
// timers and teleport confirmations.
class logic_named_entity : public logic_entity {
 public:
  void serialize(refl::Archive& ar) override;
  std::u16string name;
};

class logic_text_entity : public logic_entity {
 public:
  void serialize(refl::Archive& ar) override;
  std::u16string t;
};

class logic_element final : public logic_named_entity {};
class logic_grade final : public logic_named_entity {};
class logic_timer final : public logic_text_entity {};
class logic_teleport_confirm final : public logic_text_entity {};
class logic_iobj final : public LogicBase {};

struct AppearenceData {
  int hairColor = 0;
  int skinColor = 0;
  int faceModel = 0;
  int hairModel = 0;
  void serialize(refl::Archive& ar);
};

class logic_char_class final : public LogicSchema {
 public:
  struct StartEquip {
    StorageId storageId = 0;
    int itemId = 0;
    int sex = 0;
    void serialize(refl::Archive& ar);
  };
  struct TalentGroup {
    int req = 0;
    int talentsMax = 0;
    std::string name;
    std::vector<std::uint32_t> talents;
    std::vector<TalentGroup> groups;
    void serialize(refl::Archive& ar);
  };

  logic_char_class() : LogicSchema("Char") {}
  void serialize(refl::Archive& ar) override;

  std::uint32_t parentId = 0;
  std::string sysName;
  std::u16string desc;
  AppearenceData appearances[2];
  std::vector<StartEquip> startEquips;
  std::vector<TalentGroup> talentTree;
};

// The game constants as a table record; its id is always 0.
class logic_config_record final : public logic_entity {
 public:
  void serialize(refl::Archive& ar) override;
  logic_config constants;
};

// The pointer table of one record kind: owns its records. Appending past the capacity
// grows the block to index + 33 entries.
class LogicTable {
 public:
  LogicTable();
  ~LogicTable();
  LogicTable(const LogicTable&) = delete;
  LogicTable& operator=(const LogicTable&) = delete;

  int count() const { return count_; }
  int capacity() const { return capacity_; }
  logic_entity* operator[](int i) const { return data_[i]; }
  logic_entity** data() const { return data_; }
  void append(logic_entity* record);
  // Deletes every record, last first.
  void clear();

 private:
  logic_entity** data_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

struct LogicFindResult {
  bool found = false;
  int index = 0;
};

// Binary search by unsigned id over a sorted table: the record's position, or where a
// record with that id would go.
LogicFindResult findLogicEntity(logic_entity* const* records, int count, std::uint32_t id);
inline LogicFindResult findLogicEntity(const LogicTable& table, std::uint32_t id) {
  return findLogicEntity(table.data(), table.count(), id);
}

// The record with the id, else the table's first record; null for an empty table.
template <class T>
T* findInTable(const LogicTable& table, std::uint32_t id) {
  if (table.count() == 0) return nullptr;
  const LogicFindResult r = findLogicEntity(table, id);
  return static_cast<T*>(r.found && r.index < table.count() ? table[r.index] : table[0]);
}

// Sorts a table ascending by unsigned id in place (not stable).
void sortLogicTable(logic_entity** records, int count);
inline void sortLogicTable(LogicTable& table) { sortLogicTable(table.data(), table.count()); }
// Test support: the most ranges the sort held pending at once since the last reset.
int logicSortPeakRanges();
void resetLogicSortPeak();

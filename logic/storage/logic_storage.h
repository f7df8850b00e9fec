// The logic storage module: reads the logic schema (config/schema.xml) and the content
// file (logic.strg) once at start-up and keeps the content as eighteen tables of records
// sorted by id, plus the root lists (premium offers, slot prices, enchantment chances)
// and the game-constant block.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/modules/module.h"
#include "core/storage/sfi/sfi_archive.h"
#include "core/storage/storage.h"
#include "logic/formula/context.h"
#include "logic/records/records.h"
#include "logic/records/sub_records.h"

// The tables in reading order. A record's serialize may look up tables read before it.
enum LogicTableIndex : int {
  kTableMobs,
  kTableBarrels,
  kTablePawns,
  kTableTotoros,
  kTableAbilities,
  kTableBuffs,
  kTableLocations,
  kTableCharClass,
  kTableItemClass,
  kTableItems,
  kTableQuests,
  kTableNpcs,
  kTableElements,
  kTableGrades,
  kTableIobjs,
  kTableTimers,
  kTableTelconfirms,
  kTableConfig,
  kLogicTableCount
};

// The folder name of a table in logic.strg.
const char* logicTableName(int index);

// Why a load could not go on: the file or rule, the parser's message and position
// (kNoOffset where the fault is the whole file's).
struct LogicLoadStatus {
  static constexpr std::size_t kNoOffset = std::size_t(-1);
  bool ok = true;
  std::string source;
  std::string message;
  std::size_t offset = 0;
  // The file that failed: config/schema.xml, or logic.strg (a named rule is in it).
  std::string file() const;
  // What is wrong with it: the rule where one failed, the message, the offset.
  std::string what() const;
};

class module_logic_storage_c final : public basemodule_c {
 public:
  static constexpr int kModuleId = 5;

  module_logic_storage_c();
  ~module_logic_storage_c() override;

  // Loads; a malformed schema, rule program or logic.strg ends start-up with a fatal box.
  bool start() override;

  // The process-wide instance, or null.
  static module_logic_storage_c* instance();

  // Steps 1 to 10: the schema once per process, then logic.strg.
  LogicLoadStatus load();
  // Steps 3 to 10 over a root folder that is already read.
  LogicLoadStatus loadRoot(const servlib::storage_folder_c& root);

  LogicTable& table(int index) { return tables_[index]; }
  // The number of loads run since creation (or the last reset).
  int loads() const { return loads_; }

  // Table accessors over the process-wide instance.
  static LogicTable& mobs() { return instance()->tables_[kTableMobs]; }
  static LogicTable& barrels() { return instance()->tables_[kTableBarrels]; }
  static LogicTable& pawns() { return instance()->tables_[kTablePawns]; }
  static LogicTable& totoros() { return instance()->tables_[kTableTotoros]; }
  static LogicTable& abilities() { return instance()->tables_[kTableAbilities]; }
  static LogicTable& buffs() { return instance()->tables_[kTableBuffs]; }
  static LogicTable& locations(module_logic_storage_c& m) { return m.tables_[kTableLocations]; }
  static LogicTable& charClasses() { return instance()->tables_[kTableCharClass]; }
  static LogicTable& itemClasses() { return instance()->tables_[kTableItemClass]; }
  static LogicTable& items() { return instance()->tables_[kTableItems]; }
  static LogicTable& quests() { return instance()->tables_[kTableQuests]; }
  static LogicTable& npcs() { return instance()->tables_[kTableNpcs]; }
  static LogicTable& elements() { return instance()->tables_[kTableElements]; }
  static LogicTable& iobjs() { return instance()->tables_[kTableIobjs]; }
  static LogicTable& timers() { return instance()->tables_[kTableTimers]; }
  static LogicTable& telconfirms() { return instance()->tables_[kTableTelconfirms]; }

  // Test support: empties the tables and forgets the loads.
  void resetForTests();

 private:
  LogicTable tables_[kLogicTableCount];
  int loads_ = 0;
};

// The reader of one table kind: clears the table and reads one record per child.
using logic_table_reader_fn = bool (*)(LogicTable& table, const servlib::storage_folder_c& folder);
// The reader of a table, or null while its kind has none.
logic_table_reader_fn logicTableReader(int index);
void setLogicTableReader(int index, logic_table_reader_fn reader);

template <class T>
bool readLogicTable(LogicTable& table, const servlib::storage_folder_c& folder) {
  table.clear();
  servlib::storage_folder_c empty;
  for (std::uint32_t i = 0; i < folder.count(); ++i) {
    const servlib::storage_item_base_c* child = folder.child(i);
    const auto* sub = child->type() == servlib::STORAGE_FOLDER
                          ? static_cast<const servlib::storage_folder_c*>(child)
                          : &empty;
    auto record = std::make_unique<T>();
    SFIArchive ar(*sub);
    record->serialize(ar);
    table.append(record.release());
  }
  return true;
}

// After the tables of every load but the first: a kind whose records keep pointers into
// other tables takes them again from the tables as they now are.
using logic_relink_fn = void (*)();
void addLogicRelink(logic_relink_fn fn);
void removeLogicRelink(logic_relink_fn fn);

// The root lists of logic.strg.
std::vector<Premium>& premiums();
std::vector<std::pair<int, int>>& slotPrice();
// The slotPrice entry of the key (the list is sorted by key); 0 when it has none.
std::int32_t slotPriceOf(int key);
std::vector<std::pair<int, int>>& enchantChance();

// Finders of the kinds read so far: the record with the id, else the first record, null
// for an empty table.
logic_char_class* findCharClass(std::uint32_t id);
logic_element* findElement(std::uint32_t id);
logic_iobj* findIobj(std::uint32_t id);
class logic_item_class;
class logic_item;
class logic_ability;
class logic_buff;
logic_item_class* findItemClass(std::uint32_t id);
logic_item* findItem(std::uint32_t id);
logic_ability* findAbility(std::uint32_t id);
logic_buff* findBuff(std::uint32_t id);
class logic_mob;
class logic_barrel;
class logic_pawn;
class logic_totoro;
class logic_location;
class logic_quest;
class logic_npc;
logic_mob* findMobOrFirst(std::uint32_t id);
logic_barrel* findBarrel(std::uint32_t id);
logic_pawn* findPawn(std::uint32_t id);
logic_totoro* findTotoro(std::uint32_t id);
logic_location* findLocation(std::uint32_t id);
logic_quest* findQuest(std::uint32_t id);
logic_npc* findNpc(std::uint32_t id);

// The process's evaluation context once the records exist: "to_id" and the talent
// functions read the ability and buff records of the loaded tables (the first record for
// a missing id, none while a table is empty).
class LogicRecordContext final : public MExecuteContextClient {
 public:
  using MExecuteContextClient::MExecuteContextClient;
  SchemaVector* abilityVector(std::uint32_t id) override;
  SchemaVector* buffVector(std::uint32_t id) override;
};
// The location's name, or "location " and the id.
std::u16string GetLocationName(std::uint32_t id);

// How a fatal load ends the game: told the file and what is wrong with it; by default
// the damaged-data fatal path (refl::reportFatalDataFile: the file named, the box, the
// close asked for).
using logic_fatal_exit_fn = void (*)(const std::string& file, const char* what);
void setLogicFatalExit(logic_fatal_exit_fn fn);

// Test support: the module's tables, the three lists, the game-constant block and the
// state of the formula language and the schema back to start.
void resetLogicStorageState();

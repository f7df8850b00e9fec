/*
 * Turns the schema file and the content tree into the tables, lists and constants the game logic
 * reads, and answers lookups by id over them. start() runs load(), which prepares the schema and
 * evaluation context and hands the tree to loadRoot(); a failed status goes to the replaceable
 * fatal handler. The steps build on each other: rules are bound before formulas compile, and each
 * table is sorted before the next is read. Tables belong to the module, while the lists, readers
 * and relink functions are process-wide, and the finders reach the tables through the instance
 * pointer.
 */
#include "logic/storage/logic_storage.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "app/config/prm.h"
#include "core/archive/loader.h"
#include "core/file/file_access.h"
#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "logic/records/abilities.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "logic/schema/schema.h"
#include "logic/script/logic_script.h"
#include "refl/DamagedInput.h"

namespace {

// Indexed by LogicTableIndex, as are the readers below: the enum, the names and the readers must
// keep one order, or a folder is read as the wrong record type.
constexpr const char* kTableNames[kLogicTableCount] = {
    "mobs",  "barrels", "pawns",    "totoros", "abilities", "buffs",  "locations", "char_class",  "item_class",
    "items", "quests",  "npcs",     "elements", "grades",   "iobjs",  "timers",    "telconfirms", "config"};

logic_table_reader_fn g_readers[kLogicTableCount] = {
    &readLogicTable<logic_mob>,
    &readLogicTable<logic_barrel>,
    &readLogicTable<logic_pawn>,
    &readLogicTable<logic_totoro>,
    &readLogicTable<logic_ability>,
    &readLogicTable<logic_buff>,
    &readLogicTable<logic_location>,
    &readLogicTable<logic_char_class>,
    &readLogicTable<logic_item_class>,
    &readLogicTable<logic_item>,
    &readLogicTable<logic_quest>,
    &readLogicTable<logic_npc>,
    &readLogicTable<logic_element>,
    &readLogicTable<logic_grade>,
    &readLogicTable<logic_iobj>,
    &readLogicTable<logic_timer>,
    &readLogicTable<logic_teleport_confirm>,
    &readLogicTable<logic_config_record>,
};

module_logic_storage_c* g_instance = nullptr;
// Outlives the module and the test reset; an entry goes only through removeLogicRelink.
std::vector<logic_relink_fn> g_relinks;
std::vector<Premium> g_premiums;
std::vector<std::pair<int, int>> g_slotPrice;
std::vector<std::pair<int, int>> g_enchantChance;

void fatalExitDefault(const std::string& file, const char* what) { refl::reportFatalDataFile(file, what); }
logic_fatal_exit_fn g_fatalExit = &fatalExitDefault;

// A missing entry gives an empty string. The result is a copy because the viewed string is a
// local.
std::string text(const servlib::storage_folder_c& folder, const char* name) {
  const int i = folder.find(name);
  if (i < 0) return {};
  const servlib::string_c s = folder.child(std::uint32_t(i))->get_str();
  return std::string(s.view());
}

const servlib::storage_folder_c* childFolder(const servlib::storage_folder_c& root, const char* name) {
  return root.get_folder(name);
}

// Value names of the Enum nodes that their expr left empty.
void readValueNames(const servlib::storage_folder_c& tabs) {
  std::uint32_t cursor = 0;
  // The cursor carries the search on past a node that has no folder of its name, so such a node
  // does not hold up the loop.
  while (SchemaNode* node = nextEmptyEnum(cursor)) {
    const servlib::storage_folder_c* values = tabs.get_folder(node->name.c_str());
    if (!values) continue;
    for (std::uint32_t i = 0; i < values->count(); ++i) {
      const servlib::storage_item_base_c* item = values->child(i);
      std::pair<std::string, uint32_t> entry(std::string(item->name.view()), item->get_uint());
      auto& list = node->namedValues;
      // Keeps the list sorted by name. With equal names the later entry goes in front of the
      // earlier one, so a lower_bound search meets the later one first.
      auto at = std::lower_bound(list.begin(), list.end(), entry.first,
                                 [](const auto& e, const std::string& n) { return e.first < n; });
      list.insert(at, std::move(entry));
    }
  }
}

// Stops at the first rule that fails; the rules before it have already been added.
LogicLoadStatus readNamedRules(const servlib::storage_folder_c& rules) {
  for (std::uint32_t i = 0; i < rules.count(); ++i) {
    const servlib::storage_item_base_c* child = rules.child(i);
    if (child->type() != servlib::STORAGE_FOLDER) continue;
    const auto& rule = static_cast<const servlib::storage_folder_c&>(*child);
    const std::string args = text(rule, "ArgumentNames");
    const std::string use = text(rule, "Use");
    const std::string name = text(rule, "Name");
    const RuleLoadStatus st = NamedRule::add(name, args, use);
    if (!st.ok) return {false, "named rule \"" + name + "\"", st.message, st.offset};
  }
  return {};
}

}  // namespace

const char* logicTableName(int index) {
  return index >= 0 && index < kLogicTableCount ? kTableNames[index] : "";
}

std::string LogicLoadStatus::file() const {
  // A prefix test. Any other source, such as a named rule, lies in logic.strg.
  return source.rfind("config/schema.xml", 0) == 0 ? "config/schema.xml" : "logic.strg";
}

std::string LogicLoadStatus::what() const {
  // The source is left out when it is the file itself, which is reported separately. A rule "r"
  // with message "bad token" and offset 12 gives: named rule "r": bad token at offset 12.
  std::string text = source == file() ? message : source + ": " + message;
  if (offset != kNoOffset) text += " at offset " + std::to_string(offset);
  return text;
}

logic_table_reader_fn logicTableReader(int index) { return g_readers[index]; }
// A null reader makes loadRoot skip the table and keep its records. The index must be below
// kLogicTableCount.
void setLogicTableReader(int index, logic_table_reader_fn reader) { g_readers[index] = reader; }

void addLogicRelink(logic_relink_fn fn) { g_relinks.push_back(fn); }
// Removes every copy of the function; one added twice runs twice until then.
void removeLogicRelink(logic_relink_fn fn) { std::erase(g_relinks, fn); }

std::vector<Premium>& premiums() { return g_premiums; }
std::vector<std::pair<int, int>>& slotPrice() { return g_slotPrice; }
std::int32_t slotPriceOf(int key) {
  // Relies on the list being sorted by key. With {1,100} and {3,250}, key 3 gives 250, while key 2
  // also lands on {3,250}, fails the comparison and gives 0. A stored price of 0 looks the same as
  // a missing one.
  const auto it = std::lower_bound(g_slotPrice.begin(), g_slotPrice.end(), key,
                                   [](const std::pair<int, int>& entry, int k) { return entry.first < k; });
  return it != g_slotPrice.end() && it->first == key ? it->second : 0;
}
std::vector<std::pair<int, int>>& enchantChance() { return g_enchantChance; }

// Null brings the default back, so the pointer can be called without a check.
void setLogicFatalExit(logic_fatal_exit_fn fn) { g_fatalExit = fn ? fn : &fatalExitDefault; }

module_logic_storage_c::module_logic_storage_c() : basemodule_c(kModuleId) { g_instance = this; }

module_logic_storage_c::~module_logic_storage_c() {
  module_stop(this);
  // The context was built over the schema, so it goes first. The tables are then emptied last to
  // first, because a record may refer to tables read before its own.
  installExecuteContext(nullptr);
  releaseSchemaDataSet();
  for (int i = kLogicTableCount - 1; i >= 0; --i) tables_[i].clear();
  // A module created later has taken over the pointer, and it must keep it.
  if (g_instance == this) g_instance = nullptr;
}

module_logic_storage_c* module_logic_storage_c::instance() { return g_instance; }

bool module_logic_storage_c::start() {
  const LogicLoadStatus st = load();
  if (st.ok) return true;
  g_fatalExit(st.file(), st.what().c_str());
  // Reached when the handler returns instead of ending the process, so the caller still learns of
  // the failure.
  return false;
}

LogicLoadStatus module_logic_storage_c::load() {
  // 1. The schema and the evaluation context, once per process.
  if (!schemaDataSet()) {
    servlib::byte_buffer buffer;
    if (readFileText("config/schema.xml", buffer)) {
      // The buffer's size counts one byte beyond the XML, which the view leaves out; the check for
      // 0 keeps the subtraction from wrapping to a huge length.
      const std::string_view xml(reinterpret_cast<const char*>(buffer.data), buffer.size ? buffer.size - 1 : 0);
      const SchemaLoadStatus st = loadSchema(xml);
      servlib::byte_buffer_free(buffer);
      if (!st.ok) {
        // Otherwise the next load would find a data set and skip the schema as already read.
        releaseSchemaDataSet();
        return {false, "config/schema.xml", st.message, st.offset};
      }
      installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
    } else {
      // Not fatal: loading goes on without a context, and a later load tries the file again
      // because there is still no data set.
      refl::reportDamagedFileOnce("config/schema.xml", "missing; the game tables are read without their schema");
    }
  }
  // 2. The whole content tree. Without it the world has no creatures, locations or
  // items: a missing file ends the game as a damaged one does.
  servlib::storage_folder_c root;
  {
    servlib::stream_input_file_c in(servlib::string_c("logic.strg"));
    if (in.size() == 0) return {false, "logic.strg", "the file is missing, empty or does not unpack",
                                     LogicLoadStatus::kNoOffset};
    if (!root.read(in, 0)) return {false, "logic.strg", "the settings tree is damaged", LogicLoadStatus::kNoOffset};
  }
  // Lives until loadRoot returns, so it covers the reading of the lists and every table.
  refl::DamagedFileScope damage("logic.strg");
  return loadRoot(root);
}

LogicLoadStatus module_logic_storage_c::loadRoot(const servlib::storage_folder_c& root) {
  // Counted before anything can fail, so a load stopped by a bad rule still makes the next one a
  // repeat.
  ++loads_;
  MExecuteContext* ctx = executeContext();
  // 3. Value names of the Enum nodes.
  if (const servlib::storage_folder_c* tabs = childFolder(root, "__tabs"); tabs && schemaDataSet()) {
    readValueNames(*tabs);
  }
  // 4. Named rules.
  beginNamedRuleLoad();
  if (const servlib::storage_folder_c* rules = childFolder(root, "named_rules")) {
    const LogicLoadStatus st = readNamedRules(*rules);
    // Leaves before the lists and tables are touched, so they keep what they held.
    if (!st.ok) return st;
  }
  // 5. Rules first, so that a schema formula can call one.
  if (ctx) {
    bindNamedRules(*ctx);
    compileSchemaFormulas(*ctx);
  }
  // 6. The root lists.
  {
    SFIArchive ar(root);
    ar(g_premiums, "premiums", nullptr);
    serializeIdKeyedList(ar, g_slotPrice, "slotPrice", nullptr);
    serializeIdKeyedList(ar, g_enchantChance, "enchantChance", nullptr);
  }
  // 7. The tables in order; a missing folder leaves its table as it was.
  for (int i = 0; i < kLogicTableCount; ++i) {
    const servlib::storage_folder_c* folder = childFolder(root, kTableNames[i]);
    if (!folder || !g_readers[i]) continue;
    // Sorting at once lets the records of later tables look up ids in this one while they are
    // read. A reader that returns false leaves its table unsorted.
    if (g_readers[i](tables_[i], *folder)) sortLogicTable(tables_[i]);
  }
  // Records kept from an earlier load may point into tables read again: item bodies at
  // their classes, NPCs at their dialog quests, and whatever else registered.
  if (loads_ > 1) {
    // For example, a tree with "item_class" but no "items" replaces the classes and keeps the old
    // items, whose class pointers must be taken again.
    relinkItemClasses();
    relinkNpcs();
    for (logic_relink_fn fn : g_relinks) fn();
  }
  // 8. The game constants of the first "config" record (none: they stay as they are).
  const LogicTable& config = tables_[kTableConfig];
  if (config.count() > 0) gameConstants() = static_cast<const logic_config_record*>(config[0])->constants;
  // 9. Gates to locations the table lacks, and those marked dead, go.
  LogicTable& locations = tables_[kTableLocations];
  // Waits until the whole table is read, since a gate may lead to a location that comes later in
  // it.
  for (int i = 0; i < locations.count(); ++i) pruneGates(*static_cast<logic_location*>(locations[i]));
  // 10. The interface scripts.
  BindLogicScript();
  return {};
}

void module_logic_storage_c::resetForTests() {
  for (int i = kLogicTableCount - 1; i >= 0; --i) tables_[i].clear();
  // Makes the next load count as a first one, which skips the relinking.
  loads_ = 0;
}

namespace {
// A finder over a table of the process-wide module; null without one.
template <class T>
T* findInModule(int table, std::uint32_t id) {
  // Null means no module or an empty table. An unknown id gives the first record, so a caller that
  // needs an exact match must compare the id itself.
  module_logic_storage_c* m = module_logic_storage_c::instance();
  return m ? findInTable<T>(m->table(table), id) : nullptr;
}
}  // namespace

logic_char_class* findCharClass(std::uint32_t id) { return findInModule<logic_char_class>(kTableCharClass, id); }
logic_element* findElement(std::uint32_t id) { return findInModule<logic_element>(kTableElements, id); }
logic_iobj* findIobj(std::uint32_t id) { return findInModule<logic_iobj>(kTableIobjs, id); }
logic_item_class* findItemClass(std::uint32_t id) { return findInModule<logic_item_class>(kTableItemClass, id); }
logic_item* findItem(std::uint32_t id) { return findInModule<logic_item>(kTableItems, id); }
logic_ability* findAbility(std::uint32_t id) { return findInModule<logic_ability>(kTableAbilities, id); }
logic_buff* findBuff(std::uint32_t id) { return findInModule<logic_buff>(kTableBuffs, id); }
// The other finders fall back on the first record too, though only this name says so.
logic_mob* findMobOrFirst(std::uint32_t id) { return findInModule<logic_mob>(kTableMobs, id); }
logic_barrel* findBarrel(std::uint32_t id) { return findInModule<logic_barrel>(kTableBarrels, id); }
logic_pawn* findPawn(std::uint32_t id) { return findInModule<logic_pawn>(kTablePawns, id); }
logic_totoro* findTotoro(std::uint32_t id) { return findInModule<logic_totoro>(kTableTotoros, id); }
logic_location* findLocation(std::uint32_t id) { return findInModule<logic_location>(kTableLocations, id); }
logic_quest* findQuest(std::uint32_t id) { return findInModule<logic_quest>(kTableQuests, id); }
logic_npc* findNpc(std::uint32_t id) { return findInModule<logic_npc>(kTableNpcs, id); }

SchemaVector* LogicRecordContext::abilityVector(std::uint32_t id) {
  // Looked up on each call, so no record pointer is kept across a reload.
  logic_ability* a = findAbility(id);
  return a ? a->vector.get() : nullptr;
}
SchemaVector* LogicRecordContext::buffVector(std::uint32_t id) {
  logic_buff* b = findBuff(id);
  return b ? b->vector.get() : nullptr;
}

std::u16string GetLocationName(std::uint32_t id) {
  if (module_logic_storage_c* m = module_logic_storage_c::instance()) {
    const LogicTable& locations = module_logic_storage_c::locations(*m);
    // An exact search instead of findLocation, whose fallback would show another location's name
    // for an unknown id.
    const LogicFindResult r = findLogicEntity(locations, id);
    if (r.found) return static_cast<const LogicBase*>(locations[r.index])->name;
  }
  const std::string digits = std::to_string(id);
  // Decimal digits are ASCII, so widening each char gives valid UTF-16: id 77 becomes "location
  // 77".
  return u"location " + std::u16string(digits.begin(), digits.end());
}

void resetLogicStorageState() {
  // The tables go before the formula state, since ability and buff records own schema vectors.
  // Replaced readers, relink functions and the fatal handler stay as they are.
  if (module_logic_storage_c* m = module_logic_storage_c::instance()) m->resetForTests();
  g_premiums.clear();
  g_slotPrice.clear();
  g_enchantChance.clear();
  gameConstants() = logic_config{};
  resetQuestRewardInstances();
  resetLogicFormulaState();
}

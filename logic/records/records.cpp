/*
 * Reads and writes the basic record kinds and provides the owning pointer table with its sort and
 * its search by id. Derived records serialize their base first and then their own fields.
 * Appending does not keep a table in order, so it must be sorted after filling and before a
 * search. Sort and search read the id through each pointer, so a table must hold no null records.
 */
#include "logic/records/records.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

void LogicBase::serialize(refl::Archive& ar) {
  ar(id, "id", nullptr);
  ar(name, "name", nullptr);
}

void LogicSchema::Prop::serialize(refl::Archive& ar) {
  ar(name, "name", nullptr);
  ar(expr, "expr", nullptr);
  ar(value, "value", nullptr);
}

// The schema vector is chosen by name once, at construction. It can be null, which serialize
// checks before applying properties.
LogicSchema::LogicSchema(const char* schemaName)
    : SchemaVectorHandle(makeSchemaVectorByName(schemaName)) {}

void LogicSchema::serialize(refl::Archive& ar) {
  LogicBase::serialize(ar);
  // Writing and editing archives stop after the id and name; the property list is applied only on
  // a plain read.
  if (!ar.isInput() || ar.isEdit()) return;
  std::vector<Prop> props;
  if (!ar(props, "properties", nullptr) || !vector) return;
  for (const Prop& p : props) {
    // A non-empty expression wins and the number beside it is ignored. Properties the list does
    // not name keep what the vector already held.
    if (!p.expr.empty()) {
      setFormulaByName(p.name, *vector, p.expr);
    } else {
      setValueByName(p.name, *vector, p.value);
    }
  }
}

void logic_named_entity::serialize(refl::Archive& ar) {
  ar(id, "id", nullptr);
  ar(name, "name", nullptr);
}

void logic_text_entity::serialize(refl::Archive& ar) {
  ar(id, "id", nullptr);
  ar(t, "t", nullptr);
}

void AppearenceData::serialize(refl::Archive& ar) {
  ar(hairColor, "hairColor", "^hairColor");
  ar(skinColor, "skinColor", "^skinColor");
  ar(faceModel, "faceModel", "^faceModel");
  ar(hairModel, "hairModel", "^hairModel");
}

void logic_char_class::StartEquip::serialize(refl::Archive& ar) {
  ar(storageId, "storageId", "^storageId");
  ar(itemId, "itemId", "^itemId");
  ar(sex, "sex", "^sex");
}

// The child groups go through this same method, so the tree is handled to whatever depth it has.
void logic_char_class::TalentGroup::serialize(refl::Archive& ar) {
  ar(name, "name", "^>80>");
  ar(req, "req", "^>40>req");
  ar(talentsMax, "talentsMax", "^>40>max");
  ar(talents, "talents", "^");
  ar(groups, "groups", "Children");
}

void logic_char_class::serialize(refl::Archive& ar) {
  LogicSchema::serialize(ar);
  ar(parentId, "parentId", "parentId");
  ar(sysName, "sysName", "sysName");
  ar(desc, "desc", "desc");
  ar(appearances, "appearances", "appearances");
  ar(startEquips, "startEquips", "startEquips");
  if (ar.isEdit()) {
    // An editor shows the tree as its one root group.
    talentTree.resize(1);
    // front() needs an element, which the resize guarantees for an empty tree too. Groups after
    // the first are dropped by it.
    ar(talentTree.front(), "talentTree", "talentTree");
  } else {
    ar(talentTree, "talentTree", "talentTree");
  }
}

void logic_config_record::serialize(refl::Archive& ar) {
  id = 0;
  ReadGameConstants(ar, constants);
}

// Allocated with the C functions because append grows the block with realloc; the destructor must
// therefore use free.
LogicTable::LogicTable()
    : data_(static_cast<logic_entity**>(std::calloc(32, sizeof(logic_entity*)))), capacity_(32) {
  if (!data_) throw std::bad_alloc();
}

LogicTable::~LogicTable() {
  clear();
  std::free(data_);
}

// Takes ownership of the record at once, even on failure, when it is deleted before the throw.
// Growth happens on a full block: the record at index 32 raises the capacity from 32 to 65.
void LogicTable::append(logic_entity* record) {
  const int i = count_;
  if (i >= capacity_) {
    const int grown = i + 33;
    auto* block = static_cast<logic_entity**>(std::realloc(data_, sizeof(logic_entity*) * size_t(grown)));
    // A failed realloc leaves the old block valid, and data_ has not been changed yet, so the
    // table keeps its earlier records.
    if (!block) {
      delete record;
      throw std::bad_alloc();
    }
    // realloc leaves the added entries undefined; they are zeroed to match the calloc of the
    // constructor.
    std::memset(block + capacity_, 0, sizeof(logic_entity*) * size_t(grown - capacity_));
    data_ = block;
    capacity_ = grown;
  }
  data_[i] = record;
  count_ = i + 1;
}

// The block and its capacity stay, so the table can be filled again.
void LogicTable::clear() {
  while (count_ > 0) {
    --count_;
    delete data_[count_];
    data_[count_] = nullptr;
  }
}

// Halves the range until at most one candidate is left, which is checked after the loop. For ids
// 10, 20, 30, searching 25 moves lo to 2, finds 30 there and returns not found at index 2.
LogicFindResult findLogicEntity(logic_entity* const* records, int count, std::uint32_t id) {
  if (count <= 0) return {false, 0};
  if (count == 1) {
    const std::uint32_t only = records[0]->id;
    return {id == only, id > only ? 1 : 0};
  }
  int lo = 0;
  int hi = count;
  do {
    const int mid = (lo + hi) / 2;
    const std::uint32_t at = records[mid]->id;
    if (at == id) return {true, mid};
    if (id < at) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  } while (lo < hi - 1);
  // lo can run past the end: with ids 10 and 20, searching 25 gives lo = 2, and reading there
  // would leave the table.
  if (lo >= count) return {false, lo};
  const std::uint32_t at = records[lo]->id;
  if (at == id) return {true, lo};
  return {false, id < at ? lo : lo + 1};
}

namespace {
int g_sortPeak = 0;
}

int logicSortPeakRanges() { return g_sortPeak; }
void resetLogicSortPeak() { g_sortPeak = 0; }

// A quicksort with its own stack instead of recursion. Ids 5, 3, 8, 1 take pivot 3 and become 1,
// 3, 8, 5; only the range 8, 5 is left to sort.
void sortLogicTable(logic_entity** records, int count) {
  if (count < 2) return;
  // Taking the smaller part first keeps at most log2(count) + 1 ranges pending: 32 is
  // enough for any 32-bit count.
  struct range_s {
    int low, high;
  } stack[32];
  int top = 0;
  stack[top++] = {0, count - 1};
  if (top > g_sortPeak) g_sortPeak = top;
  while (top > 0) {
    const range_s r = stack[--top];
    // The id is copied, since the swaps may move the pivot record.
    const std::uint32_t pivot = records[(r.low + r.high) / 2]->id;
    int i = r.low;
    int j = r.high;
    do {
      while (records[i]->id < pivot) ++i;
      while (pivot < records[j]->id) --j;
      // Once the indexes have crossed, a swap would put two records back on the wrong sides.
      if (i > j) break;
      std::swap(records[i], records[j]);
      ++i;
      --j;
    } while (i <= j);
    const range_s left{r.low, j};
    const range_s right{i, r.high};
    const bool leftLarger = left.high - left.low > right.high - right.low;
    const range_s& first = leftLarger ? left : right;
    const range_s& second = leftLarger ? right : left;
    // The larger part is pushed first, so the smaller lies on top and is taken next. Parts with
    // fewer than two records are already in order and are not pushed.
    if (first.low < first.high) stack[top++] = first;
    if (second.low < second.high) stack[top++] = second;
    if (top > g_sortPeak) g_sortPeak = top;
  }
}

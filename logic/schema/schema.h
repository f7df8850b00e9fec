// The logic schema: the named numeric properties of every kind of rule-carrying game
// object, read once from "config/schema.xml". Each schema becomes a template
// SchemaVector; records and entities hold copies through a SchemaVectorHandle and read
// values by position, the rank of the property's name in byte order.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logic/formula/expr.h"
#include "logic/schema/xml_load.h"

namespace refl {
class Archive;
}
class MExecuteContext;
class SchemaVector;

enum SchemaNodeType : int32_t {
  kNodeSchema = 1,
  kNodeGroup = 2,
  kNodeNumber = 3,
  kNodeSet = 4,
  kNodeFormula = 5,
  kNodeObject = 6,
  kNodeList = 7,
  kNodeEnum = 8,
  kNodeReference = 9,
};

// Whose vector a name reads.
enum SubjectKind : uint32_t {
  kSubjectNone = 0,
  kSubjectChar = 1,
  kSubjectTarget = 2,
  kSubjectCaster = 3,
  kSubjectAbility = 4,
  kSubjectItem = 5,
  kSubjectBuff = 6,
  kSubjectConst = 7,
  kSubjectContainer = 8,
};

struct SchemaNode {
  int32_t id = 0;
  int32_t schemaId = 0;
  int32_t type = 0;
  std::string name;
  float value = 0.0f;
  std::string expr;
  bool dynamic = false;
  // Object nodes: the template their expr names (none when no schema has that name) and
  // the number of members flattened under them.
  std::shared_ptr<SchemaVector> objectTemplate;
  uint32_t memberCount = 0;
  // Set and Enum nodes: (name, value) sorted by name, a name possibly more than once.
  std::vector<std::pair<std::string, uint32_t>> namedValues;

  // The value of a declared name, or false.
  bool namedValue(std::string_view name, uint32_t& out) const;
};

// The (property name, node position) pairs of one schema in byte order of the names
// (compared as unsigned bytes; an equal name inserted later goes first), with an index
// from node id to list position. Shared by a template and all its copies.
struct SchemaPropertyList {
  std::vector<std::pair<std::string, uint32_t>> names;
  std::map<int32_t, uint32_t> idIndex;

  // The position of a name (its first pair), or -1.
  int32_t find(std::string_view name) const;
};

// Receives the changes that arrive from the server (set by entities).
class SchemaChangeListener {
 public:
  virtual ~SchemaChangeListener() = default;
  virtual void onValueChanged(SchemaVector& vector, uint32_t position, float previous) = 0;
};

// The list object of a List property (an entity's buff list): runs list operation `code`
// (count 0, for_each 1, first 2, last 3, rnd 4, remove 5, remove_if 6; anything else
// answers 0) with the token's argument expressions.
class SchemaVectorList {
 public:
  virtual ~SchemaVectorList() = default;
  virtual float call(int32_t code, MExecuteContext& ctx, const FormulaToken& token) = 0;
};

struct SchemaModifier;

// The value transform of an entry and the links through which other objects attach
// modifiers to it. Only the three transform terms are read here.
struct SchemaModifierState {
  float add = 0.0f;
  float mul = 1.0f;
  float add2 = 0.0f;
  float mul2 = 1.0f;
  SchemaModifier* prev = nullptr;
  SchemaModifier* next = nullptr;
  SchemaModifier* head = nullptr;
};

struct SchemaEntry {
  constexpr SchemaEntry() = default;
  // A copy starts with fresh, neutral modifier state and no list: a list belongs to the
  // one vector it was attached to and only that vector's entry is told when it goes.
  SchemaEntry(const SchemaEntry& other);
  SchemaEntry& operator=(const SchemaEntry& other);
  SchemaEntry(SchemaEntry&&) = default;
  SchemaEntry& operator=(SchemaEntry&&) = default;

  bool isType(int32_t t) const { return descriptor && descriptor->type == t; }

  const SchemaNode* descriptor = nullptr;  // null only in the shared default entry
  float value = 0.0f;
  std::string text;  // a Formula entry's formula text
  SchemaModifierState mods;
  float lowerBound = -3.40282347e38f;
  std::shared_ptr<FormulaExpr> formula;
  SchemaVectorList* list = nullptr;  // List entries; not owned, not copied
  std::shared_ptr<SchemaVector> referenced;  // Reference entries
  uint32_t parentOrdinal = 0;  // members of an Object: the Object entry's 1-based position
  std::vector<uint32_t> extra;  // carried and copied, not interpreted here
};

// The entry that answers every read at a position a vector does not have.
const SchemaEntry& defaultSchemaEntry();

// One contribution to a Formula entry: an addend and a factor, kept in the entry's list.
// The entry's transform takes the list's sum and product (recomputeSchemaModifiers).
struct SchemaModifier {
  float addend = 0.0f;
  float factor = 1.0f;
  SchemaEntry* entry = nullptr;  // the entry listened to, null when unlinked
  SchemaModifier* prev = nullptr;
  SchemaModifier* next = nullptr;
};

// Appends the modifier to the entry's list (leaving any list it was in first).
void linkSchemaModifier(SchemaEntry& entry, SchemaModifier& modifier);
// Leaves the list it is in; nothing when unlinked. The entry is not recomputed.
void unlinkSchemaModifier(SchemaModifier& modifier);
// Walks the list in order: a factor of 0 or more adds its addend to the sum and
// multiplies the product; a negative factor starts the sum anew from its addend with the
// product back at 1. The entry's add and mul take the sum and the product.
void recomputeSchemaModifiers(SchemaEntry& entry);

class SchemaDataSet;

class SchemaVector {
 public:
  SchemaVector() = default;
  // A copy has owner word 0 and no listener.
  SchemaVector(const SchemaVector& other);
  SchemaVector& operator=(const SchemaVector&) = delete;

  uint32_t size() const { return static_cast<uint32_t>(entries.size()); }
  // The entry at a position; the shared default entry below 0 and past the end.
  const SchemaEntry& entryAt(int64_t position) const {
    return position >= 0 && position < static_cast<int64_t>(entries.size()) ? entries[size_t(position)]
                                                                            : defaultSchemaEntry();
  }
  // The position of a property name, or -1.
  int32_t positionOf(std::string_view name) const { return properties ? properties->find(name) : -1; }
  // The Object entry an entry is a member of, or null.
  const SchemaEntry* parentEntry(const SchemaEntry& e) const;
  // The schema a Formula entry's names denote: for an Object member the schema its
  // Object names, else this vector's own schema.
  const std::string& bindingSchemaOf(const SchemaEntry& e) const;

  uint32_t owner = 0;
  std::string name;
  const SchemaDataSet* dataSet = nullptr;  // never read when the vector is released
  std::shared_ptr<const SchemaPropertyList> properties;
  std::vector<SchemaEntry> entries;
  SchemaChangeListener* listener = nullptr;
};

class SchemaVectorHandle {
 public:
  // A handle of the record's kind over a private copy of its values (none when the
  // record has none).
  static SchemaVectorHandle cloneFrom(const SchemaVectorHandle& record);

  // The value at a position: stored values as they are, Formula entries evaluated for
  // the current player with their transform and lower bound.
  float get(int32_t position) const;

  uint32_t kind = kSubjectNone;
  std::shared_ptr<SchemaVector> vector;
};

class SchemaDataSet {
 public:
  std::vector<SchemaNode> nodes;
  // (schema name, node position) sorted by name.
  std::vector<std::pair<std::string, uint32_t>> schemaNames;
  std::map<int32_t, uint32_t> idIndex;
  std::map<std::string, std::shared_ptr<SchemaVector>, std::less<>> templates;

  SchemaVector* findTemplate(std::string_view name) const;
  // The node position of a schema name, or -1.
  int32_t schemaNode(std::string_view name) const;
};

using SchemaLoadStatus = XmlLoadStatus;

// The deepest chain of schemas and groups within one another (through objects, whose
// members are another schema's, and groups): real schemas nest a few levels. Collecting a
// schema's members walks the chain on the stack and copies every name below each level
// into it, so a schema nested deeper is damaged and refuses the file (its status's offset
// then npos: no one place is at fault).
inline constexpr size_t kSchemaMaxNesting = 64;
// The most members the schemas flatten to, all templates together: an object's members
// are copied into it at every level, so objects holding several objects of a schema that
// holds several more multiply the names with each level. Real schemas flatten to a few
// thousand; a file past these is damaged as one nested too deep is.
inline constexpr size_t kSchemaMaxMembers = size_t{1} << 16;
inline constexpr size_t kSchemaMaxMemberBytes = size_t{1} << 26;

// The process-wide data set; null before loadSchema.
SchemaDataSet* schemaDataSet();
// Parses the text and builds the process-wide data set (replacing one loaded before),
// then applies the Char lower bounds. Malformed XML leaves an empty data set and reports
// the parser's message and position.
SchemaLoadStatus loadSchema(std::string_view text);
// Builds a data set from XML text without touching the process-wide one.
SchemaLoadStatus buildSchemaDataSet(std::string_view text, SchemaDataSet& out);
// Destroys the process-wide data set (vectors copied from it live on).
void releaseSchemaDataSet();

// Compiles every Formula entry of every template, templates in name order.
void compileSchemaFormulas(MExecuteContext& ctx);
void compileVectorFormulas(SchemaVector& vector, MExecuteContext& ctx);

// A copy of the named template (an empty vector when there is none) with its kind.
SchemaVectorHandle makeSchemaVectorByName(std::string_view name);
void subjectKindByName(SchemaVectorHandle& handle);
uint32_t subjectKindOfSchema(std::string_view name);

float entryBaseValue(const SchemaEntry& entry, MExecuteContext& ctx, uint32_t kind);
float evaluateEntry(uint32_t kind, MExecuteContext& ctx, const SchemaEntry& entry);
// max((v + add) * mul + add2, lower bound); the bound when either side is NaN.
float applyEntryTransform(const SchemaEntry& entry, float v);

bool setValueAt(SchemaVector& vector, int32_t position, float value);
bool setValueByName(std::string_view name, SchemaVector& vector, float value);
bool setFormulaByName(std::string_view name, SchemaVector& vector, std::string_view text);
bool setPosition18Formula(SchemaVector& vector, std::string_view text);
void readSchemaProperty(const char* name, SchemaVectorHandle& handle, refl::Archive& ar);

// The next Enum node from the cursor on whose named-value list is empty, or null.
SchemaNode* nextEmptyEnum(uint32_t& cursor);

// The position of a property in the named schema, or -1.
int32_t schemaPropertyPosition(std::string_view schema, std::string_view property);

int itemGrade(const SchemaVectorHandle& handle);

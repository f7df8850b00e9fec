/*
 * Loads the schema XML into a data set, flattens each schema into a template vector of named
 * entries, and reads and writes values through copies of those templates. buildSchemaDataSet
 * collects the nodes first, then makes the templates, then links objects and named values.
 * Formulas are compiled in a separate step that needs an execute context, and copies made after it
 * share the compiled expressions. An entry's position is its place in the name order of its
 * schema, and the fixed positions in the code rest on that. The current data set and the current
 * player are process-wide state.
 */
#include "logic/schema/schema.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "core/math/float_math.h"
#include "logic/formula/context.h"
#include "logic/schema/player.h"
#include "logic/schema/xml_load.h"
#include "refl/Archive.h"

namespace {

#if !defined(__clang__)
// Constant-initialised: there from the start, created by no start-up step.
constinit const SchemaEntry kDefaultEntry{};
// defaultSchemaEntry tests this macro, so it returns kDefaultEntry just where that object is
// defined.
#define ORV_DEFAULT_ENTRY_CONSTINIT 1
#endif
// Vectors copied from its templates keep plain pointers to the set and its nodes, so they must not
// be used once loadSchema or releaseSchemaDataSet has replaced or freed it.
std::unique_ptr<SchemaDataSet> g_dataSet;
// A weak handle: a reader never keeps the entity alive, and reads none once it is gone.
SafePtr<LogicPlayer> g_player;

// Strips spaces but not tabs or line breaks. The result is a view into the same text.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// std::from_chars accepts neither leading blanks nor a plus sign, so both go first: " +12" becomes
// "12". A blank after the plus stays, and the number then fails to parse.
std::string_view leadingBlanksSkipped(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return s;
}

int32_t decimalInt(std::string_view s) {
  s = leadingBlanksSkipped(s);
  // Parsed in 64 bits and then clamped, so 3000000000 gives 2147483647 instead of wrapping. Text
  // without a number leaves the 0, and so does one too large even for 64 bits. Characters after
  // the digits are ignored.
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

float decimalFloat(std::string_view s) {
  s = leadingBlanksSkipped(s);
  float v = 0.0f;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number outside the range of float is read again as a double and narrowed, so 1e-50 becomes 0
  // by rounding. If that fails too, the result is 0.
  if (r.ec == std::errc::result_out_of_range) {
    double d = 0.0;
    if (std::from_chars(s.data(), s.data() + s.size(), d).ec == std::errc()) return static_cast<float>(d);
  }
  return r.ec == std::errc() ? v : 0.0f;
}

// A missing child and an empty one both give an empty string, which the number readers turn into
// 0.
std::string childText(rapidxml::xml_node<char>* node, const char* name) {
  rapidxml::xml_node<char>* c = node->first_node(name);
  return c ? std::string(c->value(), c->value_size()) : std::string();
}

SchemaNode readSchemaNode(rapidxml::xml_node<char>* el) {
  SchemaNode n;
  // An element of another name gives a default node. The caller still stores it, so it takes up an
  // index in the node list.
  if (std::string_view(el->name(), el->name_size()) != "SchemaNode") return n;
  n.id = decimalInt(childText(el, "id"));
  n.schemaId = decimalInt(childText(el, "schema_id"));
  n.type = decimalInt(childText(el, "type"));
  n.name = childText(el, "name");
  n.value = decimalFloat(childText(el, "value"));
  n.expr = childText(el, "expr");
  n.dynamic = childText(el, "dynamic") == "true";
  return n;
}

// Inserts before any equal name. As lookups take the first match, the value inserted last is the
// one found.
void insertSorted(std::vector<std::pair<std::string, uint32_t>>& list, std::string name, uint32_t value) {
  auto it = std::lower_bound(list.begin(), list.end(), name,
                             [](const std::pair<std::string, uint32_t>& p, const std::string& n) { return p.first < n; });
  list.insert(it, {std::move(name), value});
}

using MemberList = std::vector<std::pair<std::string, uint32_t>>;

// The walk of one data set's schemas: the names it has collected in all, and whether it
// went past kSchemaMaxNesting or kSchemaMaxMembers.
struct MemberWalk {
  // One walk serves all schemas of a data set, so both totals run on from schema to schema. A name
  // inside nested objects counts again at every level that repeats it with a longer prefix.
  size_t names = 0;
  size_t bytes = 0;
  bool damaged = false;
  bool tooMany() const { return names > kSchemaMaxMembers || bytes > kSchemaMaxMemberBytes; }
};

void appendMember(MemberList& list, std::string name, uint32_t value, MemberWalk& walk) {
  // Counted before it is stored, so the name that crosses a limit is dropped and the list stops
  // growing.
  ++walk.names;
  walk.bytes += name.size();
  if (walk.tooMany()) {
    walk.damaged = true;
    return;
  }
  list.emplace_back(std::move(name), value);
}

// Orders collected members by name. Among equal names the one collected last comes first,
// as when each was inserted at its name's lower bound.
void sortMembers(MemberList& list) {
  // Reversing first lets the stable sort keep the later of two equal names in front. With "hp"
  // collected from node 2 and then node 7, the order becomes 7, 2, and a lookup by name finds node
  // 7.
  std::reverse(list.begin(), list.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const MemberList::value_type& a, const MemberList::value_type& b) { return a.first < b.first; });
}

// Collects the flattened properties of the schema or group node at `at`, in the order
// met (sortMembers orders them). A schema or group whose id is already on the collection
// path adds nothing, so a schema that contains itself (directly, through another schema,
// or through a group of its own id) ends. Members belong to an id, so the path holds ids:
// nodes that repeat an id, as a damaged file may hold many times over, cannot lead the
// walk down every order of the repeats. A path longer than kSchemaMaxNesting, or more
// names than kSchemaMaxMembers in the data set (objects of objects multiply the names
// with every level), marks the walk damaged and ends it.
void collectSchemaProperties(SchemaDataSet& set, uint32_t at, std::vector<int32_t>& onPath, MemberList& out,
                             MemberWalk& walk) {
  const SchemaNode& s = set.nodes[at];
  if (s.type != kNodeSchema && s.type != kNodeGroup) return;
  if (std::find(onPath.begin(), onPath.end(), s.id) != onPath.end()) return;
  if (onPath.size() >= kSchemaMaxNesting) {
    walk.damaged = true;
    return;
  }
  onPath.push_back(s.id);
  // Members are tied to their schema by schemaId and may stand anywhere in the file, so every node
  // is looked at.
  for (uint32_t m = 0; m < set.nodes.size() && !walk.damaged; ++m) {
    SchemaNode& M = set.nodes[m];
    if (M.schemaId != s.id) continue;
    switch (M.type) {
      case kNodeGroup:
        // A group adds no name of its own. Its members go into the same list without a prefix.
        collectSchemaProperties(set, m, onPath, out, walk);
        break;
      case kNodeObject: {
        // The object gets an entry itself, followed by one for each member. An object "main" whose
        // schema holds "hp" and "mp" gives "main", "main.hp" and "main.mp", and a memberCount of
        // 2.
        appendMember(out, M.name, m, walk);
        MemberList members;
        const int32_t target = set.schemaNode(M.expr);
        if (target >= 0) collectSchemaProperties(set, uint32_t(target), onPath, members, walk);
        sortMembers(members);
        for (auto& [name, node] : members) appendMember(out, M.name + "." + name, node, walk);
        // Counts members at all depths below the object. makeSchemaTemplate uses it to tell where
        // the object ends. It stays 0 when the target schema is unknown or already on the path.
        M.memberCount = static_cast<uint32_t>(members.size());
        break;
      }
      case kNodeNumber:
      case kNodeSet:
      case kNodeFormula:
      case kNodeList:
      case kNodeEnum:
      case kNodeReference:
        appendMember(out, M.name, m, walk);
        break;
      default:
        break;
    }
  }
  // Taken off again so that two objects side by side can use the same schema; only nesting within
  // itself is cut short.
  onPath.pop_back();
}

// Null when the schema's objects and groups nest deeper than kSchemaMaxNesting, or the
// data set's names pass kSchemaMaxMembers.
std::shared_ptr<SchemaVector> makeSchemaTemplate(SchemaDataSet& set, const std::string& name, uint32_t at,
                                                 MemberWalk& walk) {
  auto props = std::make_shared<SchemaPropertyList>();
  std::vector<int32_t> onPath;
  collectSchemaProperties(set, at, onPath, props->names, walk);
  if (walk.damaged) return nullptr;
  sortMembers(props->names);
  // Maps a node id to its position. A node reached through several objects has several positions,
  // and the last one stays.
  for (uint32_t i = 0; i < props->names.size(); ++i) props->idIndex[set.nodes[props->names[i].second].id] = i;

  auto v = std::make_shared<SchemaVector>();
  v->name = name;
  v->dataSet = &set;
  v->entries.resize(props->names.size());
  // Open Objects: (1-based ordinal, members still to assign). Nested Objects stack.
  std::vector<std::pair<uint32_t, uint32_t>> open;
  // Relies on the name order placing an object's members right after it. Take "a" with 2 members,
  // "a.b" with 1, and "a.b.c". Entry "a.b" gets parent 1, leaves "a" one member to go and opens
  // itself. Entry "a.b.c" gets parent 2 and brings both counts to 0, so both close.
  for (uint32_t i = 0; i < props->names.size(); ++i) {
    SchemaEntry& e = v->entries[i];
    const SchemaNode& n = set.nodes[props->names[i].second];
    e.descriptor = &n;
    if (!open.empty()) {
      e.parentOrdinal = open.back().first;
      // Each open object counts down, not just the innermost, because an outer memberCount
      // includes the nested members. Several can therefore end at the same entry.
      for (auto& o : open) --o.second;
      while (!open.empty() && open.back().second == 0) open.pop_back();
    }
    switch (n.type) {
      case kNodeNumber:
      case kNodeSet:
      case kNodeEnum: e.value = n.value; break;
      // Only the text is set here. The expression is compiled later by compileVectorFormulas.
      case kNodeFormula: e.text = n.expr; break;
      case kNodeObject:
        if (n.memberCount > 0) open.emplace_back(i + 1, n.memberCount);
        break;
      default: break;
    }
  }
  // Copies of the vector share this list, so a position found in the template holds for them as
  // well.
  v->properties = std::move(props);
  return v;
}

void parseNamedValues(SchemaNode& n) {
  // Reads "SET(a, b, c)" as a = 1, b = 2, c = 4 and "ENUM(a, b, c)" as a = 1, b = 2, c = 3. Other
  // types and other expressions get no named values.
  const char* prefix = n.type == kNodeSet ? "SET(" : n.type == kNodeEnum ? "ENUM(" : nullptr;
  if (!prefix || n.expr.rfind(prefix, 0) != 0) return;
  const size_t start = std::strlen(prefix);
  // Keeps the length below from wrapping around when nothing follows the opening bracket.
  if (n.expr.size() <= start) return;
  std::string_view list(n.expr.data() + start, n.expr.size() - start - 1);
  if (list.empty()) return;
  uint32_t k = 0;
  for (;;) {
    const size_t comma = list.find(',');
    const std::string item(trimmed(list.substr(0, comma)));
    // The remainder keeps the shift below 32, where it is defined. The 33rd name of a set gets bit
    // 0 again. An empty item between two commas still uses up a value.
    const uint32_t value = n.type == kNodeEnum ? k + 1 : (1u << (k % 32));
    insertSorted(n.namedValues, item, value);
    ++k;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

void applyCharBounds(SchemaDataSet& set) {
  // Positions follow the name order of the Char schema, so a property added before one of them
  // shifts what these bounds apply to. A smaller schema skips the positions it lacks. The bounds
  // are set on the template, and vectors copied from it later carry them.
  SchemaVector* c = set.findTemplate("Char");
  if (!c) return;
  static constexpr uint32_t kOne[] = {0, 38, 76, 88, 120, 129};
  for (uint32_t p : kOne)
    if (p < c->entries.size()) c->entries[p].lowerBound = 1.0f;
  if (27 < c->entries.size()) c->entries[27].lowerBound = 0.0f;
}

}  // namespace

// ---- types -------------------------------------------------------------------------

bool SchemaNode::namedValue(std::string_view name, uint32_t& out) const {
  // On a miss `out` is left as it was. The binary search needs namedValues sorted by name.
  auto it = std::lower_bound(namedValues.begin(), namedValues.end(), name,
                             [](const std::pair<std::string, uint32_t>& p, std::string_view n) { return p.first < n; });
  if (it == namedValues.end() || it->first != name) return false;
  out = it->second;
  return true;
}

int32_t SchemaPropertyList::find(std::string_view name) const {
  auto it = std::lower_bound(names.begin(), names.end(), name,
                             [](const std::pair<std::string, uint32_t>& p, std::string_view n) { return p.first < n; });
  if (it == names.end() || it->first != name) return -1;
  return static_cast<int32_t>(it - names.begin());
}

// The modifiers are left out. Each linked modifier points back to the entry it sits in and can be
// in one list at a time, so a copy starts with none.
SchemaEntry::SchemaEntry(const SchemaEntry& o)
    : descriptor(o.descriptor),
      value(o.value),
      text(o.text),
      lowerBound(o.lowerBound),
      formula(o.formula),
      referenced(o.referenced),
      parentOrdinal(o.parentOrdinal),
      extra(o.extra) {}

SchemaEntry& SchemaEntry::operator=(const SchemaEntry& o) {
  if (this != &o) {
    // Assigning by way of a copy means the modifiers of `o` do not come along. Assigning an entry
    // to itself changes nothing.
    SchemaEntry copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void linkSchemaModifier(SchemaEntry& entry, SchemaModifier& m) {
  // Must come before the search for the tail. If m were already last in this list, it would
  // otherwise be linked to itself. New modifiers go to the end, as recomputeSchemaModifiers
  // depends on their order. The stored totals stay as they were until that function runs.
  unlinkSchemaModifier(m);
  SchemaModifier* last = entry.mods.head;
  while (last && last->next) last = last->next;
  m.entry = &entry;
  m.prev = last;
  m.next = nullptr;
  (last ? last->next : entry.mods.head) = &m;
}

void unlinkSchemaModifier(SchemaModifier& m) {
  // An unlinked modifier is left alone, so unlinking twice does no harm.
  if (!m.entry) return;
  (m.prev ? m.prev->next : m.entry->mods.head) = m.next;
  if (m.next) m.next->prev = m.prev;
  m.entry = nullptr;
  m.prev = m.next = nullptr;
}

void recomputeSchemaModifiers(SchemaEntry& entry) {
  float sum = 0.0f;
  float product = 1.0f;
  for (const SchemaModifier* m = entry.mods.head; m; m = m->next) {
    // A negative factor is a marker and not multiplied in: it discards all that came before and
    // starts again from its own addend. Addend and factor pairs (5, 1.5), (3, -1), (2, 2) give a
    // sum of 3 + 2 = 5 and a product of 2. An empty list gives 0 and 1, which change nothing.
    if (m->factor >= 0) {
      sum += m->addend;
      product *= m->factor;
    } else {
      sum = m->addend;
      product = 1.0f;
    }
  }
  entry.mods.add = sum;
  entry.mods.mul = product;
}

const SchemaEntry& defaultSchemaEntry() {
#ifdef ORV_DEFAULT_ENTRY_CONSTINIT
  return kDefaultEntry;
#else
  // clang cannot constant-initialise this standard library's strings (the fuzz build).
  static const SchemaEntry entry;
  return entry;
#endif
}

// A copy shares the property list and has its own entries, without modifiers. Owner and listener
// belong to the original and are not taken over.
SchemaVector::SchemaVector(const SchemaVector& o)
    : owner(0), name(o.name), dataSet(o.dataSet), properties(o.properties), entries(o.entries), listener(nullptr) {}

const SchemaEntry* SchemaVector::parentEntry(const SchemaEntry& e) const {
  // Ordinals start at 1, and 0 means that the entry is not inside an object.
  if (e.parentOrdinal == 0 || e.parentOrdinal > entries.size()) return nullptr;
  return &entries[e.parentOrdinal - 1];
}

const std::string& SchemaVector::bindingSchemaOf(const SchemaEntry& e) const {
  const SchemaEntry* p = parentEntry(e);
  // A formula inside an object resolves its names against the schema the object refers to, and any
  // other formula against the vector's own schema.
  if (p && p->isType(kNodeObject)) return p->descriptor->expr;
  return name;
}

SchemaVector* SchemaDataSet::findTemplate(std::string_view name) const {
  auto it = templates.find(name);
  return it == templates.end() ? nullptr : it->second.get();
}

int32_t SchemaDataSet::schemaNode(std::string_view name) const {
  auto it = std::lower_bound(schemaNames.begin(), schemaNames.end(), name,
                             [](const std::pair<std::string, uint32_t>& p, std::string_view n) { return p.first < n; });
  // Gives an index into the node list, not a node id; -1 when there is no such schema.
  if (it == schemaNames.end() || it->first != name) return -1;
  return static_cast<int32_t>(it->second);
}

// ---- loading -----------------------------------------------------------------------

SchemaLoadStatus buildSchemaDataSet(std::string_view text, SchemaDataSet& set) {
  SchemaLoadStatus status;
  std::vector<char> buffer;
  rapidxml::xml_document<char> doc;
  // The parsed document points into `buffer`, so the buffer must stay alive and unchanged while
  // nodes are read. readSchemaNode copies the strings it keeps.
  if (!parseXmlCopy(text, buffer, doc, status)) return status;
  rapidxml::xml_node<char>* root = doc.first_node("SchemaDataSet");
  if (!root) return status;
  for (rapidxml::xml_node<char>* el = root->first_node(); el; el = el->next_sibling()) {
    if (el->type() != rapidxml::node_element) continue;
    const uint32_t at = static_cast<uint32_t>(set.nodes.size());
    set.nodes.push_back(readSchemaNode(el));
    const SchemaNode& n = set.nodes.back();
    set.idIndex[n.id] = at;
    if (n.schemaId == 0 && n.type == kNodeSchema) {
      auto it = std::lower_bound(set.schemaNames.begin(), set.schemaNames.end(), n.name,
                                 [](const std::pair<std::string, uint32_t>& p, const std::string& s) { return p.first < s; });
      if (it != set.schemaNames.end() && it->first == n.name) {
        it->second = at;  // a later schema of the same name wins
      } else {
        set.schemaNames.insert(it, {n.name, at});
      }
    }
  }
  // All nodes are in place by now. Templates keep pointers to them, so the node list must not grow
  // from here on.
  MemberWalk walk;
  for (const auto& [name, at] : set.schemaNames) {
    std::shared_ptr<SchemaVector> made = makeSchemaTemplate(set, name, at, walk);
    if (!made) {
      status.ok = false;
      // Both limits set the same damaged flag, and the totals tell which message applies.
      status.message = walk.tooMany()
                           ? "the schemas' objects and groups hold more than " + std::to_string(kSchemaMaxMembers) +
                                 " members or " + std::to_string(kSchemaMaxMemberBytes) + " bytes of names (at schema \"" +
                                 name + "\")"
                           : "the objects and groups of schema \"" + name + "\" nest deeper than " +
                                 std::to_string(kSchemaMaxNesting) + " levels";
      status.offset = std::string::npos;  // no one place: the whole chain
      return status;
    }
    set.templates[name] = std::move(made);
  }
  // Needs a second pass, since an object may refer to a schema whose template is made later in
  // name order. An unknown name leaves the object without a template.
  for (SchemaNode& n : set.nodes) {
    if (n.type == kNodeObject) {
      auto it = set.templates.find(n.expr);
      if (it != set.templates.end()) n.objectTemplate = it->second;
    }
    parseNamedValues(n);
  }
  return status;
}

SchemaDataSet* schemaDataSet() { return g_dataSet.get(); }

SchemaLoadStatus loadSchema(std::string_view text) {
  auto set = std::make_unique<SchemaDataSet>();
  SchemaLoadStatus status = buildSchemaDataSet(text, *set);
  // A failed load does not keep the earlier schema: a fresh empty set takes its place, so a partly
  // built one is not published.
  if (!status.ok) set = std::make_unique<SchemaDataSet>();
  applyCharBounds(*set);
  // Moving the pointer leaves the set at its address, which the templates hold. The previous set
  // is destroyed here.
  g_dataSet = std::move(set);
  return status;
}

void releaseSchemaDataSet() { g_dataSet.reset(); }

// ---- compiling ---------------------------------------------------------------------

namespace {

std::shared_ptr<FormulaExpr> compileText(std::string_view text, std::string_view schema, MExecuteContext& ctx) {
  std::shared_ptr<FormulaExpr> expr = parseFormula(text);
  // Binding resolves the formula's names against the given schema, so the same text can mean
  // different things in different schemas.
  ctx.bind(*expr, schema, nullptr);
  return expr;
}

}  // namespace

void compileVectorFormulas(SchemaVector& v, MExecuteContext& ctx) {
  for (SchemaEntry& e : v.entries) {
    // An entry with no text gets no expression, and entryBaseValue then falls back to its stored
    // value.
    if (e.isType(kNodeFormula) && !e.text.empty()) e.formula = compileText(e.text, v.bindingSchemaOf(e), ctx);
  }
}

void compileSchemaFormulas(MExecuteContext& ctx) {
  // Run this before copying vectors from the templates: a copy takes over the expressions present
  // at that moment, so one made earlier has none.
  if (!g_dataSet) return;
  for (auto& [name, v] : g_dataSet->templates) compileVectorFormulas(*v, ctx);
}

// ---- handles and values ------------------------------------------------------------

uint32_t subjectKindOfSchema(std::string_view name) {
  if (name == "Char") return kSubjectChar;
  if (name == "Item") return kSubjectItem;
  if (name == "Skill") return kSubjectAbility;
  if (name == "Buff") return kSubjectBuff;
  return kSubjectNone;
}

void subjectKindByName(SchemaVectorHandle& h) {
  if (!h.vector) return;
  const uint32_t k = subjectKindOfSchema(h.vector->name);
  // A schema outside the four known names leaves the handle's kind as it was.
  if (k != kSubjectNone) h.kind = k;
}

SchemaVectorHandle makeSchemaVectorByName(std::string_view name) {
  SchemaVectorHandle h;
  const SchemaVector* t = g_dataSet ? g_dataSet->findTemplate(name) : nullptr;
  // The handle gets its own copy, so writes through it do not reach the template. Without a data
  // set or a matching schema it gets an empty vector rather than null.
  h.vector = t ? std::make_shared<SchemaVector>(*t) : std::make_shared<SchemaVector>();
  subjectKindByName(h);
  return h;
}

float applyEntryTransform(const SchemaEntry& e, float v) {
  // With v = 10, add = 5, mul = 2 and add2 = 1 the result is (10 + 5) * 2 + 1 = 31. A lower bound
  // of 40 would raise it to 40.
  const float x = (v + e.mods.add) * e.mods.mul + e.mods.add2;
  // NaN fails every comparison, so it is handled apart and the bound is returned.
  if (std::isnan(x) || std::isnan(e.lowerBound)) return e.lowerBound;
  return x > e.lowerBound ? x : e.lowerBound;
}

float entryBaseValue(const SchemaEntry& e, MExecuteContext& ctx, uint32_t kind) {
  if (!e.descriptor) return 0.0f;
  switch (e.descriptor->type) {
    case kNodeNumber:
    case kNodeSet:
    case kNodeObject:
    case kNodeEnum:
    case kNodeReference: return e.value;
    case kNodeFormula:
      // The parent ordinal tells the evaluator which object the formula sits in. Without a
      // compiled expression the stored value counts.
      return e.formula ? evaluateNumber(e.formula.get(), kind, ctx, e.parentOrdinal) : e.value;
    default: return 1.0f;
  }
}

float evaluateEntry(uint32_t kind, MExecuteContext& ctx, const SchemaEntry& e) {
  return applyEntryTransform(e, entryBaseValue(e, ctx, kind));
}

float SchemaVectorHandle::get(int32_t position) const {
  if (!vector || kind == kSubjectNone) return 0.0f;
  const SchemaEntry& e = vector->entryAt(position);
  // Plain values are returned as stored, without modifiers or lower bound. Only formulas go on to
  // evaluateEntry, which applies both.
  if (!e.isType(kNodeFormula)) return e.value;
  LogicPlayer* player = currentLogicPlayer();
  MExecuteContext* ctx = executeContext();
  if (e.text.empty() || !player || !ctx) return 0.0f;
  SchemaVector* self = player->charVector();
  // The player's Char vector stands for both self and target, and the handle's own vector is
  // passed beside them. The scope has to be in place before the formula is evaluated.
  ExprScope scope(*ctx, self, self, vector.get());
  return evaluateEntry(kind, *ctx, e);
}

bool setValueAt(SchemaVector& v, int32_t position, float value) {
  if (position < 0 || uint32_t(position) >= v.entries.size()) return false;
  SchemaEntry& e = v.entries[size_t(position)];
  e.value = value;
  // Dropping the expression makes the new value count for a formula entry too. setValueByName
  // keeps the expression, so there the formula still decides.
  e.formula.reset();
  return true;
}

bool setValueByName(std::string_view name, SchemaVector& v, float value) {
  const int32_t p = v.positionOf(name);
  if (p < 0) return false;
  v.entries[size_t(p)].value = value;
  return true;
}

namespace {

bool setFormulaAt(SchemaVector& v, int32_t p, std::string_view text) {
  if (p < 0 || uint32_t(p) >= v.entries.size()) return false;
  SchemaEntry& e = v.entries[size_t(p)];
  // Refuses entries of other types, so a number cannot be turned into a formula.
  if (!e.isType(kNodeFormula)) return false;
  e.text.assign(text);
  MExecuteContext* ctx = executeContext();
  // Without a context nothing can bind; the entry then reads its stored value.
  e.formula = ctx ? compileText(e.text, v.bindingSchemaOf(e), *ctx) : nullptr;
  return true;
}

}  // namespace

bool setFormulaByName(std::string_view name, SchemaVector& v, std::string_view text) {
  return setFormulaAt(v, v.positionOf(name), text);
}

// Works by position whatever the property is called, and returns false if that entry is missing or
// not a formula.
bool setPosition18Formula(SchemaVector& v, std::string_view text) { return setFormulaAt(v, 18, text); }

void readSchemaProperty(const char* name, SchemaVectorHandle& h, refl::Archive& ar) {
  if (!h.vector) return;
  SchemaVector& v = *h.vector;
  const int32_t p = v.positionOf(name);
  // Names the schema does not know are passed over without touching the archive.
  if (p < 0) return;
  SchemaEntry& e = v.entries[size_t(p)];
  const int32_t type = e.descriptor ? e.descriptor->type : 0;
  if (type == kNodeNumber || type == kNodeSet || type == kNodeEnum) {
    float value = e.value;  // an archive that leaves absent fields alone keeps the value
    ar(value, name, nullptr);
    setValueByName(name, v, value);
  } else if (type == kNodeFormula) {
    // Unlike the value above, the text starts empty. If the archive leaves it so, an empty formula
    // replaces the template's, and the handle reads it as 0.
    std::string text;
    ar(text, name, nullptr);
    setFormulaByName(name, v, text);
  }
}

SchemaNode* nextEmptyEnum(uint32_t& cursor) {
  if (!g_dataSet) return nullptr;
  auto& nodes = g_dataSet->nodes;
  while (cursor < nodes.size()) {
    // The cursor moves past the node before it is returned, so repeated calls starting from 0
    // visit each matching enum once. Whoever fills namedValues must keep it sorted, as namedValue
    // searches it by halves.
    SchemaNode& n = nodes[cursor++];
    if (n.type == kNodeEnum && n.namedValues.empty()) return &n;
  }
  return nullptr;
}

int32_t schemaPropertyPosition(std::string_view schema, std::string_view property) {
  const SchemaVector* t = g_dataSet ? g_dataSet->findTemplate(schema) : nullptr;
  // An unknown schema and an unknown property both give -1.
  return t ? t->positionOf(property) : -1;
}

SchemaVectorHandle SchemaVectorHandle::cloneFrom(const SchemaVectorHandle& record) {
  SchemaVectorHandle h;
  h.kind = record.kind;
  // The clone gets its own values but shares the compiled expressions and the property list. It
  // has no modifiers, and a record without a vector gives a handle without one.
  if (record.vector) h.vector = std::make_shared<SchemaVector>(*record.vector);
  return h;
}

// Position 11 counts in name order, so a property that sorts before it changes what is read here.
int itemGrade(const SchemaVectorHandle& h) { return FloatToIntTrunc(h.get(11)); }

LogicPlayer* currentLogicPlayer() { return g_player.get(); }
void setCurrentLogicPlayer(LogicPlayer* player) { g_player = player; }

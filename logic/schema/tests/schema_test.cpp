#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "logic/schema/tests/schema_fixture.h"
#include "refl/TextIArchive.h"

namespace {

using schema_test::FakePlayer;
using schema_test::loadAndCompile;
using schema_test::Node;
using schema_test::schemaXml;

std::vector<std::string> names(const SchemaVector& v) {
  std::vector<std::string> out;
  for (auto& p : v.properties->names) out.push_back(p.first);
  return out;
}

class Schema : public ::testing::Test {
 protected:
  void TearDown() override { resetLogicFormulaState(); }
};

TEST_F(Schema, PositionsAreTheByteOrderOfTheNames) {
  ASSERT_TRUE(loadAndCompile(schemaXml({
                  {1, 0, 1, "S"},
                  {2, 1, 3, "b", "2"},
                  {3, 1, 3, "a", "1"},
                  {4, 1, 3, "\xC3\xA9t", "5"},  // a byte above 0x7F sorts after "z"
                  {5, 1, 3, "zz", "4"},
                  {6, 1, 3, "a", "7"},  // an equal name inserted later goes first
                  {7, 1, 3, "B", "3"},
              }))
                  .ok);
  const SchemaVector* s = schemaDataSet()->findTemplate("S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(names(*s), (std::vector<std::string>{"B", "a", "a", "b", "zz", "\xC3\xA9t"}));
  EXPECT_EQ(s->entries[1].descriptor->id, 6);
  EXPECT_EQ(s->entries[2].descriptor->id, 3);
  EXPECT_EQ(s->positionOf("a"), 1);
  EXPECT_EQ(s->positionOf("b"), 3);
  EXPECT_EQ(s->positionOf("missing"), -1);
  EXPECT_EQ(schemaPropertyPosition("S", "zz"), 4);
  EXPECT_EQ(schemaPropertyPosition("Nope", "zz"), -1);
  EXPECT_EQ(s->properties->idIndex.at(4), 5u);
}

TEST_F(Schema, GroupsObjectsAndNamedValues) {
  ASSERT_TRUE(loadAndCompile(schemaXml({
                  {1, 0, 1, "Pt"},
                  {2, 1, 3, "y", "2"},
                  {3, 1, 3, "x", "1"},
                  {10, 0, 1, "S"},
                  {11, 10, 2, "grp"},
                  {12, 11, 3, "g1", "9"},
                  {13, 10, 6, "obj", "", "Pt"},
                  {14, 10, 3, "a"},
                  {15, 10, 3, "objz"},
                  {16, 10, 8, "elem", "", "ENUM(FIRE, WATER ,EARTH)"},
                  {17, 10, 4, "flags", "", "SET(x,y,z)"},
                  {18, 10, 8, "plain", "", "ENUM()"},
                  {19, 10, 6, "lost", "", "NoSuchSchema"},
                  {20, 10, 99, "odd"},
              }))
                  .ok);
  const SchemaDataSet& set = *schemaDataSet();
  const SchemaVector& s = *set.findTemplate("S");
  EXPECT_EQ(names(s), (std::vector<std::string>{"a", "elem", "flags", "g1", "lost", "obj", "obj.x", "obj.y", "objz",
                                                 "plain"}));
  const int obj = s.positionOf("obj");
  EXPECT_EQ(s.entries[obj].parentOrdinal, 0u);
  EXPECT_EQ(s.entries[obj + 1].parentOrdinal, uint32_t(obj + 1));
  EXPECT_EQ(s.entries[obj + 2].parentOrdinal, uint32_t(obj + 1));
  EXPECT_EQ(s.entries[obj + 3].parentOrdinal, 0u);
  EXPECT_EQ(s.entries[obj + 1].value, 1.0f);
  EXPECT_EQ(s.entries[obj].descriptor->memberCount, 2u);
  EXPECT_EQ(s.entries[obj].descriptor->objectTemplate.get(), set.findTemplate("Pt"));
  EXPECT_EQ(s.entries[s.positionOf("lost")].descriptor->memberCount, 0u);
  EXPECT_EQ(s.entries[s.positionOf("g1")].value, 9.0f);

  const SchemaNode& elem = *s.entries[s.positionOf("elem")].descriptor;
  const SchemaNode& flags = *s.entries[s.positionOf("flags")].descriptor;
  using NV = std::vector<std::pair<std::string, uint32_t>>;
  EXPECT_EQ(elem.namedValues, (NV{{"EARTH", 3}, {"FIRE", 1}, {"WATER", 2}}));
  EXPECT_EQ(flags.namedValues, (NV{{"x", 1}, {"y", 2}, {"z", 4}}));
  EXPECT_TRUE(s.entries[s.positionOf("plain")].descriptor->namedValues.empty());

  // The Enum lists that the content file fills later.
  uint32_t cursor = 0;
  const SchemaNode* empty = nextEmptyEnum(cursor);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->name, "plain");
  EXPECT_EQ(nextEmptyEnum(cursor), nullptr);
}

TEST_F(Schema, NodesFieldsAndDuplicates) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><SchemaDataSet>"
      "<SchemaNode><id>1</id><schema_id>0</schema_id><type>1</type><name>S</name></SchemaNode>"
      "<Other><id>50</id><type>3</type></Other>"
      "<SchemaNode><id>2</id><schema_id>1</schema_id><type>5</type><name>f</name>"
      "<expr>a &lt; 2 &amp;&amp; a &gt; 0</expr><dynamic>true</dynamic></SchemaNode>"
      "<SchemaNode><id>3</id><schema_id>1</schema_id><type>3</type><name>a</name><value>1.5</value>"
      "<dynamic>True</dynamic></SchemaNode>"
      "<SchemaNode><id>3</id><schema_id>1</schema_id><type>3</type><name>b</name><value>2</value></SchemaNode>"
      "<SchemaNode><id>9</id><schema_id>0</schema_id><type>1</type><name>S</name></SchemaNode>"
      "<SchemaNode><id>10</id><schema_id>9</schema_id><type>3</type><name>later</name></SchemaNode>"
      "</SchemaDataSet>";
  ASSERT_TRUE(loadAndCompile(xml).ok);
  const SchemaDataSet& set = *schemaDataSet();
  ASSERT_EQ(set.nodes.size(), 7u);
  EXPECT_EQ(set.nodes[1].id, 0);  // the foreign element takes a position, all fields empty
  EXPECT_EQ(set.nodes[1].type, 0);
  EXPECT_EQ(set.nodes[2].expr, "a < 2 && a > 0");
  EXPECT_TRUE(set.nodes[2].dynamic);
  EXPECT_FALSE(set.nodes[3].dynamic);
  EXPECT_EQ(set.nodes[3].value, 1.5f);
  EXPECT_EQ(set.idIndex.at(3), 4u);  // a later id wins
  EXPECT_EQ(set.idIndex.at(0), 1u);
  EXPECT_EQ(names(*set.findTemplate("S")), std::vector<std::string>{"later"});  // and a later schema
}

TEST_F(Schema, MalformedXmlReportsTheParsersMessage) {
  SchemaLoadStatus st = loadSchema("<SchemaDataSet><SchemaNode></Schema");
  EXPECT_FALSE(st.ok);
  EXPECT_FALSE(st.message.empty());
  EXPECT_GT(st.offset, 0u);
  ASSERT_NE(schemaDataSet(), nullptr);
  EXPECT_TRUE(schemaDataSet()->nodes.empty());
  // A document without the root element loads nothing and is no error.
  EXPECT_TRUE(loadSchema("<Other/>").ok);
  EXPECT_TRUE(schemaDataSet()->templates.empty());
}

TEST_F(Schema, SchemasThatContainThemselvesEnd) {
  ASSERT_TRUE(loadAndCompile(schemaXml({
                  {1, 0, 1, "Char"},
                  {2, 1, 6, "me", "", "Char"},
                  {3, 1, 3, "hp"},
                  {10, 0, 1, "A"},
                  {11, 10, 6, "b", "", "B"},
                  {12, 10, 3, "x"},
                  {20, 0, 1, "B"},
                  {21, 20, 6, "a", "", "A"},
                  {22, 20, 3, "y"},
                  {30, 0, 1, "G"},
                  {31, 30, 3, "g"},
                  {30, 30, 2, "loop"},  // a group whose id is its own schema_id
              }))
                  .ok);
  const SchemaDataSet& set = *schemaDataSet();
  EXPECT_EQ(names(*set.findTemplate("Char")), (std::vector<std::string>{"hp", "me"}));
  EXPECT_EQ(set.findTemplate("Char")->entries[1].descriptor->memberCount, 0u);
  EXPECT_EQ(names(*set.findTemplate("A")), (std::vector<std::string>{"b", "b.a", "b.y", "x"}));
  EXPECT_EQ(names(*set.findTemplate("B")), (std::vector<std::string>{"a", "a.b", "a.x", "y"}));
  const SchemaVector& g = *set.findTemplate("G");
  ASSERT_GE(g.size(), 1u);
  EXPECT_EQ(g.entries[0].descriptor->name, "g");
}

// Schemas nest through objects (an object's members are another schema's) and groups
// (a group's members are those of its id): collecting a schema's members walks the chain
// on the stack and copies every name below each level. A chain deeper than any real
// schema is damage that refuses the file; one at the bound is read whole.
// Objects of objects multiply the names: `depth` schemas, each holding two objects of the
// next, flatten to about 2^depth names in the outermost. Past the data set's bound the file
// is refused at once instead of collecting them.
TEST_F(Schema, SchemasThatMultiplyTheirNamesPastTheBoundRefuseTheFile) {
  const auto doubling = [](int depth) {
    std::string xml = "<SchemaDataSet>";
    for (int i = 0; i < depth; ++i) {
      const std::string next = "S" + std::to_string(i + 1);
      xml += schema_test::nodeXml({i + 1, 0, 1, "S" + std::to_string(i)});
      if (i + 1 < depth) {
        xml += schema_test::nodeXml({1000 + 2 * i, i + 1, 6, "a", "", next});
        xml += schema_test::nodeXml({1001 + 2 * i, i + 1, 6, "b", "", next});
      } else {
        xml += schema_test::nodeXml({5000, i + 1, 3, "x"});
      }
    }
    return xml + "</SchemaDataSet>";
  };
  const SchemaLoadStatus fits = loadSchema(doubling(8));
  ASSERT_TRUE(fits.ok) << fits.message;
  const std::vector<std::string> all = names(*schemaDataSet()->findTemplate("S0"));
  EXPECT_NE(std::find(all.begin(), all.end(), "b.a.b.a.b.a.b.x"), all.end());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  const SchemaLoadStatus past = loadSchema(doubling(40));
  EXPECT_FALSE(past.ok);
  EXPECT_NE(past.message.find("members"), std::string::npos) << past.message;
  EXPECT_EQ(past.offset, std::string::npos);
  EXPECT_TRUE(schemaDataSet()->nodes.empty());
}

TEST_F(Schema, ChainsOfSchemasPastTheBoundRefuseTheFile) {
  // `depth` schemas (or one schema and its groups), each holding the next.
  const auto chain = [](bool groups, size_t depth) {
    std::string xml = "<SchemaDataSet>" + schema_test::nodeXml({1, 0, 1, "S0"});
    for (size_t i = 1; i < depth; ++i) {
      const int id = int(i) + 1;
      const std::string name = (groups ? "g" : "S") + std::to_string(i);
      if (groups) {
        xml += schema_test::nodeXml({id, id - 1, 2, name});
      } else {
        xml += schema_test::nodeXml({id, 0, 1, name}) + schema_test::nodeXml({100000 + id, id - 1, 6, "o", "", name});
      }
    }
    return xml + schema_test::nodeXml({200000, int(depth), 3, "x"}) + "</SchemaDataSet>";
  };
  struct Case {
    bool groups;
    size_t depth;
    bool read;
  } cases[] = {
      {false, 3, true},
      {false, kSchemaMaxNesting, true},
      {false, kSchemaMaxNesting + 1, false},
      {false, 400, false},
      {true, kSchemaMaxNesting, true},
      {true, kSchemaMaxNesting + 1, false},
      {true, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.groups ? "groups " : "objects ") + std::to_string(c.depth));
    const SchemaLoadStatus st = loadSchema(chain(c.groups, c.depth));
    if (c.read) {
      ASSERT_TRUE(st.ok) << st.message;
      // The outermost schema holds the innermost number, named down the whole chain.
      const std::vector<std::string> all = names(*schemaDataSet()->findTemplate("S0"));
      std::string deepest = "x";
      for (size_t i = 1; i < c.depth && !c.groups; ++i) deepest = "o." + deepest;
      EXPECT_NE(std::find(all.begin(), all.end(), deepest), all.end()) << deepest;
    } else {
      EXPECT_FALSE(st.ok);
      EXPECT_NE(st.message.find("nest deeper than 64 levels"), std::string::npos) << st.message;
      EXPECT_EQ(st.offset, std::string::npos);
      EXPECT_TRUE(schemaDataSet()->nodes.empty());
    }
  }
}

// A damaged file may repeat ids many times over. Members belong to an id, so a group of an
// id already being collected adds nothing whichever node carries it: the schema keeps its
// members once instead of once for every ordered pick of the repeats (65 times for four,
// and a walk that never ends for a few dozen). An object may still name a schema that is
// not on the path, once per object node.
TEST_F(Schema, RepeatedIdsAreCollectedOncePerPath) {
  std::string xml = "<SchemaDataSet>" + schema_test::nodeXml({1, 0, 1, "S"}) + schema_test::nodeXml({2, 1, 3, "n"});
  for (int i = 0; i < 4; ++i) xml += schema_test::nodeXml({1, 1, 2, "again"});  // groups of the schema's own id
  xml += schema_test::nodeXml({7, 0, 1, "T"}) + schema_test::nodeXml({8, 7, 3, "t"});
  for (int i = 0; i < 4; ++i) xml += schema_test::nodeXml({7, 7, 2, "again"});
  for (int i = 0; i < 2; ++i) xml += schema_test::nodeXml({9, 1, 6, "o", "", "T"});  // a repeated object
  ASSERT_TRUE(loadAndCompile(xml + "</SchemaDataSet>").ok);
  const SchemaDataSet& set = *schemaDataSet();
  EXPECT_EQ(names(*set.findTemplate("T")), std::vector<std::string>{"t"});
  EXPECT_EQ(names(*set.findTemplate("S")), (std::vector<std::string>{"n", "o", "o", "o.t", "o.t"}));
}

TEST_F(Schema, CharLowerBoundsSkipMissingPositions) {
  std::string xml = "<SchemaDataSet><SchemaNode><id>1</id><schema_id>0</schema_id><type>1</type><name>Char</name>"
                    "</SchemaNode>";
  for (int i = 0; i < 80; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d", i);
    xml += schema_test::nodeXml({100 + i, 1, 3, name});
  }
  xml += "</SchemaDataSet>";
  ASSERT_TRUE(loadAndCompile(xml).ok);
  const SchemaVector& c = *schemaDataSet()->findTemplate("Char");
  ASSERT_EQ(c.size(), 80u);
  const float lowest = std::numeric_limits<float>::lowest();
  for (uint32_t p = 0; p < c.size(); ++p) {
    const float expected = (p == 0 || p == 38 || p == 76) ? 1.0f : p == 27 ? 0.0f : lowest;
    EXPECT_EQ(c.entries[p].lowerBound, expected) << p;
  }
}

// A schema for the value tests: Char with numbers and formulas, and an Item.
std::string valuesXml() {
  return schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "hp", "10"},
      {3, 1, 5, "twice", "", "hp * 2"},
      {4, 1, 5, "empty", "5"},
      {5, 1, 5, "nan", "", "0 / 0"},
      {6, 1, 8, "kind", "2"},
      {7, 1, 7, "lst"},
      {20, 0, 1, "Item"},
      {21, 20, 3, "a", "3"},
      {22, 20, 5, "f", "", "a + self.hp"},
      {23, 20, 4, "s", "1"},
  });
}

class SchemaValues : public Schema {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loadAndCompile(valuesXml()).ok);
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
  }
  FakePlayer player;
};

TEST_F(SchemaValues, GetTransformsFormulaEntriesOnly) {
  SchemaVectorHandle item = makeSchemaVectorByName("Item");
  EXPECT_EQ(item.kind, kSubjectItem);
  SchemaVector& v = *item.vector;
  const int a = v.positionOf("a"), f = v.positionOf("f");
  for (int p : {a, f}) {
    v.entries[p].mods.add = 1.0f;
    v.entries[p].mods.mul = 2.0f;
    v.entries[p].mods.add2 = 0.5f;
    v.entries[p].lowerBound = 100.0f;
  }
  v.entries[a].lowerBound = 0.0f;
  EXPECT_EQ(item.get(a), 3.0f);            // a Number as stored
  // a reads 8.5 inside the formula (its own transform); (8.5 + 10 + 1) * 2 + 0.5 = 39.5
  EXPECT_EQ(item.get(f), 100.0f);
  v.entries[f].lowerBound = 0.0f;
  EXPECT_EQ(item.get(f), 39.5f);
  EXPECT_EQ(item.get(v.size()), 0.0f);     // past the end
  EXPECT_EQ(item.get(-1), 0.0f);

  SchemaVectorHandle ch = player.charHandle;
  const SchemaVector& c = *ch.vector;
  EXPECT_EQ(ch.kind, kSubjectChar);
  EXPECT_EQ(ch.get(c.positionOf("twice")), 20.0f);
  EXPECT_EQ(ch.get(c.positionOf("empty")), 0.0f);  // a Formula without text
  EXPECT_EQ(ch.get(c.positionOf("nan")), std::numeric_limits<float>::lowest());  // NaN gives the bound
  EXPECT_EQ(ch.get(c.positionOf("kind")), 2.0f);

  SchemaVectorHandle noKind = item;
  noKind.kind = kSubjectNone;
  EXPECT_EQ(noKind.get(a), 0.0f);
  EXPECT_EQ(SchemaVectorHandle{}.get(0), 0.0f);
  setCurrentLogicPlayer(nullptr);
  EXPECT_EQ(item.get(f), 0.0f);  // no player
  EXPECT_EQ(item.get(a), 3.0f);
}

TEST_F(SchemaValues, EntryBaseValuesByType) {
  const SchemaVector& c = *player.charHandle.vector;
  MExecuteContext& ctx = *executeContext();
  ExprScope scope(ctx, player.charVector(), player.charVector());
  EXPECT_EQ(entryBaseValue(c.entries[c.positionOf("lst")], ctx, kSubjectChar), 1.0f);
  EXPECT_EQ(entryBaseValue(defaultSchemaEntry(), ctx, kSubjectChar), 0.0f);
  EXPECT_EQ(entryBaseValue(c.entries[c.positionOf("twice")], ctx, kSubjectChar), 20.0f);
}

TEST_F(SchemaValues, CopiesAndSetters) {
  SchemaVectorHandle h = makeSchemaVectorByName("Char");
  SchemaVector& v = *h.vector;
  const int hp = v.positionOf("hp"), twice = v.positionOf("twice");
  v.owner = 77;
  v.entries[hp].mods.add = 4.0f;
  SchemaVector copy(v);
  EXPECT_EQ(copy.owner, 0u);
  EXPECT_EQ(copy.listener, nullptr);
  EXPECT_EQ(copy.entries[hp].mods.add, 0.0f);  // fresh modifier state
  EXPECT_EQ(copy.entries[twice].formula, v.entries[twice].formula);  // shared until replaced

  EXPECT_FALSE(setValueAt(v, v.size(), 1.0f));
  EXPECT_FALSE(setValueAt(v, -1, 1.0f));
  EXPECT_TRUE(setValueAt(v, twice, 7.0f));
  EXPECT_EQ(v.entries[twice].formula, nullptr);
  EXPECT_EQ(h.get(twice), 7.0f);  // no formula: the stored value
  EXPECT_NE(copy.entries[twice].formula, nullptr);

  EXPECT_TRUE(setValueByName("hp", v, 3.0f));
  EXPECT_FALSE(setValueByName("nope", v, 3.0f));
  EXPECT_TRUE(setFormulaByName("twice", v, "hp + 1"));
  EXPECT_EQ(h.get(twice), 11.0f);  // Char names read the player's own vector
  EXPECT_FALSE(setFormulaByName("hp", v, "1"));     // not a Formula entry
  EXPECT_FALSE(setFormulaByName("nope", v, "1"));
  EXPECT_FALSE(setPosition18Formula(v, "1"));       // no position 18

  SchemaVectorHandle missing = makeSchemaVectorByName("Nope");
  ASSERT_NE(missing.vector, nullptr);
  EXPECT_EQ(missing.vector->size(), 0u);
  EXPECT_EQ(missing.kind, kSubjectNone);

  SchemaVectorHandle item = makeSchemaVectorByName("Item");
  setValueByName("a", *item.vector, 6.9f);
  EXPECT_EQ(itemGrade(item), 0);  // no position 11
}

TEST_F(SchemaValues, ReadSchemaPropertyFromTextArchive) {
  SchemaVectorHandle h = makeSchemaVectorByName("Item");
  SchemaVector& v = *h.vector;
  const char text[] = "a = 8\r\nf = \"a * 3\"\r\n";
  refl::TextIArchive ar;
  ASSERT_TRUE(ar.open(sizeof text - 1, text, false));
  readSchemaProperty("a", h, ar);
  readSchemaProperty("f", h, ar);
  readSchemaProperty("s", h, ar);      // absent: keeps its value
  readSchemaProperty("nope", h, ar);   // not a property
  EXPECT_EQ(v.entries[v.positionOf("a")].value, 8.0f);
  EXPECT_EQ(v.entries[v.positionOf("s")].value, 1.0f);
  EXPECT_EQ(v.entries[v.positionOf("f")].text, "a * 3");
  EXPECT_EQ(h.get(v.positionOf("f")), 24.0f);
}

TEST_F(SchemaValues, VectorsOutliveTheirDataSetAndContext) {
  SchemaVectorHandle h = makeSchemaVectorByName("Char");
  auto formula = h.vector->entries[h.vector->positionOf("twice")].formula;
  resetLogicFormulaState();
  h.vector.reset();  // releasing reads no data set, node or template
  EXPECT_NE(formula, nullptr);
  formula.reset();
}

}  // namespace

#include "logic/values/schema_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "app/config/prm.h"
#include "core/memory/pools.h"
#include "core/memory/tests/pools_env.h"
#include "core/storage/sfi/sfi_archive.h"
#include "logic/schema/tests/schema_fixture.h"
#include "net/link/packet.h"

namespace {

using schema_test::FakePlayer;
using schema_test::loadAndCompile;
using schema_test::Node;
using schema_test::schemaXml;

// Positions: a 0 (dynamic Number), b 1 (static), c 2 (dynamic Formula), d 3 (dynamic
// Enum), e 4 (dynamic Set), l 5 (dynamic List: never travels).
std::string valuesXml() {
  return schemaXml({
      {1, 0, 1, "Buff"},
      {2, 1, 3, "a", "1", "", "true"},
      {3, 1, 3, "b", "2"},
      {4, 1, 5, "c", "", "a * 10", "true"},
      {5, 1, 8, "d", "3", "", "true"},
      {6, 1, 4, "e", "4", "", "true"},
      {7, 1, 7, "l", "", "", "true"},
      {20, 0, 1, "Item"},
      {21, 20, 3, "p00"}, {22, 20, 3, "p01"}, {23, 20, 3, "p02"}, {24, 20, 3, "p03"},
      {25, 20, 3, "p04"}, {26, 20, 3, "p05"}, {27, 20, 3, "p06"}, {28, 20, 3, "p07"},
      {29, 20, 3, "p08"}, {30, 20, 3, "p09"}, {31, 20, 3, "p10"}, {32, 20, 3, "p11"},
      {33, 20, 5, "p12", "", "p11 * 2"},
  });
}

struct Change {
  uint32_t position;
  float previous;
  float now;
};

class Recorder : public SchemaChangeListener {
 public:
  void onValueChanged(SchemaVector& v, uint32_t position, float previous) override {
    changes.push_back({position, previous, v.entries[position].value});
  }
  std::vector<Change> changes;
};

std::vector<uint8_t> message(std::initializer_list<float> values, size_t extraBytes = 0) {
  PacketWriter w(99);
  for (float v : values) w.putF32(v);
  std::vector<uint8_t> out(w.start(), w.start() + w.length());
  for (size_t i = 0; i < extraBytes; ++i) out.push_back(0xAB);
  return out;
}

class SchemaValuesGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loadAndCompile(valuesXml()).ok);
    buff = makeSchemaVectorByName("Buff");
    buff.vector->listener = &rec;
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
  }
  void TearDown() override { resetLogicFormulaState(); }

  SchemaVector& v() { return *buff.vector; }
  void copy(const std::vector<uint8_t>& bytes) {
    PacketReader r(bytes.data(), bytes.size());
    copyValues(v(), r);
  }

  SchemaVectorHandle buff;
  Recorder rec;
  FakePlayer player;
};

TEST_F(SchemaValuesGlue, CopyValuesReadsDynamicEntriesInOrder) {
  EXPECT_EQ(buff.get(2), 10.0f);  // the formula before anything arrives
  const float nan = std::numeric_limits<float>::quiet_NaN();
  copy(message({1.0f, 55.0f, 33.0f, nan}));
  // a unchanged: no listener; c, d changed; e to NaN counts as changed.
  ASSERT_EQ(rec.changes.size(), 3u);
  EXPECT_EQ(rec.changes[0].position, 2u);
  EXPECT_EQ(rec.changes[0].previous, 0.0f);
  EXPECT_EQ(rec.changes[0].now, 55.0f);
  EXPECT_EQ(rec.changes[1].position, 3u);
  EXPECT_EQ(rec.changes[2].position, 4u);
  EXPECT_TRUE(std::isnan(rec.changes[2].now));
  EXPECT_EQ(v().entries[1].value, 2.0f);  // not dynamic
  // The dynamic Formula keeps the received value from then on.
  EXPECT_EQ(v().entries[2].formula, nullptr);
  EXPECT_EQ(buff.get(2), 55.0f);
  setValueAt(v(), 0, 9.0f);
  EXPECT_EQ(buff.get(2), 55.0f);

  // NaN again still counts as a change.
  rec.changes.clear();
  copy(message({9.0f, 55.0f, 33.0f, nan}));
  ASSERT_EQ(rec.changes.size(), 1u);
  EXPECT_EQ(rec.changes[0].position, 4u);

  // The listener runs before the next entry is read.
  struct Order : SchemaChangeListener {
    void onValueChanged(SchemaVector& vec, uint32_t position, float) override {
      seen.push_back(vec.entries[4].value);
      (void)position;
    }
    std::vector<float> seen;
  } order;
  v().listener = &order;
  copy(message({1.0f, 2.0f, 3.0f, 4.0f}));
  ASSERT_EQ(order.seen.size(), 4u);
  EXPECT_TRUE(std::isnan(order.seen[2]));
  EXPECT_EQ(order.seen[3], 4.0f);
}

TEST_F(SchemaValuesGlue, ShortMessagesStopAtTheirEnd) {
  // Two values and two stray bytes: a and c are read; d, e and their listeners stay.
  copy(message({7.0f, 8.0f}, 2));
  ASSERT_EQ(rec.changes.size(), 2u);
  EXPECT_EQ(v().entries[3].value, 3.0f);
  EXPECT_EQ(v().entries[4].value, 4.0f);

  // A message that ends just before the dynamic Formula leaves its value and formula.
  SchemaVectorHandle fresh = makeSchemaVectorByName("Buff");
  const auto bytes = message({6.0f});
  PacketReader r(bytes.data(), bytes.size());
  copyValues(*fresh.vector, r);
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(fresh.vector->entries[0].value, 6.0f);
  EXPECT_NE(fresh.vector->entries[2].formula, nullptr);
  EXPECT_EQ(fresh.get(2), 60.0f);
}

TEST_F(SchemaValuesGlue, WriteDynamicValues) {
  PacketWriter w(5);
  writeDynamicValues(w, v());
  ASSERT_EQ(w.length(), 4 + 4 * 4);
  EXPECT_EQ(dynamicValueCount(v()), 4u);
  uint16_t len;
  std::memcpy(&len, w.start(), 2);
  EXPECT_EQ(len, 20);
  float got[4];
  std::memcpy(got, w.start() + 4, sizeof got);
  EXPECT_EQ(got[0], 1.0f);
  EXPECT_EQ(got[1], 0.0f);  // the Formula's stored value
  EXPECT_EQ(got[2], 3.0f);
  EXPECT_EQ(got[3], 4.0f);
  // What is written reads back into a copy.
  SchemaVectorHandle other = makeSchemaVectorByName("Buff");
  PacketReader r(w.start(), w.length());
  copyValues(*other.vector, r);
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(other.vector->entries[4].value, 4.0f);

  // A clone has the record's kind over values of its own.
  other.kind = kSubjectItem;
  const SchemaVectorHandle clone = SchemaVectorHandle::cloneFrom(other);
  EXPECT_EQ(clone.kind, kSubjectItem);
  ASSERT_NE(clone.vector, nullptr);
  EXPECT_NE(clone.vector, other.vector);
  EXPECT_EQ(clone.vector->entries[4].value, 4.0f);
  clone.vector->entries[4].value = 9.0f;
  EXPECT_EQ(other.vector->entries[4].value, 4.0f);
  EXPECT_EQ(SchemaVectorHandle::cloneFrom(SchemaVectorHandle{}).vector, nullptr);
}

TEST_F(SchemaValuesGlue, GradeColors) {
  for (int g = 0; g < 7; ++g) prm().gradeColors[g] = Color4f(float(g), 0.5f, 0.25f, 1.0f);
  SchemaVectorHandle item = makeSchemaVectorByName("Item");
  struct Case {
    float p11;
    int grade;
    Color4f color;
  } cases[] = {{3.0f, 3, Color4f(3.0f, 0.5f, 0.25f, 1.0f)},
               {7.0f, 7, Color4f(6.0f, 0.5f, 0.25f, 1.0f)},
               {-1.0f, -1, Color4f(0.0f, 0.5f, 0.25f, 1.0f)},
               {1e10f, INT_MIN, Color4f(0.0f, 0.5f, 0.25f, 1.0f)},
               {6.9f, 6, Color4f(6.0f, 0.5f, 0.25f, 1.0f)}};
  for (const Case& c : cases) {
    setValueAt(*item.vector, 11, c.p11);
    EXPECT_EQ(itemGrade(item), c.grade) << c.p11;
    EXPECT_EQ(itemGradeColor(item), c.color) << c.p11;
  }
  for (auto& g : prm().gradeColors) g = Color4f();
}

TEST_F(SchemaValuesGlue, ReadSchemaPropertyFromTheSettingsTree) {
  using namespace servlib;
  storage_folder_c root;
  auto* a = static_cast<storage_float_c*>(create_storage_item(storage_float_c().type()));
  a->name = string_c("a");
  a->value = 12.5f;
  root.add(a);
  auto* c = static_cast<storage_str_c*>(create_storage_item(storage_str_c().type()));
  c->name = string_c("c");
  c->value = string_c("a + 1");
  root.add(c);
  SFIArchive ar(root);
  readSchemaProperty("a", buff, ar);
  readSchemaProperty("c", buff, ar);
  readSchemaProperty("d", buff, ar);  // absent: this archive writes 0
  readSchemaProperty("l", buff, ar);  // a List reads nothing
  EXPECT_EQ(v().entries[0].value, 12.5f);
  EXPECT_EQ(v().entries[3].value, 0.0f);
  EXPECT_EQ(v().entries[2].text, "a + 1");
  EXPECT_EQ(buff.get(2), 13.5f);
  // A missing text stores an empty formula, which reads 0.
  storage_folder_c empty;
  SFIArchive none(empty);
  readSchemaProperty("c", buff, none);
  EXPECT_EQ(v().entries[2].text, "");
  EXPECT_EQ(buff.get(2), 0.0f);
}

}  // namespace

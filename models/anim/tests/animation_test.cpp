/*
 * Checks how condition programs reach a result and how animation parts are read, linked and
 * renumbered. A program is a table of nodes tested against an instance's logic record; a selector
 * part embeds one to choose the next part, while a playable part draws its successor from weighted
 * entries. The tests build node tables or storage folders by hand, put them through evaluate, load
 * or next_part, and compare the outcome. Instances are locals of their test, so logic values set
 * in one do not reach another.
 */
#include "models/anim/animation.h"

#include <gtest/gtest.h>

#include "models/anim/tests/anim_run_fixture.h"
#include "models/update/camshaker.h"

namespace {

using models_test::AddBlob;
using models_test::AddFolder;
using models_test::AddInt;
using models_test::moving_instance_c;
using models_test::Program;
using servlib::storage_folder_c;
using Node = condition_s::node_s;

// ---- condition programs -----------------------------------------------------------------

TEST(ConditionProgram, OperationsByFieldWidth) {
  // One node and the state it meets: value is the node's operand, state is what the field holds,
  // and passes says whether the node's first result (-1) or second (-2) must come back.
  struct Case {
    uint32_t operation, field, value;
    int64_t state;
    bool passes;
  };
  // In the mask rows with operation 0 one shared bit is enough: 0x6 against state 0x4 passes.
  // Value 0x10000 fails even against 0xFFFF, because its low 16 bits are zero. Field 4 cuts the
  // value to 8 bits, so 0x103 equals a state of 3.
  const Case cases[] = {
      // masks: field 0 (16 bits, only the low 16 of the value count) and field 9
      {0, 0, 0x10006, 0x4, true},   {0, 0, 0x10000, 0xFFFF, false}, {1, 0, 0x2, 0x4, true},
      {1, 0, 0x4, 0x4, false},      {2, 9, 0x6, 0x7, true},         {2, 9, 0x6, 0x4, false},
      {3, 9, 0x6, 0x6, true},       {3, 9, 0x6, 0x7, false},        {4, 9, 0x7, 0x5, true},
      {4, 9, 0x5, 0x7, false},      {5, 0, 0x6, 0x7, true},         {5, 0, 0x10007, 0x7, false},
      // field 4: 8 bits, ordered
      {0, 4, 0x103, 3, true},       {1, 4, 3, 3, false},            {2, 4, 3, 4, true},
      {2, 4, 3, 3, false},          {3, 4, 3, 3, true},             {3, 4, 3, 2, false},
      {4, 4, 3, 2, true},           {4, 4, 3, 3, false},            {5, 4, 3, 3, true},
      {5, 4, 3, 4, false},
      // other fields: equality only (field 1 at 16 bits, signed)
      {0, 1, 0xFFFF, -1, true},     {1, 1, 0xFFFF, -1, false},      {0, 5, 7, 7, true},
      {1, 13, 7, 6, true},          {2, 5, 1, 7, false},            {5, 12, 1, 7, false},
      // a field past the record fails every test
      {1, 14, 0, 0, false},
  };
  for (const Case& c : cases) {
    moving_instance_c inst;
    inst.logic_.set(static_cast<int32_t>(c.field), c.state);
    const condition_s program = Program({{-1, -2, c.value, c.field, c.operation}});
    // The default of 99 differs from both results, so a program that fell through to it would fail
    // the comparison instead of passing by chance.
    EXPECT_EQ(program.evaluate(&inst.logic_, 99), c.passes ? -1 : -2)
        << "op " << c.operation << " field " << c.field << " value " << c.value << " state " << c.state;
  }
  moving_instance_c inst;
  EXPECT_EQ(Program({{-1, -2, 0, 0, 6}}).evaluate(&inst.logic_, 99), condition_s::kUnknownOperation);
}

// A result of -4 or lower is a jump to node -4 - result: -4 leads to node 0, -5 to node 1, -6 to
// node 2. A jump that leaves the table or goes round in a circle ends in the caller's default,
// here 99.
TEST(ConditionProgram, JumpsLoopsAndBounds) {
  moving_instance_c inst;
  inst.logic_.set(5, 4);
  // node 0: field 5 == 4 ? node 1 : 7; node 1: field 5 != 4 ? 8 : 3
  EXPECT_EQ(Program({{-5, 7, 4, 5, 0}, {8, 3, 4, 5, 1}}).evaluate(&inst.logic_, 99), 3);
  EXPECT_EQ(Program({{-5, 7, 4, 5, 0}, {-4, 3, 4, 5, 0}}).evaluate(&inst.logic_, 99), 99);  // cycle 0 -> 1 -> 0
  EXPECT_EQ(Program({{-4, 7, 4, 5, 0}}).evaluate(&inst.logic_, 99), 99);                    // itself
  EXPECT_EQ(Program({{-6, 7, 4, 5, 0}}).evaluate(&inst.logic_, 99), 99);                    // node 2 of 1
  // -4 - INT32_MIN is 2147483644, far past the single node, so the extreme value must be caught by
  // the same bound.
  EXPECT_EQ(Program({{INT32_MIN, 7, 4, 5, 0}}).evaluate(&inst.logic_, 99), 99);
  EXPECT_EQ(Program({}).evaluate(&inst.logic_, 99), 99);
  // Without a state: node 0's false result, or the default.
  EXPECT_EQ(Program({{-1, 12, 4, 5, 0}}).evaluate(nullptr, 99), 12);
  EXPECT_EQ(Program({}).evaluate(nullptr, 99), 99);

  // A blob of 30 bytes holds one node; the rest is ignored.
  condition_s odd = Program({{-1, -2, 4, 5, 0}});
  // A node is five 32-bit words, 20 bytes, so 30 bytes hold one whole node and the 10 filler bytes
  // must not be read as a second.
  odd.bytes.resize(30, 0xFF);
  EXPECT_EQ(odd.node_count(), 1u);
  EXPECT_EQ(odd.evaluate(&inst.logic_, 99), -1);
}

TEST(ConditionProgram, LoadsAndSavesThroughItsKey) {
  storage_folder_c record;
  storage_folder_c* key = AddFolder(record, "co");
  // The words are the result on a pass, the result on a failure, the value, the field and the
  // operation. 0xFFFFFFFF and 0xFFFFFFFE are -1 and -2.
  AddBlob(*key, "r", {0xFFFFFFFFu, 0xFFFFFFFEu, 4, 5, 0});
  std::unique_ptr<condition_s> program;
  LoadCondition(record.child(0), program);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->node_count(), 1u);
  EXPECT_EQ(program->node(0).field, 5u);

  storage_folder_c out;
  SaveCondition(program, "co", out);
  ASSERT_EQ(out.count(), 1u);
  std::unique_ptr<condition_s> again;
  LoadCondition(out.child(0), again);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->bytes, program->bytes);

  // A folder without "r" is an empty program; a key that is no folder is none.
  storage_folder_c empty("co");
  program->load(empty);
  EXPECT_EQ(program->node_count(), 0u);
  storage_folder_c leaf;
  AddInt(leaf, "co", 3);
  // The program loaded earlier must not survive: a key of the wrong type resets the pointer.
  LoadCondition(leaf.child(0), program);
  EXPECT_EQ(program, nullptr);
  // Saving a null program adds no key, so the count stays at the one written above.
  SaveCondition(program, "co", out);
  EXPECT_EQ(out.count(), 1u);
}

// ---- descriptions -------------------------------------------------------------------------

TEST(AnimationDescription, ReadsEveryKeyOfBothKindsAndSkipsNonFolders) {
  storage_folder_c record;
  AddInt(record, "id", 1004);
  storage_folder_c* als = AddFolder(record, "als");
  storage_folder_c* p = AddFolder(*als, "p0");
  AddInt(*p, "uid", 11);
  AddInt(*p, "has", 3);
  AddInt(*p, "sp", 150);
  AddInt(*p, "fc", 40);
  p->add_str("rpt", "2:4");
  // The first word is the total weight 10, followed by pairs of uid and weight: 12 with 3 and 13
  // with 7.
  AddBlob(*p, "nxt", {10, 12, 3, 13, 7});
  p->add_str("bnd", "m.ab?clip");
  AddInt(*p, "he", 1);
  AddInt(*p, "ta", 2);
  AddInt(*p, "r1", 3);
  AddInt(*p, "r2", 4);
  AddInt(*p, "bs", 5);
  AddInt(*p, "bl", 6);
  p->add_float("mo", 7.5f);
  p->add_float("mD", 8.5f);
  p->add_float("pD", 9.5f);
  AddInt(*p, "ph", -2);
  p->add_uint("fl", 1);
  storage_folder_c* evs = AddFolder(*p, "evs");
  AddFolder(*evs, "?unknown");  // names no action kind
  AddBlob(*p, "ke0", {0x3F000000u});
  AddBlob(*p, "ke3", {1, 2});
  als->add_str("note", "not a part");
  AddFolder(*als, "p1");  // every key missing
  storage_folder_c* s = AddFolder(*als, "sel");
  AddInt(*s, "uid", 12);
  storage_folder_c* c = AddFolder(*s, "c");
  AddBlob(*c, "r", {12, 0xFFFFFFFEu, 1, 5, 0});
  s->add_str("s", "1");
  AddFolder(*als, "S");  // a capital letter is no selector

  animation_c a;
  a.load(record);
  EXPECT_EQ(a.id, 1004u);
  ASSERT_EQ(a.parts.size(), 4u);
  // The kind is asserted before the static_cast, since casting a selector to the playable type
  // would be undefined.
  ASSERT_TRUE(a.parts[0]->is_playable());
  const auto& full = static_cast<const animation_logical_c&>(*a.parts[0]);
  EXPECT_EQ(full.uid, 11u);
  EXPECT_EQ(full.link, 3u);
  EXPECT_EQ(full.sp, 150);
  EXPECT_EQ(full.length(), 40);
  EXPECT_EQ(full.rpt, "2:4");
  EXPECT_EQ(full.nxt.total, 10u);
  ASSERT_EQ(full.nxt.entries.size(), 2u);
  EXPECT_EQ(full.nxt.entries[1].uid, 13u);
  EXPECT_EQ(full.nxt.entries[1].weight, 7u);
  EXPECT_EQ(full.bnd, "m.ab?clip");
  EXPECT_EQ((std::vector<int32_t>{full.he, full.ta, full.r1, full.r2, full.bs, full.bl, full.ph}),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6, -2}));
  EXPECT_EQ((std::vector<float>{full.mo, full.mD, full.pD}), (std::vector<float>{7.5f, 8.5f, 9.5f}));
  EXPECT_EQ(full.fl, 1u);
  EXPECT_TRUE(full.actions.empty());
  EXPECT_EQ(full.ke[0], (std::vector<uint32_t>{0x3F000000u}));
  EXPECT_EQ(full.ke[3], (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(full.ke[1].empty());

  // Loading a part without keys does not keep the constructor's values: speed and length become 0,
  // and only the cross-fade falls back to 200.
  const auto& bare = static_cast<const animation_logical_c&>(*a.parts[1]);
  EXPECT_EQ((std::vector<int32_t>{bare.sp, bare.fc, bare.he, bare.r2, bare.bs, bare.bl}),
            (std::vector<int32_t>{0, 0, 0, 0, 200, 0}));
  EXPECT_TRUE(bare.rpt.empty());
  EXPECT_TRUE(bare.nxt.entries.empty());
  moving_instance_c inst;
  // Without a repeat text the count is -1, which means repeating without end.
  EXPECT_EQ(bare.repeat_count(inst), -1);
  EXPECT_EQ(bare.next_part(inst), 0u);

  ASSERT_TRUE(a.parts[2]->is_selector());
  const auto& sel = static_cast<const animation_selector_c&>(*a.parts[2]);
  EXPECT_EQ(sel.uid, 12u);
  EXPECT_TRUE(sel.self);
  EXPECT_EQ(sel.program.node_count(), 1u);
  EXPECT_EQ(sel.repeat_count(inst), 0);
  EXPECT_TRUE(a.parts[3]->is_playable());
  EXPECT_EQ(a.find_part(12), a.parts[2].get());
  EXPECT_EQ(a.find_part(99), nullptr);

  // A new part starts with speed 100, length 100 and a cross-fade of 200.
  const animation_logical_c fresh;
  EXPECT_EQ((std::vector<int32_t>{fresh.sp, fresh.fc, fresh.bs}), (std::vector<int32_t>{100, 100, 200}));
}

TEST(AnimationDescription, ShortNextTables) {
  struct Case {
    std::vector<uint32_t> words;
    uint32_t total;
    size_t entries;
  };
  // A word left over after the total and the whole pairs is dropped: {9, 1, 2, 3} gives total 9,
  // the pair 1 and 2, and no entry for the 3.
  const Case cases[] = {{{}, 0, 0}, {{9}, 9, 0}, {{9, 1}, 9, 0}, {{9, 1, 2, 3}, 9, 1}};
  for (const Case& c : cases) {
    storage_folder_c p("p");
    AddBlob(p, "nxt", c.words);
    animation_logical_c part;
    part.load(p);
    EXPECT_EQ(part.nxt.total, c.total) << c.words.size();
    EXPECT_EQ(part.nxt.entries.size(), c.entries) << c.words.size();
  }
}

TEST(AnimationDescription, WeightedNextPartAndRepeatCounts) {
  animation_logical_c part;
  part.nxt = {{{5, 3}, {6, 7}}, 10};
  for (uint32_t draw = 0; draw < 10; ++draw) EXPECT_EQ(part.next_at(draw), draw < 3 ? 5u : 6u) << draw;
  part.nxt.total = 20;  // more than the weights: the rest goes to the last entry
  for (uint32_t draw = 10; draw < 20; ++draw) EXPECT_EQ(part.next_at(draw), 6u) << draw;

  randomer_c random;
  moving_instance_c inst;
  part.nxt.total = 10;
  int fives = 0;
  // With weight 3 of 10 about 300 of the 1000 draws give 5. The standard deviation is near 14.5,
  // so limits of 200 and 400 leave ample room for chance.
  for (int i = 0; i < 1000; ++i) fives += part.next_part(inst) == 5;
  EXPECT_GT(fives, 200);
  EXPECT_LT(fives, 400);
  // Only the entry for 5 is left while the total is still 10, so draws from 3 to 9 must end at it
  // too.
  part.nxt.entries.resize(1);
  EXPECT_EQ(part.next_part(inst), 5u);

  // A fraction is rounded, 2.6 to 3, and a range whose ends are equal has just one outcome,
  // whichever separator it uses.
  for (const char* rpt : {"3", "2.6", "3,3", "3:3"}) {
    part.rpt = rpt;
    EXPECT_EQ(part.repeat_count(inst), 3) << rpt;
  }
  part.rpt = "1";
  part.nxt.entries = {{5, 0}};
  EXPECT_TRUE(part.is_final());
  part.nxt.entries = {{5, 1}};
  EXPECT_FALSE(part.is_final());
}

TEST(AnimationDescription, ReferencesValidationAndKeyRemapping) {
  animation_logical_c part;
  part.nxt = {{{5, 3}, {6, 0}, {7, 4}}, 7};
  EXPECT_FALSE(part.refers_to(5));  // repeats without end: its successors never come
  part.rpt = "1";
  EXPECT_TRUE(part.refers_to(5));
  EXPECT_FALSE(part.refers_to(6));  // no weight
  EXPECT_TRUE(part.validate({5, 6, 7}));
  // Uid 6 is missing from the list, and its weight of 0 does not excuse it.
  EXPECT_FALSE(part.validate({5, 7}));
  part.rename_key(7, 8);
  EXPECT_EQ(part.nxt.entries[2].uid, 8u);
  // 5 -> key 50 -> uid 15; 6 has no key; 8 -> key 80, which the table lacks.
  part.remap_keys({{15, 50}}, {{5, 50}, {8, 80}});
  ASSERT_EQ(part.nxt.entries.size(), 1u);
  EXPECT_EQ(part.nxt.entries[0].uid, 15u);
  EXPECT_EQ(part.nxt.entries[0].weight, 3u);
  // The total shrinks from 7 to 3 with the dropped entries, so it again matches the weight that
  // remains.
  EXPECT_EQ(part.nxt.total, 3u);

  // Selector validation: nodes, their values and where they lead.
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    bool valid;
  };
  // Each row is checked against the uids 5 and 6. A result must be one of them or a jump inside
  // the table that leads to no circle: in the last row -5 goes to node 1 and its -4 comes back to
  // node 0.
  const std::vector<Case> cases = {
      {"two uids", {{5, 6, 1, 5, 0}}, true},
      {"jump forward", {{-5, 6, 1, 5, 0}, {5, 6, 3, 2, 1}}, true},
      {"empty", {}, false},
      {"operation 6", {{5, 6, 1, 5, 6}}, false},
      {"field 14", {{5, 6, 1, 14, 0}}, false},
      {"field 5 excluded value", {{5, 6, 21, 5, 0}}, false},
      {"field 4 excluded value", {{5, 6, 0xFFFFFFFFu, 4, 0}}, false},
      {"field 2 excluded value", {{5, 6, 0, 2, 0}}, false},
      {"unlisted result", {{5, 9, 1, 5, 0}}, false},
      {"pass is no uid", {{5, -1, 1, 5, 0}}, false},
      {"jump outside", {{-6, 6, 1, 5, 0}}, false},
      {"cycle", {{-5, 6, 1, 5, 0}, {-4, 6, 1, 5, 0}}, false},
  };
  for (const Case& c : cases) {
    animation_selector_c sel;
    sel.program = Program(c.nodes);
    EXPECT_EQ(sel.validate({5, 6}), c.valid) << c.name;
  }

  animation_selector_c sel;
  sel.program = Program({{5, -5, 1, 5, 0}, {6, 7, 1, 5, 0}});
  EXPECT_TRUE(sel.refers_to(7));
  EXPECT_FALSE(sel.refers_to(8));
  sel.rename_key(6, 16);
  EXPECT_EQ(sel.program.node(1).onTrue, 16);
  // 5 -> key 50 -> uid 25; 16 -> key 60, none in the table: -3; 7 is not in the map.
  sel.remap_keys({{25, 50}}, {{5, 50}, {16, 60}});
  EXPECT_EQ(sel.program.node(0).onTrue, 25);
  // A jump is no uid and stays as it is. A uid without a replacement becomes -3 with its node
  // kept, whereas a next entry in that position is dropped.
  EXPECT_EQ(sel.program.node(0).onFalse, -5);
  EXPECT_EQ(sel.program.node(1).onTrue, -3);
  EXPECT_EQ(sel.program.node(1).onFalse, 7);
}

// An attached model's logic query gives its root model's record; a selector tests that
// record unless it asks for the instance's own.
TEST(AnimationDescription, SelectorTestsTheRootRecordUnlessSelf) {
  moving_instance_c root;
  fx_model_instance_c attached(&root, 0);
  root.logic_.set(6, 3);
  attached.logic_.set(6, 4);
  animation_selector_c sel;
  // Node 0 gives 21 when field 6 is 3 and otherwise jumps to node 1, which gives 22 when it is 4.
  // The answer therefore shows which record was read: the root's 3 or the attached model's 4.
  sel.program = Program({{21, -5, 3, 6, 0}, {22, -2, 4, 6, 0}});
  EXPECT_EQ(sel.next_part(attached), 21u);
  sel.self = true;
  EXPECT_EQ(sel.next_part(attached), 22u);
  attached.logic_.set(6, 5);
  EXPECT_EQ(sel.next_part(attached), 0u);  // -2 and every other negative give no part
  sel.program = Program({{-4, -4, 3, 6, 0}});
  EXPECT_EQ(sel.next_part(attached), 0u);  // a loop too
}

}  // namespace

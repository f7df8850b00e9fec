/*
 * Checks the entity helpers, the due-time functions and TaskQueue with Google Test, mostly by
 * running tables of inputs and expected results. The time tests share a fixture that sets the game
 * clock to a known moment and resets it afterwards; the key test does the same with the injected
 * input. Small test objects make calls visible: NotingTask logs runs and destruction, KindEntity
 * answers a chosen type word, and RecordingGrid keeps the reads, marks and flushes it receives.
 */
#include "entities/helpers/helpers.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/events/input_services.h"
#include "app/state/app_state.h"
#include "core/math/quat.h"
#include "entities/helpers/task_queue.h"
#include "entities/helpers/tests/recording_grid.h"
#include "logic/records/items.h"
#include "logic/schema/schema.h"
#include "models/anim/anim_run.h"
#include "models/anim/animation.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "platform/window.h"

namespace {

// The frame clock at 5000 ms.
class FrameClock : public ::testing::Test {
 protected:
  // The reset comes first because UpdateGameClock adds to the clock: 5 seconds from zero give 5000
  // ms.
  void SetUp() override {
    ResetGameClock();
    UpdateGameClock(5.0f);
  }
  void TearDown() override { ResetGameClock(); }
};

TEST_F(FrameClock, DueTimesAndTheirTests) {
  ASSERT_EQ(Client::now(), 5000);
  struct Due {
    float seconds;
    std::int32_t due;
  } dues[] = {
      {0.0005f, 5000},   // half a millisecond truncated: the frame itself
      {-1.5f, 3500},     // 1500 ms before it
      {0.0019f, 5001},   // truncated, not rounded
      {-0.0019f, 4999},  // toward zero
      {2.0f, 7000},
      {std::numeric_limits<float>::quiet_NaN(), static_cast<std::int32_t>(5000u + 0x80000000u)},
      {1e30f, static_cast<std::int32_t>(5000u + 0x80000000u)},  // INT_MIN ms, wrapping
  };
  for (const Due& d : dues) EXPECT_EQ(DelayToDueTime(d.seconds), d.due) << d.seconds;
  // With a second argument the delay counts from that time instead of the frame clock: 100 + 250 =
  // 350.
  EXPECT_EQ(DelayToDueTime(0.25f, 100), 350);
  EXPECT_EQ(DelayToDueTime(1.0f, INT_MAX), INT_MIN + 999);  // the sum wraps as the clock does

  // The value -1 is neither ahead nor passed, while -2 is an ordinary time before the frame. The
  // frame's own time counts as passed.
  struct When {
    std::int32_t time;
    bool afterNow;
    bool passed;
  } whens[] = {{-1, false, false}, {4999, false, true}, {5000, false, true}, {5001, true, false}, {-2, false, true}};
  for (const When& w : whens) {
    EXPECT_EQ(isAfterNow(w.time), w.afterNow) << w.time;
    EXPECT_EQ(hasPassed(w.time), w.passed) << w.time;
  }
}

// Logs its name when run and the name with a tilde when destroyed, so a test sees both the order
// of runs and the moment the last reference goes. It keeps a reference to the log, which must
// outlive it.
class NotingTask : public TaskBase {
 public:
  NotingTask(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~NotingTask() override { log_.push_back("~" + name_); }
  void run() override { log_.push_back(name_); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST_F(FrameClock, TasksRunOnceWhenDue) {
  // Declared before the queue and the held reference, so it is destroyed after them and can still
  // take the last entry.
  std::vector<std::string> log;
  TaskQueue queue;
  // Nothing else owns these tasks, so the reference taken in schedule() is the last one and each
  // task's end is logged before the next call.
  queue.schedule(-1, new NotingTask(log, "unset"));
  queue.schedule(4000, new NotingTask(log, "past"));
  queue.schedule(5000, new NotingTask(log, "now"));
  EXPECT_EQ(log, (std::vector<std::string>{"unset", "~unset", "past", "~past", "now", "~now"}));
  log.clear();
  queue.schedule(5100, new NotingTask(log, "later"));
  queue.schedule(5050, new NotingTask(log, "sooner"));
  queue.runDue();
  EXPECT_TRUE(log.empty());
  // At 5050 the sooner task is due exactly, and the later one, at 5100, is not, although it was
  // queued first.
  UpdateGameClock(0.05f);
  queue.runDue();
  EXPECT_EQ(log, (std::vector<std::string>{"sooner", "~sooner"}));
  UpdateGameClock(0.06f);
  queue.runDue();
  queue.runDue();
  EXPECT_EQ(log, (std::vector<std::string>{"sooner", "~sooner", "later", "~later"}));
  EXPECT_TRUE(queue.empty());
  // A task someone else holds too outlives its run.
  log.clear();
  SharedRef<TaskBase> held(new NotingTask(log, "held"));
  queue.schedule(-1, held.get());
  EXPECT_EQ(log, (std::vector<std::string>{"held"}));
}

TEST(EntityHelpers, KeyStates) {
  // The injected keys are shared state, so the test clears them before and after.
  injected_input_c& keys = injected_input();
  keys.reset();
  EXPECT_EQ(isCtrlDown(), 0);
  EXPECT_EQ(isAltDown(), 0);
  keys.set_key_down(static_cast<int>(plat::VK_CONTROL), true);
  EXPECT_EQ(isCtrlDown(), static_cast<std::int16_t>(0x8001));
  EXPECT_EQ(isAltDown(), 0);
  keys.set_key_down(static_cast<int>(plat::VK_MENU), true);
  EXPECT_EQ(isAltDown(), static_cast<std::int16_t>(0x8001));
  EXPECT_EQ(isShiftDown(), 0);
  keys.set_key_down(static_cast<int>(plat::VK_SHIFT), true);
  EXPECT_EQ(isShiftDown(), static_cast<std::int16_t>(0x8001));
  keys.reset();
}

TEST(EntityHelpers, NbspText) {
  EXPECT_EQ(nbspText(u"Меч огня +5"), u"Меч<nbsp>огня<nbsp>+5");
  EXPECT_EQ(nbspText(u"  "), u"<nbsp><nbsp>");
  EXPECT_EQ(nbspText(u""), u"");
}

// An entity of a type word that says whether it is interactive.
class KindEntity : public SessionEntity {
 public:
  KindEntity(std::uint32_t type, bool interactive) : type_(type), interactive_(interactive) {}
  std::uint32_t serverId() const override { return 1; }
  std::uint32_t typeWord() const override { return type_; }
  std::uint32_t stateFlags() const override { return 0; }
  void setStateFlags(std::uint32_t) override {}
  float x() const override { return 0; }
  float y() const override { return 0; }
  std::u16string name() const override { return u""; }
  SessionEntity* target() const override { return nullptr; }
  bool showsTargetFrame() const override { return false; }
  void emergeFrom(const Mat4f&, float) override {}
  // Fits only an entity made with new; the test below keeps its entities on the stack and does not
  // call it.
  void destroy() override { delete this; }
  bool isInteractive() const override { return interactive_; }

 private:
  std::uint32_t type_;
  bool interactive_;
};

// The mob is the one kind whose answer follows the interactive flag. Words such as 0x044 and 0x004
// are refused although interactive, and 0x025 shows that one extra bit on an NPC's word is enough
// for a refusal.
TEST(EntityHelpers, CanActivateByKindMask) {
  struct Case {
    std::uint32_t type;
    bool interactive;
    bool activates;
  } cases[] = {
      {0x024, false, true},  {0x804, false, true},  {0x1004, false, true}, {0x00C, true, true},
      {0x00C, false, false}, {0x044, true, false},  {0x0C4, true, false},  {0x204, true, false},
      {0x004, true, false},  {0x404, false, false}, {0x025, false, false},
  };
  for (const Case& c : cases) {
    KindEntity entity(c.type, c.interactive);
    EXPECT_EQ(canActivate(&entity), c.activates) << std::hex << c.type << " " << c.interactive;
  }
  EXPECT_FALSE(canActivate(nullptr));
}

TEST(EntityHelpers, YawOfAnOrientation) {
  for (float a : {0.0f, 0.5f, 1.5f, 3.0f, -0.7f, -2.5f}) {
    // The quaternion holds half the angle; entityYaw gets sin a back from 2 * w * z and cos a from
    // 1 - 2 * z * z.
    const Quat q(0, 0, std::sin(a / 2), std::cos(a / 2));  // a turn about z
    EXPECT_NEAR(entityYaw(q), std::atan2(std::sin(a), std::cos(a)), 1e-6f) << a;
  }
  // A tilt about x alone leaves the yaw at 0.
  EXPECT_NEAR(entityYaw(Quat(std::sin(0.2f), 0, 0, std::cos(0.2f))), 0.0f, 1e-6f);
}

TEST(EntityHelpers, ClampYaw) {
  struct Case {
    float centre;
    float limit;
    float angle;
    float expected;
  } cases[] = {
      {0, 1.0f, 2.0f, 1.0f},
      {0, 1.0f, -2.0f, -1.0f},
      {0, 1.0f, 0.5f, 0.5f},
      {0, 1.0f, 6.2831855f + 0.5f, 0.5f},   // inside, wrapped
      {3.0f, 0.5f, -3.0f, -3.0f},           // across the seam: 3.283 - 3 is inside
      {3.0f, 0.2f, 2.0f, 2.8f},             // below the range
      {3.0f, 0.2f, -2.5f, -3.0831854f},     // above the range: 3.2 wrapped
      {0, 2.9670599f, 7.0f, 7.0f - 6.2831855f},  // 170 degrees only wrap
      {1.0f, 3.0f, -4.0f, -4.0f + 6.2831855f},
      {0, 1.0f, 3.1415927f, 1.0f},
  };
  // The last row lies exactly opposite the centre: wrapping keeps +pi as it is, so the offset is
  // positive and the upper edge, 1, is taken.
  for (const Case& c : cases)
    EXPECT_NEAR(clampYaw({c.centre, c.limit}, c.angle), c.expected, 2e-6f) << c.centre << " " << c.limit << " " << c.angle;
  // Far-out angles end in the range instead of turning without end.
  const float far = clampYaw({0, 3.0f}, 1e30f);
  EXPECT_TRUE(far > -3.1415927f && far <= 3.1415927f);
  EXPECT_TRUE(std::isinf(wrapYaw(std::numeric_limits<float>::infinity())));
}

// Coordinates are doubled before rounding: 0.25 becomes 0.5 and goes to 0, 0.75 becomes 1.5 and
// goes to 2, while 0.26 becomes 0.52 and goes to 1.
TEST(EntityHelpers, CellCoordsRoundTiesToEven) {
  struct Case {
    Vect2f point;
    CellCoords cell;
  } cases[] = {
      {{0.25f, 0.75f}, {0, 2}},
      {{0.75f, 0.25f}, {2, 0}},
      {{-0.25f, -0.75f}, {0, -2}},
      {{1.3f, 10.0f}, {3, 20}},
      {{0.26f, 0.74f}, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(cellCoords(c.point), c.cell) << c.point.x << "," << c.point.y;
}

TEST(EntityHelpers, PointLayerFlag) {
  RecordingGrid grid;
  // 0x81 has the top bit set and 0x7f has every bit but that one, so only bit 7 can decide the
  // results.
  grid.bytes[{3, 4}] = 0x81;
  grid.bytes[{5, 4}] = 0x7f;
  EXPECT_TRUE(pointLayerFlag(grid, {{1.5f, 2.0f, 9.0f}, false}, false).upperLayer);
  EXPECT_FALSE(pointLayerFlag(grid, {{2.5f, 2.0f, 9.0f}, true}, false).upperLayer);
  EXPECT_EQ(grid.reads, (std::vector<std::tuple<int, int, int>>{{3, 4, 0}, {5, 4, 0}}));
  // A known flag is kept without a look at the grid.
  const LayeredPoint kept = pointLayerFlag(grid, {{1.5f, 2.0f, 9.0f}, false}, true);
  EXPECT_FALSE(kept.upperLayer);
  EXPECT_EQ(kept.point.z, 9.0f);
  EXPECT_EQ(grid.reads.size(), 2u);
}

TEST(EntityHelpers, MarkCellRectModes) {
  using Mark = std::tuple<bool, int, int, int, int, int>;
  // A 1 x 1 rectangle at (5, 5), unturned: the cells 9 to 11 both ways (centres within
  // one cell of (10, 10), the edges included).
  const auto cells = [](bool on, int kind, int layer) {
    std::vector<Mark> out;
    // Rows outside, columns inside: the marks are compared in order, so this must match the loops
    // in markCellRect.
    for (int y = 9; y <= 11; ++y)
      for (int x = 9; x <= 11; ++x) out.push_back({on, kind, x, y, layer, 9});
    return out;
  };
  struct Case {
    int mode;
    bool on;
    std::vector<Mark> marks;
  } cases[] = {
      {0, true, {}},
      {1, true, cells(true, 1, 1)},
      {2, true, cells(true, 2, 1)},
      {3, false, cells(false, 0, 1)},
      {4, true, {}},
  };
  for (const Case& c : cases) {
    RecordingGrid grid;
    markCellRect(grid, c.mode, 0.0f, {5.0f, 5.0f}, 1.0f, 1.0f, c.on, 1);
    EXPECT_EQ(grid.marks, c.marks) << c.mode;
    EXPECT_EQ(grid.flushes, c.marks.empty() ? std::vector<int>{} : std::vector<int>{9}) << c.mode;
  }

  // Turned a quarter: a 2 x 0.5 rectangle covers a column of cells one wide and five high
  // (centres within 2 cells along y and half a cell across).
  RecordingGrid turned;
  // Across x the reach is half a cell, so ceil(-0.5) and floor(0.5) leave column 0 alone; along y
  // it is 2 cells, giving rows -2 to 2.
  markCellRect(turned, 1, 1.5707964f, {0.0f, 0.0f}, 2.0f, 0.5f, true, 0);
  std::vector<std::pair<int, int>> got;
  for (const Mark& m : turned.marks) got.push_back({std::get<2>(m), std::get<3>(m)});
  std::vector<std::pair<int, int>> expected;
  for (int y = -2; y <= 2; ++y)
    for (int x = 0; x <= 0; ++x) expected.push_back({x, y});
  EXPECT_EQ(got, expected);

  // Too thin for any cell centre: the cells under its centre line.
  RecordingGrid thin;
  // In cells the centre is (0.5, 0.5) and the half extents are 1 and 0.1, so no whole row lies
  // between 0.4 and 0.6. The five samples along x are -0.5, 0, 0.5, 1 and 1.5, which round to
  // cells 0, 0, 0, 1 and 2.
  markCellRect(thin, 1, 0.0f, {0.25f, 0.25f}, 1.0f, 0.1f, true, 0);
  got.clear();
  for (const Mark& m : thin.marks) got.push_back({std::get<2>(m), std::get<3>(m)});
  EXPECT_FALSE(got.empty());
  for (const auto& [x, y] : got) {
    EXPECT_GE(x, -1);
    EXPECT_LE(x, 2);
    EXPECT_EQ(y, 0);  // 0.5 rounds to the even 0
  }
  EXPECT_EQ(thin.flushes, std::vector<int>{9});
}

TEST(EntityHelpers, FindSchemaNode) {
  SchemaDataSet set;
  const auto node = [&](int id, int parent, int type, std::string name, std::string expr = "") {
    SchemaNode n;
    n.id = id;
    n.schemaId = parent;
    n.type = type;
    n.name = std::move(name);
    n.expr = std::move(expr);
    set.nodes.push_back(n);
  };
  // The name level stands in both tables, so the lookups show that the parent id decides which one
  // is found.
  node(1, 0, kNodeSchema, "Item");
  node(2, 1, kNodeNumber, "grade");
  node(3, 1, kNodeReference, "owner", "Char");
  node(4, 1, kNodeNumber, "level");
  node(10, 0, kNodeSchema, "Char");
  node(11, 10, kNodeNumber, "level");
  node(12, 10, kNodeReference, "guild");
  node(13, 12, kNodeNumber, "rank");
  // The numbers are positions in set.nodes, not ids: Char was added fifth, so it sits at 4. Adding
  // a node before it moves that position.
  set.schemaNames = {{"Char", 4}, {"Item", 0}};
  // Taken after the last push_back, which could move the nodes and leave the reference dangling.
  const SchemaNode& item = set.nodes[0];
  EXPECT_EQ(findSchemaNode(set, item, "grade").id, 2);
  EXPECT_EQ(findSchemaNode(set, item, "level").id, 4);
  EXPECT_EQ(findSchemaNode(set, item, "owner.level").id, 11);        // the schema the reference names
  EXPECT_EQ(findSchemaNode(set, item, "owner.guild.rank").id, 13);  // the reference's own members
  EXPECT_EQ(&findSchemaNode(set, item, "missing"), &emptySchemaNode());
  EXPECT_EQ(&findSchemaNode(set, item, "grade.level"), &emptySchemaNode());  // not a nested table
  EXPECT_EQ(&findSchemaNode(set, item, "owner.missing"), &emptySchemaNode());
  EXPECT_EQ(emptySchemaNode().type, 0);
}

TEST(EntityHelpers, ItemCategoriesAndTypes) {
  struct Case {
    std::uint32_t type0;
    std::uint32_t type1;
    int category;
    bool is1or15;
    bool is17or18;
  } cases[] = {
      {3, 0, 0, false, false},   {6, 0, 1, false, false},  {2, 0, 2, false, false},
      {7, 268, 2, false, false}, {7, 0, 3, false, false},  {1, 0, 3, true, false},
      {15, 0, 3, true, false},   {17, 0, 3, false, true},  {18, 268, 3, false, true},
  };
  // Type 18 with sub-type 268 stays on page 3: the sub-type counts only together with type 7.
  for (const Case& c : cases) {
    SharedRef<LogicItem> item(new LogicItem);
    item->type0 = c.type0;
    item->type1 = c.type1;
    EXPECT_EQ(itemCategory(*item.get()), c.category) << c.type0 << "/" << c.type1;
    EXPECT_EQ(isItemType1or15(*item.get()), c.is1or15) << c.type0;
    EXPECT_EQ(isItemType17or18(*item.get()), c.is17or18) << c.type0;
  }
}

TEST(EntityHelpers, ActionHitMoments) {
  EXPECT_EQ(actionHitCount(nullptr), 0);
  EXPECT_EQ(actionHitTime(nullptr, 0), 0.0f);
  anim_run_s run;
  EXPECT_EQ(actionHitCount(&run), 0);  // no part
  animation_logical_c part;
  run.state.part = &part;
  EXPECT_EQ(actionHitCount(&run), 0);
  EXPECT_EQ(actionHitTime(&run, 0), 0.0f);
  part.ke[0] = {std::bit_cast<std::uint32_t>(0.25f), std::bit_cast<std::uint32_t>(0.5f)};
  // A second list with a moment in it: the count must stay 2, as only ke[0] is read.
  part.ke[1] = {std::bit_cast<std::uint32_t>(9.0f)};
  EXPECT_EQ(actionHitCount(&run), 2);
  struct Case {
    std::int32_t i;
    float time;
  } cases[] = {{0, 0.25f}, {1, 0.5f}, {2, 0.5f}, {99, 0.5f}, {-1, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(actionHitTime(&run, c.i), c.time) << c.i;
  // part is declared after run and so is destroyed first; clearing the pointer keeps run from
  // holding a dangling address.
  run.state.part = nullptr;
}

}  // namespace

/*
 * Checks how location objects load from storage records, join a location and react to session
 * messages. Records are built in code with Record and passed to loadFromRecord, against a small
 * store holding just the model uids a test names. The plain tests drive objects by hand through
 * joining, moving and leaving. The fixture tests can go through the client instead: a state
 * message travels from the session to the holder's adapter, then to the location and its object.
 * Global hooks for the record maker, location holder, entity queries and selection are shared
 * state, so what they point to must outlive its use there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/storage.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/location/interactive.h"
#include "entities/location/model_instance_static.h"
#include "interface/core/ui.h"
#include "models/instance/model_instance_cl.h"
#include "models/store/tests/code_store.h"
#include "platform/tests/scoped_restore.h"
#include "world/location/location.h"
#include "world/location/session_location.h"
#include "world/navigation/tests/pfd_writer.h"

namespace {

using servlib::storage_folder_c;
using session_test::Bytes;

// A location record built key by key.
struct Record {
  // The unique_ptr makes a Record movable but not copyable. The chained calls return an lvalue
  // reference, which is why the case table wraps a finished chain in std::move.
  std::unique_ptr<storage_folder_c> root = std::make_unique<storage_folder_c>("0");
  Record& u(const char* key, std::uint32_t v) {
    root->add_uint(key, v);
    return *this;
  }
  Record& f(const char* key, float v) {
    root->add_float(key, v);
    return *this;
  }
  // Stores the three floats as one raw block of 12 bytes under "p", not as three float keys.
  Record& position(float x, float y, float z) {
    auto* p = new servlib::storage_file_c();
    p->name = servlib::string_c("p");
    const float v[3] = {x, y, z};
    p->set(v, sizeof v);
    root->add(p);
    return *this;
  }
  // "i" with the use radius and the states (animation, blocker, options, text).
  struct StateSpec {
    std::int32_t animation;
    std::uint32_t blocker, options;
    const char* text;
  };
  // Names the entries "s0", "s1" and so on in list order, so the position in the list is the state
  // number. A list shorter than the record's states leaves the later entries absent, which one
  // test relies on.
  Record& interactive(float radius, std::initializer_list<StateSpec> states) {
    auto* i = new storage_folder_c("i");
    i->add_float("r", radius);
    int n = 0;
    for (const StateSpec& s : states) {
      const std::string name = "s" + std::to_string(n++);
      auto* entry = new storage_folder_c(name.c_str());
      // The folder takes unsigned values, so an animation of -1 is stored as 0xFFFFFFFF and has to
      // be read back as signed.
      entry->add_uint("a", static_cast<std::uint32_t>(s.animation));
      entry->add_uint("d", s.blocker);
      entry->add_uint("o", s.options);
      entry->add(MakeWide("t", s.text));
      i->add(entry);
    }
    root->add(i);
    return *this;
  }
  static servlib::storage_item_base_c* MakeWide(const char* key, const char* text) {
    servlib::storage_item_base_c* item = servlib::create_storage_item(servlib::STORAGE_WSTR);
    item->name = servlib::string_c(key);
    // Widens char by char, which is right for ASCII text but would split a multi-byte UTF-8
    // character into wrong units.
    const std::u16string wide(text, text + std::strlen(text));
    static_cast<servlib::storage_wstr_c*>(item)->value = servlib::wstring_c(wide.c_str());
    return item;
  }
  const storage_folder_c& operator*() const { return *root; }
};

// An object of the layer that counts its logic notifications.
class CountingObject : public model_instance_cl_c {
 public:
  // Counts first, then forwards to the base so the object still reacts as usual. The index is not
  // checked: it has to be below 14, the size of the array.
  void on_logic_param_changed(std::int32_t index) override {
    ++notes[index];
    model_instance_cl_c::on_logic_param_changed(index);
  }
  int notes[14] = {};
};

// The location with its interactive objects through the session: SA_IOB_STATE reaches
// the object through the world's adapter.
class LocationModels : public entity_test::EntityTest {
 protected:
  struct Holder : LocationHolderPort {
    SessionLocation* current() override { return &adapter; }
    SessionLocationAdapter adapter;
  };
  // The maker has to be set before a test loads a record, since "i" is skipped without one. The
  // holder is registered once its adapter already points at the location.
  void SetUp() override {
    EntityTest::SetUp();
    interactStateMaker() = &MakeInteractiveRecord;
    holder.adapter.location = &here;
    setLocationHolder(&holder);
    // Two blockers, ids 3 and 4.
    navtest::PfdWriter cells;
    // The links go in before the field is loaded; blockerOn later finds them by these ids.
    for (std::uint16_t id : {3, 4}) {
      CellLink link;
      link.id = id;
      cells.links.push_back(link);
    }
    cells.addFlags(0, 0, 0x22);
    cells.loadInto(here.passField);
  }
  // Both globals are cleared before the base tears down, so a selected object or a maker does not
  // leak into the next test.
  void TearDown() override {
    SelectedObject() = nullptr;
    interactStateMaker() = nullptr;
    EntityTest::TearDown();
  }
  // Answers false for an unknown id as well as for a link that is off, so a false result alone
  // does not prove that the link exists.
  bool blockerOn(std::uint16_t id) const {
    for (const CellLink& l : here.passField.links())
      if (l.id == id) return (l.flags & kCellLinkOn) != 0;
    return false;
  }
  // Delivers the message and lets the client process it at once, so the caller can check the
  // object's state on the next line.
  void iobState(std::uint32_t id, std::uint32_t state) {
    receive(SA_IOB_STATE, Bytes().u32(id).u32(state).b);
    client->receiveQuant();
  }

  // Declared before the holder, whose adapter points here: members are destroyed in reverse order,
  // so the location outlives that pointer.
  location_c here;
  Holder holder;
};

TEST(LocationLayer, RecordsLoadTheirKeys) {
  models_test::CodeStore store{7};
  location_c here;
  struct Case {
    const char* what;
    Record record;
    bool loads;
  };
  Case cases[] = {
      {"no model uid", std::move(Record().u("u", 5)), false},
      {"no instance id", std::move(Record().u("m", 7)), false},
      {"a zero instance id", std::move(Record().u("m", 7).u("u", 0)), false},
      {"both", std::move(Record().u("m", 7).u("u", 5)), true},
  };
  // The one flag covers both the returned result and whether a model was set, so a refused record
  // must also leave the object without its model.
  for (Case& c : cases) {
    model_instance_static_c object;
    EXPECT_EQ(object.loadFromRecord(here, *c.record), c.loads) << c.what;
    EXPECT_EQ(object.model != nullptr && object.model->uid == 7, c.loads) << c.what;
  }

  // The placement keys, and "n" bits 0, 1 and 2 setting and clearing flags 0x80000,
  // 0x100000 and 0x800.
  model_instance_static_c object;
  // The same object is loaded three times, so flags left by one pass have to be cleared by the
  // next. With 7 all three are set; 2 must keep 0x100000 and clear 0x80000 and 0x800; 0 clears the
  // last one.
  for (std::uint32_t bits : {7u, 2u, 0u}) {
    Record r;
    r.u("m", 7).u("u", 5).f("s", 2).f("0", 0.5f).u("n", bits).position(1, 2, 3);
    ASSERT_TRUE(object.loadFromRecord(here, *r));
    const std::uint32_t flags = object.model_instance_c::flags;
    EXPECT_EQ((flags & 0x80000) != 0, (bits & 1) != 0) << bits;
    EXPECT_EQ((flags & 0x100000) != 0, (bits & 2) != 0) << bits;
    EXPECT_EQ((flags & 0x800) != 0, (bits & 4) != 0) << bits;
  }
  // The object has two bases with an objectId each, and loading has to fill both from the single
  // key "u".
  EXPECT_EQ(object.model_instance_c::objectId, 5u);
  EXPECT_EQ(object.LocationObject::objectId, 5u);
  EXPECT_EQ(object.scale(), 2.0f);
  EXPECT_EQ(object.placement.yaw, 0.5f);
  // Scale and yaw meet in this element: 2 * cos(0.5) is about 1.755, so losing either one shows.
  EXPECT_FLOAT_EQ(object.placementMatrix().m[0][0], 2 * std::cos(0.5f));
  EXPECT_EQ(object.LocationObject::position, (Vect3f{1, 2, 3}));
  // A uid the store does not hold: the instance keys are not applied.
  model_instance_static_c unknown;
  Record r;
  r.u("m", 9).u("u", 5).position(1, 2, 3);
  // Loading still reports success here, so the return value does not tell whether the model was
  // found; the id left at 0 does.
  ASSERT_TRUE(unknown.loadFromRecord(here, *r));
  EXPECT_EQ(unknown.model_instance_c::objectId, 0u);
}

TEST(LocationLayer, RegionAndLightStampReachTheLogicFields) {
  location_c here;
  here.surf = 6;
  here.ltype = 3;
  CountingObject object;
  object.setPosition(1, 2, 0, false);  // no location: region 0, unchanged
  EXPECT_EQ(object.notes[10], 0);
  // Joining hands over the light stamp: field 9 takes the location's 3 with a single notification.
  object.onAddedToLocation(here);
  EXPECT_EQ(object.logic_params().get(9), 3);
  EXPECT_EQ(object.notes[9], 1);
  object.setPosition(1, 2, 0, false);
  object.setPosition(5, 2, 0, false);  // the same region again: no second notification
  EXPECT_EQ(object.logic_params().get(10), 6);
  // The count covers the join and both moves together, so the region 6 is announced once however
  // often the position is set.
  EXPECT_EQ(object.notes[10], 1);
  object.onRemovedFromLocation(here);
}

TEST(LocationLayer, InteractiveRecordsComeAndGoWithTheirKey) {
  // This test runs without the fixture, so it installs the maker itself. The guard also undoes the
  // null written to the hook further down.
  test_support::Restore keepMaker(interactStateMaker(), &MakeInteractiveRecord);
  models_test::CodeStore store{7};
  models_test::AddLoopingAnimations(store[7], {1});
  location_c here;
  model_instance_static_dynamic_c animated;
  Record with;
  with.u("m", 7).u("u", 5).interactive(3.5f, {{1, 0, 0, "Open"}});
  ASSERT_TRUE(animated.loadFromRecord(here, *with));
  // This pointer is good until the next load: the reload without "i" leaves the object with no
  // record, so it must not be read after that.
  interact_record_s* record = InteractiveRecordOf(animated);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->owner, &animated);
  EXPECT_EQ(record->radius, 3.5f);
  EXPECT_EQ(record->states[0].text, u"Open");
  // An absent state entry reads as zeros (the defaults before loading are not kept).
  EXPECT_EQ(record->states[1].animation, 0);
  EXPECT_EQ(record->state, interact_record_s::kNoState);
  Record without;
  without.u("m", 7).u("u", 5);
  ASSERT_TRUE(animated.loadFromRecord(here, *without));
  EXPECT_EQ(animated.interactState, nullptr);
  // Without a maker "i" is skipped.
  interactStateMaker() = nullptr;
  ASSERT_TRUE(animated.loadFromRecord(here, *with));
  EXPECT_EQ(animated.interactState, nullptr);
  // Before loading, a record holds its defaults.
  interact_record_s fresh;
  EXPECT_EQ(fresh.radius, 2.0f);
  EXPECT_EQ(fresh.states[3].animation, 6);
  EXPECT_EQ(fresh.states[2].options, 0u);
}

TEST(LocationLayer, StaticBoxesFromTheModelOrTheDefault) {
  // Location records carry no box of their own: the box is the model's, else the unit
  // box standing on the origin, placed at (10, 20, 1) with scale 2.
  models_test::CodeStore store{7, 8};
  // Traced with scale 2 at (10, 20, 1): the minimum (-1, -2, 0) becomes (8, 16, 1) and the maximum
  // (1, 2, 4) becomes (12, 24, 9). The default box spans -0.5 to 0.5 on the ground and 0 to 1 in
  // height, which gives (9, 19, 1) to (11, 21, 3).
  store[7].core.box = Aabb{{-1, -2, 0}, {1, 2, 4}};
  struct Case {
    const char* name;
    uint32_t model;
    Vect3f min, max;
  } cases[] = {
      {"the model's box", 7, {8, 16, 1}, {12, 24, 9}},
      {"a model without one: the default box", 8, {9, 19, 1}, {11, 21, 3}},
  };
  for (const Case& c : cases) {
    location_c here;
    model_instance_static_c o;
    o.set_model(c.model);
    o.set_placement_value(0);  // instances start at a random yaw
    o.set_scale(2);
    o.setPosition(10, 20, 1, false);
    // The expected boxes are compared after this explicit call; the later move is checked without
    // another one, so setPosition has to carry the box along.
    o.computeBox();
    EXPECT_EQ(o.box.min, c.min) << c.name;
    EXPECT_EQ(o.box.max, c.max) << c.name;
    // The box moves with the model.
    o.setPosition(11, 20, 1, false);
    EXPECT_EQ(o.box.min, c.min + Vect3f(1, 0, 0)) << c.name;
    EXPECT_EQ(o.box.max, c.max + Vect3f(1, 0, 0)) << c.name;
    // Joined, it is on the location's static list and found by the ground query.
    o.onAddedToLocation(here);
    float height = 0;
    // The point (11, 20) is the centre of both moved boxes, so the query hits whichever size is in
    // use.
    EXPECT_TRUE(here.objectHeightAt(11, 20, height)) << c.name;
    // The answer is 8 for the first box and 2 for the second, not the z of their tops, 9 and 3.
    EXPECT_EQ(height, c.max.z - c.min.z) << c.name;  // the box height
    o.onRemovedFromLocation(here);
    EXPECT_FALSE(here.objectHeightAt(11, 20, height)) << c.name;
  }
}

// A capsule that every ray hits at one parameter.
class HitCapsule : public ray_capsule_c {
 public:
  // Ignores the ray altogether, so the test depends on which object is asked and not on geometry.
  bool intersect_ray(const Vect3f&, const Vect3f&, float& t) override {
    t = 0.25f;
    return true;
  }
};

TEST(LocationLayer, LocationModelsJoinTheSceneOnceLoadedAndRaysFindThem) {
  models_test::CodeStore store{9};
  location_c here;
  model_instance_static_dynamic_c animated;
  model_instance_hexplatform_c platform;
  HitCapsule capsule;
  // Both classes go through their common scene base, so the same steps must hold for each.
  for (model_instance_scene_c* o : {static_cast<model_instance_scene_c*>(&animated),
                                    static_cast<model_instance_scene_c*>(&platform)}) {
    o->set_model(99);  // a uid the store lacks: nothing to draw
    o->onAddedToLocation(here);
    EXPECT_EQ(o->WorldObject::owner, nullptr);
    o->set_model(9);
    // The object is already in the location, but its owner stays null until a model is there and
    // this update enters it in the scene.
    o->update();
    EXPECT_EQ(o->WorldObject::owner, &here);
  }
  animated.register_capsule(&capsule, true);
  float t = 0;
  EXPECT_EQ(here.rayCast({0, 0, 10}, {0, 0, -20}, RayFilter{}, t), &animated);
  // Unregistered while the capsule is still alive. It is declared after the object and so
  // destroyed first, which would leave the object with a dangling pointer.
  animated.register_capsule(&capsule, false);
  for (model_instance_scene_c* o : {static_cast<model_instance_scene_c*>(&animated),
                                    static_cast<model_instance_scene_c*>(&platform)}) {
    o->onRemovedFromLocation(here);
    EXPECT_EQ(o->WorldObject::owner, nullptr);
  }
}

TEST_F(LocationModels, PreviewEntitiesStayOutOfTheRadiusTest) {
  EntityQueriesPort queries;
  EntityQueries* before = setEntityQueries(&queries);
  auto* near = new model_instance_dynamic_c;
  // Both bases keep their own id, and no record is loaded here to fill them.
  near->LocationObject::objectId = near->model_instance_c::objectId = 40;
  near->radius = 0.75f;
  here.addObject(near);
  near->setPosition(1, 0, 0, false);
  // The object stands 1 away from the origin and the search radius is 2, so distance cannot be the
  // reason when the same query fails below.
  EXPECT_TRUE(here.anyObjectNear({0, 0, 0}, nullptr, 2));
  EXPECT_EQ(queries.radius(*near), 0.75f);
  near->stateFlags_ |= model_instance_dynamic_c::kStatePreview;
  EXPECT_FALSE(here.anyObjectNear({0, 0, 0}, nullptr, 2));
  here.removeObject(near);
  // The queries port is a local, so the earlier one has to be back in place before this function
  // returns.
  setEntityQueries(before);
}

TEST_F(LocationModels, InteractiveStatesThroughTheSession) {
  models_test::CodeStore store{7};
  // The store's model gets the animations the states ask for, plus 10, which stands in for a
  // negative one.
  models_test::AddLoopingAnimations(store[7], {1, 3, 6, 10});
  auto* object = new model_instance_static_c;
  Record r;
  // Four states in order: animation 1 with blocker 3 and a text, animation 3 with blocker 4,
  // animation -1 with no blocker, and a last one with option 1.
  r.u("m", 7).u("u", 77).interactive(2, {{1, 3, 0, "Lever"}, {3, 4, 0, ""}, {-1, 0, 0, ""}, {0, 0, 1, ""}});
  ASSERT_TRUE(object->loadFromRecord(here, *r));
  here.addObject(object);
  ASSERT_NE(object->stateAnimation, nullptr);  // joined: state animation 1
  EXPECT_EQ(object->stateAnimation->animation_id(), 1u);
  interact_record_s& record = *InteractiveRecordOf(*object);
  auto stateBit = [&] { return (object->logic_params().get(0) & 0x20) != 0; };
  // Gives 0 when nothing runs, so a missing animation shows as a failed comparison instead of a
  // null access.
  auto playing = [&] { return object->stateAnimation ? object->stateAnimation->animation_id() : 0u; };

  iobState(77, 0);  // the first state: bit 5 set, animation 1, blocker 3 on
  EXPECT_EQ(record.state, 0);
  EXPECT_TRUE(stateBit());
  EXPECT_EQ(playing(), 1u);
  EXPECT_TRUE(blockerOn(3));
  ASSERT_TRUE(record.label);
  // Kept to compare addresses: a restarted animation would have the same id 1, so the id could not
  // reveal a restart.
  const anim_run_s* run = object->stateAnimation.get();
  iobState(77, 0);  // the same state again restarts nothing
  EXPECT_EQ(object->stateAnimation.get(), run);
  iobState(77, 1);  // a later state clears bit 5; blocker 3 leaves, 4 comes
  EXPECT_FALSE(stateBit());
  EXPECT_EQ(playing(), 3u);
  EXPECT_FALSE(blockerOn(3));
  EXPECT_TRUE(blockerOn(4));
  EXPECT_FALSE(record.label);  // no text in this state
  iobState(77, 2);  // a negative animation: state animation 10, attachments hidden
  EXPECT_EQ(playing(), 10u);
  EXPECT_TRUE(object->model_instance_c::flags & model_instance_c::kHidden);
  EXPECT_FALSE(blockerOn(4));
  iobState(77, 9);  // 4 or more: no state
  EXPECT_EQ(record.state, interact_record_s::kNoState);
  iobState(77, 0);  // after none, the first state marks bit 5 again
  EXPECT_TRUE(stateBit());
  EXPECT_FALSE(object->model_instance_c::flags & model_instance_c::kHidden);
  // The record keeps state 0, which shows that a message for id 78 does not reach object 77.
  iobState(78, 1);  // an unknown object: nothing
  EXPECT_EQ(record.state, 0);
}

// The player's entity as the session holds it, reporting its position as a message of
// its own so that the order of what goes out shows.
class ReportingPlayer : public session_test::FakeEntity {
 public:
  ReportingPlayer() : FakeEntity(1) {}
  float x() const override { return px; }
  float y() const override { return py; }
  // The base handles the move first; the extra message has no payload and serves as a marker in
  // the outgoing order.
  void sendMove(std::uint32_t flags) override {
    FakeEntity::sendMove(flags);
    PacketWriter report(CQ_MOVE_XY);
    currentClient()->link.queuePacket(report);
  }
  // Counts the call and leaves px and py alone, so the position stays what the case set.
  void stopMoving(bool) override { ++stops; }
  float px = 0, py = 0;
  int stops = 0;
};

TEST_F(LocationModels, UsingAnObjectChecksStateAndReachThenClicks) {
  models_test::CodeStore store{7};
  auto* object = new model_instance_static_c;
  Record r;
  r.u("m", 7).u("u", 1).interactive(2, {{1, 0, 0, ""}, {1, 0, 1, ""}});
  ASSERT_TRUE(object->loadFromRecord(here, *r));
  // Four different bytes make the byte order of the click visible: the payload is 0D 0C 0B 0A,
  // lowest byte first. This changes one of the two ids, so the click has to take its id from the
  // model instance.
  object->model_instance_c::objectId = 0x0A0B0C0D;
  object->setPosition(10, 0, 0, false);
  interact_record_s& record = *InteractiveRecordOf(*object);
  auto* reporter = new ReportingPlayer;
  client->setPlayer(reporter);
  // The object is at x 10 with a use radius of 2. At 7.9 the player is 2.1 away and must walk; at
  // 8.5 the distance is 1.5 and the click goes out. The first two rows stand on the object, so
  // just the state can refuse them. The answer is true for walking, not for a click.
  struct Case {
    const char* what;
    std::int32_t state;
    float x;
    bool answer;
    std::vector<std::uint16_t> sent;
  } cases[] = {
      {"no state", 5, 10, false, {}},
      {"a disabled state", 1, 10, false, {}},
      {"out of reach: walk there", 0, 7.9f, true, {}},
      {"in reach: stop, report, click", 0, 8.5f, false, {CQ_MOVE_XY, CQ_IOB_CLICK}},
  };
  for (const Case& c : cases) {
    record.state = c.state;
    reporter->px = c.x;
    EXPECT_EQ(useInteractiveObject(*reporter, record), c.answer) << c.what;
    std::vector<std::uint16_t> ids;
    std::vector<session_test::Frame> frames = sent();
    for (const session_test::Frame& f : frames) ids.push_back(f.id);
    EXPECT_EQ(ids, c.sent) << c.what;
    if (!frames.empty()) {
      EXPECT_EQ(frames.back().payload, (std::vector<std::uint8_t>{0x0D, 0x0C, 0x0B, 0x0A})) << c.what;
      // The counter runs across all rows, so 1 in the last row also shows that the earlier rows
      // did not stop the player.
      EXPECT_EQ(reporter->stops, 1) << c.what;
    }
  }
  // The object was never added to the location, so the test frees it itself; the record reference
  // ends with it.
  delete object;
}

TEST_F(LocationModels, TheLabelOfOptionTwoShowsOnlyWhileSelected) {
  model_instance_static_c object;
  interact_record_s record;
  record.owner = &object;
  record.states[0] = {1, 0, interact_record_s::kOptionLabelWhenSelected, u"<img=x>Chest", u"hint"};
  record.state = 0;
  // Nothing is selected yet, so the option keeps the label away although the state has a text.
  refreshInteractiveLabel(record);
  EXPECT_FALSE(record.label);
  // Declared after the object, so the selection is put back before the object is destroyed.
  test_support::Restore keepSelected(SelectedObject(), &object);
  refreshInteractiveLabel(record);
  ASSERT_TRUE(record.label);
  // The text is escaped: a "|" after the "<" keeps the image tag from being expanded.
  EXPECT_EQ(record.label->text, u"<|img=x>Chest");
  EXPECT_FALSE(record.label->progressBar);
  EXPECT_TRUE(record.label->shown);
  SelectedObject() = nullptr;
  refreshInteractiveLabel(record);
  EXPECT_FALSE(record.label);
}

}  // namespace

// Entity actions held back and replayed, and ability uses (SA_ACTION) against recording
// entities, models and a location, on the fake frame clock.
#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <memory>
#include <optional>

#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

using Strings = std::vector<std::string>;

// Expected strings use this same conversion, so floats compare as text with six decimals: 1.5 is
// "1.500000".
std::string num(float v) { return std::to_string(v); }

// An entity whose answers the tests set and whose calls they record in a shared log.
class ActEntity : public session_stub::StubPlayer {
 public:
  ActEntity(Strings& log, std::uint32_t id, std::uint32_t type, float px = 0, float py = 0)
      : StubPlayer(id, type), log_(log), px_(px), py_(py) {}

  float x() const override { return px_; }
  float y() const override { return py_; }
  // Logs the message id, the time handed over and the next unread byte. That byte matches the
  // test's value only if an entity id before it was already consumed.
  void applyAction(std::int32_t time, PacketReader& r) override {
    note("action", std::to_string(r.id()) + "@" + std::to_string(time) + ":" + std::to_string(r.getU8()));
  }
  // A duration of 0 ends the cast, which is how the ability code is seen to stop a casting actor.
  void setCasting(std::uint32_t a, float d) override {
    casting = d > 0;
    note("cast", std::to_string(a) + "," + num(d));
  }
  // A movement block is 32 bytes here; the tests append that many zeros for each block. onMove
  // comes last, after the block is consumed and logged.
  void readMovement(PacketReader& r, bool face) override {
    r.skip(32);
    note("move", face ? "face" : "keep");
    if (onMove) onMove();
  }
  void setTarget(SessionEntity* e) override {
    targetEntity = e;
    note("target", std::to_string(e ? e->serverId() : 0));
  }
  void setStateFlags(std::uint32_t f) override {
    flags = f;
    note("state", std::to_string(f));
  }
  std::uint32_t displayState() const override { return display; }
  void setDisplayState(std::uint32_t s) override {
    display = s;
    note("display", std::to_string(s));
  }
  // Keeps the task instead of scheduling it. A test runs it by hand to see its effect, or drops it
  // to see its cleanup.
  void addTask(std::int32_t due, TaskBase* task) override {
    note("task", std::to_string(due));
    tasks.emplace_back(task);
  }
  std::uint8_t level() const override { return levelByte; }
  float yaw() const override { return yawValue; }
  std::int32_t layer() const override { return 2; }
  bool isCasting() const override { return casting; }
  bool isBusy() const override { return busy; }
  // Hit event times are divided by this speed: an event at 0.6 s with speed 2 falls at 0.3 s.
  float actionAnimSpeed(std::uint32_t, float) override { return animSpeed; }
  void playAction(std::uint32_t a, float d) override { note("play", std::to_string(a) + "," + num(d)); }
  std::int32_t hitEventCount() override { return static_cast<std::int32_t>(events.size()); }
  float hitEventTime(std::int32_t i) override { return events[static_cast<std::size_t>(i)]; }
  void facePoint(float fx, float fy) override { note("face", num(fx) + "," + num(fy)); }
  void setCooldown(std::uint32_t a, float s) override { note("cooldown", std::to_string(a) + "," + num(s)); }
  // Without a weapon w stays untouched and the caller has to go by the result.
  bool rangedWeapon(RangedWeapon& w) const override {
    if (!weapon) return false;
    w = *weapon;
    return true;
  }
  std::uint32_t ownProjectile() const override { return projectile; }
  // The high attach point (code 17) sits one unit further along x than the low one.
  Mat4f attachPoint(std::int32_t code) override {
    Mat4f m = SessionEntity::attachPoint(code);
    if (code == 17) m.m[3][0] += 1;
    return m;
  }
  void checkAbilityUse() override { note("abilityCheck", ""); }
  // The player's own hit timings, kept apart from the animation's events so that a test can tell
  // which of the two was used.
  std::int32_t attackHitCount() const override { return static_cast<std::int32_t>(attackHits.size()); }
  float attackHitTiming(std::int32_t i, float) const override { return attackHits[static_cast<std::size_t>(i)]; }
  // Logs first, because the entity is gone after the delete. The log lives outside the entity and
  // keeps the entry.
  void destroy() override {
    note("destroy", "");
    delete this;
  }

  std::uint8_t levelByte = 0;
  float yawValue = 0;
  bool casting = false;
  bool busy = false;
  float animSpeed = 1;
  std::vector<float> events;
  std::vector<float> attackHits;
  std::optional<RangedWeapon> weapon;
  std::uint32_t projectile = 0;
  std::uint32_t display = 0;
  std::vector<SharedRef<TaskBase>> tasks;
  std::function<void()> onMove;  // runs after a movement block was read

 private:
  // An entry reads "what:id:text", such as "cast:2:7,1.500000". With an empty text the last colon
  // goes too, as in "destroy:900".
  void note(const char* what, const std::string& text) {
    log_.push_back(std::string(what) + ":" + std::to_string(id) + (text.empty() ? "" : ":" + text));
  }
  // Shared with the location and the entity factory, so one list shows the order of calls across
  // them.
  Strings& log_;
  float px_;
  float py_;
};

class ActLocation : public session_stub::StubLocation {
 public:
  explicit ActLocation(Strings& log) : log_(log) {}
  // Takes ownership of what enters, while the fixture's own entities are put straight into objects
  // and so are neither logged nor owned here.
  void addObject(SessionEntity* e) override {
    log_.push_back("add:" + std::to_string(e->serverId()));
    StubLocation::addObject(e);
    added.emplace_back(e);
  }
  // The end point is written only when blockedAt is set; otherwise the line is free and sx and sy
  // keep their values.
  bool testLine(float x0, float y0, std::int32_t layer, float x1, float y1, float radius, float& sx,
                float& sy) override {
    log_.push_back("line:" + num(x0) + "," + num(y0) + "," + std::to_string(layer) + "," + num(x1) + "," + num(y1) +
                   "," + num(radius));
    if (!blockedAt) return false;
    sx = blockedAt->first;
    sy = blockedAt->second;
    return true;
  }
  std::optional<std::pair<float, float>> blockedAt;
  std::vector<std::unique_ptr<SessionEntity>> added;  // the markers and bullets that entered

 private:
  Strings& log_;
};

class ActHolder : public LocationHolderPort {
 public:
  SessionLocation* current() override { return held; }
  SessionLocation* held = nullptr;
};

// Projectile speeds by model, and the default projectile 501 of weapon kind 9.
class ActModels : public ModelsPort {
 public:
  // A model without an entry has speed 0.
  float projectileSpeed(std::uint32_t model) override {
    auto it = speeds.find(model);
    return it == speeds.end() ? 0.0f : it->second;
  }
  std::uint32_t weaponProjectile(std::int32_t kind) override { return kind == 9 ? 501 : 0; }
  // Cases may change a speed; AbilityUses restores this table before each case.
  std::map<std::uint32_t, float> speeds{{500, 20.0f}, {501, 10.0f}};
};

// Area markers (id 900) with the hit events the test gives, and bullets (id 901).
class ActEntities : public EntitiesPort {
 public:
  explicit ActEntities(Strings& log) : log_(log) {}
  // The marker gets its hit events at creation, so areaEvents has to be set before the message is
  // handled.
  SessionEntity* createAreaMarker(std::uint32_t effect, std::uint8_t level, float x, float y, float yaw) override {
    log_.push_back("area:" + std::to_string(effect) + "," + std::to_string(level) + "," + num(x) + "," + num(y) + "," +
                   num(yaw));
    auto* area = new ActEntity(log_, 900, 0);
    area->events = areaEvents;
    return area;
  }
  // Logs where the bullet starts, from the translation row of the launch matrix, and where it
  // goes. A shot at a point has no target and shows id 0.
  SessionEntity* createBullet(std::uint32_t model, const Mat4f& launch, SessionEntity* target, float x, float y,
                              std::int32_t attachKind, std::int32_t weaponKind, std::int32_t layer) override {
    log_.push_back("bullet:" + std::to_string(model) + ",from " + num(launch.m[3][0]) + "," + num(launch.m[3][1]) +
                   ",to " + std::to_string(target ? target->serverId() : 0) + "," + num(x) + "," + num(y) + "," +
                   std::to_string(attachKind) + "," + std::to_string(weaponKind) + "," + std::to_string(layer));
    return new ActEntity(log_, 901, 0);
  }
  // The loop of AbilityUses does not reset this, so each case that creates an area marker sets it
  // itself.
  std::vector<float> areaEvents;

 private:
  Strings& log_;
};

// Ability records of the test: options, projectile, area effect and the range value.
struct AbilitySpec {
  std::uint32_t id;
  std::int32_t options;
  std::uint32_t bullet;
  std::uint32_t area;
  float range;
};
// The options are bits that combine: 0x210 is 0x200, flying on, with 0x10, and 0x90 is 0x80, the
// high attach point, with 0x10.
const AbilitySpec kAbilities[] = {
    {7, 0, 0, 0, 0},            // a plain weapon use
    {8, 0x10, 500, 0, 0},       // a spell with a projectile of speed 20
    {9, 0x11, 0, 0, 0},         // summons its target, which comes out of the actor
    {10, 0x10, 0, 600, 0},      // an area effect
    {11, 0x210, 500, 600, 5},   // a shot that flies on by its range of 5
    {12, 0x12, 0, 0, 0},        // summons its target without a source
    {13, 0x14, 0, 0, 0},        // the actor's own projectile
    {14, 0x90, 500, 0, 0},      // launched from the high attach point
};

// The cast is the player hero (1), the mob (2), both at the origin, and the character friendly (3)
// at (10, 0). The ten units between mob and friendly give many of the expected travel times.
class ActionsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    LogicTable& table = storage.table(kTableAbilities);
    for (const AbilitySpec& spec : kAbilities) {
      auto* a = new logic_ability;
      a->id = spec.id;
      a->options = spec.options;
      a->bulletModel = spec.bullet;
      a->aoeCursorModel = spec.area;
      a->kind = kSubjectAbility;
      a->vector = std::make_shared<SchemaVector>();
      // The range is stored at index 17, so the entries must exist before setValueAt writes there.
      a->vector->entries.resize(20);
      setValueAt(*a->vector, 17, spec.range);
      table.append(a);
    }
    setLocationHolder(&actHolder);
    setModelsPort(&actModels);
    setEntitiesPort(&actEntities);
    actHolder.held = &town;
    hero = new ActEntity(log, 1, 0x44);
    // The hero is handed to the client, and TearDown deletes just the mob and friendly.
    client->setPlayer(hero);
    client->state = ClientState::InGame;
    mob = place(new ActEntity(log, 2, kTypeMob));
    friendly = place(new ActEntity(log, 3, 0x44, 10, 0));
    // Registers the player under its id too, so a message can name it as a target.
    town.objects[1] = hero;
  }

  void TearDown() override {
    // The client goes first, while the entities it may still refer to exist.
    client.reset();
    delete mob;
    delete friendly;
    town.added.clear();
    SessionTest::TearDown();
    // The port points to a member of this fixture and must not outlast it.
    setEntitiesPort(nullptr);
  }

  ActEntity* place(ActEntity* e) {
    town.objects[e->serverId()] = e;
    return e;
  }

  // Hands over the messages together and then handles them in one receiveQuant. The fake clock
  // stands still meanwhile, so they share one Client::now().
  void pass(std::initializer_list<std::pair<std::uint16_t, Bytes>> messages) {
    for (const auto& [id, payload] : messages) receive(id, payload.b);
    client->receiveQuant();
  }

  // SA_ACTION at an entity.
  static Bytes atEntity(std::uint32_t actor, std::int16_t ability, std::uint16_t flags, float duration,
                        std::uint32_t target) {
    // The layout is actor, ability, flags, duration and target id, 16 bytes in total. Bit 0 of the
    // flags must be clear, as it marks the point form.
    return Bytes().u32(actor).i16(ability).u16(flags).f32(duration).u32(target);
  }
  // SA_ACTION at a point.
  static Bytes atPoint(std::uint32_t actor, std::int16_t ability, std::uint16_t flags, float duration, float px,
                       float py, std::int32_t level) {
    // Sets bit 0 of the flags, which tells the reader that x, y and a level follow instead of a
    // target id.
    return Bytes().u32(actor).i16(ability).u16(static_cast<std::uint16_t>(flags | 1)).f32(duration).f32(px).f32(py).i32(
        level);
  }

  // Returns the calls logged since the last take and leaves the log empty, so each check sees only
  // its own step.
  Strings take() {
    Strings out = std::move(log);
    log.clear();
    return out;
  }
  static std::string at(std::int32_t t) { return std::to_string(t); }

  basemodule_list_c modules;
  module_logic_storage_c storage;
  // Declared before actEntities and town, which hold references to it, so that it outlives them.
  Strings log;
  ActHolder actHolder;
  ActModels actModels;
  ActEntities actEntities{log};
  ActLocation town{log};
  ActEntity* hero = nullptr;
  ActEntity* mob = nullptr;
  ActEntity* friendly = nullptr;
};

TEST_F(ActionsTest, HeldActionsReplayWithTheirTimes) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a damage held 2 s is delivered with the hold time by the next unheld action",
       [this] {
         // The hold ends at 2000 ms. The heal at 1000 ms is still queued; the message at 2500 ms
         // is past the hold, so it first delivers the queue and then itself.
         const std::int32_t hold = Client::now() + 2000;
         client->actionHoldUntil = hold;
         pass({{SQ_DAMAGE, Bytes().u32(2).u8(40)}});
         EXPECT_EQ(take(), Strings{});
         ASSERT_EQ(mob->actionQueue.size(), 1u);
         EXPECT_EQ(mob->actionQueue[0].time, hold);
         advance(1000);
         pass({{SQ_HEAL, Bytes().u32(2).u8(41)}});  // still held
         EXPECT_EQ(mob->actionQueue.size(), 2u);
         advance(1500);
         pass({{SQ_SP_REGEN, Bytes().u32(2).u8(42)}});
         // Queued actions carry the end of the hold as their time, not their arrival; only the
         // last one has the current time.
         EXPECT_EQ(take(), (Strings{"action:2:80@" + at(hold) + ":40", "action:2:81@" + at(hold) + ":41",
                                    "action:2:82@" + at(Client::now()) + ":42"}));
         EXPECT_TRUE(mob->actionQueue.empty());
       }},
      {"without a hold, a buff removal queues behind a future entry while a damage replays all",
       [this] {
         // The queued entry stays in the future even after the hold is lifted, since the clock is
         // not advanced in this case.
         const std::int32_t due = Client::now() + 1000;
         client->actionHoldUntil = due;
         pass({{SQ_DAMAGE, Bytes().u32(2).u8(40)}});
         client->actionHoldUntil = -1;
         // These two may not overtake the waiting damage, so they queue behind it and take over
         // its time.
         pass({{SQ_REMOVE_BUFF, Bytes().u32(2).u8(43)}, {SA_ACTION1, Bytes().u32(2).u8(44)}});
         EXPECT_EQ(take(), Strings{});
         ASSERT_EQ(mob->actionQueue.size(), 3u);
         EXPECT_EQ(mob->actionQueue[2].time, due);
         // Damage does not wait: it replays the three queued entries in order, although they are
         // not due yet, and then applies itself.
         pass({{SQ_DAMAGE, Bytes().u32(2).u8(45)}});
         const std::string now = at(Client::now());
         EXPECT_EQ(take(), (Strings{"action:2:80@" + at(due) + ":40", "action:2:85@" + at(due) + ":43",
                                    "action:2:83@" + at(due) + ":44", "action:2:80@" + now + ":45"}));
       }},
      {"with nothing queued and no hold every action applies at once",
       [this] {
         // The second message has no entity id and goes to the player, hence id 1 in the log.
         pass({{SQ_REMOVE_BUFF, Bytes().u32(2).u8(1)}, {SA_UPDATE_PROPERTY, Bytes().u8(2)}});
         const std::string now = at(Client::now());
         EXPECT_EQ(take(), (Strings{"action:2:85@" + now + ":1", "action:1:90@" + now + ":2"}));
       }},
      {"an unknown entity id is dropped, the hold untouched",
       [this] {
         client->actionHoldUntil = Client::now() + 500;
         pass({{SQ_DAMAGE, Bytes().u32(99).u8(1)}, {SQ_DEATH, Bytes().u8(1)}});
         EXPECT_EQ(take(), Strings{});
         // A dropped message neither ends nor moves the hold.
         EXPECT_EQ(client->actionHoldUntil, Client::now() + 500);
       }},
      {"ids 80 to 89 replay past their entity id, 90 to 96 reach the player whole",
       [this] {
         const std::int32_t hold = Client::now() + 100;
         client->actionHoldUntil = hold;
         pass({{SQ_SHOW_HITMODEL, Bytes().u32(2).u8(7)},
               {SA_UPDATE_PROPERTY, Bytes().u8(8)},
               {SA_UPDATE_ACH, Bytes().u8(9)}});
         // Both player messages wait in the hero's queue, while the hit model one waits in the
         // mob's.
         EXPECT_EQ(hero->actionQueue.size(), 2u);
         advance(200);
         pass({{SQ_DAMAGE, Bytes().u32(2).u8(1)}, {SQ_TEMP_STOP, Bytes().u8(2)}});
         const std::string now = at(Client::now());
         // Each queue empties when an unheld message for its entity arrives: the mob's with the
         // damage, then the hero's with message 91.
         EXPECT_EQ(take(), (Strings{"action:2:89@" + at(hold) + ":7", "action:2:80@" + now + ":1",
                                    "action:1:90@" + at(hold) + ":8", "action:1:96@" + at(hold) + ":9",
                                    "action:1:91@" + now + ":2"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A hold of -1 lies in the past and means none. The clock runs on from case to case, so the
    // cases reckon from Client::now().
    client->actionHoldUntil = -1;
    mob->actionQueue.clear();
    hero->actionQueue.clear();
    take();
    c.run();
  }
}

TEST_F(ActionsTest, AbilityUses) {
  // setup prepares the entities, expected gives the calls logged while the message is handled, and
  // check looks at the state and the tasks afterwards. The last two are functions because their
  // times depend on the moment of handling.
  struct Case {
    const char* what;
    std::function<void()> setup;
    Bytes payload;
    std::function<Strings(std::int32_t now)> expected;
    std::function<void(std::int32_t now)> check;
  };
  const auto none = [] {};
  const auto noCheck = [](std::int32_t) {};
  // A reach shot of the mob at (0, 0) toward (3, 4): on by the range of 5 to (6, 8),
  // unless the line there is blocked.
  const auto reachShot = [this](const char* what, std::optional<std::pair<float, float>> blocked, float endX,
                                float endY) {
    // Builds the free and the blocked variant, which differ only in where the bullet ends.
    return Case{what,
                [this, blocked] {
                  mob->events = {0.0f};
                  town.blockedAt = blocked;
                },
                atPoint(2, 11, 0, 0, 3, 4, 1),
                [](std::int32_t now) {
                  // The line test runs on the actor's layer 2 to the extended point. The task's
                  // 250 ms are the 5 units to (3, 4) at speed 20, so neither the extension nor a
                  // block changes the time.
                  return Strings{"play:2:11," + num(0.0f), "face:2:" + num(3) + "," + num(4),
                                 "line:" + num(0) + "," + num(0) + ",2," + num(6) + "," + num(8) + "," + num(1),
                                 "task:2:" + at(now + 250)};
                },
                [this, endX, endY](std::int32_t) {
                  // The bullet is created when the task runs, not when the message is read.
                  mob->tasks[0]->run();
                  EXPECT_EQ(take(), (Strings{"bullet:500,from " + num(0) + "," + num(0) + ",to 0," + num(endX) +
                                                 "," + num(endY) + ",6,0,2",
                                             "add:901"}));
                }};
  };
  const Case cases[] = {
      {"flag 13 changes only the cooldown", [this] { mob->hitTimes = {5}; }, atEntity(2, 7, 0x2000, 1.5f, 1),
       [](std::int32_t) { return Strings{"cooldown:2:7," + num(1.5f)}; },
       [this](std::int32_t) { EXPECT_EQ(mob->hitTimes, std::vector<std::int32_t>{5}); }},
      {"flag 2 from the player does nothing", none, atEntity(1, 7, 4, 1.5f, 2),
       [](std::int32_t) { return Strings{}; }, noCheck},
      {"flag 2 from another actor starts a cast", none, atEntity(2, 7, 4, 1.5f, 1),
       [](std::int32_t) { return Strings{"cast:2:7," + num(1.5f)}; }, noCheck},
      {"an unknown actor is skipped", none, atEntity(50, 7, 0, 1, 1), [](std::int32_t) { return Strings{}; },
       noCheck},
      {"a casting actor ends its cast; without hit events exactly one hit, now",
       [this] {
         // Both are left over from an earlier use: the cast must end before the animation plays,
         // and the three old hits must be replaced, not added to.
         mob->casting = true;
         mob->hitTimes = {1, 2, 3};
       },
       atEntity(2, 8, 0, 0.5f, 77),
       [](std::int32_t) { return Strings{"cast:2:8," + num(0.0f), "play:2:8," + num(0.5f)}; },
       [this](std::int32_t now) { EXPECT_EQ(mob->hitTimes, std::vector<std::int32_t>{now}); }},
      {"hit events over the animation speed plus the travel of 10 units at speed 20",
       [this] {
         // Divided by the speed of 2 the events fall at 0.1 and 0.3 s. The bullet needs 0.5 s for
         // its way, so the hits come at 600 and 800 ms.
         mob->events = {0.2f, 0.6f};
         mob->animSpeed = 2;
       },
       atEntity(2, 8, 0, 0.25f, 3),
       [](std::int32_t now) {
         return Strings{"play:2:8," + num(0.25f), "face:2:" + num(10) + "," + num(0),
                        "task:2:" + at(now + 350)};  // the bullet leaves 0.6 - 0.25 s from now
       },
       [this](std::int32_t now) {
         EXPECT_EQ(mob->hitTimes, (std::vector<std::int32_t>{now + 600, now + 800}));
         // Two hits, but one bullet task, timed by the first hit less the message's duration.
         ASSERT_EQ(mob->tasks.size(), 1u);
         mob->tasks[0]->run();
         // Without a ranged weapon the bullet gets attach kind 6 and weapon kind 0. The closing 2
         // is the actor's layer.
         EXPECT_EQ(take(), (Strings{"bullet:500,from " + num(0) + "," + num(0) + ",to 3," + num(10) + "," + num(0) +
                                        ",6,0,2",
                                    "add:901"}));
       }},
      {"a busy actor that is not casting does not play the animation",
       [this] {
         mob->busy = true;
         mob->events = {0.1f};
       },
       atEntity(2, 7, 0, 1, 77), [](std::int32_t) { return Strings{}; },
       [this](std::int32_t now) { EXPECT_EQ(mob->hitTimes, std::vector<std::int32_t>{now + 100}); }},
      {"the player's own hit timings, the animation untouched",
       [this] {
         // The two lists differ, so the result shows which one was used: the hits come from
         // attackHits, and the event at 0.9 s plays no part.
         hero->attackHits = {0.1f, 0.3f};
         hero->events = {0.9f};
       },
       atEntity(1, 8, 0, 1, 77), [](std::int32_t) { return Strings{}; },
       [this](std::int32_t now) { EXPECT_EQ(hero->hitTimes, (std::vector<std::int32_t>{now + 100, now + 300})); }},
      {"flag 15 gives the player the animation's hits",
       [this] {
         hero->attackHits = {0.1f, 0.3f};
         hero->events = {0.4f};
       },
       atEntity(1, 8, 0x8000, 1, 77), [](std::int32_t) { return Strings{"play:1:8," + num(1.0f)}; },
       [this](std::int32_t now) { EXPECT_EQ(hero->hitTimes, std::vector<std::int32_t>{now + 400}); }},
      {"a character without a ranged weapon drops a point action",
       [this] { friendly->hitTimes = {5}; }, atPoint(3, 7, 0, 1, 4, 5, 1),
       [](std::int32_t) { return Strings{}; },
       [this](std::int32_t) { EXPECT_EQ(friendly->hitTimes, std::vector<std::int32_t>{5}); }},
      {"a character's ranged weapon shoots its kind's projectile with its attach and weapon kinds",
       [this] {
         // Attach kind 4 and weapon kind 9. Ability 7 names no projectile, so kind 9 supplies
         // model 501.
         friendly->weapon = RangedWeapon{4, 9};
         friendly->events = {0.0f};
       },
       atEntity(3, 7, 0, 0, 2),
       [](std::int32_t now) {
         return Strings{"play:3:7," + num(0.0f), "face:3:" + num(0) + "," + num(0), "task:3:" + at(now + 1000)};
       },
       [this](std::int32_t now) {
         // 10 units at speed 10
         EXPECT_EQ(friendly->hitTimes, std::vector<std::int32_t>{now + 1000});
         friendly->tasks[0]->run();
         EXPECT_EQ(take(), (Strings{"bullet:501,from " + num(10) + "," + num(0) + ",to 2," + num(0) + "," + num(0) +
                                        ",4,9,2",
                                    "add:901"}));
       }},
      {"the actor's own projectile, launched from attach point 23",
       [this] {
         mob->projectile = 500;
         mob->events = {0.0f};
         // At speed 5 the 5 units to (3, 4) take 1000 ms, which tells the result apart from the
         // usual speed of 20.
         actModels.speeds[500] = 5;
       },
       atPoint(2, 13, 0, 0, 3, 4, 1),
       [](std::int32_t now) {
         return Strings{"play:2:13," + num(0.0f), "face:2:" + num(3) + "," + num(4), "task:2:" + at(now + 1000)};
       },
       noCheck},
      {"ability flag 0x80 launches from attach point 17", [this] { mob->events = {0.0f}; },
       atEntity(2, 14, 0, 0, 3),
       [](std::int32_t now) {
         // Attach point 17 lies at x = 1, so 9 units remain to the target at 10, and at speed 20
         // they take 450 ms.
         return Strings{"play:2:14," + num(0.0f), "face:2:" + num(10) + "," + num(0), "task:2:" + at(now + 450)};
       },
       [this](std::int32_t now) { EXPECT_EQ(mob->hitTimes, std::vector<std::int32_t>{now + 450}); }},
      {"an unknown target with ability flag 1 enters at the hit out of the actor, which leaves view",
       [this] {
         // This event sets when the summoned entity enters: 300 ms from now.
         mob->events = {0.3f};
         mob->display = 1;
       },
       atEntity(2, 9, 0, 1, 77),
       [](std::int32_t) {
         // Of the three flags the loop sets, only kEntityShown remains on the actor.
         return Strings{"play:2:9," + num(1.0f), "state:2:" + std::to_string(kEntityShown), "display:2:9"};
       },
       [this](std::int32_t now) {
         // The target is not in the location yet, so the use leaves a delayed insert under its id,
         // with the time and the source for its entry.
         Client::DelayedInsert* entry = client->findDelayedInsert(77);
         ASSERT_NE(entry, nullptr);
         EXPECT_EQ(entry->due, now + 300);
         EXPECT_EQ(entry->source.get(), mob);
       }},
      {"an unknown target with ability flag 2 enters at the hit without a source", none,
       atEntity(2, 12, 0, 1, 78), [](std::int32_t) { return Strings{"play:2:12," + num(1.0f)}; },
       [this](std::int32_t now) {
         Client::DelayedInsert* entry = client->findDelayedInsert(78);
         ASSERT_NE(entry, nullptr);
         // Without hit events the hit is now, so the entry is due at once.
         EXPECT_EQ(entry->due, now);
         EXPECT_EQ(entry->source.get(), nullptr);
       }},
      {"an area task at the first hit; the marker's first event moves that hit",
       [this] {
         mob->events = {0.5f, 0.7f};
         mob->yawValue = 1.5f;
         actEntities.areaEvents = {0.25f};
       },
       atPoint(2, 10, 0, 1, 4, 5, 3),
       [](std::int32_t now) {
         // The marker gets the level from the message and the yaw of the actor. Its task is due at
         // 500 ms, the actor's first event, without the marker's own delay.
         return Strings{"play:2:10," + num(1.0f), "face:2:" + num(4) + "," + num(5),
                        "area:600,3," + num(4) + "," + num(5) + "," + num(1.5f), "task:2:" + at(now + 500)};
       },
       [this](std::int32_t now) {
         // The marker's 0.25 s is added to the first hit alone: 500 becomes 750 while 700 stays,
         // so the list is no longer ascending.
         EXPECT_EQ(mob->hitTimes, (std::vector<std::int32_t>{now + 750, now + 700}));
         mob->tasks[0]->run();
         // The marker exists from the message on but enters the location only when the task runs.
         EXPECT_EQ(take(), Strings{"add:900"});
       }},
      {"an area task never run destroys its marker", [this] { actEntities.areaEvents = {}; },
       atPoint(2, 10, 0, 1, 4, 5, 3),
       [](std::int32_t now) {
         return Strings{"play:2:10," + num(1.0f), "face:2:" + num(4) + "," + num(5),
                        "area:600,3," + num(4) + "," + num(5) + "," + num(0), "task:2:" + at(now)};
       },
       [this](std::int32_t) {
         // Clearing drops the last reference to the task. Its marker has not entered the location,
         // so the task still owns it and has to destroy it.
         mob->tasks.clear();
         EXPECT_EQ(take(), Strings{"destroy:900"});
       }},
      reachShot("flag 0x200 moves the point on by the range", std::nullopt, 6, 8),
      reachShot("flag 0x200 stops at a blocked line", std::pair{1.5f, 2.0f}, 1.5f, 2),
      {"a mob attacking the idle player becomes its target", none, atEntity(2, 7, 0, 0, 1),
       [](std::int32_t) {
         // The hero is idle and has no target, so the mob is selected after its animation and
         // facing, and the ability check follows the new target.
         return Strings{"play:2:7," + num(0.0f), "face:2:" + num(0) + "," + num(0), "target:1:2", "abilityCheck:1"};
       },
       noCheck},
      {"flag 1 of the message holds the actions until the first hit", [this] { mob->events = {0.2f, 0.4f}; },
       atEntity(2, 7, 2, 0, 3),
       [](std::int32_t) { return Strings{"play:2:7," + num(0.0f), "face:2:" + num(10) + "," + num(0)}; },
       [this](std::int32_t now) {
         // The flags value 2 is bit 1. The first hit becomes the end of the hold and leaves the
         // list, so only the one at 400 ms remains.
         EXPECT_EQ(client->actionHoldUntil, now + 200);
         EXPECT_EQ(mob->hitTimes, std::vector<std::int32_t>{now + 400});
       }},
      {"out-of-range times give INT_MIN milliseconds, never undefined",
       [this] {
         mob->events = {0.5f};
         // Dividing the event time by a speed of 0 gives infinity, which has no millisecond value.
         mob->animSpeed = 0;
       },
       atEntity(2, 7, 0, 0, 77), [](std::int32_t) { return Strings{"play:2:7," + num(0.0f)}; },
       [this](std::int32_t now) {
         // Added as unsigned, since a signed overflow would be undefined. For now = 1000 the
         // result is -2147482648.
         const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + 0x80000000u);
         EXPECT_EQ(mob->hitTimes, std::vector<std::int32_t>{wrapped});
       }},
      {"a target that moves with no target skips the rest", none, atEntity(2, 7, 0x10, 0, 77),
       [](std::int32_t) { return Strings{}; }, noCheck},
      {"the actor's movement block is read and faced before the use",
       [] {}, Bytes(atEntity(2, 7, 0x8, 0, 77)).put(std::array<std::uint8_t, 32>{}),
       [](std::int32_t) { return Strings{"move:2:face", "play:2:7," + num(0.0f)}; }, noCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The entities are shared by the cases, so whatever an earlier setup or use may have changed
    // is put back here before the next setup.
    for (ActEntity* e : {hero, mob, friendly}) {
      e->hitTimes.clear();
      e->events.clear();
      e->attackHits.clear();
      e->tasks.clear();
      e->casting = false;
      e->busy = false;
      e->animSpeed = 1;
      e->weapon.reset();
      e->projectile = 0;
      e->display = 0;
      e->targetEntity = nullptr;
      e->yawValue = 0;
      // Needed after the summoning case, which leaves the mob with fewer flags.
      e->flags = kEntityAlive | kEntityVisible | kEntityShown;
    }
    client->actionHoldUntil = -1;
    client->delayedInserts.clear();
    town.blockedAt.reset();
    actModels.speeds = {{500, 20.0f}, {501, 10.0f}};
    c.setup();
    // Clearing the tasks above or running the setup may have logged calls; they are dropped here
    // so that only the message's own remain.
    take();
    // Taken before the message is handled; the clock does not move in between, so the expected
    // times are exact.
    const std::int32_t now = Client::now();
    pass({{SA_ACTION, c.payload}});
    EXPECT_EQ(take(), c.expected(now));
    c.check(now);
    take();
  }
}

TEST_F(ActionsTest, AutomaticTargetOnlyForAMobAtTheIdlePlayerWithTheSetting) {
  struct Case {
    const char* what;
    std::uint32_t actor;
    bool setting;
    bool playerBusy;
    bool playerHasTarget;
    // Whether the actor ends up as the player's target. Only the first row expects it; each later
    // row changes one condition of that row.
    bool targets;
  };
  const Case cases[] = {
      {"mob, setting on, idle player", 2, true, false, false, true},
      {"a character actor", 3, true, false, false, false},
      {"the setting off", 2, false, false, false, false},
      {"a busy player", 2, true, true, false, false},
      {"a player with a target", 2, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config::global().autoSelectTarget = c.setting;
    hero->busy = c.playerBusy;
    hero->targetEntity = c.playerHasTarget ? friendly : nullptr;
    // With a ranged weapon in hand, a missing one cannot be the reason why the character is not
    // selected.
    friendly->weapon = RangedWeapon{};
    take();
    pass({{SA_ACTION, atEntity(c.actor, 8, 0, 0, 1)}});
    const Strings calls = take();
    // The check must run once when the target is set and not at all otherwise.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "abilityCheck:1"), c.targets ? 1 : 0);
    // Compares with the acting entity, so a player who keeps friendly as the target counts as not
    // switched.
    EXPECT_EQ(hero->targetEntity == town.objects[c.actor], c.targets);
  }
}

// Reading one entity's movement block may destroy the other entity of the use (or
// itself): the message stops there, and nothing of the destroyed entity is touched.
TEST_F(ActionsTest, EntitiesDestroyedByAMovementBlock) {
  struct Case {
    const char* what;
    bool actorMoveKillsTarget;  // else the target's movement destroys the actor
    Strings expected;
  };
  const Case cases[] = {
      {"the actor's movement destroys the target", true, {"move:2:face", "destroy:3"}},
      {"the target's movement destroys the actor", false, {"move:2:face", "move:3:keep", "destroy:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A reference to the fixture's own pointer, so that setting it to null inside the callback is
    // seen by the code after the message and by TearDown.
    ActEntity*& victim = c.actorMoveKillsTarget ? friendly : mob;
    ActEntity* mover = c.actorMoveKillsTarget ? mob : friendly;
    mover->onMove = [this, &victim] {
      // Taken out of the location before it is destroyed, so that no lookup by id can return it
      // afterwards.
      town.forget(victim);
      ActEntity* dying = victim;
      // Cleared before the delete: the null pointer tells the loop to create a new entity and
      // keeps TearDown from deleting the old one twice.
      victim = nullptr;
      dying->destroy();
    };
    take();
    // Both flags are set, so two blocks of 32 bytes follow, the actor's first and then the
    // target's.
    Bytes payload = Bytes(atEntity(2, 7, 0x8 | 0x10, 0, 3)).put(std::array<std::uint8_t, 64>{});
    pass({{SA_ACTION, payload}});
    // Neither case logs "play": the use ends with the destruction. In the first, the target's
    // block is not read either, as its owner is gone.
    EXPECT_EQ(take(), c.expected);
    // The mover survives into the next case, where its callback would otherwise act on this case's
    // victim.
    mover->onMove = nullptr;
    // The fixture's entities back for the next case.
    if (!mob) mob = place(new ActEntity(log, 2, kTypeMob));
    if (!friendly) friendly = place(new ActEntity(log, 3, 0x44, 10, 0));
  }
}

}  // namespace

// The session's small services: party frames, duels, minimap transforms, server time,
// item ownership, ground height, notices and appearance.
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "app/camera/camera.h"
#include "logic/records/storage_id.h"
#include "net/link/message_ids.h"
#include "net/session/tests/session_fixture.h"

namespace session_test {
namespace {

// The lowest finite float stands for "no ground here" in the height cases at the end: a layer with
// no tile holds it, and a point off the tiles must return it.
constexpr float kLowest = -std::numeric_limits<float>::max();

// Target frames that remember the party member they were made for; each is 50 design
// units high.
class PartyWindows : public FakeWindows {
 public:
  // Every window gets the 50-unit height, but a member is recorded only for a non-zero
  // partyMember. Any other window made here, such as a player frame, is therefore not counted as a
  // party frame.
  Form* create(GameWindow type, const GameWindowArgs& args) override {
    Form* w = FakeWindows::create(type, args);
    w->designSize = Tvec<short, 2>(120, 50);
    if (args.partyMember) members[w] = args.partyMember;
    return w;
  }
  // On false the id is left as it was, so callers must check the result first. The fixture's
  // frames() uses it as the filter that picks party frames out of the registry.
  bool partyMember(Form& frame, std::uint32_t& id) override {
    const std::uint32_t* member = members.find(frame);
    if (!member) return false;
    id = *member;
    return true;
  }
  // The design y serves as the window's tag in the log: two target frames share one name, so a
  // test gives each its own y to tell them apart.
  void refreshBuffTags(Form& w) override { log.push_back("buffs:" + std::to_string(w.designPos.y)); }
  void setLoadingProgress(Form&, float value) override { progress.push_back(value); }
  PerWindow<std::uint32_t> members;
  std::vector<float> progress;
};

// Keeps each chat line as "channel:text" in UTF-8 and drops the third argument, so one string
// comparison checks both channel and wording.
class RecordingChat : public ChatPort {
 public:
  void addMessage(const std::u16string& text, int channel, const std::u16string&) override {
    lines.push_back(std::to_string(channel) + ":" + utf8(text));
  }
  std::vector<std::string> lines;
};

class ServicesTest : public SessionTest {
 protected:
  // The base set-up runs first, so the two ports set here are the ones in force while the test
  // body runs.
  void SetUp() override {
    SessionTest::SetUp();
    setGameWindows(&party);
    setChatPort(&chat);
  }
  // The chat port is cleared before the base tear-down, so nothing that runs there can still reach
  // this fixture's chat through it.
  void TearDown() override {
    setChatPort(nullptr);
    SessionTest::TearDown();
  }

  // The client owns the entity. The returned pointer is good until the next setPlayer, which
  // destroys it, so a test must not keep it across a second call.
  FakeEntity* givePlayer(std::uint32_t id) {
    auto* hero = new FakeEntity(id);
    client->setPlayer(hero);
    return hero;
  }
  // Changes the member list alone; the frames on screen stay as they were until refreshPartyFrames
  // runs.
  void setParty(std::initializer_list<std::uint32_t> ids) {
    client->party.clear();
    for (std::uint32_t id : ids) {
      PartyMember member;
      member.id = id;
      client->party.push_back(member);
    }
  }
  // The live party frames: member id and pixel y, in registry order.
  std::vector<std::pair<std::uint32_t, int>> frames() {
    std::vector<std::pair<std::uint32_t, int>> out;
    for (const SafePtr<Form>& h : client->forms) {
      std::uint32_t id = 0;
      // The handle is tested before it is dereferenced, because the registry can still hold
      // handles of windows already destroyed.
      if (h.get() && party.partyMember(*h.get(), id)) out.push_back({id, h.get()->pos.y});
    }
    return out;
  }

  PartyWindows party;
  RecordingChat chat;
};

TEST_F(ServicesTest, PartyFramesAreKeptOrRemadeByTheLayout) {
  givePlayer(1);
  setParty({1, 2, 3, 4, 5});
  client->refreshPartyFrames();
  // Five members give four frames: the player's own id, 1, is in the party list but gets no frame.
  ASSERT_EQ(frames().size(), 4u);
  // Handles, not addresses: a frame made again may get a freed one's address.
  std::vector<SafePtr<Form>> before;
  for (Form* w : party.members.windows()) before.emplace_back(w);
  ASSERT_EQ(before.size(), 4u);

  // 5 to 4 members: the layout changes, every frame is made again.
  setParty({1, 2, 3, 4});
  const std::size_t madeBefore = party.created.size();
  client->refreshPartyFrames(true);
  ASSERT_EQ(frames().size(), 3u);
  for (const SafePtr<Form>& old : before) EXPECT_EQ(old.get(), nullptr);
  EXPECT_EQ(party.created.size(), madeBefore + 3);

  // 3 to 2 members (the player and one): the remaining frame stays the same window.
  setParty({1, 3, 4});
  client->refreshPartyFrames();
  Form* kept = nullptr;
  for (const SafePtr<Form>& h : client->forms)
    if (std::uint32_t id; h.get() && party.partyMember(*h.get(), id) && id == 3) kept = h.get();
  ASSERT_NE(kept, nullptr);
  setParty({1, 3});
  // A weak handle goes null if the refresh destroys the window, so a new frame that reuses the
  // same address cannot pass for the old one.
  const SafePtr<Form> keptHandle(kept);
  const std::size_t made = party.created.size();
  client->refreshPartyFrames();
  EXPECT_EQ(frames(), (std::vector<std::pair<std::uint32_t, int>>{{3, 400}}));
  EXPECT_EQ(party.created.size(), made);
  bool stillThere = false;
  // The null test comes first because two dead handles would otherwise compare equal and report
  // the window as still there.
  for (const SafePtr<Form>& h : client->forms) stillThere |= h.get() && h.get() == keptHandle.get();
  EXPECT_TRUE(stillThere);
}

TEST_F(ServicesTest, PartyFramesStackFromTheMarkerOr400AtTheScale) {
  struct Case {
    bool playerFrame;
    int scale;
    std::vector<int> ys;
  };
  // Start and step both scale. At 150 percent the default start is 400 * 1.5 = 600 and the next
  // frame is 50 * 1.5 = 75 lower, at 675. With the marker the start is (100 + 30) * 1.5 = 195,
  // then 270.
  const Case cases[] = {
      {false, 100, {400, 450}},
      {false, 150, {600, 675}},
      {true, 100, {130, 180}},  // frame at 100, marker 30 inside it
      {true, 150, {195, 270}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.playerFrame) + " at " + std::to_string(c.scale));
    ui().scale = c.scale;
    // Windows of the previous case leave the tree before the registry is emptied; clearing the
    // handles alone would leave those windows on screen.
    for (const SafePtr<Form>& h : client->forms)
      if (h.get() && h.get()->parent()) h.get()->parent()->removeChild(h.get());
    client->forms.clear();
    givePlayer(1);
    if (c.playerFrame) {
      GameWindowArgs args;
      args.name = "targetInfo";
      Form* frame = client->addForm(party.create(GameWindow::TargetInfo, args));
      frame->designPos = Tvec<short, 2>(0, 100);
      auto* marker = new DControl;
      marker->name = "partyMembersPos";
      marker->designPos = Tvec<short, 2>(0, 30);
      frame->appendChild(marker);
      client->setHeldForm(kHeldPlayerFrame, frame);
    } else {
      client->setHeldForm(kHeldPlayerFrame, nullptr);
    }
    setParty({1, 2, 3});
    client->refreshPartyFrames();
    std::vector<int> ys;
    for (auto& [id, y] : frames()) ys.push_back(y);
    EXPECT_EQ(ys, c.ys);
    // The stacking is the frames' design position, which a later rescale starts from.
    for (const SafePtr<Form>& h : client->forms)
      if (std::uint32_t id; h.get() && party.partyMember(*h.get(), id))
        EXPECT_EQ(ui().scaleByPercent(h.get()->designPos), h.get()->pos) << id;
  }
  // The scale belongs to the shared UI and outlives this test, so it goes back to 100 for whatever
  // runs next.
  ui().scale = 100;
}

TEST_F(ServicesTest, DuelResultsNameTheWinnerFirst) {
  struct Case {
    std::uint8_t result;
    const char* line;
    std::u16string box;
  };
  // The partner is always "rival", so result 1 is a win for the local player and 0 a loss. The
  // chat line puts the winner in the first <s> and the loser in the second; the box speaks to the
  // player.
  const Case cases[] = {
      {1, "12:hero победил в дуэли rival", u"Вы победили в дуэли"},
      {0, "12:rival победил в дуэли hero", u"Вы проиграли в дуэли"},
  };
  // Each text is registered under its own key as its own translation, so the expected strings do
  // not depend on a loaded language table.
  for (const char16_t* text : {u"<s> победил в дуэли <s>", u"Вы победили в дуэли", u"Вы проиграли в дуэли"})
    sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
  givePlayer(1);
  client->duelPartnerName = u"rival";
  for (const Case& c : cases) {
    chat.lines.clear();
    client->duelResult = c.result;
    client->showDuelResult();
    EXPECT_EQ(chat.lines, std::vector<std::string>{c.line});
    Form* box = client->heldForm(kHeldMessageBox, true);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(party.text(*box, "text"), c.box);
    EXPECT_EQ(party.boxAction.get(), nullptr);
  }
}

TEST_F(ServicesTest, SendersQueueTheirMessages) {
  FakeEntity rival(77);
  client->inviteToDuel(&rival);
  EXPECT_EQ(client->duelPartner.get(), &rival);
  EXPECT_EQ(client->duelPartnerName, u"hero");
  client->toggleCastles();
  // sent() has to hand over the queued messages and leave none behind, since the check after the
  // second toggle expects an empty list.
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].id, CQ_DUEL_INVITE);
  // The payload is the rival's id as four little-endian bytes: 77 is 0x4d, so that byte comes
  // first.
  EXPECT_EQ(hex(frames[0].payload), "4d000000");
  EXPECT_EQ(frames[1].id, CQ_CASTLES);
  EXPECT_TRUE(frames[1].payload.empty());

  // An open castles window is closed instead.
  GameWindowArgs args;
  args.name = "castles";
  ui().root.appendChild(client->addForm(party.create(GameWindow::Castles, args)));
  client->toggleCastles();
  EXPECT_EQ(client->findForm("castles"), nullptr);
  EXPECT_TRUE(sent().empty());
  // The rival lives on this test's stack, so the client lets go of it before it is destroyed.
  client->duelPartner = nullptr;
}

TEST_F(ServicesTest, WindowRefreshesReachTheHeldWindows) {
  // The three named kinds are 5, 7 and 8, as the expected log shows. Kind 6 is the
  // counter-example: its window is held too, yet must not be rebuilt.
  for (int kind : {int(IS_QBAR), int(IS_TRADE), int(IS_GRIND), 6}) {
    GameWindowArgs args;
    const std::string name = "storage" + std::to_string(kind);
    party.kinds[name] = kind;
    args.name = name;
    client->addForm(party.create(GameWindow::Plain, args));
  }
  // Registering a storage window already logs a rebuild, so the log is emptied to leave just what
  // refreshItemWindows does.
  party.log.clear();
  client->refreshItemWindows();
  EXPECT_EQ(party.log, (std::vector<std::string>{"rebuild:storage5", "rebuild:storage7", "rebuild:storage8"}));

  client->setLoadingProgress(0.5f);  // no loading window: nothing
  GameWindowArgs loading;
  loading.name = "loading";
  client->setHeldForm(kHeldLoading, party.create(GameWindow::Loading, loading));
  client->setLoadingProgress(0.25f);
  EXPECT_EQ(party.progress, std::vector<float>{0.25f});

  party.log.clear();
  GameWindowArgs frame;
  frame.name = "targetInfo";
  Form* own = party.create(GameWindow::TargetInfo, frame);
  own->designPos.y = 1;
  client->setHeldForm(kHeldPlayerFrame, own);
  client->refreshBuffIcons();
  Form* target = party.create(GameWindow::TargetInfo, frame);
  target->designPos.y = 2;
  client->setHeldForm(kHeldTargetFrame, target);
  client->refreshBuffIcons();
  // The first refresh finds only the player's frame and logs one entry; the second finds both
  // frames, player's first, and adds two.
  EXPECT_EQ(party.log, (std::vector<std::string>{"buffs:1", "buffs:1", "buffs:2"}));
}

class MinimapTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The list is made before the camera module and released after it, so it exists for the
    // module's whole life.
    modules_ = std::make_unique<basemodule_list_c>();
    camera_ = std::make_unique<module_camera_processor_c>();
    camera_->lookAt = Vect3f{100, -40, 7};
    // With the camera looking at (100, -40), a radius of 50 makes the map cover x from 50 to 150
    // and y from -90 to 10.
    Config::global().radarRadius = 50;
  }
  void TearDown() override {
    camera_.reset();
    modules_.reset();
    ServicesTest::TearDown();
  }
  std::unique_ptr<basemodule_list_c> modules_;
  std::unique_ptr<module_camera_processor_c> camera_;
};

TEST_F(MinimapTest, CameraCentreAndCornersWithoutRotation) {
  Config::global().rotateRadar = false;
  camera_->yaw = 1.0f;  // ignored without rotation
  struct Case {
    float x, y, u, v;
  };
  // u grows with x and v falls as y grows. For x = 125, u = 0.5 + 25 / 100 = 0.75; for y = -90, v
  // = 0.5 + 50 / 100 = 1.
  for (const Case& c : {Case{100, -40, 0.5f, 0.5f}, Case{50, -90, 0, 1}, Case{150, 10, 1, 0}, Case{125, -40, 0.75f, 0.5f}}) {
    const Vect2f uv = client->worldToMinimap(c.x, c.y);
    EXPECT_FLOAT_EQ(uv.x, c.u) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(uv.y, c.v) << c.x << "," << c.y;
  }
}

TEST_F(MinimapTest, RotatedTransformIsInvertedExactly) {
  Config::global().rotateRadar = true;
  for (float yaw : {0.0f, 0.7f, 3.14159265f, -2.2f}) {
    camera_->yaw = yaw;
    const Vect2f centre = client->worldToMinimap(100, -40);
    EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-6f);
    // The point (149, 9) is 49 units off on both axes, so at a yaw of 0.7 it lands outside 0..1.
    // The way back works only if worldToMinimap does not clamp its result.
    for (const Vect2f p : {Vect2f(120, -40), Vect2f(60, -85), Vect2f(149, 9)}) {
      const Vect2f uv = client->worldToMinimap(p.x, p.y);
      const Vect2f back = client->minimapToWorld(uv.x, uv.y);
      EXPECT_NEAR(back.x, p.x, 1e-3f) << yaw;
      EXPECT_NEAR(back.y, p.y, 1e-3f) << yaw;
    }
  }
  // A quarter turn takes the point right of the centre to the top or bottom edge.
  camera_->yaw = 3.14159265f / 2;
  const Vect2f right = client->worldToMinimap(150, -40);
  EXPECT_NEAR(right.x, 0.5f, 1e-5f);
  // The absolute value accepts a turn in either direction: the point sits one full radius from the
  // centre, so v must be near 0 or 1.
  EXPECT_NEAR(std::fabs(right.y - 0.5f), 0.5f, 1e-5f);
}

TEST_F(ServicesTest, ServerTimeAndItemOwnership) {
  client->serverTimeOffset = 3600;
  // The time comes after two 16-bit fields, so the expected value also needs the reader to start
  // past them.
  const std::vector<std::uint8_t> frame = Bytes().u16(12).u16(1).i64(1700000000).b;
  PacketReader reader(frame.data(), frame.size());
  EXPECT_EQ(client->readServerTime(reader), 1700000000 - 3600);

  class StatsPlayer : public FakeEntity {
   public:
    using FakeEntity::FakeEntity;
    bool ownerStatistics(float v[4]) const override {
      std::copy(std::begin(stats), std::end(stats), v);
      return true;
    }
    float stats[4] = {1.5f, 2.0f, 0.5f, 3.0f};
  };
  EXPECT_FALSE(client->isItemOwner(9));  // no player
  auto* hero = new StatsPlayer(9);
  client->setPlayer(hero);
  // An owner value can carry a float's bits rotated left by one instead of an id: 4.0f is
  // 0x40800000 and becomes 0x81000000.
  const auto pattern = [](float f) { return std::rotl(std::bit_cast<std::uint32_t>(f), 1); };
  struct Case {
    float stats[4];
    std::uint32_t owner;
    bool mine;
  };
  // The accepted float is the larger of the first three stats' sum and the fourth. 1.5 + 2.0 + 0.5
  // = 4 beats 3; against 7 the fourth wins, and the pattern of 4 is then refused.
  const Case cases[] = {
      {{1.5f, 2.0f, 0.5f, 3.0f}, 9, true},                    // the player's own id
      {{1.5f, 2.0f, 0.5f, 3.0f}, pattern(4.0f), true},        // the sum is larger
      {{1.5f, 2.0f, 0.5f, 7.0f}, pattern(7.0f), true},        // the fourth is larger
      {{1.5f, 2.0f, 0.5f, 7.0f}, pattern(4.0f), false},
      {{1.5f, 2.0f, 0.5f, 3.0f}, std::bit_cast<std::uint32_t>(4.0f), false},  // not rotated
  };
  for (const Case& c : cases) {
    std::copy(std::begin(c.stats), std::end(c.stats), hero->stats);
    EXPECT_EQ(client->isItemOwner(c.owner), c.mine) << c.owner;
  }
}

class HeightLocation : public FakeLocation {
 public:
  float terrainHeight(float, float, int layer) override { return layers[layer]; }
  bool staticObjectHeight(float, float, float& height) override {
    height = object;
    return hasObject;
  }
  // Without a bridge the ground comes back unchanged, so a caller can use the result directly in
  // both cases.
  float bridgeHeightAt(float, float, float ground) override {
    bridgeAsked.push_back(ground);
    return bridge ? *bridge : ground;
  }
  float layers[2] = {0, 0};
  bool hasObject = false;
  float object = 0;
  std::optional<float> bridge;
  std::vector<float> bridgeAsked;
};

TEST_F(ServicesTest, GroundHeightPicksTheLayerAndWhatStandsOnIt) {
  EXPECT_EQ(groundHeightAt(1, 2, 3), 0.0f);  // no location
  HeightLocation location;
  holder.held = &location;
  struct Case {
    const char* what;
    float x, z;
    float layers[2];
    bool hasObject;
    float object;
    std::optional<float> bridge;
    float expected;
  };
  // The layer whose height is closest to z wins: for z = 1, 2 is 1 away and 10 is 9 away. An
  // object's height is added to that ground, 10 + 3 = 13, and the bridge is then ignored. With no
  // tile there is nothing to add to, so the bridge's 4 is the answer.
  const Case cases[] = {
      {"layer 0 nearer", 5, 1, {2, 10}, false, 0, {}, 2},
      {"layer 1 nearer", 5, 9, {2, 10}, false, 0, {}, 10},
      {"a bridge over the ground", 5, 1, {2, 10}, false, 0, 6.5f, 6.5f},
      {"an object on top", 5, 9, {2, 10}, true, 3, 6.5f, 13},
      {"an object on no tile gives the bridge", 5, 1, {kLowest, kLowest}, true, 3, 4.0f, 4.0f},
      {"off the tiles", 1500, 1, {2, 10}, false, 0, {}, kLowest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::copy(std::begin(c.layers), std::end(c.layers), location.layers);
    location.hasObject = c.hasObject;
    location.object = c.object;
    location.bridge = c.bridge;
    EXPECT_EQ(groundHeightAt(c.x, 0, c.z), c.expected);
  }
  // The location is a local of this test, so the holder must drop it before it goes out of scope.
  holder.held = nullptr;
}

TEST_F(ServicesTest, NoticesExpireAtTheirEndTime) {
  const std::int64_t now = plat::unixTime();
  // Offset 0 fixes the boundary: a notice whose end time has been reached is already expired. The
  // 60 seconds leave room for the clock to move between the two readings.
  for (auto [offset, expired] : {std::pair{-1, true}, std::pair{0, true}, std::pair{60, false}}) {
    EventNotice notice;
    notice.expiry = now + offset;
    EXPECT_EQ(isNoticeExpired(notice), expired) << offset;
  }
}

TEST(Appearance, ValuesOutsideTheClassListsBecomeTheFirstAllowed) {
  struct Case {
    std::uint32_t in[4];
    std::vector<std::uint32_t> faces, hairs;
    std::uint32_t out[4];
  };
  // The third value is checked against the faces and the fourth against the hairs; the first two
  // pass through untouched. 9 is not in {4, 5}, so it becomes 4, and not in {6, 7}, so it becomes
  // 6.
  const Case cases[] = {
      {{1, 2, 5, 7}, {4, 5}, {6, 7}, {1, 2, 5, 7}},  // allowed: kept
      {{1, 2, 9, 9}, {4, 5}, {6, 7}, {1, 2, 4, 6}},  // replaced by the first
      {{1, 2, 9, 9}, {}, {6, 7}, {1, 2, 9, 6}},      // an empty list keeps the value
      {{1, 2, 9, 9}, {}, {}, {1, 2, 9, 9}},
  };
  for (const Case& c : cases) {
    // clampAppearance writes into the array it is given, so it works on a copy and the case table
    // stays constant.
    std::uint32_t v[4];
    std::copy(std::begin(c.in), std::end(c.in), v);
    clampAppearance(v, c.faces, c.hairs);
    EXPECT_TRUE(std::equal(std::begin(v), std::end(v), std::begin(c.out))) << v[2] << "," << v[3];
  }
}

}  // namespace
}  // namespace session_test

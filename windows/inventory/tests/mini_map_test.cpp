// The mini map window on the kit: the zoom within its limits, the clock's modes, the
// connection indicator, the tracked-quest list and its panel, the layout with the map
// hidden, the game master's move to a point of the mini map, the view quad and the
// markers.
#include "windows/inventory/mini_map_form.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/camera/camera.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"
#include "render/draw/immediate_mode.h"
#include "entities/chars/model_instance_char.h"
#include "entities/mob/model_instance_mob.h"
#include "entities/objects/model_instance_barrel.h"
#include "entities/objects/model_instance_npc.h"
#include "logic/records/creatures.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/inventory/tests/map_markers.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::mini_map_test {
namespace {

class MiniMapTest : public InventoryTest {
 protected:
  MiniMapForm* openMiniMap() {
    GameWindowArgs args;
    args.name = "miniMap";
    auto* form = dynamic_cast<MiniMapForm*>(port.create(GameWindow::MiniMap, args));
    EXPECT_NE(form, nullptr);
    client->addForm(form);
    return form;
  }
  static std::string text(Control* window, const char* child) {
    Control* c = window->findChild(child, true);
    auto* t = dynamic_cast<Text*>(c);
    return session_test::utf8((t ? t : c->getCaptionText())->text.view());
  }
  static bool shown(Control* window, const char* child) {
    return (window->findChild(child, true)->flags & Control::hidden) == 0;
  }
  logic_quest& addQuest(std::uint32_t id, const char16_t* questName, const char16_t* task, std::int32_t type = 0) {
    auto quest = std::make_unique<logic_quest>();
    std::tie(quest->id, quest->type, quest->name, quest->task) = std::tuple(id, type, questName, task);
    logic.table(kTableQuests).append(quest.get());
    return *quest.release();
  }
  Config& config() { return Config::global(); }
  // The real player at (80, 80) in location 7, whose record spans 10 x 10 cells; the
  // holder is put back when the test ends.
  model_instance_player_c* heroInLocation7() {
    model_instance_player_c* hero = useRealPlayer();
    if (!hero) return nullptr;
    holder_.held = &here_;
    previousHolder_ = setLocationHolder(&holder_);
    holderSet_ = true;
    auto record = std::make_unique<logic_location>();
    record->id = 7;
    record->boundMaxX = 10;
    record->boundMaxY = 10;
    location7_ = record.get();
    logic.table(kTableLocations).append(record.release());
    hero->setPosition(80.0f, 80.0f);
    return hero;
  }
  void TearDown() override {
    if (holderSet_) setLocationHolder(previousHolder_);
    InventoryTest::TearDown();
  }

  session_test::FakeHolder holder_;
  session_test::FakeLocation here_;  // location 7
  LocationHolderPort* previousHolder_ = nullptr;
  bool holderSet_ = false;
  logic_location* location7_ = nullptr;
};

TEST_F(MiniMapTest, TheMapControlTakesThePlaceOfTheLayoutsOne) {
  MiniMapForm* form = openMiniMap();
  Control* map = form->findChild("map", true);
  EXPECT_EQ(map, form->miniMap);
  EXPECT_EQ(map->designPos.x, 10);
  EXPECT_EQ(map->designPos.y, 24);
  EXPECT_EQ(map->designSize.x, 180);
  EXPECT_EQ(dynamic_cast<PictureBox*>(map), nullptr);
  // The map picture of the location goes into its own texture.
  port.loadMinimap(*form, "ui/minimap/3.png");
  ASSERT_TRUE(form->miniMap->map);
}

TEST_F(MiniMapTest, ZoomStaysWithinItsLimits) {
  prm().radarRadiusMin = 4.0f;
  prm().radarRadiusMax = 200.0f;
  prm().radarRadiusFactor = 1.5f;
  MiniMapForm* form = openMiniMap();
  struct Step {
    const char* button;
    float before;
    float after;
  };
  const Step steps[] = {
      {"decr", 100.0f, 150.0f}, {"decr", 150.0f, 200.0f}, {"decr", 200.0f, 200.0f},
      {"incr", 9.0f, 6.0f},     {"incr", 5.0f, 4.0f},     {"incr", 4.0f, 4.0f},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.button) + " from " + std::to_string(s.before));
    config().radarRadius = s.before;
    click(form, s.button);
    form->windowQuant();
    EXPECT_FLOAT_EQ(config().radarRadius, s.after);
  }
}

TEST_F(MiniMapTest, ClockModesAndTheirCycle) {
  MiniMapForm* form = openMiniMap();
  traffic().sentBytes = 2048;
  traffic().receivedBytes = 512;
  config().timerMode = 3;
  form->windowQuant();
  EXPECT_EQ(text(form, "time"), "2.000/0.500");
  click(form, "time");
  form->windowQuant();
  EXPECT_EQ(config().timerMode, 0);
  const std::string clock = text(form, "time");
  ASSERT_EQ(clock.size(), 7u) << clock;  // "HH : MM"
  EXPECT_EQ(clock.substr(2, 3), " : ");
  click(form, "time");
  form->windowQuant();
  EXPECT_EQ(config().timerMode, 1);
  EXPECT_NE(text(form, "time").find(" fps"), std::string::npos);
  client->sentRate.average = 1.5f;
  client->receivedRate.average = 0.25f;
  click(form, "time");
  form->windowQuant();
  EXPECT_EQ(config().timerMode, 2);
  EXPECT_EQ(text(form, "time"), "1.500/0.250");
  traffic() = TrafficCounters{};
}

TEST_F(MiniMapTest, ConnectionFrameByThresholdsAndWhenOverdue) {
  prm().pingRates[0] = 100;
  prm().pingRates[1] = 200;
  prm().pingRates[2] = 1000;
  struct Case {
    float delay;
    std::int32_t due;
    std::int32_t now;
    int frame;
  };
  const Case cases[] = {
      {50, -1, 0, 0}, {100, -1, 0, 1}, {199, -1, 0, 1}, {250, -1, 0, 2}, {1000, -1, 0, 3},
      {50, 500, 500, 0},  // due now: not yet overdue
      {50, 500, 501, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectionFrame(c.delay, c.due, c.now), c.frame) << c.delay << " " << c.now;

  // The frame goes to the column of a strip of frames in a row, else to the row.
  MiniMapForm* form = openMiniMap();
  auto* status = form->getChild<PictureBox>("status");
  client->echoRoundTrip.average = 250;
  client->echoDeadline = -1;
  form->windowQuant();
  EXPECT_EQ(status->cell[0], 2);
  status->cell[0] = 0;
  status->cell[2] = 1;
  status->cell[3] = 4;
  form->windowQuant();
  EXPECT_EQ(status->cell[0], 0);
  EXPECT_EQ(status->cell[1], 2);
}

TEST_F(MiniMapTest, TrackedQuestsInProgressOrDoneAreListed) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  addQuest(1, u"First", u"Find the well");  // also the record of a missing id
  addQuest(2, u"Second", u"Talk to the smith");
  addQuest(3, u"Hidden kind", u"-", 2);
  addQuest(4, u"Untracked", u"-");
  addQuest(5, u"Finished", u"-");
  prm().questTrackColor[0] = PrmColor(1, 0, 0, 1);
  prm().questTrackColor[1] = PrmColor(0, 1, 0, 1);
  MiniMapForm* form = openMiniMap();
  auto* list = form->getChild<ListBox>("questList");
  // No quest: nothing listed and the panel hidden.
  EXPECT_EQ(list->container->firstChild(), nullptr);
  EXPECT_FALSE(shown(form, "questListPanel"));

  hero->quests[1].values = {2};
  hero->quests[2].values = {3};
  hero->quests[3].values = {2};
  hero->quests[4].values = {2};
  hero->quests[4].tracked = 0;
  hero->quests[5].values = {4};
  port.refreshQuestWindows(false);
  std::vector<std::string> rows;
  for (Control* row = list->container->firstChild(); row; row = row->nextSibling()) {
    auto* item = dynamic_cast<ListBox::TextItem*>(row);
    ASSERT_NE(item, nullptr);
    rows.push_back(session_test::utf8(item->text->text.view()));
  }
  const std::vector<std::string> expected = {
      "<color=255,0,0,255>First</color>\n - Find the well",
      "<color=0,255,0,255>Second</color>",
  };
  EXPECT_EQ(rows, expected);
  EXPECT_TRUE(shown(form, "questListPanel"));
}

TEST_F(MiniMapTest, HidingTheMapMovesTheQuestPanelUp) {
  MiniMapForm* form = openMiniMap();
  Control* panel = form->findChild("questListPanel", true);
  const short designTop = panel->pos.y;
  form->getChild<CheckButton>("arrow")->setChecked(false);
  form->updateLayout();
  EXPECT_FALSE(shown(form, "map"));
  Control* bg = form->findChild("bg", true);
  EXPECT_EQ(panel->pos.y, bg->pos.y + bg->size.y);
  form->getChild<CheckButton>("arrow")->setChecked(true);
  form->updateLayout();
  EXPECT_TRUE(shown(form, "map"));
  EXPECT_EQ(panel->pos.y, designTop);
  // The quest-list check button is stored in the settings and shows its panel.
  form->getChild<CheckButton>("showQuestList")->setChecked(false);
  form->windowQuant();
  EXPECT_FALSE(config().showQuestList);
  EXPECT_FALSE(shown(form, "noHitPanel"));
}

// A player allowed to move to the cursor: where the session places it.
class GameMaster : public KitPlayer {
 public:
  using KitPlayer::KitPlayer;
  bool hasPrivilege(std::uint32_t, std::uint32_t) const override { return true; }
  void setPosition(float x, float y) override { placed = {x, y}; }
  Vect2f placed{-1, -1};
};

TEST_F(MiniMapTest, TheGameMasterMovesToAPointOfTheMiniMap) {
  auto* gm = new GameMaster(&logicPlayer);
  client->setPlayer(gm);
  player = nullptr;
  config().radarRadius = 50.0f;
  config().rotateRadar = false;
  MiniMapForm* form = openMiniMap();
  client->held[kHeldMiniMap] = form;
  Control* map = form->miniMap;
  const Tvec<short, 2> corner = map->getAbsolutePos();
  // A quarter across and three quarters down the map: with no camera the view is centred
  // on (0, 0), so x = 0.25 * 100 - 50 and y = (1 - 0.75) * 100 - 50.
  ui().mousePos = {static_cast<short>(corner.x + map->size.x / 4), static_cast<short>(corner.y + map->size.y * 3 / 4)};
  client->moveToCursor();
  EXPECT_FLOAT_EQ(gm->placed.x, -25.0f);
  EXPECT_FLOAT_EQ(gm->placed.y, -25.0f);
}

// The texture matrix takes the quad's corners to the view square's corners on the map
// and turns the square about its centre.
TEST(MiniMapMatrix, QuadCornersToTheViewSquare) {
  const auto apply = [](const plat::gfx::Matrix& m, float u, float v) {
    return std::pair{u * m.m[0][0] + v * m.m[1][0] + m.m[2][0], u * m.m[0][1] + v * m.m[1][1] + m.m[2][1]};
  };
  struct Case {
    const char* what;
    float angle;
    float u, v;
    float eu, ev;
  };
  // The square from (0.25, 0.5) to (0.75, 1.0), centre (0.5, 0.75).
  const Case cases[] = {
      {"top left", 0, 0, 0, 0.25f, 0.5f},
      {"bottom right", 0, 1, 1, 0.75f, 1.0f},
      {"centre", 0, 0.5f, 0.5f, 0.5f, 0.75f},
      {"centre, turned", 1.0f, 0.5f, 0.5f, 0.5f, 0.75f},
      {"top left, a quarter turn", float(M_PI / 2), 0, 0, 0.75f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [u, v] = apply(MiniMapTextureMatrix(0.25f, 0.5f, 0.75f, 1.0f, 0.5f, 0.75f, c.angle), c.u, c.v);
    EXPECT_NEAR(u, c.eu, 1e-6f);
    EXPECT_NEAR(v, c.ev, 1e-6f);
  }
}

// The view quad: the map in stage 0 through the texture matrix, the frame picture in
// stage 1, both linear without mip maps, in the white of "radarAlpha".
TEST_F(MiniMapTest, TheViewQuadDrawsTheMapThroughTheMatrixUnderTheFrame) {
  namespace gfx = plat::gfx;
  ASSERT_NE(heroInLocation7(), nullptr);
  config().radarRadius = 56.0f;  // a quarter of the 224 square
  config().rotateRadar = false;
  config().radarAlpha = 0.6f;
  MiniMapForm* form = openMiniMap();
  gfx::Texture* mapTexture = nullptr;
  gfx::Texture* frameTexture = nullptr;
  ASSERT_EQ(g_device->CreateTexture(4, 4, 1, 0, gfx::fmt::A8R8G8B8, gfx::pool::Managed, &mapTexture), gfx::kOk);
  ASSERT_EQ(g_device->CreateTexture(4, 4, 1, 0, gfx::fmt::A8R8G8B8, gfx::pool::Managed, &frameTexture), gfx::kOk);
  form->miniMap->map = SharedTexture::create();
  form->miniMap->map->texture = mapTexture;
  form->miniMap->picture = SharedTexture::create();
  form->miniMap->picture->texture = frameTexture;
  gfx::ReferenceDevice* ref = device->reference;
  ASSERT_NE(ref, nullptr);
  const std::size_t before = ref->currentFrame().draws.size();
  g_device->BeginScene();
  form->miniMap->renderSelf({10, 20});
  g_device->EndScene();
  const gfx::FrameLog& log = ref->currentFrame();
  ASSERT_EQ(log.draws.size(), before + 1);
  const gfx::DrawRecord& quad = log.draws.back();
  EXPECT_EQ(quad.textures[0], mapTexture);
  EXPECT_EQ(quad.textures[1], frameTexture);
  EXPECT_EQ(log.stageState(quad, 0, gfx::tss::TextureTransformFlags), 2u);
  EXPECT_EQ(log.stageState(quad, 1, gfx::tss::TextureTransformFlags), 0u);
  for (std::uint32_t stage : {0u, 1u}) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(log.stageState(quad, stage, gfx::tss::ColorOp), gfx::val::TopModulate);
    EXPECT_EQ(log.stageState(quad, stage, gfx::tss::AlphaOp), gfx::val::TopModulate);
    EXPECT_EQ(log.stageState(quad, stage, gfx::tss::TexCoordIndex), 0u);
    EXPECT_EQ(log.samplerState(quad, stage, gfx::samp::MinFilter), 2u);  // linear
    EXPECT_EQ(log.samplerState(quad, stage, gfx::samp::MipFilter), 0u);
  }
  EXPECT_EQ(GetImmediateMode().colour, 0x99FFFFFFu);
  // The matrix is back to the identity and the second stage is empty afterwards.
  gfx::Matrix after{};
  g_device->GetTransform(gfx::xform::Texture0, &after);
  EXPECT_EQ(after.m[2][0], 0.0f);
  EXPECT_EQ(after.m[0][0], 1.0f);
  // The shared textures release theirs with the window.
}

TEST_F(MiniMapTest, ExitMarkersFadeOutOfRadiusAndTurnWithTheRadar) {
  ASSERT_NE(heroInLocation7(), nullptr);
  // With the view 2 x 56 = 112 wide around (80, 80): kind 2 at 0.2 of the view above the
  // centre, kind 1 at 0.4 right of it, kind 0 at 0.6 below it.
  location7_->gates = {{80.0f, 102.4f, 3, 2}, {124.8f, 80.0f, 4, 1}, {80.0f, 12.8f, 5, 0}};
  basemodule_list_c modules;
  module_camera_processor_c camera;
  camera.lookAt = Vect3f{80, 80, 0};
  config().radarRadius = 56.0f;
  Prm& p = prm();
  const float savedRadii[2] = {p.miniMapRadiusMin, p.miniMapRadiusMax};
  p.miniMapRadiusMin = 0.3f;
  p.miniMapRadiusMax = 0.5f;
  const RadarIcons icons({.player = ""});  // only the exits draw
  MarkerRecorder recorder;
  MiniMapForm* form = openMiniMap();
  const Vec2 size{float(form->miniMap->size.x), float(form->miniMap->size.y)};

  struct Case {
    bool rotate;
    float yaw;
    float u2, v2;  // where the kind-2 exit lands
  } cases[] = {{false, 1.0f, 0.5f, 0.3f}, {true, float(M_PI / 2), 0.3f, 0.5f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rotate);
    config().rotateRadar = k.rotate;
    camera.yaw = k.yaw;
    recorder.quads.clear();
    g_device->BeginScene();
    form->miniMap->renderSelf({10, 20});
    g_device->EndScene();
    ASSERT_EQ(recorder.quads.size(), 2u);  // the exit 0.6 away is left out
    const IconRenderer::Quad& near = recorder.quads[0];
    EXPECT_NEAR((near.left + near.right) / 2, 10 + size.x * k.u2, 1e-3f);
    EXPECT_NEAR((near.top + near.bottom) / 2, 20 + size.y * k.v2, 1e-3f);
    EXPECT_FLOAT_EQ(near.right - near.left, 8.0f);
    EXPECT_FLOAT_EQ(near.fade, 1.0f);
    EXPECT_EQ(near.frame.column, 4);
    EXPECT_EQ(near.frame.row, 0);
    EXPECT_EQ(near.frame.columns, 10);
    EXPECT_EQ(near.frame.rows, 1);
    // Halfway between the two radii: half the alpha.
    EXPECT_NEAR(recorder.quads[1].fade, -0.5f, 1e-4f);
    EXPECT_EQ(recorder.quads[1].frame.column, 2);
  }
  std::tie(p.miniMapRadiusMin, p.miniMapRadiusMax) = std::tuple(savedRadii[0], savedRadii[1]);
}

// The entities of the real location in their order, then the exits, the party, the
// portals and the arrow: creatures only with aggro or after the group and not hidden,
// creatures and players tinted by their relation (0.1 neutral, 0.2 party or ally, 0.3
// enemy), NPCs in their own white with the quest target's frame; other kinds left out.
TEST_F(MiniMapTest, EntityMarkersByKindRelationAndQuestTarget) {
  model_instance_player_c* hero = heroInLocation7();
  ASSERT_NE(hero, nullptr);
  location7_->gates = {{90.0f, 80.0f, 3, 1}};
  for (std::uint32_t id : {40u, 41u}) {
    auto npc = std::make_unique<logic_npc>();
    npc->id = id;
    logic.table(kTableNpcs).append(npc.release());
  }
  addQuest(9, u"Q", u"").npc = 41;
  hero->quests[9].values = {3};
  hero->trackedQuest = 9;
  basemodule_list_c modules;
  module_camera_processor_c camera;
  camera.lookAt = Vect3f{80, 80, 0};
  config().radarRadius = 56.0f;
  config().rotateRadar = false;
  Prm& p = prm();
  const Color4f savedColours[3] = {p.charNameColors[0], p.charNameColors[1], p.charNameColors[2]};
  for (int k = 0; k < 3; ++k) p.charNameColors[k] = Color4f(0.1f * float(k + 1), 0, 0, 1);
  const RadarIcons icons({});
  MarkerRecorder recorder;

  RealLocation here(7);
  const auto mob = [&here](std::uint32_t relation, std::uint8_t aggro, std::uint8_t group) {
    auto& m = here.add(new model_instance_mob_c, 80.0f, 91.2f, relation);
    std::tie(m.aggro, m.targetsGroup) = std::tuple(aggro, group);
    return &m;
  };
  mob(0, 1, 0);
  mob(8 | 2, 0, 1);
  mob(4, 1, 0);
  mob(2, 1, 1);
  mob(8, 0, 0);                                                   // no marker flag
  mob(8, 1, 0)->model_instance_c::flags |= model_instance_c::kHidden;  // not shown
  here.add(new model_instance_npc_c, 70.0f, 80.0f).record = findNpc(40);
  here.add(new model_instance_npc_c, 72.0f, 80.0f).record = findNpc(41);
  here.add(new model_instance_char_c(0), 80.0f, 70.0f, 2, 55);
  here.add(new model_instance_char_c(0), 80.0f, 72.0f, 8 | 2);
  here.add(new model_instance_char_c(0), 80.0f, 74.0f, 4);
  here.add(new model_instance_portal_c, 84.0f, 84.0f);
  here.add(new model_instance_barrel_c, 85.0f, 85.0f);
  PartyMember member;
  member.id = 55;
  client->party = {member};

  MiniMapForm* form = openMiniMap();
  g_device->BeginScene();
  form->miniMap->renderSelf({10, 20});
  g_device->EndScene();
  std::vector<std::string> drawn;
  for (const IconRenderer::Quad& q : recorder.quads) {
    char line[48];
    std::snprintf(line, sizeof line, "%s %.1f f%d", MarkerRecorder::picture(q).c_str(), double(q.color.r), q.frame.column);
    drawn.push_back(line);
  }
  const std::vector<std::string> expected = {
      "mob 0.1 f0",    "mob 0.3 f0",  "mob 0.2 f0",  "mob 0.2 f0",  "npc 1.0 f0",    "npc 1.0 f1",
      "char 0.2 f0",   "char 0.3 f0", "char 0.1 f0", "teleIn 1.0 f2", "key 1.0 f0", "portal 1.0 f0",
      "player 1.0 f0"};
  EXPECT_EQ(drawn, expected);
  // The first creature is 11.2 above the centre: 0.1 of the 112 wide view.
  ASSERT_FALSE(recorder.quads.empty());
  const Vec2 size{float(form->miniMap->size.x), float(form->miniMap->size.y)};
  EXPECT_NEAR((recorder.quads[0].top + recorder.quads[0].bottom) / 2, 20 + size.y * 0.4f, 1e-3f);
  EXPECT_NEAR((recorder.quads[0].left + recorder.quads[0].right) / 2, 10 + size.x * 0.5f, 1e-3f);
  client->party.clear();
  for (int k = 0; k < 3; ++k) p.charNameColors[k] = savedColours[k];
}

}  // namespace
}  // namespace inventory_test::mini_map_test

// Barrels, pawns and portals spawned through the session's spawn case (kinds 10, 11 and
// 13) into a recording location, with barrel, pawn and location tables made in code: the
// spawn records, labels and targeting, the pawn's footprint and fade, the compass words
// of a portal's destination and its yes/no question.
#include <cmath>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/helpers/tests/recording_grid.h"
#include "entities/objects/model_instance_barrel.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "models/store/tests/code_store.h"

namespace entity_test {
namespace {

#include "entities/objects/tests/spawn_records.inc"

constexpr char16_t kCompass[] =
    u"юго-запад<br>юг<br>юго-восток<br>запад<br>центр<br>восток<br>северо-запад<br>север<br>северо-восток";

class ObjectsTest : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    setEntitiesPort(&port);
    // The localised compass list as the localisation file gives it: lines.
    std::u16string lines = u"SW\nS\nSE\nW\nцентр\nE\nNW\nN\nNE";
    sourceTexts()[std::string(LocalizationKey(kCompass).c_str())] = WideString(std::u16string_view(lines));

    auto* barrel = new logic_barrel;
    std::tie(barrel->id, barrel->modelId, barrel->attackRadius, barrel->options, barrel->icon) =
        std::tuple(3u, 31u, 1.5f, 0, std::string("icons/barrel.png"));
    barrel->name = u"Бочка";
    logic.table(kTableBarrels).append(barrel);
    pawn = new logic_pawn;
    std::tie(pawn->id, pawn->modelId, pawn->attackRadius, pawn->options, pawn->width, pawn->height) =
        std::tuple(6u, 32u, 2.0f, 1, 1.0f, 1.0f);
    pawn->name = u"Тотем";
    logic.table(kTablePawns).append(pawn);
    auto* place = new logic_location;
    place->id = 8;
    place->name = u"Долина";
    std::tie(place->boundMinX, place->boundMinY, place->boundMaxX, place->boundMaxY) = std::tuple(0, 0, 16, 16);
    logic.table(kTableLocations).append(place);
  }

  template <class T>
  T* spawned(const std::vector<std::uint8_t>& record, std::uint32_t id) {
    receive(SA_INSERT_INTER_PC, record);
    client->receiveQuant();
    auto it = this->place.objects.find(id);
    return it == this->place.objects.end() ? nullptr : dynamic_cast<T*>(it->second);
  }

  EntityKindsPort port;
  models_test::CodeStore models{31, 32};
  logic_pawn* pawn = nullptr;
};

TEST_F(ObjectsTest, BarrelSpawnRecord) {
  auto* barrel = spawned<model_instance_barrel_c>(kBarrelSpawn, 0x501);
  ASSERT_NE(barrel, nullptr);
  EXPECT_EQ(barrel->kindMask, 0x204u);
  EXPECT_EQ(barrel->record, logic.table(kTableBarrels)[0]);
  EXPECT_EQ(barrel->level_, 4);
  EXPECT_EQ(barrel->position.x, 30);
  EXPECT_EQ(barrel->position.y, 40);
  EXPECT_EQ(barrel->layer_, 1);
  EXPECT_EQ(barrel->hp, 70);
  EXPECT_EQ(barrel->maxHp, 90);
  EXPECT_EQ(barrel->name_, u"Бочка");
  EXPECT_EQ(barrel->radius, 1.5f);
  EXPECT_EQ(barrel->model ? barrel->model->uid : 0u, 31u);
  EXPECT_EQ(barrel->logic_params().get(8), 1);
  EXPECT_EQ(barrel->displayState(), 0x4u);
  EXPECT_EQ(barrel->infoIcon(), "icons/barrel.png");
  EXPECT_EQ(barrel->infoPanelName(), "barrelInfo");
  // Option bit 0 clear: not targetable, labelled in the barrels' group.
  EXPECT_FALSE(barrel->isTargetable());
  ASSERT_TRUE(barrel->label);
  EXPECT_EQ(barrel->label->colour, Color4f(1, 1, 1, 1));
}

TEST_F(ObjectsTest, PawnSpawnFadeAndTargeting) {
  auto* made = spawned<model_instance_pawn_c>(kPawnSpawn, 0x502);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->kindMask, 0x404u);
  EXPECT_EQ(made->record, pawn);
  EXPECT_EQ(made->model ? made->model->uid : 0u, 32u);
  EXPECT_EQ(made->position.x, 50);
  // Maximum health 0: not targetable, and the base fade of "removeTime".
  EXPECT_FALSE(made->isTargetable());
  EXPECT_EQ(made->fadeOut(), prm().removeTime);
  EXPECT_TRUE(made->stateFlags_ & model_instance_dynamic_c::kStateMobile);
  // With maximum health it dies and goes after "pawnRemoveTime".
  model_instance_pawn_c standing;
  standing.maxHp = 5;
  EXPECT_TRUE(standing.isTargetable());
  prm().pawnRemoveTime = 7.5f;
  EXPECT_EQ(standing.fadeOut(), 7.5f);
  EXPECT_FALSE(standing.stateFlags_ & model_instance_dynamic_c::kStateMobile);
}

// The footprint: the record's 1 x 1 rectangle at the pawn, in the kind of the option bits
// (1 -> 1, 2 -> 2, 3 -> 0, 0 nothing), rebuilt around each cell with radius 9.
TEST_F(ObjectsTest, PawnFootprintKinds) {
  using Mark = std::tuple<bool, int, int, int, int, int>;
  for (auto [options, kind] : {std::pair{0, -1}, std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 0}}) {
    SCOPED_TRACE(options);
    pawn->options = options;
    model_instance_pawn_c made;
    made.record = pawn;
    made.setPosition(5, 5, 1);
    RecordingGrid grid;
    made.markFootprint(grid, true);
    made.markFootprint(grid, false);
    if (kind < 0) {
      EXPECT_TRUE(grid.marks.empty());
      continue;
    }
    ASSERT_EQ(grid.marks.size(), 18u);
    EXPECT_EQ(grid.marks.front(), (Mark{true, kind, 9, 9, 1, 9}));
    EXPECT_EQ(grid.marks.back(), (Mark{false, kind, 11, 11, 1, 9}));
    EXPECT_EQ(grid.flushes, (std::vector<int>{9, 9}));
  }
}

// The compass word of a point: thirds of the bounds widened by two cells (16 units each);
// points beyond them take the border words.
TEST_F(ObjectsTest, DirectionNames) {
  struct Case {
    float x, y;
    const char16_t* text;
  } cases[] = {
      {128, 128, u"Долина (центр)"}, {-1000, -1000, u"Долина (SW)"}, {1000, -1000, u"Долина (SE)"},
      {-1000, 1000, u"Долина (NW)"}, {1000, 1000, u"Долина (NE)"},   {128, 1000, u"Долина (N)"},
      {0, 128, u"Долина (W)"},       {NAN, NAN, u"Долина (SW)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectionName(8, c.x, c.y), c.text) << c.x << "," << c.y;
}

// The portal asks whether to enter; "yes" sends the entry request (8 bytes with its
// header) with the portal's id, "no" nothing.
TEST_F(ObjectsTest, PortalSpawnAndQuestion) {
  auto* portal = spawned<model_instance_portal_c>(kPortalSpawn, 0x503);
  ASSERT_NE(portal, nullptr);
  EXPECT_EQ(portal->kindMask, 0x1004u);
  EXPECT_EQ(portal->portalValue, 99u);
  EXPECT_EQ(portal->description, u"Долина (центр)");
  EXPECT_EQ(portal->model ? portal->model->uid : 0u, 32u);
  EXPECT_EQ(portal->position.y, 6);
  EXPECT_EQ(portal->logic_params().get(8), 3);
  EXPECT_EQ(portal->infoIcon(), "Spells/portal.png");
  EXPECT_EQ(portal->infoPanelName(), "npcInfo");
  sent();
  for (bool answer : {false, true}) {
    portal->activateSpeaking();
    Form* box = client->heldForm(kHeldMessageBox, true);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(windows.text(*box, "text"), u"Вы хотите войти в портал, который ведёт в Долина (центр)?");
    ASSERT_TRUE(windows.boxAction);
    windows.boxAction->exec(answer);
    const auto frames = sent();
    if (!answer) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, CQ_ENTER_PORTAL);
    EXPECT_EQ(frames[0].payload, (Bytes().u32(0x503).b));
  }
}

}  // namespace
}  // namespace entity_test

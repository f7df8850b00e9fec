// NPCs, barrels, pawns and portals spawned through the session's spawn case (kinds 7, 10,
// 11 and 13) into a recording location, with NPC, barrel, pawn and location tables made
// in code: the spawn records, labels and targeting, the NPC's quest signs, the pawn's
// footprint and fade, the compass words of a portal's destination and its question.
#include <cmath>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/dynamic/tests/fake_world_player.h"
#include "entities/helpers/tests/recording_grid.h"
#include "entities/objects/model_instance_barrel.h"
#include "entities/objects/model_instance_npc.h"
#include "entities/objects/model_instance_totoro.h"
#include "entities/dynamic/world_player.h"
#include "entities/items/item_record.h"
#include "entities/location/interactive.h"
#include "logic/records/creatures.h"
#include "models/attach/attachment.h"
#include "logic/records/locations.h"
#include "models/store/tests/code_store.h"
#include "world/location/location.h"
#include "world/navigation/tests/pfd_writer.h"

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
    Prm& p = prm();
    std::tie(p.npcHasActiveQuestId, p.npcHasInProgressQuestId, p.npcHasCompletedQuestId, p.npcAlmostAvailableQuest,
             p.npcShop) = std::tuple(40u, 41u, 42u, 43u, 44u);
  }

  // NPC 2 (with shop items when asked) and NPC 3, its options given.
  logic_npc& addNpcs(bool shop, std::int32_t options3 = 0) {
    auto* trader = new logic_npc;
    trader->id = 2;
    trader->name = u"Торговец";
    if (shop) trader->shopItems.emplace_back();
    logic.table(kTableNpcs).append(trader);
    auto* other = new logic_npc;
    other->id = 3;
    other->options = options3;
    logic.table(kTableNpcs).append(other);
    return *trader;
  }

  template <class T>
  T* spawned(const std::vector<std::uint8_t>& record, std::uint32_t id) {
    receive(SA_INSERT_INTER_PC, record);
    client->receiveQuant();
    auto it = this->place.objects.find(id);
    return it == this->place.objects.end() ? nullptr : dynamic_cast<T*>(it->second);
  }

  EntityKindsPort port;
  fabrika_c fabrika;  // the attachment kinds
  models_test::CodeStore models{31, 32, 33, 35, 40, 41, 42, 43, 44};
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

// In a real location the footprint changes the pass values under the pawn while it stands
// there: kind 1 (options 1) blocks walking, and leaving gives the cells back.
TEST_F(ObjectsTest, PawnFootprintInALocation) {
  location_c here;
  navtest::PfdWriter cells;
  cells.addFlags(0, 0, 0x22);  // pass value 2 on both layers
  cells.loadInto(here.passField);
  pawn->options = 1;
  auto* made = new model_instance_pawn_c;
  made->model_instance_c::objectId = made->LocationObject::objectId = 0x600;
  made->record = pawn;
  made->setPosition(5, 5, 0);
  here.addObject(made);
  EXPECT_EQ(here.passField.passValueAt(10, 10, 0), 1);
  EXPECT_EQ(here.passField.passValueAt(9, 11, 0), 1);
  EXPECT_EQ(here.passField.passValueAt(12, 10, 0), 2);  // outside the footprint
  EXPECT_EQ(here.passField.passValueAt(10, 10, 1), 2);  // another layer
  here.removeObjectById(0x600, true);
  EXPECT_EQ(here.passField.passValueAt(10, 10, 0), 2);
  EXPECT_EQ(here.passField.passValueAt(9, 11, 0), 2);
  delete made;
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

TEST_F(ObjectsTest, NpcSpawnRecord) {
  addNpcs(false);
  auto* npc = spawned<model_instance_npc_c>(kNpcSpawn, 0x504);
  ASSERT_NE(npc, nullptr);
  EXPECT_EQ(npc->kindMask, 0x24u);
  EXPECT_TRUE(npc->isNpc());
  EXPECT_EQ(npc->model ? npc->model->uid : 0u, 33u);
  EXPECT_EQ(npc->position.x, 7);
  EXPECT_EQ(npc->position.y, 8);
  EXPECT_EQ(npc->scale(), 2.0f);
  EXPECT_EQ(npc->name_, u"Торговец");
  EXPECT_EQ(npc->logic_params().get(8), 2);
  EXPECT_EQ(npc->infoPanelName(), "npcInfo");
  // The label over a model without an info point or a box: at the name height.
  ASSERT_TRUE(npc->label);
  EXPECT_EQ(npc->label->position.z, prm().nameHeight);
  // Without an info point: an empty (inverted) box adds no height, a box of height 1.5
  // adds 1.5 x the scale 2.
  model_instance_npc_c plain;
  plain.set_model(33);
  plain.set_scale(2);
  models[33].core.box = Aabb{{0, 0, 1}, {0, 0, -1}};
  EXPECT_EQ(LabelPoint(plain).z, prm().nameHeight);
  models[33].core.box = Aabb{{0, 0, 0}, {0, 0, 1.5f}};
  EXPECT_EQ(LabelPoint(plain).z, 3.0f + prm().nameHeight);
  // Quest flags 0x5: the completed sign (0x4 is asked before 0x1).
  EXPECT_EQ(npc->questFlags, 0x5u);
  EXPECT_NE(npc->find_attached_model(kAttachPointInfo, 42), nullptr);
  EXPECT_TRUE(npc->isInteractive());
  sent();
  npc->activateSpeaking();
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, CQ_NPC_TALK);
  EXPECT_EQ(frames[0].payload, (Bytes().u32(0x504).b));
}

// The sign the quest flags choose, first match winning, and whether the NPC can be talked
// to; the old sign goes when another is chosen.
TEST_F(ObjectsTest, NpcQuestFlags) {
  logic_npc& trader = addNpcs(true, 0x80);
  struct Case {
    std::uint32_t flags;
    std::uint32_t sign;
    bool interactive;
  } cases[] = {{0x5, 42, true}, {0x1, 40, true}, {0x2, 41, true},  {0x20, 43, true},
               {0x0, 44, true}, {0x8, 0, false}, {0x18, 0, false}, {0x30, 0, false}};
  model_instance_npc_c npc;
  npc.record = &trader;
  npc.set_model(33);
  model_instance_c* extra = npc.attachModelAt(kAttachPointHit, 35, 0, true);
  ASSERT_NE(extra, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::vector<std::uint8_t> bytes = session_test::framed(1, Bytes().u32(c.flags).b);
    PacketReader flags(bytes.data(), bytes.size());
    npc.readQuestFlags(flags);
    EXPECT_EQ(npc.signModel, c.sign);
    for (std::uint32_t uid : {40u, 41u, 42u, 43u, 44u})
      EXPECT_EQ(npc.find_attached_model(kAttachPointInfo, uid) != nullptr, uid == c.sign) << uid;
    EXPECT_EQ(npc.isInteractive(), c.interactive);
    EXPECT_EQ((extra->model_instance_c::flags & model_instance_c::kHidden) != 0, (c.flags & 0x8) != 0);
  }
  // Without flags: talkable by shop items, the options 0x80 or 0x100, else not.
  auto* plain = static_cast<logic_npc*>(logic.table(kTableNpcs)[1]);
  model_instance_npc_c other;
  other.record = plain;
  EXPECT_TRUE(other.isInteractive());
  plain->options = 0x100;
  EXPECT_TRUE(other.isInteractive());
  plain->options = 0x40;
  EXPECT_FALSE(other.isInteractive());
  EXPECT_EQ(other.chosenSign(), 0u);
}

using WorldFake = FakeWorldPlayer;

ItemMap g_playerItems;
ItemMap* playerItems() { return &g_playerItems; }

class TotoroTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    auto* merchant = new logic_totoro;
    std::tie(merchant->id, merchant->modelId, merchant->icon) = std::tuple(1u, 31u, std::string("icons/shop.png"));
    logic.table(kTableTotoros).append(merchant);
    me = new WorldFake(1);
    client->setPlayer(me);
    player = me;
    client->serverTimeOffset = 1000;
    setPlayerItemMapSource(&playerItems);
    g_playerItems.clear();
    previousChat_ = setChatPort(&chat);
  }
  void TearDown() override {
    setChatPort(previousChat_);
    g_playerItems.clear();
    setPlayerItemMapSource(nullptr);
    ObjectsTest::TearDown();
  }
  // The stock message to the merchant: after the merchant id, the version, shop flag 1
  // and the stock's bytes.
  void stock(model_instance_totoro_c& merchant, std::uint32_t version, const Bytes& entries) {
    Bytes body = Bytes().u32(version).u8(1);
    for (std::uint8_t b : entries.b) body.u8(b);
    const std::vector<std::uint8_t> bytes = session_test::framed(SA_TOTORO_STORAGE, body.b);
    PacketReader reader(bytes.data(), bytes.size());
    EXPECT_TRUE(merchant.readPacket(reader));
  }
  std::vector<std::string> createdWindows() {
    std::vector<std::string> names;
    for (const auto& made : windows.created) names.push_back(made.name);
    return names;
  }

  WorldFake* me = nullptr;  // the session's
  ChatLines chat;

 private:
  ChatPort* previousChat_ = nullptr;
};

TEST_F(TotoroTest, SpawnRecordAndBanners) {
  auto* own = spawned<model_instance_totoro_c>(kTotoroOwn, 0x506);
  auto* foreign = spawned<model_instance_totoro_c>(kTotoroForeign, 0x507);
  auto* bare = spawned<model_instance_totoro_c>(kTotoroBare, 0x508);
  ASSERT_TRUE(own && foreign && bare);
  EXPECT_EQ(own->kindMask, 0x804u);
  EXPECT_EQ(own->ownerId, 1u);
  EXPECT_EQ(own->ownerName, u"Ann");
  EXPECT_EQ(foreign->ownerName, u"<b>Bob");
  EXPECT_EQ(own->position.x, 10);
  EXPECT_EQ(own->position.y, 11);
  EXPECT_EQ(own->maxHp, 50);
  EXPECT_EQ(own->hp, 40);
  EXPECT_EQ(own->merchantState, 2u);
  EXPECT_EQ(own->contractEnd, 4000);  // the server clock less the offset
  EXPECT_EQ(own->model ? own->model->uid : 0u, 31u);
  EXPECT_EQ(own->logic_params().get(8), 3);
  EXPECT_EQ(own->infoIcon(), "icons/shop.png");
  EXPECT_EQ(own->infoPanelName(), "npcInfo");
  // A banner with its first byte set stays over the own merchant and is taken down (and
  // so released) over another player's; one without it stays.
  auto* marked = spawned<model_instance_totoro_c>(kTotoroMarked, 0x509);
  ASSERT_NE(marked, nullptr);
  ASSERT_TRUE(own->banner.get() && foreign->banner.get());
  EXPECT_NE(own->banner->parent(), nullptr);
  EXPECT_NE(foreign->banner->parent(), nullptr);
  EXPECT_EQ(marked->banner.get(), nullptr);
  EXPECT_EQ(bare->banner.get(), nullptr);
  EXPECT_EQ(bare->bannerText(), u"");
  // The location's questions for placing a merchant: which objects are merchants, and
  // their record's radius.
  static_cast<logic_totoro*>(logic.table(kTableTotoros)[0])->radius = 2.5f;
  EntityQueriesPort queries;
  EXPECT_TRUE(queries.isTotoro(*own));
  EXPECT_EQ(queries.totoroRadius(*own), 2.5f);
  model_instance_npc_c npc;
  EXPECT_FALSE(queries.isTotoro(npc));
  EXPECT_EQ(queries.totoroRadius(npc), 0.0f);
}

// Placing a merchant in a real location: inside a market's circle and clear of the
// merchants already standing there (their record's radius).
TEST_F(TotoroTest, PlacingAnotherMerchantInALocation) {
  static_cast<logic_totoro*>(logic.table(kTableTotoros)[0])->radius = 2.5f;
  static_cast<logic_location*>(logic.table(kTableLocations)[0])->markets = {{20, 20, 10}};
  EntityQueriesPort queries;
  EntityQueries* previous = setEntityQueries(&queries);
  location_c here;
  here.id = 8;
  auto* standing = new model_instance_totoro_c;
  standing->model_instance_c::objectId = standing->LocationObject::objectId = 0x601;
  standing->record = static_cast<logic_totoro*>(logic.table(kTableTotoros)[0]);
  standing->setPosition(20, 20, 0);
  here.addObject(standing);
  struct Case {
    const char* what;
    Vect3f point;
    bool allowed;
  };
  const Case cases[] = {
      {"clear of the merchant", {24, 20, 0}, true},
      {"within its radius and ours", {23.4f, 20, 0}, false},
      {"beyond the market's edge", {29.5f, 20, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(here.canPlaceTotoro(c.point, 1.0f), c.allowed) << c.what;
  setEntityQueries(previous);
}

TEST_F(TotoroTest, TalkingAndTheMenuCommand) {
  auto* own = spawned<model_instance_totoro_c>(kTotoroOwn, 0x506);
  auto* foreign = spawned<model_instance_totoro_c>(kTotoroForeign, 0x507);
  auto* bare = spawned<model_instance_totoro_c>(kTotoroBare, 0x508);
  ASSERT_TRUE(own && foreign && bare);
  sent();
  windows.created.clear();
  // Another's merchant without a banner: nothing.
  bare->activateSpeaking();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(windows.created.empty());
  // Another's with a banner asks for the stock.
  foreign->activateSpeaking();
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, CQ_TOTORO_STORAGE);
  EXPECT_EQ(frames[0].payload, (Bytes().u32(0x507).b));
  EXPECT_TRUE(windows.created.empty());
  // The own one opens its contract window (made once) and asks for the income.
  own->activateSpeaking();
  own->activateSpeaking();
  frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].id, CQ_TOTORO_INCOME);
  EXPECT_EQ(frames[0].payload, (Bytes().u32(0x506).b));
  EXPECT_EQ(createdWindows(), (std::vector<std::string>{"totoroDialog"}));
  EXPECT_EQ(windows.created[0].type, GameWindow::TotoroDialog);
  // The banner's button: the player goes to the merchant to talk to it.
  foreign->menuCommand(0);
  EXPECT_EQ(me->interactTarget, foreign);
  EXPECT_EQ(me->targetingFlags & 1u, 1u);
}

// The stock: kind 13 emptied and refilled by position, the version checked while an
// operation is pending, the shop window opened even for an empty stock, and an entry cut
// short ending the list with the whole ones kept.
TEST_F(TotoroTest, StockMessage) {
  auto* foreign = spawned<model_instance_totoro_c>(kTotoroForeign, 0x507);
  ASSERT_NE(foreign, nullptr);
  const StorageId old = makeStorageId(13, 0, 5);
  g_playerItems.lookup(old).typeId = 77;
  g_playerItems.lookup(makeStorageId(2, 0, 1)).typeId = 78;  // the bag stays
  windows.created.clear();
  stock(*foreign, 3, Bytes().u16(0));
  EXPECT_EQ(g_playerItems.find(old), nullptr);
  ASSERT_NE(g_playerItems.find(makeStorageId(2, 0, 1)), nullptr);
  EXPECT_EQ(foreign->storageVersion, 3);
  EXPECT_EQ(foreign->shopFlag, 1);
  EXPECT_EQ(createdWindows(), (std::vector<std::string>{"totoroShop"}));
  EXPECT_EQ(windows.created[0].type, GameWindow::TotoroShop);

  // Two entries, the second's price above 32 bits; a third cut short.
  Bytes entries = Bytes().u16(3);
  entries.u32(100).u32(0).i32(501).i16(1).u32(0).u16(0);
  entries.u32(5).u32(1).i32(502).i16(2).u32(0).u16(0);
  entries.u32(9).u32(0).i32(503);
  foreign->operationPending = 1;
  stock(*foreign, 4, entries);  // follows 3: nothing to tell
  EXPECT_EQ(foreign->operationPending, 1);
  EXPECT_TRUE(chat.lines.empty());
  const ItemRecord* first = g_playerItems.find(makeStorageId(13, 0, 0));
  const ItemRecord* second = g_playerItems.find(makeStorageId(13, 0, 1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->typeId, 501);
  EXPECT_EQ(first->price, 100);
  EXPECT_EQ(second->typeId, 502);
  EXPECT_EQ(second->price, (std::int64_t(1) << 32) + 5);
  EXPECT_EQ(g_playerItems.find(makeStorageId(13, 0, 2)), nullptr);
  EXPECT_EQ(createdWindows(), (std::vector<std::string>{"totoroShop"}));  // shown again, not made again

  // A version that skips one while an operation is pending: the player is told.
  stock(*foreign, 6, Bytes().u16(0));
  EXPECT_EQ(foreign->operationPending, 0);
  EXPECT_EQ(foreign->storageVersion, 6);
  ASSERT_EQ(chat.lines.size(), 1u);
  EXPECT_EQ(chat.lines[0].second, u"Рюкзак торговца был изменен и ваша операция не прошла.");
  // Nothing pending: nothing told.
  stock(*foreign, 9, Bytes().u16(0));
  EXPECT_EQ(chat.lines.size(), 1u);
  EXPECT_EQ(g_playerItems.find(makeStorageId(13, 0, 0)), nullptr);
}

}  // namespace
}  // namespace entity_test

// Dropped items through the session's insert message with item tables, item classes,
// a small "Item" schema and models made in code: the message body by kind, the flight
// from the dropper, names, models and logic values, the quest test and its cache,
// reservations and the pick-up test with its texts over a fake player, the label, the
// fade by kind, collecting, and the location's pick-up query over real items.
#include <cmath>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/dynamic/tests/fake_world_player.h"
#include "entities/objects/model_instance_item.h"
#include "logic/records/items.h"
#include "logic/schema/tests/schema_fixture.h"
#include "models/attach/attachment.h"
#include "app/events/input_services.h"
#include "models/store/tests/code_store.h"
#include "net/session/frame_time.h"
#include "world/location/location.h"

namespace entity_test {
namespace {

using Item = model_instance_item_c;

// "Item": Numbers A00 .. A23; A02 is sent with equipment.
std::string itemSchema() {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SchemaDataSet>\n";
  s += schema_test::nodeXml({5, 0, 1, "Item"});
  for (int i = 0; i < 24; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%02d", i);
    s += schema_test::nodeXml({10 + i, 5, 3, name, "0", "", i == 2 ? "true" : ""});
  }
  return s + "</SchemaDataSet>\n";
}

// The player as a location object too, for the location's pick-up query.
class PlacedPlayer : public FakeWorldPlayer, public LocationObject {
 public:
  using FakeWorldPlayer::FakeWorldPlayer;
  void placeAt(float x, float y) {
    at = {x, y, 0};
    LocationObject::position = at;
  }
};

std::uint32_t ModelUid(const model_instance_c* instance) {
  return instance && instance->model ? instance->model->uid : 0;
}

// Models: 50 a flight, 51 the class's lying model, 60 and 61 item models, 70 the gold's
// flight, 71 the gold.
class DroppedItemTest : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    ASSERT_TRUE(schema_test::loadAndCompile(itemSchema()).ok);
    setEntitiesPort(&port);
    previousQueries_ = setEntityQueries(&queries);
    previousChat_ = setChatPort(&chat);
    Prm& p = prm();
    p.moneyModel = 71;
    p.moneyTrajectory = 0;
    p.lootDropTime = 1.0f;
    p.removeTime = 1.5f;
    p.chestFadeDelay = 2.0f;
    p.collectDistance = 3.0f;
    for (int g = 0; g < 7; ++g) p.gradeColors[g] = Color4f(0.1f * float(g), 0, 0, 1);
    p.shadowItemColor = Color4f(0, 0, 1, 1);
    p.foreignItemColor = Color4f(0.5f, 0.5f, 0.5f, 1);

    // The test's localisation table holds the texts told to the player.
    for (const char16_t* text :
         {u"Поднято <i> золота", u"Нужен <s>, чтобы открыть <s>", u"Не могу взять чужой предмет: <s>",
          u"Не могу взять квестовый предмет <s> без квеста", u"Не могу взять предмет <s>, потому что сумка переполнена"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    auto* weapons = new logic_item_class;
    std::tie(weapons->id, weapons->lootTrajectory, weapons->lootModel) = std::tuple(1u, 50u, 51u);
    weapons->name = u"Оружие";
    logic.table(kTableItemClass).append(weapons);
    auto* herbs = new logic_item_class;  // no flight
    std::tie(herbs->id, herbs->lootModel) = std::tuple(2u, 51u);
    logic.table(kTableItemClass).append(herbs);
    ring = addItem(100, new LogicItem, u"Кольцо", 60);
    sword = addItem(200, new LogicEquip, u"Меч", 61);
    herb = addItem(300, new LogicItem, u"Трава", 60);
    herb->options = Item::kOptionQuest;
    herb->collectTime = 2.0f;
    chest = addItem(400, new LogicItem, u"Сундук", 60);
    std::tie(chest->type1, chest->chestKey, chest->collectTime, chest->collectAnimation) =
        std::tuple(263u, 401u, 1.0f, 9);
    addItem(401, new LogicItem, u"Ключ", 60);
    for (LogicItem* body : {ring, sword, chest}) body->itemClass = weapons;
    herb->itemClass = herbs;
    me = new PlacedPlayer(1);
    client->setPlayer(me);
    player = me;
  }
  void TearDown() override {
    setChatPort(previousChat_);
    setEntityQueries(previousQueries_);
    prm() = Prm{};
    EntityTest::TearDown();
    releaseSchemaDataSet();
  }

  LogicItem* addItem(std::uint32_t id, LogicItem* body, const char16_t* name, std::uint32_t model) {
    auto* record = new logic_item;
    record->id = id;
    record->body = body;
    body->name = name;
    body->modelId = model;
    body->attackRadius = 0.5f;
    logic.table(kTableItems).append(record);
    return body;
  }

  // The message body up to the kind's own fields.
  static Bytes head(std::uint8_t kind, std::uint32_t id, float x, float y, bool dropFlag = false) {
    return Bytes().u8(dropFlag ? 1 : 0).u8(kind).u32(id).f32(x).f32(y).u8(0).f32(0.5f);
  }
  static Bytes gold(std::uint32_t id, std::uint32_t amount, std::uint32_t owner = 0, std::uint16_t lock = 0) {
    return head(1, id, 4, 4).u32(amount).u32(owner).u16(lock);
  }
  static Bytes thing(std::uint32_t id, std::int16_t itemId, std::uint32_t owner = 0, std::uint16_t lock = 0,
                     std::uint32_t flags = 0) {
    return head(0, id, 4, 4).i16(itemId).i16(3).u32(flags).u32(owner).u16(lock);
  }

  // Sends the insert message (with the dropper id when given) and answers the item made.
  Item* drop(const Bytes& body, std::optional<std::uint32_t> dropper = std::nullopt) {
    Bytes message = body;
    if (dropper) message.u32(*dropper);
    receive(SA_INSERT_INTER_OBJ, message.b);
    client->receiveQuant();
    const std::uint32_t id = static_cast<std::uint32_t>(body.b[2]) | (static_cast<std::uint32_t>(body.b[3]) << 8) |
                             (static_cast<std::uint32_t>(body.b[4]) << 16) |
                             (static_cast<std::uint32_t>(body.b[5]) << 24);
    auto it = place.objects.find(id);
    return it == place.objects.end() ? nullptr : dynamic_cast<Item*>(it->second);
  }

  // A mob in the recording location whose information point stands at (x, y, z).
  model_instance_dynamic_c& dropper(std::uint32_t id, float x, float y, float z) {
    auto* mob = new model_instance_dynamic_c;
    mob->model_instance_c::objectId = id;
    Mat4f at;
    at.setUniform(1);
    at.m[3][0] = x, at.m[3][1] = y, at.m[3][2] = z;
    mob->get_attach_point(kAttachPointInfo, true)->set_matrix(at);
    place.objects[id] = mob;
    return *mob;
  }

  fabrika_c fabrika;  // the attachment kinds
  models_test::CodeStore models{50, 51, 60, 61, 70, 71};
  EntityKindsPort port;
  EntityQueriesPort queries;
  ChatLines chat;
  PlacedPlayer* me = nullptr;  // the session's
  LogicItem* ring = nullptr;
  LogicItem* sword = nullptr;
  LogicItem* herb = nullptr;
  LogicItem* chest = nullptr;

 private:
  EntityQueries* previousQueries_ = nullptr;
  ChatPort* previousChat_ = nullptr;
};

TEST_F(DroppedItemTest, TheTaskReadsTheBodyByKind) {
  // Equipment brings its dynamic value; a plain item has the "Item" schema's values.
  const Bytes equipment = head(0, 9, 1, 2, true).i16(200).i16(1).u32(0x100).u32(77).u16(30).f32(0.75f).u32(55);
  const std::vector<std::uint8_t> m1 = session_test::framed(SA_INSERT_INTER_OBJ, equipment.b);
  PacketReader r1(m1.data(), m1.size());
  ItemTask t1(r1);
  EXPECT_TRUE(t1.dropFlag);
  EXPECT_EQ(t1.kind, 0);
  EXPECT_EQ(t1.serverId, 9u);
  EXPECT_EQ(t1.x, 1.0f);
  EXPECT_EQ(t1.y, 2.0f);
  EXPECT_EQ(t1.yaw, 0.5f);
  EXPECT_EQ(t1.itemId, 200);
  EXPECT_EQ(t1.flags, 0x100u);
  EXPECT_EQ(t1.ownerId, 77u);
  EXPECT_EQ(t1.lockSeconds, 30);
  ASSERT_TRUE(t1.values.vector);
  EXPECT_EQ(t1.values.get(2), 0.75f);
  EXPECT_NE(t1.values.vector, sword->vector);  // a private copy
  EXPECT_EQ(r1.getU32(), 55u);                 // the dropper id is left to the session

  struct Case {
    const char* what;
    Bytes body;
    std::int32_t kind;
    std::uint32_t gold, owner;
    std::uint16_t lock;
    bool mobile, open;
  };
  const Case cases[] = {
      {"gold", gold(3, 250, 8, 12), 1, 250, 8, 12, true, false},
      {"a chest", head(5, 3, 0, 0).i16(400).u8(0).u8(1).u32(6), 5, 0, 6, 0, false, true},
      {"a collectable: the item id only", head(2, 3, 0, 0).i16(300), 2, 0, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes body = c.body;
    body.u32(55);
    const std::vector<std::uint8_t> m = session_test::framed(SA_INSERT_INTER_OBJ, body.b);
    PacketReader r(m.data(), m.size());
    ItemTask t(r);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.gold, c.gold);
    EXPECT_EQ(t.ownerId, c.owner);
    EXPECT_EQ(t.lockSeconds, c.lock);
    EXPECT_EQ(t.mobile, c.mobile);
    EXPECT_EQ(t.openFlag, c.open);
    EXPECT_TRUE(t.values.vector);  // the "Item" schema's
    EXPECT_EQ(r.getU32(), 55u);
    EXPECT_FALSE(r.failed());
  }
}

TEST_F(DroppedItemTest, GoldFliesFromTheDroppersInformationPointUnlessTooFast) {
  // 3 units in 1 second: a flight.
  dropper(20, 4, 4, 3);
  Item* flying = drop(gold(30, 25), 20);
  ASSERT_NE(flying, nullptr);
  EXPECT_EQ(flying->kindMask, 0x14u);
  EXPECT_EQ(flying->name_, u"Золото");
  EXPECT_EQ(flying->position.z, 3.0f);
  EXPECT_EQ(flying->flightLeft, 1.0f);
  EXPECT_EQ(flying->flightVelocity.z, -3.0f);
  EXPECT_EQ(flying->logic_params().get(0) & 1, 0);  // dropped by someone
  EXPECT_EQ(flying->logic_params().get(8), 0);
  flying->tick(0.5f);
  EXPECT_NEAR(flying->position.z, 1.5f, 1e-5f);
  flying->tick(0.75f);  // the flight ends on its destination
  EXPECT_EQ(flying->flightLeft, 0.0f);
  EXPECT_NEAR(flying->position.z, 0.0f, 1e-5f);

  // 16 units in 1 second, or a drop time of 0: placed at once.
  dropper(21, 4, 4, 16);
  Item* fast = drop(gold(31, 5), 21);
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(fast->flightLeft, 0.0f);
  EXPECT_EQ(fast->position.z, 0.0f);
  prm().lootDropTime = 0;
  Item* instant = drop(gold(32, 5), 20);
  ASSERT_NE(instant, nullptr);
  EXPECT_EQ(instant->flightLeft, 0.0f);
  EXPECT_EQ(instant->position.x, 4.0f);
  EXPECT_EQ(instant->position.z, 0.0f);

  // No such dropper: placed directly, gold nobody dropped.
  Item* placed = drop(gold(33, 5), 99);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->logic_params().get(0) & 1, 1);
  EXPECT_TRUE(placed->controlFlags & Item::kControlHideModel);
}

TEST_F(DroppedItemTest, NamesModelsAndColours) {
  // An item of a class with a flight model, placed directly: the class's lying model.
  Item* plain = drop(thing(40, 100));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->name_, u"Кольцо");
  EXPECT_EQ(ModelUid(plain), 51u);
  EXPECT_EQ(plain->modelInstance(), plain);
  ASSERT_TRUE(plain->label);
  EXPECT_EQ(plain->count, 3);
  // Equipment with an upgrade level: its prefix; dropped with a flight model, the lying
  // model hangs on the flight model's chair point.
  sword->vector->entries[23].value = 2;
  sword->vector->entries[11].value = 4;
  dropper(20, 4, 4, 1);
  Item* carried = drop(thing(41, 200).f32(0), 20);  // the equipment's dynamic value, then the dropper
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->label->text, u"+2 Меч");
  EXPECT_EQ(ModelUid(carried), 50u);
  ASSERT_NE(carried->carrier.get(), nullptr);
  EXPECT_EQ(carried->modelInstance(), carried->carrier.get());
  EXPECT_EQ(carried->find_attached_model(APT_CHAIR, 51), carried->carrier.get());
  EXPECT_EQ(carried->labelColour.r, 0.4f);
  // A shadow item: the class's name, lying model and the shadow colour.
  Item* shadow = drop(thing(42, 200, 0, 0, Item::kFlagShadow).f32(0));
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->name_, u"Оружие");
  EXPECT_EQ(ModelUid(shadow), 51u);
  EXPECT_EQ(shadow->labelColour.b, 1.0f);
  // A collectable that is no quest item sets bit 6; a quest item does not.
  ring->options = 0;
  Item* pick = drop(head(2, 43, 1, 1).i16(100));
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->logic_params().get(0) & 0x40, 0x40);
  Item* quest = drop(head(2, 44, 1, 1).i16(300));
  ASSERT_NE(quest, nullptr);
  EXPECT_EQ(quest->logic_params().get(0) & 0x40, 0);
  // Without a flight model: the item's loot model, else its own model.
  EXPECT_EQ(ModelUid(quest), 60u);
  herb->lootModel = 61;
  EXPECT_EQ(ModelUid(drop(head(2, 46, 1, 1).i16(300))), 61u);
  // An unknown item id stands for the table's first.
  Item* unknown = drop(thing(45, 999));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->item, ring);
}

TEST_F(DroppedItemTest, TheQuestTestIsCachedOnTheQuestState) {
  Item* quest = drop(head(2, 50, 1, 1).i16(300));
  ASSERT_NE(quest, nullptr);
  // No quest needs it and it is not shown without one: not worth showing, no label.
  EXPECT_FALSE(quest->model_flag());
  EXPECT_FALSE(quest->questRelevant);
  EXPECT_EQ(quest->logic_params().get(0) & 0x10, 0);
  quest->model_instance_c::flags |= model_instance_c::kLoadSeen;
  injected_input().set_key_down(static_cast<int>(plat::VK_MENU), true);
  EXPECT_FALSE(quest->labelView().name);
  injected_input().reset();
  // The container's quest needs it; the answer waits for the quest state to change.
  me->neededContainers = {300};
  EXPECT_FALSE(quest->model_flag());
  client->questStateChanged();
  EXPECT_TRUE(quest->model_flag());
  EXPECT_TRUE(quest->questRelevant);
  EXPECT_EQ(quest->logic_params().get(0) & 0x10, 0x10);
  // A quest item shown without a quest; items that are no quest items always.
  herb->options = Item::kOptionQuest | Item::kOptionShownWithoutQuest;
  me->neededContainers.clear();
  client->questStateChanged();
  EXPECT_TRUE(quest->model_flag());
  EXPECT_FALSE(quest->questRelevant);
  Item* plain = drop(thing(51, 100));
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->model_flag());
  EXPECT_TRUE(plain->questRelevant);
}

TEST_F(DroppedItemTest, CanTakeTellsTheFirstReason) {
  me->mark = 0x5555;
  struct Case {
    const char* what;
    Bytes body;
    float playerX;      // the player stands at (playerX, 4); the items lie at (4, 4)
    bool key, bagRoom, needed;
    const char16_t* text;  // null: may take it
  };
  const Case cases[] = {
      {"a free bag", thing(60, 100), 4, false, true, false, nullptr},
      {"a full bag", thing(61, 100), 4, false, false, false,
       u"Не могу взять предмет Кольцо, потому что сумка переполнена"},
      {"another's item", thing(62, 100, 9, 60), 4, false, true, false, u"Не могу взять чужой предмет: Кольцо"},
      {"the player's own", thing(63, 100, 1, 60), 4, false, true, false, nullptr},
      {"reserved for the player's mark", thing(64, 100, 0x5555, 60), 4, false, true, false, nullptr},
      {"a quest item no quest needs", head(2, 65, 4, 4).i16(300), 4, false, true, false,
       u"Не могу взять квестовый предмет Трава без квеста"},
      {"a quest item a quest needs", head(2, 66, 4, 4).i16(300), 4, false, true, true, nullptr},
      // Reach 0.5 + 0.5, and for kinds other than chests collectDistance 3 (collect time
      // and animation 9).
      {"a locked chest within reach", head(5, 67, 4, 4).i16(400).u8(1).u8(0).u32(0), 4.9f, false, true, false,
       u"Нужен Ключ, чтобы открыть Сундук"},
      {"a locked chest with the key", head(5, 68, 4, 4).i16(400).u8(1).u8(0).u32(0), 4, true, true, false, nullptr},
      {"a locked chest out of reach", head(5, 71, 4, 4).i16(400).u8(1).u8(0).u32(0), 5.1f, false, true, false,
       nullptr},
      {"a locked object within the collect distance", head(10, 72, 4, 4).i16(400), 7.9f, false, true, false,
       u"Нужен Ключ, чтобы открыть Сундук"},
      {"a locked object out of reach", head(10, 69, 4, 4).i16(400), 8.1f, false, true, false, nullptr},
      {"a chest reserved for another", head(5, 70, 4, 4).i16(100).u8(1).u8(0).u32(9), 4, false, true, false,
       u"Не могу взять чужой предмет: Кольцо"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    me->placeAt(c.playerX, 4);
    me->keys = c.key ? std::set<std::uint32_t>{401} : std::set<std::uint32_t>{};
    me->bagRoom = c.bagRoom;
    me->neededContainers = c.needed ? std::set<std::uint32_t>{300} : std::set<std::uint32_t>{};
    client->questStateChanged();
    Item* item = drop(c.body);
    ASSERT_NE(item, nullptr);
    chat.lines.clear();
    EXPECT_EQ(item->canTake(false), c.text == nullptr);
    EXPECT_TRUE(chat.lines.empty());
    EXPECT_EQ(item->canTake(true), c.text == nullptr);
    if (c.text) {
      ASSERT_EQ(chat.lines.size(), 1u);
      EXPECT_EQ(chat.lines[0].first, 12);
      EXPECT_EQ(chat.lines[0].second, c.text);
    } else {
      EXPECT_TRUE(chat.lines.empty());
    }
  }
}

TEST_F(DroppedItemTest, AReservationLastsUntilItsTimeAndAChestsForever) {
  Item* item = drop(thing(80, 100, 9, 2));
  Item* coins = drop(gold(81, 7, 9, 2));
  Item* box = drop(head(5, 82, 4, 4).i16(100).u8(1).u8(0).u32(9));
  ASSERT_TRUE(item && coins && box);
  EXPECT_EQ(item->lockedUntil, Client::now() + 2000);
  for (Item* i : {item, coins, box}) EXPECT_TRUE(i->belongsToOther());
  advance(1999);
  EXPECT_TRUE(item->belongsToOther());
  advance(1);
  EXPECT_FALSE(item->belongsToOther());
  EXPECT_FALSE(coins->belongsToOther());
  EXPECT_TRUE(box->belongsToOther());
  // The label turns to the foreign colour and back as access changes.
  Item* later = drop(thing(83, 100, 9, 1));
  ASSERT_NE(later, nullptr);
  later->model_instance_c::flags |= model_instance_c::kLoadSeen;
  Config::global().showInaccessibleItemNames = false;
  Config::global().showAccessibleItemNames = true;
  EXPECT_FALSE(later->labelView().name);
  EXPECT_EQ(later->label->colour.r, prm().foreignItemColor.r);
  injected_input().set_key_down(static_cast<int>(plat::VK_MENU), true);
  EXPECT_TRUE(later->labelView().name);  // Alt shows it
  injected_input().reset();
  advance(1000);
  EXPECT_TRUE(later->labelView().name);
  EXPECT_EQ(later->label->colour.r, later->labelColour.r);
}

TEST_F(DroppedItemTest, FadeCollectAndTheGoldPickedUp) {
  struct Case {
    const char* what;
    Bytes body;
    float seconds;
    bool delayed;
  };
  const Case cases[] = {
      {"an item goes at once", thing(90, 100), 0, false},
      {"a corpse after removeTime", head(4, 91, 1, 1).i16(100), 1.5f, false},
      {"a chest after its delay", head(5, 92, 1, 1).i16(100).u8(1).u8(0).u32(0), 3.5f, true},
      {"kind 10 after the chest delay", head(10, 93, 1, 1).i16(100), 3.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Item* item = drop(c.body);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->fadeOut(), c.seconds);
    EXPECT_EQ(item->removeAt, c.delayed ? Client::now() + 2000 : -1);
    if (item->kind == kItemKindCorpse) {
      EXPECT_FALSE(item->stateFlags_ & Item::kStateAlive);
      EXPECT_TRUE(item->stateFlags_ & Item::kStateReleased);
    }
  }
  advance(2000);
  Item* chestItem = dynamic_cast<Item*>(place.objects[92]);
  chestItem->tick(0.01f);
  EXPECT_EQ(chestItem->removeAt, -1);

  // Collected gold tells the amount on its way out; gold never collected says nothing.
  herb->collectTime = 1.25f;
  Item* picked = drop(gold(94, 25));
  Item* left = drop(gold(95, 30));
  Item* herbItem = drop(head(2, 96, 1, 1).i16(300));
  ASSERT_TRUE(picked && left && herbItem);
  picked->collect();
  herbItem->collect();
  EXPECT_EQ(herbItem->collectUntil, Client::now() + 1750);
  chat.lines.clear();
  for (std::uint32_t id : {94u, 95u, 96u}) {
    place.objects[id]->destroy();
    place.objects.erase(id);
  }
  ASSERT_EQ(chat.lines.size(), 1u);
  EXPECT_EQ(chat.lines[0].first, 12);
  EXPECT_EQ(chat.lines[0].second, u"Поднято 25 золота");
}

// The server's end of a collection through the session: done, the object loses its alive
// mark and plays its end (its label goes with it), and gold the player collected tells
// the amount on its way out; broken, the object stays as it was and its removal says
// nothing, the player's collection forgotten.
TEST_F(DroppedItemTest, TheServerEndsACollection) {
  struct Case {
    const char* what;
    Bytes body;
    bool playerCollects;
    std::uint16_t end;
    bool alive;
    std::vector<std::u16string> told;
  };
  const Case cases[] = {
      {"gold collected by the player", gold(80, 25), true, SA_COLLECT_OK, false, {u"Поднято 25 золота"}},
      {"gold whose collection broke", gold(81, 30), true, SA_COLLECT_BREAK, true, {}},
      {"gold another collected", gold(82, 35), false, SA_COLLECT_OK, false, {}},
      {"a collectable collected", head(2, 83, 1, 1).i16(300), true, SA_COLLECT_OK, false, {}},
      {"a chest whose opening broke", head(5, 84, 1, 1).i16(400).u8(1).u8(0).u32(0), true, SA_COLLECT_BREAK, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Item* item = drop(c.body);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->stateFlags_ & Item::kStateAlive);
    ASSERT_TRUE(item->label);
    if (c.playerCollects) item->collect();
    const std::uint32_t id = item->serverId();
    receive(SA_COLLECT, Bytes().u32(1).u32(id).b);
    receive(c.end, Bytes().u32(1).u32(id).b);
    client->receiveQuant();
    EXPECT_EQ((item->stateFlags_ & Item::kStateAlive) != 0, c.alive);
    EXPECT_EQ(item->collectUntil != -1, c.playerCollects && c.end == SA_COLLECT_OK);
    EXPECT_EQ(static_cast<bool>(item->label), c.alive);
    chat.lines.clear();
    place.objects.erase(id);
    item->destroy();
    std::vector<std::u16string> told;
    for (const auto& [channel, text] : chat.lines) told.push_back(text);
    EXPECT_EQ(told, c.told);
  }
}

TEST_F(DroppedItemTest, TheLocationFindsTheNearestItemThePlayerMayTake) {
  location_c here;
  me->bodyRadius = 0.5f;
  me->placeAt(0, 0);
  gameConstants().lootPickDistance = 1.0f;
  // Reach for plain items: 0.5 + 0.5 + the loot distance 1 (collect time 0).
  auto lay = [&](const Bytes& body, float x) {
    const std::vector<std::uint8_t> m = session_test::framed(SA_INSERT_INTER_OBJ, body.b);
    PacketReader r(m.data(), m.size());
    ItemTask task(r);
    task.x = x;
    task.y = 0;
    auto* item = new Item(task);
    here.addObject(item);
    return item;
  };
  Item* far = lay(thing(101, 100), 1.9f);
  EXPECT_EQ(here.findObject(101), far);  // by its server id, as the removal message asks
  EXPECT_EQ(here.nearestPickableItem(), far);
  Item* foreign = lay(thing(102, 100, 9, 60), 0.5f);  // nearer, not the player's
  EXPECT_EQ(here.nearestPickableItem(), far);
  Item* collectable = lay(head(2, 103, 0, 0).i16(100), 0.2f);  // kind 2: not in the query
  EXPECT_EQ(here.nearestPickableItem(), far);
  Item* near = lay(thing(104, 100), 1.0f);
  EXPECT_EQ(here.nearestPickableItem(), near);
  me->bagRoom = false;  // nothing the player may take
  EXPECT_EQ(here.nearestPickableItem(), nullptr);
  me->bagRoom = true;
  me->placeAt(-1.5f, 0);  // the nearest now out of reach
  EXPECT_EQ(here.nearestPickableItem(), nullptr);
  (void)foreign, (void)collectable;
  gameConstants() = logic_config{};
}

}  // namespace
}  // namespace entity_test

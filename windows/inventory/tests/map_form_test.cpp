// The map window on the kit: the exit buttons of a location map, the world map's
// buttons, the quest tree and its count, rejecting a quest, the move to the cursor on
// either view and the NPC hint of the map.
#include "windows/inventory/map_form.h"

#include <cstdio>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "net/link/message_ids.h"
#include "entities/chars/model_instance_char.h"
#include "entities/objects/model_instance_barrel.h"
#include "entities/objects/model_instance_npc.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/inventory/tests/map_markers.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::map_form_test {
namespace {

using session_test::utf8;

std::string request(std::uint16_t id, const Bytes& payload) { return std::to_string(id) + ":" + session_test::hex(payload.b); }

// The location the session is in: its id is the test's.
class MapLocation : public session_test::FakeLocation {
 public:
  std::int32_t id() const override { return idValue; }
  std::int32_t idValue = 101;
};

class MapFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    // A screen of the layout's size: the map's area keeps its designed size (it grows and
    // shrinks with the screen).
    ui().root.size = {1024, 768};
    for (const char16_t* text : {u"Карта: <s>", u"(<i> из <i>)", u"Отменить задание?"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    holder.held = &here;
    previousHolder_ = setLocationHolder(&holder);
    // Location 101 spans cells 0..10 both ways: with the margin x and y run -32..192.
    logic_location& town = addLocation(101, u"Town");
    town.boundMaxX = 10;
    town.boundMaxY = 10;
    town.gates = {{80.0f, 80.0f, 102, 0}, {-32.0f, 192.0f, 101, 1}, {192.0f, -32.0f, 103, 2}};
    addLocation(102, u"Forest");
    addLocation(103, u"Cave");
    gameConstants().activeQuestsMax = 5;
    gameConstants().activeQuestsMaxPremium = 8;
  }
  void TearDown() override {
    setLocationHolder(previousHolder_);
    InventoryTest::TearDown();
  }
  logic_location& addLocation(std::uint32_t id, const char16_t* name) {
    auto record = std::make_unique<logic_location>();
    std::tie(record->id, record->name) = std::tuple(id, name);
    logic.table(kTableLocations).append(record.get());
    return *record.release();
  }
  MapForm* openMap() {
    GameWindowArgs args;
    args.name = "map";
    auto* form = dynamic_cast<MapForm*>(client->addForm(port.create(GameWindow::Map, args)));
    EXPECT_NE(form, nullptr);
    return form;
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(request(f.id, Bytes{f.payload}));
    queued.clear();
    return out;
  }
  static std::string caption(Control* c) { return utf8(c->getCaptionText()->text.view()); }
  static bool shown(Control* c) { return (c->flags & Control::hidden) == 0; }
  static bool disabled(Control* c) { return (c->flags & Control::disabled) != 0; }
  static void mouseAt(const Control* c, short dx, short dy) {
    const Tvec<short, 2> at = c->getAbsolutePos();
    ui().mousePos = {static_cast<short>(at.x + dx), static_cast<short>(at.y + dy)};
  }

  session_test::FakeHolder holder;
  MapLocation here;

 private:
  LocationHolderPort* previousHolder_ = nullptr;
};

// Without a map picture the picture takes the whole of "buttons" (680 x 660), so an exit
// at map point (u, v) is centred on (680 u, 660 v) there.
TEST_F(MapFormTest, ExitButtonsOfTheShownLocation) {
  MapForm* map = openMap();
  EXPECT_EQ(map->shownLocation, 101u);
  EXPECT_EQ(utf8(map->getChild<Text>("mapTitle")->text.view()), "Карта: Town");
  EXPECT_FLOAT_EQ(map->mapScale[0], 680.0f);
  EXPECT_FLOAT_EQ(map->mapScale[1], 660.0f);
  Control* buttons = map->findChild("buttons", true);
  struct Exit {
    const char* name;
    const char* caption;  // the entry of its kind
    short x, y;           // top left
    bool disabled;
    const char* hint;
  };
  const Exit exits[] = {
      {"102", "0", 340 - 12, 330 - 12, false, "Forest"},
      {"101", "1", -12, -12, true, ""},
      {"103", "2", 680 - 12, 660 - 12, false, "Cave"},
  };
  Control* c = buttons->firstChild();
  for (const Exit& e : exits) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->name.c_str()), e.name);
    EXPECT_EQ(caption(c), e.caption);
    EXPECT_EQ(c->designPos.x, e.x);
    EXPECT_EQ(c->designPos.y, e.y);
    EXPECT_EQ(disabled(c), e.disabled);
    EXPECT_EQ(utf8(c->hint.view()), e.hint);
    c = c->nextSibling();
  }
  EXPECT_EQ(c, nullptr);
  // With no quest selected no exit leads anywhere: the quest markers are drawn.
  EXPECT_EQ(map->questSigns, 1);
  // An exit shows its location's map; "current" comes back.
  map->showLocation(buttons->findChild("102", false));
  EXPECT_EQ(map->shownLocation, 102u);
  EXPECT_EQ(utf8(map->getChild<Text>("mapTitle")->text.view()), "Карта: Forest");
  click(map, "current");
  map->windowQuant();
  EXPECT_EQ(map->shownLocation, 101u);
}

TEST_F(MapFormTest, WorldMapButtons) {
  MapForm* map = openMap();
  click(map, "global");
  map->windowQuant();
  EXPECT_TRUE(shown(map->findChild("worldPanel", true)));
  EXPECT_FALSE(shown(map->findChild("mapSwitch", true)));
  Control* panel = map->findChild("worldPanel", true);
  Control* arena = panel->findChild("50", false);
  EXPECT_TRUE(disabled(arena));
  EXPECT_EQ(caption(arena), "Arena");  // keeps its layout text
  Control* town = panel->findChild("101", false);
  Control* forest = panel->findChild("102", false);
  EXPECT_FALSE(disabled(town));
  EXPECT_EQ(caption(town), "Town");
  EXPECT_EQ(caption(forest), "Forest");
  EXPECT_TRUE(shown(town->findChild("icon", true)));
  EXPECT_FALSE(shown(forest->findChild("icon", true)));
  click(map, "global");
  map->windowQuant();
  EXPECT_FALSE(shown(panel));
  EXPECT_TRUE(shown(map->findChild("mapSwitch", true)));
}

TEST_F(MapFormTest, QuestTreeCountAndRejecting) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  for (auto [id, location] : {std::pair{1u, 101u}, std::pair{2u, 102u}, std::pair{3u, 101u}}) {
    auto quest = std::make_unique<logic_quest>();
    quest->id = id;
    quest->location = location;
    quest->name = u"Quest " + std::u16string(1, char16_t(u'0' + id));
    logic.table(kTableQuests).append(quest.release());
  }
  MapForm* map = openMap();
  // No quest: "(0 из 5)", nothing described, nothing to reject.
  EXPECT_EQ(utf8(map->getChild<Text>("questNumber")->text.view()), "(0 из 5)");
  EXPECT_EQ(map->getChild<ListBox>("questDesc")->container->firstChild(), nullptr);
  EXPECT_FALSE(shown(map->findChild("reject", true)));

  hero->quests[1].values = {2};
  hero->quests[2].values = {3};
  hero->quests[3].values = {2};
  client->premiumEnd = plat::unixTime() + 3600;
  port.refreshQuestWindows(true);
  EXPECT_EQ(utf8(map->getChild<Text>("questNumber")->text.view()), "(3 из 8)");
  auto* tree = map->getChild<ListBox>("quests");
  auto* node = dynamic_cast<ListBox::NodeItem*>(tree->findItem(101 + kMapLocationRowBase));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(utf8(node->getChild<Text>("text")->text.view()), "Town (2)");
  ASSERT_NE(tree->findItem(102 + kMapLocationRowBase), nullptr);
  ListBox::Item* second = tree->findItem(2);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(shown(second->findChild("status", true)));  // done
  EXPECT_FALSE(shown(tree->findItem(1)->findChild("status", true)));

  // Choosing a quest in progress selects it for the player and offers rejecting it.
  tree->select(tree->findItem(3));
  map->windowQuant();
  ASSERT_NE(map->selectedQuest, nullptr);
  EXPECT_EQ(map->selectedQuest->id, 3u);
  EXPECT_EQ(hero->trackedQuest, 3u);
  EXPECT_TRUE(shown(map->findChild("reject", true)));
  for (const char* answer : {"no", "yes"}) {
    SCOPED_TRACE(answer);
    click(map, "reject");
    map->windowQuant();
    Form* box = client->findForm("messageBoxYesNo");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(utf8(gameWindows().text(*box, "text")), "Отменить задание?");
    EXPECT_TRUE(sent().empty());
    click(box, answer);
    client->updateForms();
  }
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_QUEST_REJECT, Bytes().u32(3))});
  EXPECT_TRUE(disabled(map->findChild("share", true)));
}

TEST_F(MapFormTest, GoToCursorOnTheWorldMapAndOnALocationMap) {
  MapForm* map = openMap();
  // On the location map nothing is sent: the player walks and the window closes.
  mouseAt(map->findChild("buttons", true), 340, 330);
  Vec2 world;
  ASSERT_TRUE(map->cursorToWorld(world));
  EXPECT_NEAR(world.x, 80.0f, 0.5f);
  EXPECT_NEAR(world.y, 80.0f, 0.5f);
  port.goToCursor(*map);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(client->findForm("map"), nullptr);

  map = openMap();
  click(map, "global");
  map->windowQuant();
  mouseAt(map->findChild("worldPanel", true)->findChild("50", false), 2, 2);
  port.goToCursor(*map);  // button 50 is a number too: the request goes out
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_TELEPORT, Bytes().u32(50).f32(-3.4028235e38f).f32(-3.4028235e38f))});
  map = openMap();
  click(map, "global");
  map->windowQuant();
  mouseAt(map->findChild("worldPanel", true), 690, 690);  // no button there
  port.goToCursor(*map);
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(client->findForm("map"), nullptr);
}

// The selected quest's description: its title, one separator for the empty summary, the
// money row and the reward rows (the rewards to choose shown plainly), a separator and
// the description text; no row can be chosen.
TEST_F(MapFormTest, TheDescriptionListsTheObjectivesAndRewards) {
  for (const char16_t* text : {u"Вознаграждение:<br>", u"Золото: ", u"Награда на выбор:"})
    sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  addItem(200, u"Sword", "items/sword.png");
  auto quest = std::make_unique<logic_quest>();
  std::tie(quest->id, quest->location, quest->name, quest->desc) = std::tuple(1u, 101u, u"Hunt", u"Long ago");
  quest->rewardMoney = 50;
  quest->rewards = {{.id = 200, .quantity = 3}, {.id = 200, .quantity = 1, .options = 1}};
  logic.table(kTableQuests).append(quest.release());
  hero->quests[1].values = {2};
  hero->trackedQuest = 1;
  MapForm* map = openMap();
  std::vector<std::string> rows;
  for (Control* c = map->getChild<ListBox>("questDesc")->container->firstChild(); c; c = c->nextSibling()) {
    std::string row = (c->flags & Control::disabled) ? "" : "selectable ";
    if (auto* text = dynamic_cast<ListBox::TextItem*>(c))
      row += "text " + utf8(text->text->text.view());
    else if (Control* name = c->findChild("name", false))
      row += "title " + utf8(dynamic_cast<Text*>(name)->text.view());
    else if (Control* slots = c->findChild("slots", false)) {
      int panels = 0;
      for (Control* p = slots->firstChild(); p; p = p->nextSibling()) ++panels;
      row += "slots " + std::to_string(panels);
    }
    else
      row += "line";
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"title Hunt", "line",
                                            "text Вознаграждение:<br>Золото: 50<img=ui/icons/iface/gold1.png,3><space=20>",
                                            "slots 1", "text Награда на выбор:", "slots 1", "line",
                                            "text <p=j,35>Long ago"}));
}

// The sign over the map of the current location: its NPCs, the party member and the
// portal standing in it (both with "keyIcon"), the player's arrow. Another location's map
// shows its own NPCs only: what stands in the current location has no place there.
TEST_F(MapFormTest, TheSignDrawsPartyAndPortalsOnTheCurrentMapOnly) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  hero->setPosition(24.0f, 24.0f);
  findLocation(101)->npcs = {{11, {-32.0f, 192.0f}}};
  logic_location& forest = *findLocation(102);
  std::tie(forest.boundMaxX, forest.boundMaxY) = std::tuple(10, 10);
  forest.npcs = {{12, {80.0f, 80.0f}}};
  const RadarIcons icons({});
  MarkerRecorder recorder;
  RealLocation world(101);
  world.add(new model_instance_char_c(0), 192.0f, -32.0f, 2, 55);
  world.add(new model_instance_portal_c, 80.0f, 80.0f);
  world.add(new model_instance_npc_c, 0.0f, 0.0f);  // the map shows the record's NPCs
  PartyMember member;
  member.id = 55;
  client->party = {member};
  MapForm* map = openMap();
  const auto drawn = [&] {
    recorder.quads.clear();
    map->sign->renderSelf({0, 0});
    std::vector<std::string> out;
    for (const IconRenderer::Quad& q : recorder.quads) {
      char line[48];
      std::snprintf(line, sizeof line, "%s %.0f,%.0f", MarkerRecorder::picture(q).c_str(),
                    double(q.left + q.right) / 2, double(q.top + q.bottom) / 2);
      out.push_back(line);
    }
    return out;
  };
  // The picture fills "buttons" (680 x 660): map point (u, v) is at (680 u, 660 v).
  EXPECT_EQ(drawn(), (std::vector<std::string>{"npc 0,0", "key 680,660", "key 340,330", "player 170,495"}));
  map->showLocation(map->findChild("buttons", true)->findChild("102", false));
  ASSERT_EQ(map->shownLocation, 102u);
  EXPECT_EQ(drawn(), std::vector<std::string>{"npc 340,330"});
  client->party.clear();
}

TEST_F(MapFormTest, TheHintNamesTheLastNpcInRange) {
  for (auto [id, name] : {std::pair{11u, u"Smith"}, std::pair{12u, u"Baker"}, std::pair{13u, u"Guard"}}) {
    auto npc = std::make_unique<logic_npc>();
    npc->id = id;
    npc->name = name;
    logic.table(kTableNpcs).append(npc.release());
  }
  findLocation(101)->npcs = {{11, {10.0f, 10.0f}}, {12, {12.0f, 10.0f}}, {13, {40.0f, 40.0f}}};
  prm().mapHintRadius = 2.5f;
  MapForm* map = openMap();
  EXPECT_EQ(utf8(map->npcHintAt({11.0f, 10.0f})), "Baker");  // both 1 away: the later one
  EXPECT_EQ(utf8(map->npcHintAt({9.0f, 10.0f})), "Smith");  // the baker is 3 away: out of range
  EXPECT_EQ(utf8(map->npcHintAt({100.0f, 100.0f})), "");
}

// On a larger screen the map's area grows with the window (it stayed at its designed
// size at the window's left), and the picture is placed in all of it.
TEST_F(MapFormTest, TheMapAreaGrowsWithTheScreen) {
  ui().root.size = {1280, 800};
  MapForm* map = openMap();
  EXPECT_EQ(map->size, (Tvec<short, 2>{1280, 800}));
  Control* buttons = map->findChild("buttons", true);
  EXPECT_EQ(buttons->size, (Tvec<short, 2>{680 + 256, 660 + 32}));
  EXPECT_FLOAT_EQ(map->mapScale[0], 936.0f);
  EXPECT_FLOAT_EQ(map->mapScale[1], 692.0f);
}

// Through the interface's mouse routing: the sign draws over the exits but takes no
// event, so the map under it shows the name of the NPC near the cursor as its hint and an
// exit's click shows its location; on a screen smaller than the layout the "X" stays on
// it at the top right, and closes the window.
TEST_F(MapFormTest, TheMouseReachesTheNpcHintTheExitsAndTheCloseButton) {
  auto npc = std::make_unique<logic_npc>();
  std::tie(npc->id, npc->name) = std::tuple(11u, u"Smith");
  logic.table(kTableNpcs).append(npc.release());
  prm().mapHintRadius = 2.5f;
  prm().hintDelay = 0;
  ui().root.size = {800, 600};  // the client's first window, smaller than the layout
  MapForm* map = openMap();
  Control* buttons = map->findChild("buttons", true);
  const Tvec<short, 2> nearNpc = offset(buttons->getAbsolutePos(), 100, 100);
  ui().mousePos = nearNpc;
  Vec2 world;
  ASSERT_TRUE(map->cursorToWorld(world));
  findLocation(101)->npcs = {{11, {world.x, world.y}}};

  mouse(MouseEventType::mouseMove, nearNpc);
  ASSERT_NE(ui().hover.get(), nullptr);
  EXPECT_NE(ui().hover.get(), map->sign);
  map->windowQuant();
  client->updateHint();
  Form* hint = client->heldForm(kHeldHint, true);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(utf8(hint->getChild<Text>("text")->text.view()), "Smith");

  const auto clickAt = [](Control* c) {
    mouse(MouseEventType::mouseMove, centre(c));
    mouse(MouseEventType::lbDown, centre(c));
    mouse(MouseEventType::lbUp, centre(c));
  };
  clickAt(buttons->findChild("102", false));
  EXPECT_EQ(map->shownLocation, 102u);
  EXPECT_EQ(utf8(map->getChild<Text>("mapTitle")->text.view()), "Карта: Forest");

  SafePtr<Control> held(map);
  clickAt(map->findChild("close", true));
  client->updateForms();
  EXPECT_TRUE(held.get() == nullptr || (held->flags & Control::hidden)) << "the X leaves the map";
}

}  // namespace
}  // namespace inventory_test::map_form_test

// The NPC dialog window on the windows' kit with the player's own entity and an NPC in
// the location: the messages through the session's dispatch and the services port, the
// rows each page shows and the frames queued on the link, byte for byte.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "entities/dynamic/tests/fake_world_player.h"
#include "entities/objects/model_instance_npc.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "logic/records/abilities.h"
#include "logic/records/creatures.h"
#include "net/link/message_ids.h"
#include "net/session/tests/session_fixture.h"
#include "windows/services/npc_form.h"
#include "windows/services/tests/dialog_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::npc_form_test {
namespace {

using session_test::utf8;

// Key of the NPC in here.objects, and the first field of the quest dialog message and of every
// activation frame. The logic ids below are separate numbers: they pick the record that bind()
// attaches to this one NPC.
constexpr std::uint32_t kNpcId = 900;  // the NPC's server id

// Logic ids of the NPC records: quests only; unsealing only; mail only; shop, guild and
// Infanta.
constexpr std::uint32_t kPlainNpc = 3;
constexpr std::uint32_t kUnsealNpc = 4;
constexpr std::uint32_t kMailNpc = 8;
constexpr std::uint32_t kInfantaNpc = 9;

// The port as the shell fills it, noting the NPC id the travel window is made for.
class NotingPort final : public ServicesWindowsPort {
 public:
  // Only the travel window's arguments are noted. Every type still goes to the base port, so the
  // scenarios get the windows it makes and can look them up with findForm.
  Form* create(GameWindow type, const GameWindowArgs& args) override {
    if (type == GameWindow::Infantas) infantasNpc = args.npcId;
    return ServicesWindowsPort::create(type, args);
  }
  // Empty until a travel window is made. reset() empties it again, so a scenario can't pass on an
  // id left by an earlier one.
  std::optional<std::uint32_t> infantasNpc;
};

// Fixture for the scenario table. Messages go in through mainDialog, questDialog and snapStep,
// player actions through pick, and the results are read back with rows() and sent(). SetUp builds
// the shared records once; reset() restores the player, the NPC and the windows before each
// scenario.
class NpcFormTest : public DialogKitTest {
 protected:
  // services is a member, so it is constructed after the base: the base constructor must not call
  // into the port yet.
  NpcFormTest() : DialogKitTest(services) {}
  void SetUp() override {
    DialogKitTest::SetUp();
    // The expected rows are compared with these exact texts. In the healing line <i> is the place
    // of the price, so the row ends in "30)".
    localizeAsIs({u"Магазин", u"Почта", u"Склад", u"Склад гильдии", u"Создать гильдию", u"Улучшение предмета",
                  u"Снятие печати", u"Сделать слот", u"Удалить карты",
                  u"(Исцелить слабость за <img=ui/icons/iface/gold1.png,3><i>)",
                  u"(Переместиться к другой инфанте...)", u"Не хватает денег", u"Награда на выбор:"});
    previousChat_ = setChatPort(&chat);
    // Items 200 and 201 are the two rewards of quest 7; 200 is also the one item in the shop.
    addItem(200, u"Sword", "items/sword.png");
    addItem(201, u"Shield", "items/shield.png");
    addQuests();
    // The option bits decide which service rows a record offers: 0 gives none, 0x200 the unsealing
    // row 10006, 0x80 the mail. The fourth record joins two bits with a shop item and so has
    // several rows.
    addNpc(kPlainNpc, 0, false);
    addNpc(kUnsealNpc, 0x200, false);
    addNpc(kMailNpc, 0x80, false);
    addNpc(kInfantaNpc, 0x4 | 0x40, true);
    // The healing's price: value 5 of buff 448.
    auto* price = new logic_buff;
    price->id = 448;
    // Assigns only the handle part of the record, so the id set above stays. It must come before
    // setValueAt, which dereferences the vector.
    static_cast<SchemaVectorHandle&>(*price) = makeSchemaVectorByName("Buff");
    // The fraction is deliberate: the row has to show 30, where rounding would give 31. A purse of
    // 100 pays this price and one of 29 does not.
    setValueAt(*price->vector, 5, 30.7f);
    logic.table(kTableBuffs).append(price);

    // Takes the place of <player> in quest texts: "Hunt, <player>" is expected as "Hunt, Tester".
    hero->name_ = u"Tester";
    reset();
  }
  // A new talk: no windows, the player plain and poor, the NPC there and targeted, bound
  // to no record.
  void reset() {
    // Runs at the end of SetUp and again before each scenario. Windows are closed first, while the
    // player and NPC they were opened for are still in place.
    client->closeForms(0);
    hero->buffs.clear();
    hero->guildId = 0;
    hero->purse = {};
    hero->quests.clear();
    hero->trackedQuest = 0;
    // True on the first call and after the scenario that destroys the NPC and nulls the pointer;
    // otherwise the same object is used again.
    if (!npc) {
      npc = dynamic_cast<model_instance_npc_c*>(realKinds.create(7));
      ASSERT_NE(npc, nullptr);
      npc->objectId = kNpcId;
      // Holds a markup tag on purpose: the shop scenario checks that the name is shown escaped.
      npc->name_ = u"<b>Ira";
    }
    // A scenario's setUp must call bind() after this, or the NPC has no record. The next two lines
    // also undo scenarios, one of which empties here.objects and another the target.
    npc->record = nullptr;
    here.objects[kNpcId] = npc;
    hero->setTarget(npc);
    chat.lines.clear();
    services.infantasNpc.reset();
    // Last, so that frames queued by the closing windows or by the new target don't count as the
    // scenario's own.
    queued.clear();
  }
  // The chat port goes back first because chat is a member that dies with the fixture. The windows
  // leave the root before the NPC is destroyed, and the base is torn down last.
  void TearDown() override {
    setChatPort(previousChat_);
    // The first child is fetched anew each time, since removing a control changes the list being
    // walked.
    for (Control* c = ui().root.firstChild(); c; c = ui().root.firstChild()) ui().root.removeChild(c);
    if (npc) npc->destroy();
    DialogKitTest::TearDown();
  }

  // The header is the text shown once the answer has been given. In this file only answer 51 has
  // options set, the one that must vanish after use, and only answer 71 has an action, the one
  // that waits for a reward.
  static logic_quest::Answer answer(std::uint32_t id, const char16_t* text, std::int32_t action = 0,
                                    std::uint32_t options = 0, const char16_t* header = u"") {
    logic_quest::Answer a;
    a.id = id;
    a.text = text;
    a.action = action;
    a.options = options;
    a.header = header;
    return a;
  }
  static logic_quest::Snap snap(std::uint32_t id, const char16_t* header, std::vector<logic_quest::Answer> answers = {}) {
    logic_quest::Snap s;
    s.id = id;
    s.header = header;
    s.answers = std::move(answers);
    return s;
  }
  void addQuest(std::uint32_t id, std::int32_t type, const char16_t* questName, std::vector<logic_quest::Snap> snaps) {
    auto* quest = new logic_quest;
    quest->id = id;
    quest->type = type;
    quest->name = questName;
    quest->snaps = std::move(snaps);
    // Both rewards carry options 1 and are offered as a choice: the page shows one row with two
    // panels.
    if (id == 7) quest->rewards = {{.id = 200, .quantity = 1, .options = 1}, {.id = 201, .quantity = 1, .options = 1}};
    logic.table(kTableQuests).append(quest);
  }
  // Plain quests 1, 2 and 7 (7 with two rewards to choose from); the NPC's own
  // conversations 5 and 6.
  void addQuests() {
    // Answer 11 has a header of its own, so stepping to snap 2 by that answer shows "Good" and not
    // the snap's "Thanks".
    addQuest(1, 0, u"Wolves", {snap(1, u"Hunt, <player>", {answer(11, u"Yes", 0, 0, u"Good")}), snap(2, u"Thanks")});
    addQuest(2, 0, u"Herbs", {snap(1, u"Herbs please")});
    addQuest(5, 1, u"Chat",
             {snap(10, u"Welcome", {answer(51, u"Who are you?", 0, 1, u"I am Ira"), answer(52, u"Bye")}),
              snap(20, u"Again", {answer(53, u"More")})});
    // Snap 30 is this conversation's main snap and 40 a step away from it; the scenario with two
    // conversations moves between them.
    addQuest(6, 1, u"Gossip", {snap(30, u"Rumours", {answer(61, u"Tell")}), snap(40, u"Secret", {answer(62, u"Wow")})});
    addQuest(7, 0, u"Reward", {snap(1, u"Done?", {answer(71, u"Take it", 6), answer(72, u"Later")})});
  }
  void addNpc(std::uint32_t id, std::int32_t options, bool shop) {
    auto* record = new logic_npc;
    record->id = id;
    record->options = options;
    // The shop row 10000 is expected only for the record with this item.
    if (shop) record->shopItems.push_back(logic_npc::ShopItem{.shopId = 1, .itemId = 200});
    logic.table(kTableNpcs).append(record);
  }
  void bind(std::uint32_t record) { npc->record = findNpc(record); }

  // ---- the messages as the server sends them, each handled at once ----
  void mainDialog(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& list, std::uint32_t snap1 = 0,
                  std::uint32_t answer1 = 0, std::uint32_t snap2 = 0) {
    // Layout: a one-byte count, five bytes for each quest (id and state), then four 32-bit values.
    // One quest makes 1 + 5 + 16 = 22 bytes. No expected row depends on the last value. The count
    // is one byte, so a list must stay under 256 entries.
    Bytes b;
    b.u8(static_cast<std::uint8_t>(list.size()));
    for (const auto& [quest, state] : list) b.u32(quest).u8(state);
    b.u32(snap1).u32(answer1).u32(snap2).u32(0xdeadbeef);
    deliver(SA_NPC_MAIN_DIALOG, b);
  }
  void questDialog(std::uint32_t quest, const std::vector<std::int32_t>& progress, std::uint32_t snapId,
                   std::uint32_t answerId = 0) {
    // Layout: NPC id, quest id, a one-byte count, that many 32-bit progress values, then snap and
    // answer ids. Two values make 4 + 4 + 1 + 8 + 4 + 4 = 25 bytes.
    Bytes b;
    b.u32(kNpcId).u32(quest).u8(static_cast<std::uint8_t>(progress.size()));
    for (std::int32_t v : progress) b.i32(v);
    b.u32(snapId).u32(answerId);
    deliver(SA_NPC_QUEST_DIALOG, b);
  }
  void snapStep(std::uint8_t which, std::uint32_t snapId, std::uint32_t answerId = 0) {
    // which selects the talk that moves: 0 the first one, 1 the second conversation, whose answers
    // are the rows from 50 up.
    deliver(SA_NPC_SNAP_DIALOG, Bytes().u8(which).u32(snapId).u32(answerId));
  }
  // The player picks a row; the window acts on its next frame.
  void pick(std::int32_t id) {
    // A missing window or row fails the test but leaves only this method; the step's own checks
    // still run. The row is selected directly, without a mouse click, and updateForms runs the
    // frame that acts on it.
    NpcForm* w = dialog();
    ASSERT_NE(w, nullptr);
    ListBox::Item* row = w->getChild<ListBox>("answers")->findItem(id);
    ASSERT_NE(row, nullptr) << id;
    w->getChild<ListBox>("answers")->selected = row;
    client->updateForms();
  }

  // Looked up anew on every call, because a step may remove the window. Null when the slot is
  // empty or holds another kind of form.
  NpcForm* dialog() { return dynamic_cast<NpcForm*>(client->held[kHeldNpc].get()); }
  // The rows shown: "id", "!" when disabled, the icon number, the text without the row's
  // indent (the header without its paragraph and spacing); reward rows by their panels.
  std::vector<std::string> rows() {
    // "(none)" means there is no window at all, while an empty list means a window without rows.
    // Steps that must prove the window is gone expect "(none)".
    NpcForm* w = dialog();
    if (!w) return {"(none)"};
    std::vector<std::string> out;
    auto* list = w->getChild<ListBox>("answers");
    for (Control* c = list->container->firstChild(); c; c = c->nextSibling()) {
      auto* row = dynamic_cast<ListBox::Item*>(c);
      std::string line = std::to_string(row->id) + ((row->flags & Control::disabled) ? "!" : "");
      auto* text = dynamic_cast<ListBox::TextItem*>(row);
      // A row that isn't a text row is taken for the rewards row and must have a "slots" child.
      // Two panels give "10012 rewards:2".
      if (!text) {
        int panels = 0;
        for (Control* p = row->getChild<Control>("slots")->firstChild(); p; p = p->nextSibling()) ++panels;
        out.push_back(line + " rewards:" + std::to_string(panels));
        continue;
      }
      // The icon is looked for only as the row's last child. A row without one, such as the
      // header, gets no "#" mark; the shop's image equals kAnswerIcons[5] and gives "10000#5".
      if (auto* icon = dynamic_cast<PictureBox*>(row->lastChild())) {
        const std::string image = icon->image.c_str();
        for (int n = 1; n <= 7; ++n)
          if (image == NpcForm::kAnswerIcons[n]) line += "#" + std::to_string(n);
      }
      std::string shown = utf8(text->text->text.view());
      // Each piece is cut once, at its first place, and a text without it stays as it is. Any
      // other markup remains in the line and so is compared too.
      for (const char* cut : {"<space=25>", "<p=j,35>", "<br><nbsp><br>"})
        if (const std::size_t at = shown.find(cut); at != std::string::npos) shown.erase(at, std::string(cut).size());
      out.push_back(line + " " + shown);
    }
    return out;
  }

  NotingPort services;
  entity_test::ChatLines chat;
  // Null while there is no NPC. Code that destroys it must also null this pointer, or TearDown
  // would destroy it a second time.
  model_instance_npc_c* npc = nullptr;

 private:
  ChatPort* previousChat_ = nullptr;
};

// The code is not the row's id, and rows may share one: 10003 and 10004 both send 3, 10007 and
// 10008 both send 6.
std::string activate(std::uint32_t code) { return frameText(CQ_ACTIVATE_NPCOP, Bytes().u32(kNpcId).u32(code)); }
// choice is -1 for answers in the NPC's own conversations, 0 for a quest answer with no reward
// picked, and otherwise the reward's index from zero: the second of two sends 1.
std::string answerFrame(std::uint32_t id, std::int32_t choice) {
  return frameText(CQ_QUEST_DIALOG_ANSWER, Bytes().u32(id).i32(choice));
}
const std::string kBegin1 = frameText(CQ_BEGIN_QUEST_DIALOG, Bytes().u32(1));

using Lines = std::vector<std::string>;

// One step of a talk: what happens, then the rows shown and the frames sent.
struct Step {
  std::function<void()> act;
  // Empty is the loose case: no window, a hidden one or one without rows all pass. Use {"(none)"}
  // to demand that the window is gone.
  Lines rows;
  // Only the frames since the previous step, in order. Empty demands that nothing was sent.
  Lines sent;
};
struct Scenario {
  const char* name;
  // Runs after reset(), so what it binds or changes lasts for this scenario alone.
  std::function<void()> setUp;
  std::vector<Step> steps;
};

// The NPC's own conversation with the shop, guild and Infanta services around it.
const Lines kInfantaPage = {"10011! Welcome",     "10000#5 Магазин", "10003#1 Создать гильдию",
                            "0#1 Who are you?", "1#1 Bye",         "10007#1 (Переместиться к другой инфанте...)"};

TEST_F(NpcFormTest, TalksAsOneTable) {
  const auto withInfanta = [this] { bind(kInfantaNpc); };
  // Buff 447 on the player brings up the healing row 10008; its price comes from the record of
  // buff 448 made in SetUp.
  const auto weakened = [this] {
    bind(kInfantaNpc);
    auto weakness = std::make_shared<model_instance_dynamic_c::Buff>();
    weakness->buffId = 447;
    hero->buffs.push_back(weakness);
  };
  // Row ids expected below: 10011 a header, 10012 the rewards, 10000 to 10008 services, 0 and up
  // the first talk's answers, 50 and up the second's. Quests are 100 plus their place in the main
  // dialog's list: in {{5, 0}, {2, 1}} quest 2 is second and gets 101.
  const Scenario scenarios[] = {
      {"one plain quest and no dialog entry: its talk begins at once",
       [this] { bind(kPlainNpc); },
       {{[this] { mainDialog({{1, 1}}); }, {"10011! Hunt, Tester", "100#2 Wolves"}, {kBegin1}},
        {[this] { questDialog(1, {2}, 1); }, {"10011! Hunt, Tester", "0#1 Yes"}, {}},
        {[this] { pick(0); }, {"10011! Hunt, Tester", "0#1 Yes"}, {answerFrame(11, 0)}},
        {[this] { snapStep(0, 2, 11); }, {"10011! Good"}, {}}}},
      {"two quests and exactly one service: the service, no quests, the window closing",
       [this] { bind(kMailNpc); },
       // The mail window asks for the letters as it opens.
       {{[this] { mainDialog({{1, 1}, {2, 2}}); }, {}, {activate(4), frameText(CQ_GET_MAIL, Bytes())}},
        {[this] {
           // The window goes only on a frame, so the step before accepts a hidden or empty one and
           // this step demands that it is gone while the mail window is open.
           client->updateForms();
           EXPECT_NE(client->findForm("mail"), nullptr);
         },
         {"(none)"},
         {}}}},
      {"the unsealing service alone: an empty list without a header, its row with one",
       [this] { bind(kUnsealNpc); },
       {{[this] { mainDialog({}); }, {}, {}},
        {[this] {
           // The main dialog gave no header, so one is set by hand before the services page is
           // built again; the list then has both the header and the service row.
           dialog()->header = u"Seals?";
           dialog()->showPage(NpcForm::kServicesPage);
         },
         {"10011! Seals?", "10006#1 Снятие печати"},
         {}},
        {[this] { pick(10006); }, {"(none)"}, {activate(7)}}}},
      {"no NPC bound: nothing shown",
       [this] { hero->setTarget(static_cast<model_instance_dynamic_c*>(nullptr)); },
       {{[this] { mainDialog({{1, 1}, {2, 1}}); }, {}, {}}}},
      {"an answer given once is not listed again; the later answers keep their numbers",
       [this] { bind(kPlainNpc); },
       {{[this] { mainDialog({{5, 0}, {2, 1}}, 10); },
         {"10011! Welcome", "101#2 Herbs", "0#1 Who are you?", "1#1 Bye"},
         {}},
        {[this] { pick(0); },
         {"10011! Welcome", "101#2 Herbs", "0#1 Who are you?", "1#1 Bye"},
         {answerFrame(51, -1)}},
        {[this] { snapStep(0, 10, 51); }, {"10011! I am Ira", "101#2 Herbs", "1#1 Bye"}, {}},
        {[this] { pick(101); },
         {"10011! I am Ira", "101#2 Herbs", "1#1 Bye"},
         {frameText(CQ_BEGIN_QUEST_DIALOG, Bytes().u32(2))}},
        {[this] { pick(101); }, {"10011! I am Ira", "101#2 Herbs", "1#1 Bye"}, {}}}},
      {"a choice of rewards: the handing-in answer waits for the pick",
       [this] { bind(kPlainNpc); },
       {{[this] { questDialog(7, {3}, 1); },
         {"10011! Done?", "10011! Награда на выбор:", "10012 rewards:2", "0!#1 Take it", "1#1 Later"},
         {}},
        {[this] {
           // Clicks the last panel, the second reward. That turns the disabled "0!" row into "0",
           // and the answer sent next carries choice 1.
           ListBox::Item* choices = dialog()->getChild<ListBox>("answers")->findItem(10012);
           choices->getChild<Control>("slots")->lastChild()->findChild("button", false)->fireEvent(
               MouseEventType::lbClick, {1, 1});
         },
         {"10011! Done?", "10011! Награда на выбор:", "10012 rewards:2", "0#1 Take it", "1#1 Later"},
         {}},
        {[this] { pick(0); }, {"10011! Done?", "10011! Награда на выбор:", "10012 rewards:2", "0#1 Take it", "1#1 Later"},
         {answerFrame(71, 1)}}}},
      {"healing weakness paid", weakened,
       {{[this] {
           hero->purse = {100, 0, 0, 0};
           mainDialog({{5, 0}}, 10);
         },
         {"10011! Welcome", "10000#5 Магазин", "10003#1 Создать гильдию", "0#1 Who are you?", "1#1 Bye",
          "10008#1 (Исцелить слабость за <img=ui/icons/iface/gold1.png,3>30)",
          "10007#1 (Переместиться к другой инфанте...)"},
         {}},
        {[this] { pick(10008); }, {"(none)"}, {activate(6), frameText(CQ_INFANTA_UNBUFF, Bytes())}}}},
      {"healing weakness without the price", weakened,
       {{[this] {
           // One less than the price of 30: the pick closes the dialog with a chat line and sends
           // no frame.
           hero->purse = {29, 0, 0, 0};
           mainDialog({{5, 0}}, 10);
           pick(10008);
         },
         {"(none)"},
         {}},
        {[this] { EXPECT_EQ(chat.lines.at(0).second, u"Не хватает денег"); }, {"(none)"}, {}}}},
      {"the guild row without a guild", withInfanta,
       {{[this] { mainDialog({{5, 0}}, 10); }, kInfantaPage, {}},
        {[this] { pick(10003); }, {"(none)"}, {activate(3)}},
        {[this] { EXPECT_NE(client->findForm("createGuild"), nullptr); }, {"(none)"}, {}}}},
      {"the guild row with a guild", withInfanta,
       {{[this] {
           // Set before the message, because the page is built when it arrives. Any guild turns
           // the row that creates one (10003) into its warehouse (10004).
           hero->guildId = 12;
           mainDialog({{5, 0}}, 10);
         },
         {"10011! Welcome", "10000#5 Магазин", "10004#7 Склад гильдии", "0#1 Who are you?", "1#1 Bye",
          "10007#1 (Переместиться к другой инфанте...)"},
         {}},
        {[this] { pick(10004); }, {"(none)"}, {activate(3), frameText(CQ_GUILD_GET_WAREHOUSE, Bytes())}}}},
      {"the shop row asks for the shop and the dialog stays", withInfanta,
       {{[this] {
           mainDialog({{5, 0}}, 10);
           // The NPC's name is shown as it is, not read as markup.
           EXPECT_EQ(dialog()->getChild<Text>("name")->text.view(), EscapeMarkup(u"<b>Ira"));
         },
         kInfantaPage,
         {}},
        {[this] { pick(10000); }, kInfantaPage, {activate(1)}}}},
      {"the travel row opens the travel window for the NPC's logic id", withInfanta,
       {{[this] { mainDialog({{5, 0}}, 10); }, kInfantaPage, {}},
        {[this] {
           // The id noted is the record's 9, not the server id 900 that the activation frame
           // carries.
           pick(10007);
           EXPECT_EQ(services.infantasNpc, std::optional<std::uint32_t>(kInfantaNpc));
         },
         {"(none)"},
         {activate(6)}}}},
      {"a step of the second conversation back at its main snap shows the main page",
       [this] { bind(kPlainNpc); },
       {{[this] { mainDialog({{5, 0}, {6, 0}}, 10, 0, 30); },
         {"10011! Welcome", "0#1 Who are you?", "1#1 Bye", "50#1 Tell"},
         {}},
        {[this] { snapStep(1, 40); }, {"10011! Secret", "50#1 Wow"}, {}},
        {[this] { pick(50); }, {"10011! Secret", "50#1 Wow"}, {answerFrame(62, -1)}},
        {[this] { snapStep(1, 30); }, {"10011! Welcome", "0#1 Who are you?", "1#1 Bye", "50#1 Tell"}, {}}}},
      {"the close button asks; the server's answer removes the window on the next frame",
       [this] { bind(kPlainNpc); },
       {{[this] {
           // The click and a whole frame only send the request. The window stays until the
           // server's answer has come and one more frame has run, as the next two steps show.
           mainDialog({{5, 0}}, 10);
           dialog()->findChild("close", true)->fireEvent(MouseEventType::lbClick, {1, 1});
           client->updateForms();
         },
         {"10011! Welcome", "0#1 Who are you?", "1#1 Bye"},
         {frameText(CQ_NPC_CLOSE_DIALOG, Bytes())}},
        {[this] { deliver(SA_NPC_CLOSE_DIALOG, Bytes()); },
         {"10011! Welcome", "0#1 Who are you?", "1#1 Bye"},
         {}},
        {[this] { client->updateForms(); }, {"(none)"}, {}}}},
      {"a service row of an NPC gone sends and opens nothing", withInfanta,
       {{[this] { mainDialog({{5, 0}}, 10); }, kInfantaPage, {}},
        {[this] {
           // The NPC leaves the location and is destroyed while its dialog is open. Nulling the
           // pointer keeps TearDown off it and makes the next reset() create a new one.
           here.objects.clear();
           npc->destroy();
           npc = nullptr;
           pick(10007);
         },
         kInfantaPage,
         {}}}},
      {"a quest dialog for a quest the main dialog did not list runs as a quest of its own",
       [this] { bind(kPlainNpc); },
       {{[this] { mainDialog({{5, 0}}, 10); }, {"10011! Welcome", "0#1 Who are you?", "1#1 Bye"}, {}},
        {[this] {
           // 0x102 doesn't fit in one byte, so the check below fails if progress values are read
           // any narrower.
           questDialog(2, {0x102, 4}, 1);
           EXPECT_EQ(hero->quests[2].values, (std::vector<std::int32_t>{0x102, 4}));
           EXPECT_EQ(hero->trackedQuest, 2u);
           EXPECT_EQ(dialog()->entries.back().questId, 2u);
         },
         {"10011! Herbs please"},
         {}}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Comes before setUp, since it clears the record and restores the target that setUp may
    // change.
    reset();
    s.setUp();
    int n = 0;
    for (const Step& step : s.steps) {
      SCOPED_TRACE(n++);
      step.act();
      // rows() alone can't serve here: it gives "(none)" for a missing window and lists the rows
      // of a hidden one, and both count as nothing shown.
      if (step.rows.empty())
        EXPECT_TRUE(dialog() == nullptr || rows().empty() || (dialog()->flags & Control::hidden)) << rows().size();
      else
        EXPECT_EQ(rows(), step.rows);
      // Checked after every step, so a frame sent too early or twice is reported at the step that
      // caused it.
      EXPECT_EQ(sent(), step.sent);
    }
  }
}

}  // namespace
}  // namespace inventory_test::npc_form_test

// The window registry, the held slots, the openers, the prompts and the passes over the
// windows whose code destroys windows while it runs.
#include <functional>
#include <optional>

#include "app/config/prm.h"
#include "interface/controls/drag_drop.h"
#include "interface/core/ui.h"
#include "interface/forms/form_handle.h"
#include "logic/records/storage_id.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

// A window whose per-frame step runs what the test gives it.
class ScriptedWindow : public Form {
 public:
  explicit ScriptedWindow(const char* windowName) { name = windowName; }
  void quant() override {
    ++quants;
    if (onQuant) onQuant(this);
  }
  std::function<void(ScriptedWindow*)> onQuant;
  int quants = 0;
};

ScriptedWindow* scripted(Client& client, const char* name) {
  auto* w = new ScriptedWindow(name);
  ui().root.appendChild(w);
  client.addForm(w);
  return w;
}

GameWindowArgs named(const char* name) {
  GameWindowArgs a;
  a.name = name;
  return a;
}

TEST_F(SessionTest, FindFormReturnsTheFirstLiveWindowOfThatName) {
  Form* first = client->addForm(windows.create(GameWindow::Plain, named("bag")));
  Form* second = client->addForm(windows.create(GameWindow::Plain, named("bag")));
  client->addForm(second);  // registered twice: nothing checks
  EXPECT_EQ(client->forms.size(), 3u);
  EXPECT_EQ(client->findForm("bag"), first);
  EXPECT_EQ(client->findForm("Bag"), nullptr);
  EXPECT_EQ(client->findForm("ba"), nullptr);
  ui().root.removeChild(first);
  EXPECT_EQ(client->findForm("bag"), second);  // the dead handle skipped
  client->updateForms();
  EXPECT_EQ(client->forms.size(), 2u);  // dead handles dropped, the rest in order
  EXPECT_FALSE(client->toggleForm("nothing"));
  EXPECT_TRUE(client->toggleForm("bag"));
  EXPECT_EQ(client->findForm("bag"), nullptr);  // closed: removed
}

// A window on the game-window base runs its own step in the registry's pass and answers
// the default port from its own settings.
TEST_F(SessionTest, GameWindowsRunTheirOwnStepAndSettings) {
  FormsPrm& forms = prm().formsPrm;
  forms.forms.push_back({"npcShop", FormPrm{}});
  forms.forms.back().second->checkDistance = true;
  forms.forms.back().second->escapeLevel = 2;
  auto* w = new FormHandle("npcShop", false);
  SafePtr<Form> handle(w);
  client->addForm(w);
  GameWindowsPort base;
  EXPECT_EQ(base.escapeLevel(*w), 2);
  EXPECT_FALSE(base.hideWhenRemove(*w));
  client->updateForms();  // no player entity: the distance rule closes it
  EXPECT_EQ(handle.get(), nullptr);
  prm().formsPrm = FormsPrm{};
}

TEST_F(SessionTest, StorageWindowsAreHeldByKindAndSomeOpenTheBag) {
  windows.kinds = {{"shop", 6}, {"grind", 8}, {"equip", 1}};
  Form* shop = client->addForm(windows.create(GameWindow::Plain, named("shop")));
  EXPECT_EQ(client->heldForm(kHeldStorage + 6, true), shop);
  EXPECT_NE(client->findForm("bag"), nullptr);  // opened with it
  EXPECT_EQ(windows.log, (std::vector<std::string>{"rebuild:shop"}));
  client->closeForm("bag");
  // A kind-8 window inside another window opens no bag.
  Form* grind = windows.create(GameWindow::Plain, named("grind"));
  shop->appendChild(grind);
  client->addForm(grind);
  EXPECT_EQ(client->heldForm(kHeldStorage + 8, true), grind);
  EXPECT_EQ(client->findForm("bag"), nullptr);
  // Kind 1 never opens the bag.
  client->addForm(windows.create(GameWindow::Plain, named("equip")));
  EXPECT_EQ(client->findForm("bag"), nullptr);
  // "map" goes to its own slot.
  Form* map = client->addForm(windows.create(GameWindow::Plain, named("map")));
  EXPECT_EQ(client->heldForm(kHeldMap, true), map);
}

// A storage kind's window while it is shown (any existing one when asked), only when it
// is still a storage window; and the two cast bars by name.
TEST_F(SessionTest, StorageWindowsByKindAndTheCastBars) {
  windows.kinds = {{"equip", 1}, {"warehouse", 3}};
  Form* equip = client->addForm(windows.create(GameWindow::Plain, named("equip")));
  Form* warehouse = client->addForm(windows.create(GameWindow::Plain, named("warehouse")));
  EXPECT_EQ(client->storageForm(1, false), equip);
  EXPECT_EQ(client->storageForm(3, false), warehouse);
  warehouse->flags |= Control::hidden;
  EXPECT_EQ(client->storageForm(3, false), nullptr);
  EXPECT_EQ(client->storageForm(3, true), warehouse);
  // A slot holding a window that is no storage window, and kinds outside the slots.
  client->setHeldForm(kHeldStorage + 5, client->addForm(windows.create(GameWindow::Plain, named("plain"))));
  EXPECT_EQ(client->storageForm(5, true), nullptr);
  for (int kind : {0, 19, -1, 1000}) EXPECT_EQ(client->storageForm(kind, true), nullptr) << kind;
  client->closeForm("equip");
  EXPECT_EQ(client->storageForm(1, true), nullptr);

  EXPECT_EQ(client->playerCastBar(), nullptr);
  EXPECT_EQ(client->targetCastBar(), nullptr);
  Form* cast = client->addForm(windows.create(GameWindow::Plain, named("cast")));
  Form* castTarget = client->addForm(windows.create(GameWindow::Plain, named("castTarget")));
  EXPECT_EQ(client->playerCastBar(), cast);
  EXPECT_EQ(client->targetCastBar(), castTarget);
}

TEST_F(SessionTest, StorageKindsOutsideTheStorageSlotsRefreshNothing) {
  windows.kinds = {{"cards", 15}, {"pvpComplete", 16}, {"bag", 2}, {"far", 19}, {"none", 0}};
  for (const char* name : {"cards", "pvpComplete", "bag", "far", "none"})
    client->addForm(windows.create(GameWindow::Plain, named(name)));
  EXPECT_EQ(client->heldForm(kHeldStorage + 15, true)->name.view(), "cards");
  EXPECT_EQ(client->heldForm(kHeldStorage + 16, true)->name.view(), "pvpComplete");
  EXPECT_EQ(client->heldForm(kHeldMiniMap, true), nullptr);  // kind 19 holds no slot
  // A target frame in slot 4 (kind 0) and a plain window in the minimap slot.
  Form* frame = client->addForm(windows.create(GameWindow::TargetInfo, named("targetInfo")));
  client->setHeldForm(kHeldTargetFrame, frame);
  Form* minimap = client->addForm(windows.create(GameWindow::MiniMap, named("miniMap")));
  client->setHeldForm(kHeldMiniMap, minimap);
  windows.log.clear();
  for (std::uint32_t id : {makeStorageId(15, 0, 3), makeStorageId(16, 1, 2), makeStorageId(2, 0, 1),
                           makeStorageId(0, 0, 1), makeStorageId(19, 0, 1), makeStorageId(23, 0, 1),
                           makeStorageId(255, 0, 1), makeStorageId(9, 0, 1)})
    client->refreshStorageSlot(id);
  EXPECT_EQ(windows.log, (std::vector<std::string>{"fill:cards:" + std::to_string(makeStorageId(15, 0, 3)),
                                                    "fill:pvpComplete:" + std::to_string(makeStorageId(16, 1, 2)),
                                                    "fill:bag:" + std::to_string(makeStorageId(2, 0, 1))}));
}

TEST_F(SessionTest, CloseFormsByEscapeLevel) {
  windows.escape = {{"chat", -1}, {"options", 1}, {"quest", 2}, {"menu", 1}};
  windows.hiding = {"quest"};
  for (const char* name : {"chat", "options", "quest", "menu"})
    client->addForm(windows.create(GameWindow::Plain, named(name)));
  client->findForm("menu")->setVisible(false);
  EXPECT_TRUE(client->closeForms(1));
  EXPECT_NE(client->findForm("chat"), nullptr);  // below the level
  EXPECT_EQ(client->findForm("options"), nullptr);
  EXPECT_EQ(client->findForm("menu"), nullptr);
  Form* quest = client->findForm("quest");
  ASSERT_NE(quest, nullptr);  // hidden and still registered
  EXPECT_TRUE(quest->flags & Control::hidden);
  EXPECT_FALSE(client->closeForms(2));  // only the hidden quest window was affected
  EXPECT_NE(client->findForm("quest"), nullptr);
  client->closeForms(0);  // the full clean-up removes even "hideWhenRemove" windows
  EXPECT_EQ(client->findForm("quest"), nullptr);
  EXPECT_NE(client->findForm("chat"), nullptr);  // escape level -1 stays
}

TEST_F(SessionTest, OpenersShowOrCreateAndToggle) {
  struct Case {
    std::function<Form*(Client&)> open;
    const char* name;
    std::optional<GameWindow> type;  // none: a window class of the session's own
    bool toggles;
  } cases[] = {
      {[](Client& c) { return c.openGrind("grind", 2); }, "grind", GameWindow::Grind, false},
      {[](Client& c) { return c.openMail(); }, "mail", GameWindow::Mail, false},
      {[](Client& c) { return c.openWarehouse(); }, "warehouse", GameWindow::Warehouse, false},
      {[](Client& c) { return c.openInfantas(77); }, "infantas", GameWindow::Infantas, false},
      {[](Client& c) { return c.openPremium(); }, "premium", GameWindow::Premium, false},
      {[](Client& c) { return c.openQBar(); }, "qBar", GameWindow::QBar, false},
      {[](Client& c) { return c.openEquip(); }, "equip", GameWindow::Equip, false},
      {[](Client& c) { return c.openLicence(); }, "licence", std::nullopt, false},
      {[](Client& c) { return c.openQueue(); }, "queue", std::nullopt, false},
      {[](Client& c) { return c.openTrade(); }, "trade", GameWindow::Trade, false},
      {[](Client& c) { return c.openNpcShop(); }, "npcShop", GameWindow::NpcShop, false},
      {[](Client& c) { return c.openPvpStart(); }, "pvpStart", GameWindow::PvpStart, false},
      {[](Client& c) { return c.openWarehouseGuild(); }, "warehouseGuild", GameWindow::WarehouseGuild, false},
      {[](Client& c) { return c.openPlayersList(); }, "_playersList", GameWindow::PlayersList, false},
      {[](Client& c) { return c.openCards(nullptr); }, "cards", GameWindow::Cards, false},
      {[](Client& c) { return c.openEquipEnemy(nullptr); }, "equipEnemy", GameWindow::EquipEnemy, false},
      {[](Client& c) { return c.showBag(); }, "bag", GameWindow::Bag, false},
      {[](Client& c) { return c.showMessageForm(); }, "message", GameWindow::Message, false},
      {[](Client& c) { return c.toggleCreateGuild(); }, "createGuild", GameWindow::CreateGuild, true},
      {[](Client& c) { return c.toggleRevive(); }, "revive", GameWindow::Revive, true},
      {[](Client& c) { return c.toggleOptions(); }, "options", GameWindow::Options, true},
      {[](Client& c) { return c.toggleItemShop(); }, "itemShop", GameWindow::ItemShop, true},
      {[](Client& c) { return c.toggleCurrency(); }, "currency", GameWindow::Currency, true},
      {[](Client& c) { return c.toggleNotificationForm(); }, "notification", GameWindow::Notification, true},
      {[](Client& c) { return c.toggleEquipForm(); }, "equip", GameWindow::Equip, true},
      {[](Client& c) { return c.toggleBag(); }, "bag", GameWindow::Bag, true},
      {[](Client& c) { return c.toggleMapForm(); }, "map", GameWindow::Map, true},
      {[](Client& c) { return c.toggleAbilitiesForm(); }, "abilities", GameWindow::Abilities, true},
      {[](Client& c) { return c.toggleMainMenu(); }, "mainMenu", GameWindow::MainMenu, true},
      {[](Client& c) { return c.toggleBuddiesForm(); }, "buddies", GameWindow::Buddies, true},
      {[](Client& c) { return c.toggleGuildForm(); }, "guild", GameWindow::Guild, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows.hiding = {c.name};  // closing keeps the window, hidden
    windows.created.clear();
    Form* w = c.open(*client);
    ASSERT_NE(w, nullptr);
    const std::size_t made = c.type ? 1u : 0u;
    ASSERT_EQ(windows.created.size(), made);
    if (c.type) { EXPECT_EQ(windows.created[0].type, *c.type); }
    if (c.type == GameWindow::Infantas) { EXPECT_EQ(windows.created[0].npcId, 77u); }
    EXPECT_EQ(w->name.view(), c.name);
    EXPECT_EQ(client->findForm(c.name), w);
    EXPECT_FALSE(w->flags & Control::hidden);
    // Second call: the same window, shown again (show-or-create) or hidden (toggle).
    EXPECT_EQ(c.open(*client), w);
    EXPECT_EQ((w->flags & Control::hidden) != 0, c.toggles);
    if (c.toggles) {
      c.open(*client);
      EXPECT_FALSE(w->flags & Control::hidden);
    } else {
      w->setVisible(false);
      c.open(*client);
      EXPECT_FALSE(w->flags & Control::hidden);
    }
    EXPECT_EQ(windows.created.size(), made);
    client->closeForms(0);
  }
  // The party options live in their slot: removed when open, else created.
  Form* options = client->togglePartyOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(client->heldForm(kHeldPartyOptions, true), options);
  EXPECT_EQ(client->togglePartyOptions(), nullptr);
  EXPECT_EQ(client->heldForm(kHeldPartyOptions, true), nullptr);
}

TEST_F(SessionTest, HeldFormsAndTheHeldControl) {
  Form* trade = client->openTrade();
  client->setHeldForm(kHeldStorage + IS_TRADE, trade);
  EXPECT_EQ(client->getHeldControl(), trade);
  trade->setVisible(false);
  EXPECT_EQ(client->getHeldControl(), nullptr);
  EXPECT_EQ(client->heldForm(kHeldStorage + IS_TRADE, true), trade);
  EXPECT_EQ(client->heldForm(kHeldSlots, true), nullptr);
  EXPECT_EQ(client->heldForm(-1, true), nullptr);
  auto* item = new DControl;
  trade->appendChild(item);
  client->heldItemControl = item;
  client->detachHeldControl();
  EXPECT_EQ(client->heldItemControl.get(), nullptr);  // taken out and gone
  client->detachHeldControl();                        // nothing left to detach
}

TEST_F(SessionTest, ReplacedBoxAnswersNoExactlyOnce) {
  SharedRef<CountingAction> first(new CountingAction);
  Form* box = client->messageBox(u"first?", first.get(), u"", u"", 0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(ui().modal.get(), box);  // a box with an action is modal
  EXPECT_EQ(windows.text(*box, "text"), u"first?");
  SharedRef<CountingAction> second(new CountingAction);
  Form* next = client->messageBox(u"second?", second.get(), u"", u"", 0);
  EXPECT_EQ(first->answers, (std::vector<bool>{false}));
  EXPECT_TRUE(second->answers.empty());
  EXPECT_EQ(client->heldForm(kHeldMessageBox, true), next);
  client->closeForms(0);
  EXPECT_EQ(first->answers.size(), 1u);
  EXPECT_EQ(second->answers, (std::vector<bool>{false}));
}

TEST_F(SessionTest, BoxWithoutActionIsReusedOnlyWhileSomethingHoldsIt) {
  Form* plain = client->messageBox(u"one", nullptr, u"", u"", 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->name.view(), "messageBox");
  EXPECT_EQ(ui().modal.get(), nullptr);
  {
    SharedRef<Form> keep(plain);
    EXPECT_EQ(client->messageBox(u"two", nullptr, u"", u"", 0), plain);
    EXPECT_EQ(plain->parent(), &ui().root);  // back on screen
    EXPECT_EQ(windows.text(*plain, "text"), u"two");
  }
  SafePtr<Form> old(plain);
  Form* fresh = client->messageBox(u"three", nullptr, u"", u"", 0);
  EXPECT_EQ(old.get(), nullptr);  // nothing else held the old box: it went
  EXPECT_EQ(windows.text(*fresh, "text"), u"three");
}

TEST_F(SessionTest, ReplacedBoxWhoseAnswerOpensABox) {
  for (bool withAction : {true, false}) {
    SCOPED_TRACE(withAction);
    SharedRef<CountingAction> inner(new CountingAction);
    SharedRef<CountingAction> asking(new CountingAction);
    Form* nested = nullptr;
    asking->onExec = [&] { nested = client->messageBox(u"again?", withAction ? inner.get() : nullptr, u"", u"", 0); };
    client->messageBox(u"first?", asking.get(), u"", u"", 0);
    SharedRef<CountingAction> last(new CountingAction);
    Form* newest = client->messageBox(u"newest?", last.get(), u"", u"", 0);
    EXPECT_EQ(asking->answers, (std::vector<bool>{false}));
    ASSERT_NE(nested, nullptr);
    EXPECT_NE(nested, newest);  // the dying box was neither reused nor removed twice
    EXPECT_EQ(client->heldForm(kHeldMessageBox, true), newest);
    client->closeForms(0);
    EXPECT_EQ(inner->answers.size(), withAction ? 1u : 0u);
    EXPECT_EQ(last->answers, (std::vector<bool>{false}));
  }
}

TEST_F(SessionTest, PromptReplacesThePromptWithoutAnswering) {
  struct Recording : EditTextAction {
    void exec(const std::u16string& text) override { texts.push_back(text); }
    std::vector<std::u16string> texts;
  };
  SharedRef<Recording> a(new Recording);
  SharedRef<Recording> b(new Recording);
  Form* first = client->editTextBox(u"Name?", a.get(), false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(windows.text(*first, "title"), u"Name?");
  SafePtr<Form> old(first);
  Form* second = client->editTextBox(u"Again?", b.get(), true);
  EXPECT_EQ(old.get(), nullptr);
  EXPECT_EQ(client->heldForm(kHeldPrompt, true), second);
  EXPECT_TRUE(a->texts.empty());
  client->closeForms(0);
  EXPECT_TRUE(b->texts.empty());
}

TEST_F(SessionTest, WindowsDestroyedWhileTheirOwnCodeRuns) {
  // A window whose step shows the login (closing every window), one that removes itself,
  // and one after them that must not be stepped once it is gone.
  ScriptedWindow* self = scripted(*client, "self");
  self->onQuant = [](ScriptedWindow* w) { w->parent()->removeChild(w); };
  ScriptedWindow* quitting = scripted(*client, "quit");
  quitting->onQuant = [this](ScriptedWindow* w) {
    client->showLogin();
    EXPECT_EQ(w->name.view(), "quit");  // still valid inside its own call
  };
  ScriptedWindow* after = scripted(*client, "after");
  SafePtr<Form> afterHandle(after);
  client->updateForms();
  EXPECT_EQ(afterHandle.get(), nullptr);
  EXPECT_NE(client->findForm("login"), nullptr);
  EXPECT_EQ(client->findForm("self"), nullptr);
  EXPECT_EQ(client->findForm("quit"), nullptr);

  // A box whose "no", run while the full clean-up closes it, opens a new box.
  SharedRef<CountingAction> asking(new CountingAction);
  Form* reopened = nullptr;
  asking->onExec = [&] { reopened = client->messageBox(u"sure?", nullptr, u"", u"", 0); };
  client->messageBox(u"quit?", asking.get(), u"", u"", 0);
  client->closeForms(0);
  EXPECT_EQ(asking->answers, (std::vector<bool>{false}));
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(client->heldForm(kHeldMessageBox, true), reopened);
}

TEST_F(SessionTest, TargetFrameFollowsThePlayersTarget) {
  FakeLocation location;
  holder.held = &location;
  auto* player = new FakeEntity(5);
  client->setPlayer(player);
  FakeEntity enemy(6);
  player->targetEntity = &enemy;
  client->updateForms();
  Form* frame = client->heldForm(kHeldTargetFrame, true);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(windows.frameEntity(*frame), &enemy);
  player->targetEntity = nullptr;
  SafePtr<Form> handle(frame);
  client->updateForms();
  EXPECT_EQ(handle.get(), nullptr);
  // A dead player gets the revive window, except in a location of kind 2.
  player->flags = 0;
  location.kindValue = 2;
  client->updateForms();
  EXPECT_EQ(client->findForm("revive"), nullptr);
  location.kindValue = 1;
  client->updateForms();
  client->updateForms();
  EXPECT_NE(client->findForm("revive"), nullptr);
  EXPECT_FALSE(client->findForm("revive")->flags & Control::hidden);  // not toggled away again
}

// A dead player's drag ends as a cancelled drop (the source goes home); a living player's
// drag and a capture held by any other control stay.
TEST_F(SessionTest, DeadPlayersDragIsReleased) {
  FakeLocation location;
  holder.held = &location;
  auto* player = new FakeEntity(5);
  client->setPlayer(player);
  const auto [home, source, other] = dragScene();
  struct Case {
    bool alive;
    Control* holder;
    bool released;
  } cases[] = {{true, source, false}, {true, other, false}, {false, source, true}, {false, other, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alive " << c.alive << ", source " << (c.holder == source));
    player->flags = c.alive ? kEntityAlive : 0;
    ui().setCapture(c.holder, false);
    client->updateForms();
    EXPECT_EQ(ui().capture.get(), c.released ? nullptr : c.holder);
    EXPECT_EQ(source->parent(), home);
  }
  ui().setCapture(nullptr, false);
}

TEST_F(SessionTest, ChatChannelTable) {
  const std::uint8_t expected[11] = {2, 4, 3, 1, 0, 13, 14, 5, 5, 6, 6};
  for (int kind = 0; kind < 11; ++kind) EXPECT_EQ(ChatChannelByKind[kind], expected[kind]) << kind;
}

}  // namespace

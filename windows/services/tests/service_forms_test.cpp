// The currency, portal and premium windows on the windows' kit with the player's own
// entity: what they show from the player, the session and the game data, the settings
// they write, and the requests they queue, byte for byte.
#include <bit>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "entities/objects/model_instance_barrel.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "logic/records/locations.h"
#include "logic/schema/schema.h"
#include "net/link/message_ids.h"
#include "windows/services/currency_form.h"
#include "windows/services/portal_form.h"
#include "windows/services/premium_form.h"
#include "windows/services/tests/service_forms_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::service_forms_test {
namespace {

using session_test::utf8;

// ---- currency ----------------------------------------------------------------------------

class CurrencyTest : public ServiceFormsTest {
 protected:
  // The configuration is shared by the whole process, so the currency these tests write is put
  // back to 1 for whatever runs next.
  void TearDown() override {
    Config::global().currency = 1;
    ServiceFormsTest::TearDown();
  }
  // The button's position in the panel is the currency's number: child 0 is gold and child 3 the
  // fourth currency. The checks on the saved setting rely on this.
  static CheckButton* button(Control* window, int i) {
    return window->getChild<Panel>("buttons")->getChildAt<CheckButton>(i);
  }
  // Returns all checked buttons and not just the first, so comparing with a list of one also
  // proves that the others were unchecked.
  static std::vector<int> checkedButtons(Control* window) {
    std::vector<int> out;
    for (int i = 0; i < CurrencyForm::kCurrencies; ++i)
      if (button(window, i)->flags & CheckButton::checked) out.push_back(i);
    return out;
  }
  // Moves, presses and releases at the button's centre through the mouse events, so a disabled
  // button can refuse it. The kit's click() raises the event count directly and would pass over
  // that.
  static void clickAt(Control* c) {
    const Tvec<short, 2> at = centre(c);
    mouse(MouseEventType::mouseMove, at);
    mouse(MouseEventType::lbDown, at);
    mouse(MouseEventType::lbUp, at);
  }
};

TEST_F(CurrencyTest, TheSavedCurrencyIsCheckedAndGoldNeverSelectable) {
  // Gold, number 0, is left out because it cannot be the setting.
  for (int saved : {1, 2, 3}) {
    SCOPED_TRACE(saved);
    Config::global().currency = saved;
    // The same call opens and closes: it returns the window when there was none, and the second
    // call in this loop removes it, so the next round builds one from the new setting.
    Form* window = client->toggleCurrency();
    ASSERT_NE(dynamic_cast<CurrencyForm*>(window), nullptr);
    EXPECT_EQ(checkedButtons(window), std::vector<int>{saved});
    EXPECT_TRUE(disabled(button(window, 0)));
    EXPECT_FALSE(disabled(button(window, 3)));
    client->toggleCurrency();  // toggled away
    EXPECT_EQ(client->findForm("currency"), nullptr);
  }
  Config::global().currency = 2;
  auto* window = dynamic_cast<CurrencyForm*>(client->toggleCurrency());
  ASSERT_NE(window, nullptr);
  // The layout is updated first because clickAt takes its point from where the button stands.
  window->updateLayout();
  // A press on gold does nothing; one on the fourth currency makes it the setting.
  clickAt(button(window, 0));
  // windowQuant is the window's frame step, called by hand here; the setting is read after it, so
  // both the refused and the accepted press have been dealt with.
  window->windowQuant();
  EXPECT_EQ(checkedButtons(window), std::vector<int>{2});
  EXPECT_EQ(Config::global().currency, 2);
  clickAt(button(window, 3));
  window->windowQuant();
  EXPECT_EQ(checkedButtons(window), std::vector<int>{3});
  EXPECT_EQ(Config::global().currency, 3);
}

TEST_F(CurrencyTest, EachFrameShowsTheFourAmounts) {
  auto* window = dynamic_cast<CurrencyForm*>(client->toggleCurrency());
  ASSERT_NE(window, nullptr);
  // The third amount needs more than 32 bits: 0x100000002 is 4294967298, and cut to 32 bits it
  // would show as 2.
  hero->purse = {1500, 7, 0x1'0000'0002ull, 0};
  window->windowQuant();
  std::vector<std::string> amounts;
  Control* panels = window->getChild<Panel>("currencies");
  for (int i = 0; i < CurrencyForm::kCurrencies; ++i)
    amounts.push_back(utf8(panels->getChildAt<Panel>(i)->getChild<Text>("amount")->text.view()));
  EXPECT_EQ(amounts, (std::vector<std::string>{"1500", "7", "4294967298", "0"}));
}

// ---- premium ------------------------------------------------------------------------------

class PremiumTest : public ServiceFormsTest {
 protected:
  // The expected end dates are written in UTC, so the process time zone is switched to it;
  // otherwise the texts would depend on the machine. The old value is kept as an optional because
  // an unset variable must be told apart from one that is set.
  void SetUp() override {
    ServiceFormsTest::SetUp();
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library reads TZ again here, so the change takes effect before the first date is
    // formatted.
    tzset();
    // Each offer is a number of days and a price. Its position in this list is the row id and also
    // the index sent when paying.
    premiums() = {{7, 100}, {30, 250}, {90, 600}};
  }
  // Undoes the shared state: the offers are emptied and TZ is restored, or removed if it was not
  // set before. tzset has to follow the change to the variable.
  void TearDown() override {
    premiums().clear();
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    ServiceFormsTest::TearDown();
  }
  PremiumForm* open() { return dynamic_cast<PremiumForm*>(client->openPremium()); }
  static ListBox* list(Control* window) { return window->getChild<ListBox>("list"); }

 private:
  std::optional<std::string> savedTz_;
};

TEST_F(PremiumTest, RowsOfTheOffersAndAModalWindow) {
  client->realMoney = 420;
  PremiumForm* window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ui().modal.get(), window);
  std::vector<std::string> rows;
  for (int id = 0; id < 3; ++id) {
    ListBox::Item* row = list(window)->findItem(id);
    ASSERT_NE(row, nullptr);
    rows.push_back(textOf(row, "time") + " | " + textOf(row, "price"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"7 дней | <img=ui/icons/iface/real1.png,2>100",
                                            "30 дней | <img=ui/icons/iface/real1.png,2>250",
                                            "90 дней | <img=ui/icons/iface/real1.png,2>600"}));
  // "ok" is checked before the first frame as well as after it, so the button does not start out
  // enabled while no offer is chosen.
  EXPECT_TRUE(disabled(window->getChild<Button>("ok")));
  window->windowQuant();
  EXPECT_EQ(textOf(window, "reals"), "<img=ui/icons/iface/real1.png,2>420");
  EXPECT_TRUE(disabled(window->getChild<Button>("ok")));
}

// The chosen days are added to the later of now and the running premium's end. With now at
// 2023-11-14 22:13:20 and five days left, the base is 11-19, so 30 days give 12-19 and 7 days give
// 11-26. An end ten seconds ago is ignored and counting starts from now, giving 12-14.
TEST_F(PremiumTest, TheEndDateCountsFromNowOrFromTheRunningPremium) {
  constexpr std::int64_t kFiveDays = 5 * 86400;
  struct Case {
    const char* what;
    std::int64_t premiumEnd;
    int row;  // -1: none chosen
    const char* date;
  };
  const Case cases[] = {
      {"no premium, nothing chosen", 0, -1, ""},
      {"no premium, 30 days", 0, 1, "Премиум будет активен до: 2023-12-14 22:13"},
      {"an ended premium counts from now", kNow - 10, 1, "Премиум будет активен до: 2023-12-14 22:13"},
      {"running, nothing chosen", kNow + kFiveDays, -1, "Премиум будет активен до: 2023-11-19 22:13"},
      {"running, 30 days", kNow + kFiveDays, 1, "Премиум будет активен до: 2023-12-19 22:13"},
      {"running, 7 days", kNow + kFiveDays, 0, "Премиум будет активен до: 2023-11-26 22:13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client->premiumEnd = c.premiumEnd;
    // Every case opens a window of its own after premiumEnd is set, and closes it at the end, so
    // no choice is carried into the next case.
    PremiumForm* window = open();
    ASSERT_NE(window, nullptr);
    if (c.row >= 0) list(window)->select(list(window)->findItem(c.row));
    EXPECT_TRUE(window->windowQuant());
    EXPECT_EQ(textOf(window, "premiumDate"), c.date);
    // The button follows the choice and not the date: a running premium shows its end with nothing
    // chosen, yet "ok" stays disabled.
    EXPECT_EQ(disabled(window->getChild<Button>("ok")), c.row < 0);
    client->closeForm(window->name.c_str());
  }
}

TEST_F(PremiumTest, PayingSendsTheOffersIndexAndCloses) {
  PremiumForm* window = open();
  ASSERT_NE(window, nullptr);
  // The window closes itself during the frame below; this reference keeps it alive so that its
  // parent can be read afterwards.
  SharedRef<Control> hold(window);
  list(window)->select(list(window)->findItem(2));
  window->windowQuant();
  EXPECT_EQ(buttonText(window, "ok"), "Оплатить <img=ui/icons/iface/real1.png,2>600");
  EXPECT_TRUE(sent().empty());
  // click() just raises the button's event count. The request is queued when windowQuant next
  // runs, and its false result says that the window is done.
  click(window->getChild<Button>("ok"));
  EXPECT_FALSE(window->windowQuant());
  Bytes index;
  // The 16-bit payload is the offer's position, 2, and not its 90 days or its price of 600.
  index.u16(2);
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_ADD_PREMIUM, index)});
  EXPECT_EQ(window->parent(), nullptr);
}

// ---- portal -------------------------------------------------------------------------------

class PortalTest : public ServiceFormsTest {
 protected:
  static constexpr std::uint32_t kAbility = 40;
  static constexpr std::uint32_t kVale = 4;

  void SetUp() override {
    ServiceFormsTest::SetUp();
    auto* vale = new logic_location;
    vale->id = kVale;
    vale->name = u"Vale";
    vale->boundMaxX = 40;
    vale->boundMaxY = 40;
    logic.table(kTableLocations).append(vale);
  }
  // Adds the portal ability with its kind, its purpose (open a portal or remember a point) and the
  // number of points it allows. The count is a float because it is stored in the ability's schema
  // vector.
  logic_ability& ability(std::int32_t kind, bool remember, float count) {
    logic_ability& a = addAbility(kAbility, u"Portal", "portal.png");
    a.portalKind = kind;
    a.rememberPoint = remember;
    // Assigns just the base part that holds the vector, so the kind and the purpose set above are
    // kept. It must come before setValueAt, which writes into that vector.
    static_cast<SchemaVectorHandle&>(a) = makeSchemaVectorByName("Skill");
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(setValueAt(*a.vector, 18, count));
    return a;
  }
  static model_instance_player_c::TeleportPoint point(std::uint32_t location, float x, float y) {
    model_instance_player_c::TeleportPoint p;
    p.id = location;
    // The coordinates are stored as the bits of the floats: 30.0f goes in as its bit pattern, not
    // as the integer 30. An ordinary conversion would give the reader of the point a different
    // place.
    p.values[0] = std::bit_cast<std::uint32_t>(x);
    p.values[1] = std::bit_cast<std::uint32_t>(y);
    return p;
  }
  // The window as the ability use opens it: through the port, with the ability's id.
  PortalForm* open() {
    GameWindowArgs args;
    args.name = "portal";
    args.abilityId = kAbility;
    return dynamic_cast<PortalForm*>(client->addForm(gameWindows().create(GameWindow::Portal, args)));
  }
  // Each row as "text" or "text (off)", the chosen one marked with "*".
  static std::vector<std::string> rows(PortalForm* window) {
    std::vector<std::string> out;
    ListBox* list = window->getChild<ListBox>("list");
    // Stops at the first id that is not found, so it relies on row ids running from 0 without
    // gaps.
    for (int id = 0; ListBox::Item* row = list->findItem(id); ++id) {
      const auto* text = dynamic_cast<ListBox::TextItem*>(row);
      std::string line = text ? utf8(text->text->text.view()) : "?";
      if (disabled(row)) line += " (off)";
      if (list->selectedItem() == row) line += " *";
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(PortalTest, TheAbilitysListResizedAndFreePointsByPurpose) {
  // The expected name comes from the same function for the same place, so the test does not repeat
  // how a direction is worded.
  const std::string vale = utf8(DirectionName(kVale, 100, 100));
  struct Case {
    const char* what;
    std::int32_t kind;
    bool remember;
    float count;
    std::vector<std::string> rows;
    const char* title;
    const char* ok;
  };
  // Location 0 marks a free point. When opening, free rows are off and the choice starts on the
  // first usable one, row 1 in the first case; when remembering, row 0 can be taken at once. The
  // list is brought to the ability's count: two points grow to 3 or are cut to 1, and 2.9 is
  // truncated to 2, which adds one free point to the second list.
  const Case cases[] = {
      {"opening on the first list, grown by one free point", 1, false, 3,
       {"Свободно (off)", vale + " *", "Свободно (off)"}, "Открытие портала", "Открыть портал"},
      {"remembering on the first list: a free point can be chosen", 1, true, 3,
       {"Свободно *", vale, "Свободно"}, "Выбор точки портала", "Запомнить точку"},
      {"cut to the ability's count", 1, true, 1, {"Свободно *"}, "Выбор точки портала", "Запомнить точку"},
      {"another kind takes the second list", 2, false, 2.9f, {vale + " *", "Свободно (off)"}, "Открытие портала",
       "Открыть портал"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opening the window resizes the player's own list, so both lists are filled again for each
    // case. The ability table is cleared too, because the helper adds an ability with the same id.
    hero->teleportPointsA = {point(0, 0, 0), point(kVale, 100, 100)};
    hero->teleportPointsB = {point(kVale, 100, 100)};
    logic.table(kTableAbilities).clear();
    ability(c.kind, c.remember, c.count);
    PortalForm* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(rows(window), c.rows);
    EXPECT_EQ(textOf(window, "title"), c.title);
    EXPECT_EQ(buttonText(window, "ok"), c.ok);
    // Reads the player's list and not the window's rows: the added or removed points are kept in
    // the player.
    EXPECT_EQ((c.kind == 1 ? hero->teleportPointsA : hero->teleportPointsB).size(), c.rows.size());
    client->closeForm(window->name.c_str());
  }
}

TEST_F(PortalTest, ACountPastWhatAListCanHoldIsHeldToIt) {
  // A count of a billion (corrupt data) would ask for gigabytes of points.
  ability(1, true, 1e9f);
  hero->teleportPointsA = {point(kVale, 100, 100)};
  PortalForm* window = open();
  ASSERT_NE(window, nullptr);
  // The size is held to 65535, so the last row id is 65534 and the lookup of 65535 must find
  // nothing.
  EXPECT_EQ(hero->teleportPointsA.size(), 65535u);
  ListBox* list = window->getChild<ListBox>("list");
  EXPECT_NE(list->findItem(65534), nullptr);
  EXPECT_EQ(list->findItem(65535), nullptr);
}

TEST_F(PortalTest, TheMapOfAPointWithTheIconOnIt) {
  ability(1, true, 2);
  // Remembering selects the first row by itself, so the map of the Vale point is already shown
  // when the window opens.
  hero->teleportPointsA = {point(kVale, 30, 90), point(0, 0, 0)};
  PortalForm* window = open();
  ASSERT_NE(window, nullptr);
  auto* picture = window->getChild<PictureBox>("map");
  auto* icon = window->getChild<PictureBox>("icon");
  EXPECT_TRUE(shown(picture));
  EXPECT_TRUE(shown(icon));
  EXPECT_FALSE(shown(window->getChild<PictureBox>("empty")));
  // Without a picture file the map takes the frame "map0".
  Control* frame = window->getChild<Panel>("map0");
  EXPECT_EQ(picture->pos, frame->pos);
  EXPECT_EQ(picture->size, frame->size);
  const Vec2 uv = worldToMapUV({30, 90}, *findLocation(kVale));
  // The icon is centred on the point: its position plus half its size equals the map's corner plus
  // the fraction of the map's size, truncated to whole pixels. Both halves use integer division,
  // so an odd icon size loses half a pixel.
  EXPECT_EQ(icon->pos.x + icon->size.x / 2, picture->pos.x + static_cast<int>(uv.x * picture->size.x));
  EXPECT_EQ(icon->pos.y + icon->size.y / 2, picture->pos.y + static_cast<int>(uv.y * picture->size.y));
  // A free point shows nothing new.
  const Tvec<short, 2> before = icon->pos;
  window->showPoint(1);
  EXPECT_EQ(icon->pos, before);
}

TEST_F(PortalTest, OkStoresTheChosenPointAndRunsTheWaitingAbilityAgain) {
  // A teleport on oneself, usable here, waiting in the player's ability place 0.
  logic_ability& teleport = ability(1, true, 2);
  teleport.options = 0x8000;
  teleport.skillInt5 = 2;
  ASSERT_TRUE(setValueAt(*teleport.vector, 29, 1));
  const StorageId place = makeStorageId(IS_ABILITY, 0, 0);
  // The ability's id is put into the place's record before the use is checked, since the check is
  // given just the place.
  hero->items.lookup(place).typeId = static_cast<std::int32_t>(kAbility);
  hero->teleportPointsA = {point(kVale, 30, 90), point(0, 0, 0)};
  // No point is chosen yet, so this first check stops at opening the window and leaves the place
  // in selectedAction, from which the ability can be run again.
  hero->checkAbilityUse(place);  // opens the window through the port
  EXPECT_EQ(hero->selectedAction, place);
  auto* window = dynamic_cast<PortalForm*>(client->findForm("portal"));
  ASSERT_NE(window, nullptr);
  SharedRef<Control> hold(window);
  ListBox* list = window->getChild<ListBox>("list");
  // Drops the row chosen at opening, to show that "ok" is disabled without a choice and that the
  // window nevertheless stays open.
  list->select(nullptr);
  EXPECT_TRUE(window->windowQuant());
  EXPECT_TRUE(disabled(window->getChild<Button>("ok")));
  // Row 1 is a free point; it can be taken because this ability remembers a point and does not
  // open a portal.
  list->select(list->findItem(1));
  EXPECT_TRUE(window->windowQuant());
  EXPECT_FALSE(disabled(window->getChild<Button>("ok")));
  click(window->getChild<Button>("ok"));
  EXPECT_FALSE(window->windowQuant());
  // The stored value is the row's index in the player's list.
  EXPECT_EQ(hero->chosenTeleportPoint, 1);
  EXPECT_EQ(window->parent(), nullptr);  // the check with a point closed it
  EXPECT_EQ(hero->selectedAction, place);
}

}  // namespace
}  // namespace inventory_test::service_forms_test

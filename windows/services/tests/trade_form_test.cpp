// The trade window on the windows' kit with the player's own entity and a partner: the
// session's trade messages through the services port, the two sides, the money rule,
// the items put on the table from the bag, and the frames queued on the link.
#include <string>
#include <vector>

#include "entities/chars/model_instance_char.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
#include "windows/inventory/char_portrait.h"
#include "windows/services/chat_data.h"
#include "windows/services/tests/dialog_kit.h"
#include "windows/services/trade_form.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::trade_form_test {
namespace {

using session_test::utf8;

constexpr std::int32_t kSword = 10;
constexpr std::int32_t kKey = 20;

constexpr StorageId bag(int page, int slot) {
  return makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}
constexpr StorageId table(int page, int slot) {
  return makeStorageId(IS_TRADE, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}
std::string exchange(StorageId from, StorageId to) { return frameText(CQ_ITEM_EXCHANGE, Bytes().u32(from).u32(to)); }
std::string money(std::int64_t amount) { return frameText(CQ_TRADE_MONEY, Bytes().i64(amount)); }
const std::string kCancel = frameText(CQ_TRADE_CANCEL, Bytes());

class TradeFormTest : public DialogKitTest {
 protected:
  TradeFormTest() : DialogKitTest(services) {}
  void SetUp() override {
    DialogKitTest::SetUp();
    localizeAsIs({u"Повышай ставку!"});
    FormPrm& settings = entry("trade");
    settings.fillGrid = true;
    settings.panelInSlot = true;
    settings.gridSize = {3, 2};
    settings.gridElement = "ui/forms/storageCell.panel";
    ChatData::createGlobal();
    addItem(kSword, u"Sword", "items/sword.png", 3);
    addItem(kKey, u"Key", "items/potion.png", 6);
    hero->name_ = u"Me";
    partner = dynamic_cast<model_instance_char_c*>(realKinds.create(8));
    ASSERT_NE(partner, nullptr);
    partner->name_ = u"<b>x";
    partner->objectId = 77;
  }
  void TearDown() override {
    for (Control* c = ui().root.firstChild(); c; c = ui().root.firstChild()) ui().root.removeChild(c);
    ChatData::destroyGlobal();
    if (partner) partner->destroy();
    DialogKitTest::TearDown();
  }

  // SQ_TRADE_BEGIN as the session handles it.
  TradeForm* begin() {
    deliver(SQ_TRADE_BEGIN);
    return trade();
  }
  TradeForm* trade() { return dynamic_cast<TradeForm*>(client->findForm("trade")); }
  static Control* side(TradeForm* w, const char* name) { return w->getChild<Control>(name); }
  static std::string text(Control* c, const char* child) { return utf8(c->getChild<Text>(child)->text.view()); }
  static bool hasPortrait(Control* c) {
    for (Control* k = c->firstChild(); k; k = k->nextSibling())
      if (dynamic_cast<CharPortrait*>(k)) return true;
    return false;
  }
  static bool markShown(TradeForm* w, const char* name) { return shown(side(w, name)->getChild<Control>("accept")); }
  // The player types into the money field and leaves it.
  static EditBox* typeMoney(TradeForm* w, std::u16string_view typed) {
    auto* field = side(w, "0")->getChild<EditBox>("money");
    field->setText(typed, true);
    field->fireEvent(MouseEventType::focusLost, {0, 0});
    return field;
  }

  ServicesWindowsPort services;
  model_instance_char_c* partner = nullptr;
};

// Both sides named as they are and drawn; the offer only grows: a lower amount is put back
// with a note in the chat, an equal or higher one sent.
TEST_F(TradeFormTest, SidesAndTheMoneyRule) {
  client->setTradePartner(partner);
  TradeForm* w = begin();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(text(side(w, "0"), "name"), "Me");
  EXPECT_EQ(side(w, "1")->getChild<Text>("name")->text.view(), EscapeMarkup(u"<b>x"));
  EXPECT_TRUE(hasPortrait(side(w, "0")));
  EXPECT_TRUE(hasPortrait(side(w, "1")));
  EXPECT_EQ(side(w, "0")->getChild<EditBox>("money")->getText(), u"0");
  struct Case {
    const char16_t* typed;
    const char16_t* field;  // the field afterwards
    std::vector<std::string> frames;
    bool note;  // "Повышай ставку!" on the info channel
  };
  const Case cases[] = {
      {u"500", u"500", {money(500)}, false},
      {u"  300", u"500", {}, true},
      {u"-1", u"500", {}, true},
      {u"500", u"500", {money(500)}, false},
      {u"+4294967296", u"500", {}, true},  // read as a signed 32-bit value: 0
      {u"2147483647", u"2147483647", {money(2147483647)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.typed));
    const std::size_t before = ChatData::global().messages.size();
    EditBox* field = typeMoney(w, c.typed);
    EXPECT_EQ(field->getText(), c.field);
    EXPECT_EQ(sent(), c.frames);
    ASSERT_EQ(ChatData::global().messages.size(), before + (c.note ? 1 : 0));
    if (c.note) {
      EXPECT_EQ(ChatData::global().messages.back().text, u"Повышай ставку!");
      EXPECT_EQ(ChatData::global().messages.back().channel, 12);
    }
  }
}

// Without a stored partner the second side stays empty.
TEST_F(TradeFormTest, NoPartnerLeavesTheSecondSideEmpty) {
  TradeForm* w = begin();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(text(side(w, "1"), "name"), "");
  EXPECT_FALSE(hasPortrait(side(w, "1")));
  EXPECT_TRUE(hasPortrait(side(w, "0")));
}

// Items reach the table from the bag's pages other than page 1: used (the first free
// place) or dropped on an empty place of the table's first page. A use always answers
// yes, so no other window takes the item.
TEST_F(TradeFormTest, ItemsOnTheTable) {
  Form* bagWindow = open("bag", IS_BAG);
  ASSERT_NE(bagWindow, nullptr);
  TradeForm* w = begin();
  ASSERT_NE(w, nullptr);
  put(bag(0, 2), kSword);
  put(bag(1, 3), kKey);
  put(table(0, 0), kSword);
  queued.clear();
  GameWindowsPort& port = gameWindows();
  struct Case {
    const char* what;
    std::function<bool()> act;
    bool answer;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"use from page 0", [&] { return port.accept(*w, bag(0, 2), true); }, true, {exchange(bag(0, 2), table(0, 1))}},
      {"use asked only", [&] { return port.accept(*w, bag(0, 2), false); }, true, {}},
      {"use from page 1", [&] { return port.accept(*w, bag(1, 3), true); }, true, {}},
      {"drop on an empty place", [&] { return port.receive(*w, bag(0, 2), table(0, 4), true); }, true,
       {exchange(bag(0, 2), table(0, 4))}},
      {"drop asked only", [&] { return port.receive(*w, bag(0, 2), table(0, 4), false); }, true, {}},
      {"drop from page 1", [&] { return port.receive(*w, bag(1, 3), table(0, 4), true); }, false, {}},
      {"drop on an occupied place", [&] { return port.receive(*w, bag(0, 2), table(0, 0), true); }, false, {}},
      {"drop on a place off page 0", [&] { return port.receive(*w, bag(0, 2), table(1, 4), true); }, false, {}},
      {"drop from another storage", [&] { return port.receive(*w, makeStorageId(IS_WAREHOUSE, 0, 1), table(0, 4), true); },
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.act(), c.answer);
    EXPECT_EQ(sent(), c.frames);
  }
  // A full table takes nothing, and still answers yes.
  for (int i = 1; i < 6; ++i) put(table(0, i), kSword);
  EXPECT_TRUE(port.accept(*w, bag(0, 2), true));
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

// The acceptance marks follow "ok", the partner and the reset; the partner's offer shows
// (the player's own echo does not); the trade's end closes the window without a cancel,
// while any other end of the window cancels the trade.
TEST_F(TradeFormTest, AcceptanceOffersAndTheEnd) {
  client->setTradePartner(partner);
  TradeForm* w = begin();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(markShown(w, "0"));
  EXPECT_FALSE(markShown(w, "1"));
  deliver(CQ_TRADE_ACCEPT);
  EXPECT_TRUE(markShown(w, "1"));
  click(w, "ok");
  client->updateForms();
  EXPECT_EQ(sent(), std::vector<std::string>{frameText(CQ_TRADE_ACCEPT, Bytes())});
  EXPECT_TRUE(markShown(w, "0"));
  EXPECT_TRUE(w->getChild<Control>("ok")->flags & Control::disabled);
  deliver(SQ_TRADE_RESET_ACCEPT);
  EXPECT_FALSE(markShown(w, "0"));
  EXPECT_FALSE(markShown(w, "1"));
  EXPECT_FALSE(w->getChild<Control>("ok")->flags & Control::disabled);

  deliver(SA_TRADE_MONEY, Bytes().u8(0).i64(900));
  EXPECT_EQ(text(side(w, "1"), "money"), "");
  deliver(SA_TRADE_MONEY, Bytes().u8(1).i64(5'000'000'000));
  EXPECT_EQ(text(side(w, "1"), "money"), "5000000000");
  EXPECT_EQ(sent(), std::vector<std::string>{});

  deliver(SQ_TRADE_END);
  EXPECT_EQ(trade(), nullptr);
  EXPECT_EQ(sent(), std::vector<std::string>{});

  // "cancel" removes the window, which cancels the trade; so does closing every window.
  ASSERT_NE(begin(), nullptr);
  click(trade(), "cancel");
  client->updateForms();
  EXPECT_EQ(trade(), nullptr);
  EXPECT_EQ(sent(), std::vector<std::string>{kCancel});
  ASSERT_NE(begin(), nullptr);
  client->closeForms(0);
  EXPECT_EQ(trade(), nullptr);
  EXPECT_EQ(sent(), std::vector<std::string>{kCancel});
}

}  // namespace
}  // namespace inventory_test::trade_form_test

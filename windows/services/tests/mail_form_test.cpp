// The mail window on the windows' kit and the link fixture with the player's own entity:
// the letter list and the attachments' pieces as read, the inbox pages, the letter view,
// taking money and attachments (clicked, all in turn, paid on delivery), the questions
// answered after the list changed, the receiver check on the fake clock, and the letters
// sent, each as the bytes queued on the link.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/config/prm.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/mail_form.h"
#include "windows/services/services_windows.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::mail_form_test {
namespace {

using session_test::utf8;

constexpr std::int32_t kArrow = 10;   // stacks of 100
constexpr std::int32_t kPotion = 20;  // stacks of 5
constexpr std::int32_t kRune = 30;    // a stack size of 0 in the data
constexpr std::int32_t kGem = 40;     // stacks of 1

constexpr StorageId bag(int page, int slot) {
  return makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}
constexpr StorageId mailPlace(int slot) { return makeStorageId(MailForm::kKind, 0, static_cast<std::uint32_t>(slot)); }

std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string request(std::uint16_t id, const Bytes& payload) { return std::to_string(id) + ":" + session_test::hex(payload.b); }

struct Letter {
  std::uint64_t id;
  std::string sender;
  std::string title;
  std::string text;
  std::int64_t money = 0;
  std::uint8_t flags = 0;
  std::vector<std::pair<std::int32_t, std::int16_t>> items{};
};

Bytes& letterBytes(Bytes& b, const Letter& l) {
  b.u64(l.id).str(l.sender).str(l.title).str(l.text).i64(l.money).u8(l.flags).u32(0xdeadbeef);
  b.u16(static_cast<std::uint16_t>(l.items.size()));
  for (const auto& [type, count] : l.items) b.u32(static_cast<std::uint32_t>(type)).i16(count).u32(0).u16(0);
  return b;
}
Bytes listBytes(const std::vector<Letter>& letters) {
  Bytes b;
  b.u16(static_cast<std::uint16_t>(letters.size()));
  for (const Letter& l : letters) letterBytes(b, l);
  return b;
}
Bytes pick(std::uint64_t id, std::uint8_t number, std::uint16_t count) {
  return Bytes().u64(id).u8(number).u16(count);
}
// The pieces of a letter's attachments: "type:count#number".
std::vector<std::string> pieces(const MailLetter& letter) {
  std::vector<std::string> out;
  for (const ItemRecord& a : letter.attachments)
    out.push_back(std::to_string(a.typeId) + ":" + std::to_string(a.count) + "#" + std::to_string(a.listIndex));
  return out;
}

class MailTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    writeLayouts("windows/services/mail_layouts");
    FormPrm& settings = entry("mail");
    settings.fillGrid = true;
    settings.panelInSlot = true;
    settings.clearItems = true;
    settings.gridSize = {6, 1};
    settings.gridElement = "ui/forms/storageCell.panel";
    setGameWindows(&servicesPort);
    addItem(kArrow, u"Arrow", "items/arrow.png", 1).stackSize = 100;
    addItem(kPotion, u"Potion", "items/potion.png", 2).stackSize = 5;
    addItem(kRune, u"Rune", "items/rune.png", 1).stackSize = 0;
    addItem(kGem, u"Gem", "items/gem.png", 1).stackSize = 1;
    prm().mailColors[0] = {1, 0, 0, 1};
    prm().mailColors[1] = {0, 0, 1, 1};
    gameConstants().mailCost = 30;
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->name_ = u"Hero";
    hero->stateFlags_ |= model_instance_dynamic_c::kStateMobile;
    hero->bagSizes = {4, 0, 4, 4, 0};
    hero->purse = {1000, 0, 0, 0};
    client->state = ClientState::InGame;
    // The session reads the game's messages only with a location.
    holder.held = &here;
    previousHolder_ = setLocationHolder(&holder);
    for (const char16_t* text :
         {u"Нет места в сумке.", u"Хотите оплатить наложенный платеж?", u"Не хватает денег оплатить письмо",
          u"Вернуть", u"Удалить", u"Вернуть письмо?", u"Удалить письмо?", u"Назначьте цену наложеннного платежа",
          u"Нужно что-нибудь положить для отправки наложенным платежем"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    queued.clear();
  }
  void TearDown() override {
    setLocationHolder(previousHolder_);
    for (auto& colour : prm().mailColors) colour = {1, 1, 1, 1};
    gameConstants().mailCost = 0;
    InventoryTest::TearDown();
  }

  // The window as the session opens it; the letter list it asks for at once.
  MailForm* openMail() {
    auto* mail = dynamic_cast<MailForm*>(client->openMail());
    EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_GET_MAIL, Bytes())});
    return mail;
  }
  // A message received and read by the session.
  void deliver(std::uint16_t id, const Bytes& payload) {
    receive(id, payload.b);
    client->receiveQuant();
  }
  // One frame of the session's windows.
  void step() { client->updateForms(); }
  MailForm* openWith(const std::vector<Letter>& letters) {
    MailForm* mail = openMail();
    deliver(SA_MAIL_LIST, listBytes(letters));
    queued.clear();
    return mail;
  }
  std::vector<std::string> sent() { return sentFrames(); }
  static std::vector<ListBox::Item*> rows(MailForm* mail) {
    std::vector<ListBox::Item*> out;
    for (Control* c = mail->getChild<ListBox>("list")->container->firstChild(); c; c = c->nextSibling())
      out.push_back(static_cast<ListBox::Item*>(c));
    return out;
  }
  static std::string text(Control* c, const char* child) { return utf8(c->getChild<Text>(child)->text.view()); }
  static std::string pagesText(MailForm* mail) { return text(mail->getChild<Control>("pages"), "numbers"); }
  static void press(Control* c, MouseEventType type = MouseEventType::lbClick) { c->fireEvent(type, {1, 1}); }
  static FormHandle* view(MailForm* mail) { return dynamic_cast<FormHandle*>(mail->letterView.get()); }
  // The item controls the letter view shows: "type:count" (count -1 when hidden).
  static std::vector<std::string> viewItems(MailForm* mail) {
    std::vector<std::string> out;
    FormHandle* v = view(mail);
    if (!v) return out;
    for (Control* cell = v->getSlots(0).firstChild(); cell; cell = cell->nextSibling())
      if (auto* item = dynamic_cast<ItemControl*>(cell->firstChild()))
        out.push_back(std::to_string(item->typeId) + ":" + std::to_string(item->count));
    return out;
  }
  static ItemControl* viewItem(MailForm* mail, int k) {
    return dynamic_cast<ItemControl*>(view(mail)->getSlots(0).getChildAt<Control>(k)->firstChild());
  }
  // The text of the box on screen, a question or a notice.
  std::string boxText() {
    Form* box = client->heldForm(kHeldMessageBox, false);
    return box ? utf8(gameWindows().text(*box, "text")) : "(none)";
  }
  void showWriting(MailForm* mail) {
    auto* tabs = dynamic_cast<TabControl*>(mail->findChild("tabs", true));
    ASSERT_NE(tabs, nullptr);
    TabControl::selectTab(tabs, tabs->findChild("sendMail", false));
  }
  void itemsChange() { deliver(SA_ITEM_CHANGE, Bytes().u8(0).u32(bag(3, 3)).u32(kGem).i16(1).u32(0).u16(0)); }

  ServicesWindowsPort servicesPort;
  model_instance_player_c* hero = nullptr;
  session_test::FakeLocation here;
  session_test::FakeHolder holder;
  LocationHolderPort* previousHolder_ = nullptr;
};

// ---- the letters as read -------------------------------------------------------------------

TEST_F(MailTest, ReadsLettersAndCutsAttachmentsIntoStacks) {
  // The empty flag as each letter arrives.
  struct EmptyCase {
    Letter letter;
    bool empty;
  };
  const EmptyCase cases[] = {
      {{1, "a", "t", ""}, true},
      {{2, "a", "t", "x"}, false},
      {{3, "a", "t", "", 5}, false},
      {{4, "a", "t", "", 0, 0, {{kGem, 1}}}, false},
  };
  for (const EmptyCase& c : cases) {
    const Bytes b = listBytes({c.letter});
    const std::vector<std::uint8_t> frame = session_test::framed(SA_MAIL_LIST, b.b);
    PacketReader reader(frame.data(), frame.size());
    std::vector<MailLetter> letters;
    ASSERT_TRUE(readMailList(reader, letters));
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0].empty, c.empty) << c.letter.id;
    EXPECT_EQ(letters[0].unused, 0xdeadbeefu);
  }
  // A list cut inside its second letter keeps the first.
  Bytes cut = listBytes({{7, "Ann", "Hi", "text"}, {8, "Bob", "Yo", "more"}});
  cut.b.resize(cut.b.size() - 3);
  const std::vector<std::uint8_t> frame = session_test::framed(SA_MAIL_LIST, cut.b);
  PacketReader reader(frame.data(), frame.size());
  std::vector<MailLetter> letters;
  EXPECT_FALSE(readMailList(reader, letters));
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(utf8(letters[0].sender), "Ann");
  EXPECT_EQ(letters[0].id, 7u);

  // 250 arrows of stack size 100 and what follows them; a stack size of 0 leaves the
  // runes whole; a stack that fits stays one piece.
  MailLetter letter;
  for (auto [type, count] : {std::pair{kArrow, 250}, {kPotion, 5}, {kRune, 300}, {kGem, 2}}) {
    ItemRecord& r = letter.attachments.emplace_back(type);
    r.count = static_cast<std::int16_t>(count);
  }
  letter.prepareAttachments();
  EXPECT_EQ(pieces(letter), (std::vector<std::string>{"10:100#0", "10:100#0", "10:50#0", "20:5#1", "30:300#2",
                                                      "40:1#3", "40:1#3"}));
  // Taking the first piece lowers the numbers above 0 from there on.
  letter.removeAttachment(0);
  EXPECT_EQ(pieces(letter),
            (std::vector<std::string>{"10:100#0", "10:50#0", "20:5#0", "30:300#1", "40:1#2", "40:1#2"}));
  letter.removeAttachment(3);
  EXPECT_EQ(pieces(letter), (std::vector<std::string>{"10:100#0", "10:50#0", "20:5#0", "40:1#2", "40:1#2"}));
  letter.removeAttachment(9);  // past the end: nothing
  EXPECT_EQ(letter.attachments.size(), 5u);

  // A server count of 32767 with a stack size of 1, twice, then arrows: the cutting stops
  // at the piece limit, the rest of the first and everything after it stay whole, and the
  // counts still add up to what was sent.
  MailLetter flood;
  for (auto [type, count] : {std::pair{kGem, 32767}, {kGem, 32767}, {kArrow, 250}}) {
    ItemRecord& r = flood.attachments.emplace_back(type);
    r.count = static_cast<std::int16_t>(count);
  }
  flood.prepareAttachments();
  ASSERT_EQ(flood.attachments.size(), MailLetter::kMaxPieces + 2);
  const std::size_t last = MailLetter::kMaxPieces - 1;
  for (std::size_t i = 0; i < last; ++i) EXPECT_EQ(flood.attachments[i].count, 1) << i;
  const std::vector<std::string> all = pieces(flood);
  const std::vector<std::string> tail(all.begin() + static_cast<std::ptrdiff_t>(last), all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"40:" + std::to_string(32767 - last) + "#0", "40:32767#1", "10:250#2"}));
}

// ---- the inbox ----------------------------------------------------------------------------

TEST_F(MailTest, InboxPagesSixLettersAndGoesBackWhenTheLastPageEmpties) {
  std::vector<Letter> letters;
  for (std::uint64_t id = 1; id <= 13; ++id)
    letters.push_back({id, "from" + std::to_string(id), "title" + std::to_string(id), "x", 0,
                       static_cast<std::uint8_t>(id % 2 ? MailLetter::kRead : 0)});
  letters[12].sender = "<b>";  // id 13: shown first
  letters[12].items = {{kArrow, 150}};
  MailForm* mail = openWith(letters);
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->getChild<Text>("sendCost")->text.view(), u"30");
  mail->windowQuant();
  EXPECT_EQ(pagesText(mail), "1/3");
  std::vector<ListBox::Item*> shown = rows(mail);
  ASSERT_EQ(shown.size(), 6u);
  // Highest id first; the sender as written; read rows in colour 1, unread in colour 0;
  // the first attachment's first piece with its count.
  EXPECT_EQ(text(shown[0], "sender"), "<|b>");
  EXPECT_EQ(text(shown[1], "sender"), "from12");
  EXPECT_EQ(shown[0]->getChild<Text>("title")->colour, prm().mailColors[1].argb());
  EXPECT_EQ(shown[1]->getChild<Text>("sender")->colour, prm().mailColors[0].argb());
  auto* item = dynamic_cast<ItemControl*>(shown[0]->getChild<Control>("slot")->firstChild());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->count, 100);
  EXPECT_EQ(shown[1]->getChild<Control>("slot")->firstChild(), nullptr);
  EXPECT_TRUE(mail->getChild<Control>("prev")->flags & Control::disabled);

  for (const char* expected : {"2/3", "3/3"}) {
    press(mail->getChild<Control>("next"));
    mail->windowQuant();
    mail->windowQuant();
    EXPECT_EQ(pagesText(mail), expected);
  }
  EXPECT_TRUE(mail->getChild<Control>("next")->flags & Control::disabled);
  shown = rows(mail);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(text(shown[0], "sender"), "from1");
  // Opening the only letter of page 3 and deleting it.
  press(shown[0]);
  EXPECT_TRUE(sent().empty());  // already read
  ASSERT_NE(view(mail), nullptr);
  mail->windowQuant();
  press(view(mail)->getChild<Control>("delete"));
  mail->windowQuant();
  EXPECT_EQ(boxText(), "Удалить письмо?");
  answer("yes");
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_DELETE_MAIL, Bytes().u64(1))});
  EXPECT_EQ(view(mail), nullptr);
  mail->windowQuant();  // the emptied page is left, the numbers follow on the next frame
  mail->windowQuant();
  EXPECT_EQ(pagesText(mail), "2/2");
  EXPECT_EQ(mail->page, 1);
  EXPECT_EQ(rows(mail).size(), 6u);
  // "refresh" asks again.
  press(mail->getChild<Control>("refresh"));
  mail->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_GET_MAIL, Bytes())});
}

TEST_F(MailTest, TheLetterViewShowsTheLetterAsWritten) {
  std::vector<std::pair<std::int32_t, std::int16_t>> eight;
  for (int i = 0; i < 8; ++i) eight.emplace_back(kGem, 1);
  struct Case {
    Letter letter;
    std::string money;
    std::size_t slots;
    bool pickMoney;
    bool pickAll;
    const char* deleteCaption;
  };
  const Case cases[] = {
      // More than 32 bits of money shown whole; six of eight attachments.
      {{0x100000002ull, "<b>", "<i>title", "the <u>text", (std::int64_t{1} << 32) + 5, 0, eight}, "4294967301", 6,
       true, true, "Удалить"},
      // Paid on delivery: the price, neither pick button, returned instead of deleted.
      {{9, "Bob", "Pay", "", 300, MailLetter::kCashOnDelivery, {{kGem, 1}}}, "300", 1, false, false, "Вернуть"},
      {{10, "Eve", "Note", "just text", 0, MailLetter::kRead}, "0", 0, false, false, "Удалить"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter.id);
    MailForm* mail = openWith({c.letter});
    ASSERT_NE(mail, nullptr);
    press(rows(mail).at(0));
    // An unread letter is marked read on the server and in its row.
    if (c.letter.flags & MailLetter::kRead)
      EXPECT_TRUE(sent().empty());
    else
      EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_READ_MAIL, Bytes().u64(c.letter.id))});
    EXPECT_EQ(rows(mail).at(0)->getChild<Text>("title")->colour, prm().mailColors[1].argb());
    FormHandle* v = view(mail);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(client->findForm("letter"), v);
    EXPECT_EQ(text(v, "money"), c.money);
    EXPECT_EQ(viewItems(mail).size(), c.slots);
    EXPECT_EQ(shown(v->getChild<Control>("pickMoney")), c.pickMoney);
    EXPECT_EQ(shown(v->getChild<Control>("pickAll")), c.pickAll);
    mail->windowQuant();
    EXPECT_EQ(utf8(v->getChild<Control>("delete")->getCaptionText()->text.view()), c.deleteCaption);
    if (c.letter.id == 0x100000002ull) {
      // Other players' texts shown literally.
      EXPECT_EQ(text(v, "sender"), "<|b>");
      EXPECT_EQ(text(v, "title"), "<|i>title");
      EXPECT_EQ(utf8(v->getChild<TextBox>("text")->text->text.view()), "the <|u>text");
    }
    client->closeForm("mail");
    EXPECT_EQ(client->findForm("letter"), nullptr);  // the view goes with the window
    queued.clear();
  }
}

// ---- taking what a letter holds ----------------------------------------------------------

TEST_F(MailTest, AttachmentPiecesAreTakenOneByOne) {
  MailForm* mail = openWith({{5, "Ann", "Arrows", "", 0, MailLetter::kRead, {{kArrow, 250}, {kGem, 1}}}});
  ASSERT_NE(mail, nullptr);
  press(rows(mail).at(0));
  EXPECT_EQ(viewItems(mail), (std::vector<std::string>{"10:100", "10:100", "10:50", "40:-1"}));
  press(viewItem(mail, 0));
  mail->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_PICK_ATTACH, pick(5, 0, 100))});
  EXPECT_EQ(pieces(mail->letters[0]), (std::vector<std::string>{"10:100#0", "10:50#0", "40:1#0"}));
  EXPECT_EQ(viewItems(mail), (std::vector<std::string>{"10:100", "10:50", "40:-1"}));
  // A right release takes the gem.
  press(viewItem(mail, 2), MouseEventType::rbUp);
  mail->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_PICK_ATTACH, pick(5, 0, 1))});
  // The money of a letter holding nothing else: the list is asked for once.
  deliver(SA_MAIL_LIST, listBytes({{7, "Ann", "Gold", "", 50, MailLetter::kRead}}));
  press(rows(mail).at(0));
  press(view(mail)->getChild<Control>("pickMoney"));
  mail->windowQuant();
  EXPECT_EQ(sent(), (std::vector<std::string>{request(CQ_PICK_ATTACH, pick(7, 255, 0)), request(CQ_GET_MAIL, Bytes())}));
}

TEST_F(MailTest, PickAllTakesTheMoneyThenOneAttachmentEachTimeTheItemsChange) {
  MailForm* mail = openWith(
      {{5, "Ann", "All", "", 500, MailLetter::kRead, {{kGem, 1}, {kPotion, 3}, {kArrow, 20}}}});
  ASSERT_NE(mail, nullptr);
  press(rows(mail).at(0));
  press(view(mail)->getChild<Control>("pickAll"));
  step();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_PICK_ATTACH, pick(5, 255, 0))});
  EXPECT_EQ(mail->letters[0].money, 0);
  EXPECT_FALSE(shown(view(mail)->getChild<Control>("pickMoney")));
  step();
  EXPECT_TRUE(sent().empty());  // no item changed yet
  const std::vector<std::string> expected[] = {
      {request(CQ_PICK_ATTACH, pick(5, 0, 1))},
      {request(CQ_PICK_ATTACH, pick(5, 0, 3))},
      // Nothing is left: the list is asked for anew.
      {request(CQ_PICK_ATTACH, pick(5, 0, 20)), request(CQ_GET_MAIL, Bytes())},
  };
  for (const auto& frames : expected) {
    itemsChange();
    step();
    EXPECT_EQ(sent(), frames);
    EXPECT_FALSE(hero->itemsChanged);
  }
  EXPECT_FALSE(mail->pickAll);
  EXPECT_TRUE(mail->letters[0].attachments.empty());
  itemsChange();
  step();
  EXPECT_TRUE(sent().empty());
  // "pickAll" asked for one letter takes nothing from the next one opened.
  deliver(SA_MAIL_LIST, listBytes({{6, "Bob", "Next", "", 70, MailLetter::kRead, {{kGem, 1}}}}));
  hero->itemsChanged = false;
  press(rows(mail).at(0));
  press(view(mail)->getChild<Control>("pickAll"));
  step();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_PICK_ATTACH, pick(6, 255, 0))});
  itemsChange();
  press(rows(mail).at(0));
  step();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(mail->letters[0].attachments.size(), 1u);
}

TEST_F(MailTest, AFullBagPageStopsPickAll) {
  MailForm* mail = openWith({{5, "Ann", "All", "", 0, MailLetter::kRead, {{kGem, 1}, {kGem, 1}}}});
  ASSERT_NE(mail, nullptr);
  const int page = model_instance_player_c::bagTabOf(kGem);
  for (int slot = 0; slot < 4; ++slot) put(bag(page, slot), kPotion);
  hero->itemsChanged = true;
  press(rows(mail).at(0));
  press(view(mail)->getChild<Control>("pickAll"));
  mail->windowQuant();
  EXPECT_EQ(boxText(), "Нет места в сумке.");
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(mail->pickAll);
  EXPECT_EQ(mail->letters[0].attachments.size(), 2u);
}

TEST_F(MailTest, CashOnDeliveryIsPaidOnYesAndRefusedWithoutTheMoney) {
  struct Case {
    std::uint64_t purse;
    const char* box;
    const char* answer;
    std::vector<std::string> frames;
    std::size_t left;
  };
  const Case cases[] = {
      {300, "Хотите оплатить наложенный платеж?", "yes", {request(CQ_PICK_ATTACH, pick(9, 1, 2))}, 1},
      {300, "Хотите оплатить наложенный платеж?", "no", {}, 2},
      {299, "Не хватает денег оплатить письмо", nullptr, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.purse);
    MailForm* mail = openWith({{9, "Bob", "Pay", "", 300, MailLetter::kRead | MailLetter::kCashOnDelivery,
                                {{kGem, 1}, {kPotion, 2}}}});
    ASSERT_NE(mail, nullptr);
    hero->purse[0] = c.purse;
    press(rows(mail).at(0));
    press(viewItem(mail, 1));
    mail->windowQuant();
    EXPECT_EQ(boxText(), c.box);
    EXPECT_TRUE(sent().empty());
    if (c.answer) answer(c.answer);
    EXPECT_EQ(sent(), c.frames);
    const MailLetter& letter = mail->letters[0];
    EXPECT_EQ(letter.attachments.size(), c.left);
    // Paid: the letter is an ordinary one, its attachments free to take.
    EXPECT_EQ(letter.money, c.left == 1 ? 0 : 300);
    EXPECT_EQ((letter.flags & MailLetter::kCashOnDelivery) != 0, c.left != 1);
    if (c.left == 1) EXPECT_EQ(viewItems(mail), std::vector<std::string>{"40:-1"});
    client->closeForm("mail");
    client->updateForms();
    queued.clear();
  }
}

// The questions act on the letter asked about, whatever the list holds by the answer.
TEST_F(MailTest, AnAnswerActsOnTheLetterAskedAboutAfterTheListChanged) {
  MailForm* mail = openWith({{5, "Ann", "One", "x", 0, MailLetter::kRead}, {3, "Bob", "Two", "y", 0, MailLetter::kRead}});
  ASSERT_NE(mail, nullptr);
  press(rows(mail).at(1));  // Bob's letter, id 3
  mail->windowQuant();
  press(view(mail)->getChild<Control>("delete"));
  mail->windowQuant();
  EXPECT_EQ(boxText(), "Удалить письмо?");
  // A new list puts another letter where the asked one was.
  deliver(SA_MAIL_LIST, listBytes({{8, "Cid", "New", "z"}, {5, "Ann", "One", "x", 0, MailLetter::kRead},
                                   {3, "Bob", "Two", "y", 0, MailLetter::kRead}}));
  queued.clear();
  EXPECT_EQ(view(mail), nullptr);
  answer("yes");
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_DELETE_MAIL, Bytes().u64(3))});
  ASSERT_EQ(mail->letters.size(), 2u);
  EXPECT_EQ(mail->letters[1].id, 5u);
  // A payment asked for before the letter went away does nothing.
  deliver(SA_MAIL_LIST, listBytes({{9, "Bob", "Pay", "", 10, MailLetter::kRead | MailLetter::kCashOnDelivery,
                                    {{kGem, 1}}}}));
  press(rows(mail).at(0));
  press(viewItem(mail, 0));
  mail->windowQuant();
  EXPECT_EQ(boxText(), "Хотите оплатить наложенный платеж?");
  deliver(SA_MAIL_LIST, listBytes({}));
  queued.clear();
  answer("yes");
  EXPECT_TRUE(sent().empty());
}

TEST_F(MailTest, ReplyWritesToTheSender) {
  MailForm* mail = openWith({{5, "Ann", "Hello", "x", 0, MailLetter::kRead}});
  ASSERT_NE(mail, nullptr);
  EXPECT_TRUE(mail->isInboxShown());
  EXPECT_FALSE(mail->isActive());
  press(rows(mail).at(0));
  press(view(mail)->getChild<Control>("reply"));
  mail->windowQuant();
  EXPECT_EQ(view(mail), nullptr);
  EXPECT_TRUE(mail->isWritingShown());
  EXPECT_TRUE(mail->isActive());
  EXPECT_EQ(utf8(mail->field("receiver")->getText()), "Ann");
  EXPECT_EQ(utf8(mail->field("title")->getText()), "Re: Hello");
  // The writing page keeps the bag open.
  mail->windowQuant();
  EXPECT_NE(client->findForm("bag"), nullptr);
}

// ---- writing --------------------------------------------------------------------------------

// A bag item dropped onto the mail window: while the inbox is shown the window takes no
// items, so the session offers it to nobody and the drop is refused; the writing page
// takes it as a proxy. Hidden, the window is still found for what it holds.
TEST_F(MailTest, OnlyTheWritingPageTakesADrop) {
  MailForm* mail = openMail();
  ASSERT_NE(mail, nullptr);
  ASSERT_NE(client->showBag(), nullptr);
  put(bag(0, 1), kGem);
  EXPECT_FALSE(mail->isActive());
  for (const bool evenHidden : {false, true}) EXPECT_EQ(client->storageForm(MailForm::kKind, evenHidden), nullptr);
  EXPECT_FALSE(hero->moveItem(bag(0, 1), mailPlace(2), false));
  hero->moveItem(bag(0, 1), mailPlace(2), true);
  EXPECT_EQ(map().lookup(mailPlace(2)).storageId, 0u);

  showWriting(mail);
  EXPECT_TRUE(mail->isActive());
  EXPECT_EQ(client->storageForm(MailForm::kKind, false), mail);
  EXPECT_TRUE(hero->moveItem(bag(0, 1), mailPlace(2), false));
  hero->moveItem(bag(0, 1), mailPlace(2), true);
  EXPECT_EQ(map().lookup(mailPlace(2)).storageId, bag(0, 1));

  mail->show(false);
  EXPECT_EQ(client->storageForm(MailForm::kKind, false), nullptr);
  EXPECT_EQ(client->storageForm(MailForm::kKind, true), mail);
}

TEST_F(MailTest, TheReceiverIsCheckedAtMostEveryTwoSecondsAndOnlyWhenNew) {
  MailForm* mail = openMail();
  ASSERT_NE(mail, nullptr);
  showWriting(mail);
  auto* receiver = mail->field("receiver");
  const std::uint32_t red = 0xFFFF0000u;
  const std::uint32_t white = 0xFFFFFFFFu;
  struct Step {
    const char* typed;
    int waitMs;
    std::int32_t answer;  // SA_CHAR_EXISTS delivered before the frame; -1 none
    std::vector<std::string> frames;
    std::uint32_t colour;
    bool send;
  };
  const auto check = [](const char* name) { return request(CQ_CHAR_EXISTS, Bytes().str(name)); };
  const Step steps[] = {
      {"", 0, -1, {}, white, false},
      {"  hERO ", 0, -1, {}, red, false},  // the player's own name, in another case
      {" Ann ", 0, -1, {check("Ann")}, white, false},
      {"Bob", 500, -1, {}, white, false},      // one check at a time
      {"Bob", 500, 0, {}, white, false},       // Ann is no one; within two seconds of her check
      {"Bob", 1000, -1, {check("Bob")}, white, false},
      {"Bob", 3000, 77, {}, white, true},      // the same name is not asked again
      {"Hero", 0, -1, {}, red, false},
      {"Bob", 3000, -1, {check("Bob")}, white, false},  // asked anew after the own name
      {"Bob", 0, 77, {}, white, true},
      {"Zed", 3000, -1, {check("Zed")}, white, false},
      {"Zed", 0, 0, {}, red, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.typed) + " +" + std::to_string(s.waitMs));
    receiver->setText(wide(s.typed), true);
    clock.advanceMs(static_cast<std::uint64_t>(s.waitMs));
    if (s.answer >= 0) deliver(SA_CHAR_EXISTS, Bytes().u32(static_cast<std::uint32_t>(s.answer)));
    mail->windowQuant();
    EXPECT_EQ(sent(), s.frames);
    EXPECT_EQ(receiver->color, s.colour);
    EXPECT_EQ((mail->getChild<Control>("send")->flags & Control::disabled) == 0, s.send);
  }
  EXPECT_EQ(mail->receiverId, 0u);
}

TEST_F(MailTest, SendingCollectsTheProxiesAndChecksCashOnDelivery) {
  MailForm* mail = openMail();
  ASSERT_NE(mail, nullptr);
  put(bag(0, 1), kGem);
  put(bag(2, 0), kPotion, 4);
  put(bag(1, 0), kGem);
  // Refused while the inbox is shown and from bag page 1.
  EXPECT_FALSE(mail->accept(bag(0, 1), false));
  showWriting(mail);
  EXPECT_FALSE(mail->accept(bag(1, 0), true));
  EXPECT_TRUE(mail->move(bag(0, 1), mailPlace(2), false));
  EXPECT_FALSE(mail->move(mailPlace(2), mailPlace(3), false));
  auto* money = mail->field("money");
  EXPECT_EQ(utf8(money->getText()), "0");
  money->setText(u"12a", true);  // digits only
  EXPECT_EQ(utf8(money->getText()), "0");

  struct Case {
    bool pod;
    const char* money;
    int items;  // attached bag items
    const char* box;
    bool sends;
  };
  const Case cases[] = {
      {true, "0", 2, "Назначьте цену наложеннного платежа", false},
      {true, "25", 0, "Нужно что-нибудь положить для отправки наложенным платежем", false},
      {true, "25", 2, nullptr, true},
      {false, "4294967301", 1, nullptr, true},
  };
  mail->receiverId = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.money);
    client->closeForm("messageBox");
    if (c.items >= 1) EXPECT_TRUE(mail->accept(bag(0, 1), true));
    if (c.items >= 2) EXPECT_FALSE(mail->move(bag(2, 0), mailPlace(3), true));
    EXPECT_EQ(map().lookup(mailPlace(0)).storageId, c.items >= 1 ? bag(0, 1) : 0u);
    mail->field("title")->setText(u"Title", true);
    mail->field("text")->setText(u"Body", true);
    money->setText(wide(c.money), true);
    mail->getChild<CheckButton>(c.pod ? "pod" : "sendMoney")->setChecked(true);
    mail->send();
    // The slots are emptied either way.
    EXPECT_TRUE(map().lookup(mailPlace(0)).empty());
    EXPECT_TRUE(map().lookup(mailPlace(3)).empty());
    EXPECT_EQ(boxText(), c.box ? c.box : "(none)");
    if (!c.sends) {
      EXPECT_TRUE(sent().empty());
      continue;
    }
    Bytes expected;
    expected.u32(77).str("Title").str("Body").i64(std::stoll(c.money)).u8(c.pod ? 2 : 0);
    expected.u16(static_cast<std::uint16_t>(c.items)).u32(bag(0, 1));
    if (c.items == 2) expected.u32(bag(2, 0));
    EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SEND_MAIL, expected)});
    EXPECT_EQ(utf8(mail->field("title")->getText()), "");
    EXPECT_EQ(utf8(money->getText()), "0");
    EXPECT_TRUE(mail->getChild<CheckButton>("sendMoney")->flags & CheckButton::checked);
    EXPECT_FALSE(mail->getChild<CheckButton>("pod")->flags & CheckButton::checked);
  }
  // A slot used gives its item back to the bag.
  EXPECT_TRUE(mail->accept(bag(0, 1), true));
  EXPECT_GT(map().lookup(bag(0, 1)).lockCount, 0);
  EXPECT_FALSE(mail->use(mailPlace(0), true));
  EXPECT_TRUE(map().lookup(mailPlace(0)).empty());
  EXPECT_EQ(map().lookup(bag(0, 1)).lockCount, 0);
  // Closing the window lets the items it held go.
  EXPECT_TRUE(mail->accept(bag(0, 1), true));
  client->closeForm("mail");
  EXPECT_EQ(map().lookup(bag(0, 1)).lockCount, 0);
}

}  // namespace
}  // namespace inventory_test::mail_form_test

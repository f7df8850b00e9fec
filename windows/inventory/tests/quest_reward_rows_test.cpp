#include "windows/inventory/quest_reward_rows.h"

#include <string>
#include <vector>

#include "interface/controls/panel.h"
#include "interface/core/control_load.h"
#include "interface/skin/picture_box.h"
#include "windows/inventory/tests/inventory_kit.h"

namespace {

using inventory_test::InventoryTest;

// The item hint names the instance's item and its cards.
struct CardsLexem final : Lexem {
  void build(TString<char16_t>& out, const HintContext& context) override {
    std::string text = "item " + std::to_string(context.item ? context.item->itemId() : 0);
    if (context.item)
      for (std::uint32_t card : context.item->cardSlots()) text += " " + std::to_string(card);
    for (char c : text) out += static_cast<char16_t>(c);
  }
};

struct Picks final : QuestRewardChoice {
  void rewardChoice(int index) override { picked.push_back(index); }
  std::vector<int> picked;
};

class QuestRewardRowsTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    addItem(200, u"Sword", "items/sword.png");
    addItem(201, u"Shield", "items/shield.png");
    hintTemplates()->item.lexems.push_back(refl::SharedPtr<Lexem>(new CardsLexem));
    previousFactory_ = setTemporaryItemFactory(&logic_test::recordingTemporaryItem);
    resetQuestRewardInstances();
    const std::string text = "listbox=answers,0,0 {\nsize=300,400\n}\n";
    Control* c = CreateControl("listbox");
    ui().root.appendChild(c);
    c->loadFromText(text.data(), int(text.size()), 0, {0, 0}, true);
    list = dynamic_cast<ListBox*>(c);
    ASSERT_NE(list, nullptr);
    // Money, one fixed reward (three of item 200 with two card slots), two to choose from.
    quest.rewardMoney = 50;
    quest.rewards = {reward(200, 3, 0, 2), reward(201, 1, 1, 0), reward(200, 1, 1, 1)};
  }
  void TearDown() override {
    setTemporaryItemFactory(previousFactory_);
    InventoryTest::TearDown();
  }
  static logic_quest::Reward reward(std::int32_t id, std::int32_t quantity, std::int32_t options, std::int32_t slots) {
    return {.id = id, .quantity = quantity, .options = options, .slots = slots, .card0 = 7, .card1 = 8};
  }
  // The rows as "id:flags", reward rows "[panels]" with each panel's picture, count and hint.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (Control* c = list->container->firstChild(); c; c = c->nextSibling()) {
      auto* row = dynamic_cast<ListBox::Item*>(c);
      std::string line = std::to_string(row->id) + ":" + std::to_string(row->flags & Control::disabled);
      if (Control* slots = row->findChild("slots", false))
        for (Control* p = slots->firstChild(); p; p = p->nextSibling())
          line += " [" + std::string(p->getChild<PictureBox>("slot")->image.c_str()) + " x" +
                  utf8(p->getChild<Text>("count")->text.view()) + " " + utf8(p->hint.view()) + "]";
      out.push_back(line);
    }
    return out;
  }
  static std::string utf8(std::u16string_view s) { return std::string(s.begin(), s.end()); }

  ListBox* list = nullptr;
  logic_quest quest;
  temporary_item_factory_fn previousFactory_ = nullptr;
};

// The rows the reward list adds to a real list box, with and without a handler for the
// choice: texts disabled under the header id, panels in each row's grid with their
// picture, count and item hint, and the row ids following the last row's.
TEST_F(QuestRewardRowsTest, RowsPanelsAndHints) {
  for (bool chooser : {false, true}) {
    SCOPED_TRACE(chooser);
    list->container->removeChildren();
    list->addTextItem(u"header")->id = 5;
    Picks picks;
    QuestRewardRows rows(*list);
    EXPECT_EQ(questRewardList(rows, quest, chooser ? &picks : nullptr), true);
    EXPECT_EQ(shown(), (std::vector<std::string>{
                           "5:0",
                           "10011:2",
                           "10012:0 [ui/icons/items/sword.png x3 item 200 7 8]",
                           "10011:2",
                           "10012:0 [ui/icons/items/shield.png x item 201] [ui/icons/items/sword.png x item 200 7]",
                       }));
    const auto* text = dynamic_cast<ListBox::TextItem*>(list->findItem(10011));
    ASSERT_NE(text, nullptr);
    // The money reward's markup is read, not shown as text.
    EXPECT_TRUE(text->text->text.view().ends_with(u"50<img=ui/icons/iface/gold1.png,3><space=20>"));
    // The choice panels are buttons only with a handler; each click gives its index.
    Control* choiceRow = list->container->lastChild();
    Control* second = choiceRow->findChild("slots", false)->lastChild();
    EXPECT_EQ(second->findChild("button", false) != nullptr, chooser);
    if (chooser) {
      list->arrangeItems(true);
      const Tvec<short, 2> at = centre(second);
      mouse(MouseEventType::mouseMove, at);
      mouse(MouseEventType::lbDown, at);
      mouse(MouseEventType::lbUp, at);
      EXPECT_EQ(picks.picked, std::vector<int>{2});
    }
  }
}

// A quest without rewards adds nothing, and the rows it made are not left behind.
TEST_F(QuestRewardRowsTest, NoRewardsNoRows) {
  logic_quest empty;
  QuestRewardRows rows(*list);
  EXPECT_FALSE(questRewardList(rows, empty, nullptr));
  EXPECT_EQ(list->container->firstChild(), nullptr);
}

}  // namespace

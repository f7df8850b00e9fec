// The travel window on the windows' kit with the player's own entity: the points the
// player discovered, the point the window was opened at, the chosen point's location,
// price and line, and the travel request byte for byte.
#include <cmath>
#include <string>
#include <vector>

#include "interface/controls/panel.h"
#include "interface/skin/picture_box.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "net/link/message_ids.h"
#include "windows/services/infantas_form.h"
#include "windows/services/tests/service_forms_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::infantas_form_test {
namespace {

// Travel points of the sample layout: NPC 5 at (60, 80), 6 at (300, 240), 7 at (420, 60),
// each 24 x 24.
constexpr std::uint32_t kHere = 5, kThere = 6, kUndiscovered = 7;
constexpr std::uint32_t kPrice = 120;

class InfantasTest : public ServiceFormsTest {
 protected:
  void SetUp() override {
    ServiceFormsTest::SetUp();
    auto* harbour = new logic_location;
    harbour->id = 3;
    harbour->name = u"Harbour";
    logic.table(kTableLocations).append(harbour);
    for (std::uint32_t id : {kHere, kThere, kUndiscovered}) {
      auto* npc = new logic_npc;
      npc->id = id;
      npc->iprice = kPrice;
      npc->location = 3;
      logic.table(kTableNpcs).append(npc);
    }
    hero->infantaPoints = {kThere, kHere};
  }
  InfantasForm* open() { return dynamic_cast<InfantasForm*>(client->openInfantas(kHere)); }
  static CheckButton* point(Control* window, std::uint32_t id) {
    return window->getChild<Panel>("map")->getChild<CheckButton>(std::to_string(id));
  }
  static bool checked(const Control* c) { return (c->flags & CheckButton::checked) != 0; }
};

TEST_F(InfantasTest, OnlyDiscoveredPointsCanBeChosenAndTheCurrentOneIsMarked) {
  InfantasForm* window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->current, kHere);
  EXPECT_FALSE(disabled(point(window, kHere)));
  EXPECT_FALSE(disabled(point(window, kThere)));
  EXPECT_TRUE(disabled(point(window, kUndiscovered)));  // in the layout, not discovered
  EXPECT_TRUE(disabled(window->getChild<Button>("go")));
  EXPECT_FALSE(shown(point(window, kHere)->getChild<PictureBox>("picture")));
  window->windowQuant();
  CheckButton* here = point(window, kHere);
  EXPECT_TRUE(checked(here));
  EXPECT_EQ(here->flags & CheckButton::radio, 0u);
  EXPECT_TRUE(shown(here->getChild<PictureBox>("picture")));
  EXPECT_FALSE(shown(window->getChild<PictureBox>("line")));  // nothing chosen yet
  EXPECT_TRUE(disabled(window->getChild<Button>("go")));
}

TEST_F(InfantasTest, GoIsEnabledOnlyWithMoreGoldThanThePrice) {
  InfantasForm* window = open();
  ASSERT_NE(window, nullptr);
  window->windowQuant();
  point(window, kThere)->setChecked(true);
  for (std::uint64_t gold : {std::uint64_t{0}, std::uint64_t{kPrice}, std::uint64_t{kPrice + 1}}) {
    SCOPED_TRACE(gold);
    hero->purse[0] = gold;
    window->windowQuant();
    EXPECT_EQ(disabled(window->getChild<Button>("go")), gold <= kPrice);
  }
  EXPECT_TRUE(checked(point(window, kHere)));  // checked again after the choice unchecked it
  EXPECT_EQ(textOf(window, "locationName"), "Harbour");
  EXPECT_EQ(buttonText(window, "go"), "Переместиться 120<img=ui/icons/iface/gold1.png,3>");
}

TEST_F(InfantasTest, TheLineJoinsTheTwoCentresUnderBothPoints) {
  InfantasForm* window = open();
  ASSERT_NE(window, nullptr);
  window->windowQuant();
  point(window, kThere)->setChecked(true);
  window->windowQuant();
  auto* line = window->getChild<PictureBox>("line");
  EXPECT_TRUE(shown(line));
  // Centres (72, 92) and (312, 252): 240 across, 160 down.
  const double angle = std::atan2(240.0, -160.0) + M_PI / 2;
  EXPECT_NEAR(line->angle, angle, 1e-6);
  EXPECT_EQ(line->designSize.x, 288);  // 288.44 truncated
  EXPECT_EQ(line->designPos, (Tvec<short, 2>{(72 + 312 - 288) / 2, (92 + 252 - 4) / 2}));
  EXPECT_EQ(line->pos, line->designPos);  // laid out again
  // Drawn in order: the line, then the current point, then the chosen one.
  Control* map = window->getChild<Panel>("map");
  EXPECT_EQ(map->lastChild(), point(window, kThere));
  EXPECT_EQ(map->lastChild()->prevSibling(), point(window, kHere));
  EXPECT_EQ(map->lastChild()->prevSibling()->prevSibling(), line);
}

TEST_F(InfantasTest, GoSendsTheChosenPointAndCloses) {
  hero->purse[0] = 500;
  InfantasForm* window = open();
  ASSERT_NE(window, nullptr);
  SharedRef<Control> hold(window);
  window->windowQuant();
  point(window, kThere)->setChecked(true);
  window->windowQuant();
  EXPECT_TRUE(sent().empty());
  click(window->getChild<Button>("go"));
  EXPECT_FALSE(window->windowQuant());
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_TELEPORT2INFANTA, Bytes().u32(kThere))});
  EXPECT_EQ(window->parent(), nullptr);
}

}  // namespace
}  // namespace inventory_test::infantas_form_test

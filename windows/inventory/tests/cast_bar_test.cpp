// The cast bar on the game clock: progress of a running cast, the end, the red bar of an
// interrupted cast and its hold, a new cast over the red bar, the ability's icon and name,
// and the port's cast-bar operations.
#include "windows/inventory/cast_bar.h"

#include <memory>
#include <string>
#include <vector>

#include "entities/objects/model_instance_item.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "net/session/client.h"
#include "windows/inventory/tests/inventory_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::cast_bar_test {
namespace {

class CastBarTest : public InventoryTest {
 protected:
  CastBar* makeBar(bool target) {
    auto* bar = new CastBar(target);
    client->addForm(bar);
    return bar;
  }
  static ProgressBar* bar(CastBar* cast, const char* name) { return cast->getChild<ProgressBar>(name); }
  static bool shown(Control* c) { return c && (c->flags & Control::hidden) == 0; }
};

TEST_F(CastBarTest, RunningCastEndsAndInterruptHoldsRedBar) {
  CastBar* cast = makeBar(false);
  EXPECT_EQ(cast->name.view(), "cast");
  EXPECT_EQ(makeBar(true)->name.view(), "castTarget");
  EXPECT_FALSE(shown(cast));  // hidden at start
  EXPECT_EQ(client->playerCastBar(), cast);

  // A 2-second cast: 0.5 after one second, hidden on the first frame at its end.
  cast->start(2.0f);
  EXPECT_TRUE(shown(cast));
  EXPECT_TRUE(shown(bar(cast, "progress")));
  EXPECT_FALSE(shown(bar(cast, "progressRed")));
  advance(1000);
  EXPECT_TRUE(cast->windowQuant());
  EXPECT_FLOAT_EQ(bar(cast, "progress")->progress, 0.5f);
  advance(999);
  cast->windowQuant();
  EXPECT_TRUE(shown(cast));
  EXPECT_GE(bar(cast, "progress")->progress, 0.0f);
  EXPECT_LE(bar(cast, "progress")->progress, 1.0f);
  advance(1);
  EXPECT_TRUE(cast->windowQuant());
  EXPECT_FALSE(shown(cast));

  // Interrupted at 40 %: the red bar at 0.4 for 1.5 s.
  cast->start(1.0f);
  advance(400);
  cast->windowQuant();
  cast->interrupt();
  EXPECT_EQ(cast->endTime, -1);
  EXPECT_FALSE(shown(bar(cast, "progress")));
  EXPECT_TRUE(shown(bar(cast, "progressRed")));
  EXPECT_FLOAT_EQ(bar(cast, "progressRed")->progress, 0.4f);
  advance(1499);
  cast->windowQuant();
  EXPECT_TRUE(shown(cast));
  advance(1);
  cast->windowQuant();
  EXPECT_FALSE(shown(cast));

  // A new cast during the red period replaces it.
  cast->start(1.0f);
  cast->interrupt();
  advance(500);
  cast->start(4.0f);
  EXPECT_EQ(cast->holdUntil, -1);
  EXPECT_FALSE(shown(bar(cast, "progressRed")));
  EXPECT_TRUE(shown(bar(cast, "progress")));
  advance(1000);
  cast->windowQuant();
  EXPECT_FLOAT_EQ(bar(cast, "progress")->progress, 0.25f);
  // A cast of no length ends on the next frame without a bad rate.
  cast->start(0.0f);
  cast->windowQuant();
  EXPECT_FALSE(shown(cast));
}

// The port starts an ability's cast with its icon and name, interrupts and hides the bar.
TEST_F(CastBarTest, PortOperationsOnTheBar) {
  addAbility(7, u"Огненный шар", "fireball.png");
  CastBar* cast = makeBar(true);
  port.startCastBar(*cast, 7, 2.0f);
  EXPECT_TRUE(shown(cast));
  EXPECT_EQ(std::u16string(cast->getChild<Text>("name")->text.view()), u"Огненный шар");
  EXPECT_TRUE(shown(cast->getChild<Text>("name")));
  const PictureBox* icon = cast->getChild<PictureBox>("icon");
  EXPECT_STREQ(icon->image.c_str(), "ui/icons/fireball.png");
  advance(1000);
  cast->windowQuant();
  port.interruptCastBar(*cast);
  EXPECT_FLOAT_EQ(bar(cast, "progressRed")->progress, 0.5f);
  port.hideCastBar(*cast);
  EXPECT_FALSE(shown(cast));
}


// The player's collect: the port shows the object's item icon and collect time on the
// player's bar, without a name; its end hides the bar.
TEST_F(CastBarTest, PlayerCollectShowsItemIconAndTime) {
  LogicItem& herb = addItem(300, u"Трава", "herb.png");
  herb.collectTime = 2.5f;
  // An item lying in the world: flags, kind 0, id 101, at (4, 4), layer, yaw, item 300.
  const std::vector<std::uint8_t> body = session_test::Bytes().u8(0).u8(0).u32(101).f32(4).f32(4).u8(0).f32(0.5f)
                                             .i16(300).i16(1).u32(0).u32(0).u16(0).b;
  const std::vector<std::uint8_t> message = session_test::framed(SA_INSERT_INTER_OBJ, body);
  PacketReader reader(message.data(), message.size());
  ItemTask task(reader);
  std::unique_ptr<model_instance_item_c> object(new model_instance_item_c(task));
  ASSERT_EQ(object->item, &herb);

  CastBar* cast = makeBar(false);
  Form* ownFrame = client->addForm(new FormHandle("targetInfo", false));
  cast->getChild<Text>("name")->setVisible(true);
  port.showCollect(*ownFrame, true, object.get());
  EXPECT_TRUE(shown(cast));
  EXPECT_STREQ(cast->getChild<PictureBox>("icon")->image.c_str(), "ui/icons/herb.png");
  EXPECT_FALSE(shown(cast->getChild<Text>("name")));
  advance(1250);
  cast->windowQuant();
  EXPECT_FLOAT_EQ(bar(cast, "progress")->progress, 0.5f);
  port.showCollect(*ownFrame, false, object.get());
  EXPECT_FALSE(shown(cast));
}

}  // namespace
}  // namespace inventory_test::cast_bar_test

#include "entities/dynamic/model_instance_dynamic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/config/prm.h"
#include "app/modules/module.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "interface/core/control.h"
#include "interface/core/ui.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "interface/text/tag_expansion.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/tests/loose_files.h"
#include "platform/fs.h"
#include "logic/schema/tests/schema_fixture.h"
#include "models/attach/attachment.h"
#include "models/store/tests/code_store.h"
#include "models/update/mi_updater.h"
#include "net/link/message_ids.h"
#include "world/location/location.h"
#include "world/location/tests/ground_fixture.h"

namespace {

using entity_test::EntityTest;
using entity_test::RecordingEntity;
using session_test::Bytes;

TEST_F(EntityTest, SpawnReadsTheBaseRecordAndStartsFromTheDefaults) {
  spawn(501, 0, 0xEE);
  ASSERT_EQ(kinds.made.size(), 1u);
  model_instance_dynamic_c& e = *kinds.made[0];
  EXPECT_EQ(place.log, (std::vector<std::string>{"add:501"}));
  EXPECT_EQ(place.findObject(501), &e);
  EXPECT_EQ(e.serverId(), 501u);
  EXPECT_EQ(e.LocationObject::objectId, 501u);
  // Start values.
  EXPECT_EQ(e.kindMask, 4u);
  EXPECT_TRUE(e.isDynamic());
  EXPECT_EQ(e.stateFlags_, 7);
  EXPECT_EQ(e.buffCounters, 0);
  EXPECT_EQ(e.controlFlags, 0);
  EXPECT_EQ(e.motionFlags, 0);
  EXPECT_EQ(e.effectCounters, 0u);
  EXPECT_EQ(e.labelStamp, -1);
  EXPECT_EQ(e.level_, 1);
  EXPECT_EQ(e.radius, 1.0f);
  EXPECT_EQ(e.maxHp, 100);
  EXPECT_EQ(e.hp, 100);
  EXPECT_EQ(e.lookCounter, 0);
  EXPECT_EQ(e.lastDamageTime, Client::now() - 10000);
  EXPECT_EQ(e.animState, 0);
  EXPECT_EQ(e.passThreshold, 1);
  EXPECT_EQ(e.orientation.w, 1.0f);
  EXPECT_EQ(e.groundNormal.z, 1.0f);
  for (std::int32_t t : {e.castEndPad, e.moveLockEnd, e.moveResume, e.castPhaseEnd, e.stateHold, e.busyUntil,
                         e.flashEnd, e.glideEnd})
    EXPECT_EQ(t, -1);
  EXPECT_TRUE(e.updateReasons & model_instance_c::kReasonEntity);
  EXPECT_EQ(e.stateAnimation, nullptr);
  EXPECT_EQ(e.actionAnimation, nullptr);
  // A relation word of 0 is no change: no label was made.
  EXPECT_FALSE(e.label);
  // The session's view of the same fields.
  EXPECT_EQ(e.typeWord(), 4u);
  EXPECT_EQ(e.stateFlags() & kEntityAlive, kEntityAlive);
  EXPECT_TRUE(e.showsTargetFrame());
  EXPECT_TRUE(e.isInteractive());
  EXPECT_EQ(e.actionAnimSpeed(3, 1.0f), 1.0f);
}

TEST_F(EntityTest, TheRelationWordRenewsTheLabelOnlyWhenItDiffers) {
  RecordingEntity e;
  e.name_ = u"<img=coin>Bob";
  e.setDisplayState(0);
  EXPECT_TRUE(e.labels.empty());
  e.setDisplayState(4);
  e.setDisplayState(4);
  EXPECT_EQ(e.labels, (std::vector<std::u16string>{u"<img=coin>Bob"}));
  EXPECT_EQ(e.displayState(), 4u);
  // The name is shown as written: its markup is escaped.
  ASSERT_TRUE(e.label);
  EXPECT_EQ(e.label->text, EscapeMarkup(u"<img=coin>Bob"));
  e.setDisplayState(12);
  EXPECT_EQ(e.labels.size(), 2u);
}

TEST_F(EntityTest, ACutShortSpawnAddsNothing) {
  receive(SA_INSERT_INTER_PC, Bytes().u8(7).u32(9).u8(0).b);
  client->receiveQuant();
  EXPECT_TRUE(place.log.empty());
  EXPECT_EQ(place.findObject(9), nullptr);
}

TEST_F(EntityTest, MaximumHealthKeepsTheDeadDeadAndTheLivingAlive) {
  struct Case {
    const char* what;
    bool alive;
    std::int32_t hp, maxHp, expected;
  } cases[] = {
      {"dead stays at 0", false, 50, 200, 0},
      {"living with hp 0 gets 1", true, 0, 200, 1},
      {"living keeps its hp", true, 70, 200, 70},
      {"hp above the new maximum is cut", true, 150, 120, 120},
  };
  for (const Case& c : cases) {
    model_instance_dynamic_c e;
    if (!c.alive) e.stateFlags_ &= static_cast<std::uint8_t>(~model_instance_dynamic_c::kStateAlive);
    e.hp = c.hp;
    e.setMaxHp(c.maxHp);
    EXPECT_EQ(e.maxHp, c.maxHp) << c.what;
    EXPECT_EQ(e.hp, c.expected) << c.what;
  }
}

TEST_F(EntityTest, TheTargetMarkFollowsTheTarget) {
  model_instance_dynamic_c self, first, second;
  EXPECT_EQ(self.setTarget(&first), &first);
  EXPECT_TRUE(first.controlFlags & model_instance_dynamic_c::kControlTarget);
  EXPECT_EQ(self.target(), &first);
  self.setTarget(static_cast<SessionEntity*>(&second));
  EXPECT_FALSE(first.controlFlags & model_instance_dynamic_c::kControlTarget);
  EXPECT_TRUE(second.controlFlags & model_instance_dynamic_c::kControlTarget);
  self.setTarget(static_cast<model_instance_dynamic_c*>(nullptr));
  EXPECT_FALSE(second.controlFlags & model_instance_dynamic_c::kControlTarget);
  EXPECT_EQ(self.targetEntity(), nullptr);
  // A target that goes away reads as none.
  {
    model_instance_dynamic_c brief;
    self.setTarget(&brief);
  }
  EXPECT_EQ(self.target(), nullptr);
}

TEST_F(EntityTest, BuffsCountRenewAndUndo) {
  addBuff(1, model_instance_dynamic_c::kBuffTint | model_instance_dynamic_c::kBuffCountLow);
  addBuff(2, model_instance_dynamic_c::kBuffTint | model_instance_dynamic_c::kBuffHold, true);
  addBuff(3, model_instance_dynamic_c::kBuffCountHigh);
  model_instance_dynamic_c e;
  const mi_shading_params_s plain = e.shading_params();

  // Two tint buffs: the colour changes on the first and returns when both are gone.
  e.applyBuff(buff(1, 10));
  EXPECT_EQ(e.effectCounters & 7u, 1u);
  const Color4f& mul = prm().frozenColorMul;
  EXPECT_EQ(e.shading_params().m[0], mul.r);
  e.applyBuff(buff(2, 10));
  EXPECT_EQ(e.effectCounters & 7u, 2u);
  EXPECT_EQ(e.buffCounters, 0x01);
  EXPECT_EQ(e.controlFlags & 0xF, 1);
  e.removeBuff(1, 10);
  EXPECT_EQ(e.effectCounters & 7u, 1u);
  EXPECT_EQ(e.shading_params().m[0], mul.r);
  e.removeBuff(2, 10);
  EXPECT_EQ(e.effectCounters, 0u);
  EXPECT_EQ(e.shading_params(), plain);
  EXPECT_EQ(e.buffCounters, 0);
  EXPECT_EQ(e.controlFlags, 0);

  // A per-caster buff from another caster is a separate entry; from the same caster it
  // replaces the first in place and keeps its effect; the counters count it once.
  model_instance_dynamic_c effect;
  auto first = buff(2, 10);
  e.applyBuff(first);
  first->effect = &effect;
  e.applyBuff(buff(2, 11));
  ASSERT_EQ(e.buffs.size(), 2u);
  auto renewed = buff(2, 10);
  renewed->endTime = 77;
  e.applyBuff(renewed);
  ASSERT_EQ(e.buffs.size(), 2u);
  EXPECT_EQ(e.buffs[0], renewed);
  EXPECT_EQ(renewed->effect.get(), &effect);
  EXPECT_EQ(renewed->sequence, first->sequence);
  EXPECT_EQ(e.controlFlags & 0xF, 2);
  EXPECT_EQ(e.findBuff(2), renewed.get());

  // A buff that is not per-caster from another caster replaces the old entry at the end.
  e.applyBuff(buff(3, 10));
  const std::uint32_t before = e.buffs.back()->sequence;
  auto other = buff(3, 12);
  e.applyBuff(other);
  ASSERT_EQ(e.buffs.size(), 3u);
  EXPECT_EQ(e.buffs.back(), other);
  EXPECT_GT(other->sequence, before);
  EXPECT_EQ(e.buffCounters, 0x10);

  // An absent pair changes nothing.
  e.removeBuff(3, 10);
  e.removeBuff(9, 9);
  EXPECT_EQ(e.buffs.size(), 3u);
  EXPECT_EQ(e.buffCounters, 0x10);
  // Shared effects are detached with the last entry only.
  e.buffs[0]->effect = e.buffs[1]->effect = nullptr;
}

TEST_F(EntityTest, TransparencyFadesToHalfAndBack) {
  addBuff(5, model_instance_dynamic_c::kBuffTransparent);
  model_instance_dynamic_c e;
  const std::int32_t counter = LabelOptionsCounter();
  auto alpha = [&] { return e.alphaFades.empty() || !e.alphaFades[0] ? -1.0f : e.alphaFades[0]->target; };
  e.applyBuff(buff(5, 1));
  EXPECT_EQ(LabelOptionsCounter(), counter + 1);
  EXPECT_EQ((e.effectCounters >> 3) & 7u, 1u);
  ASSERT_FALSE(e.alphaFades.empty());
  EXPECT_EQ(alpha(), 0.5f);
  EXPECT_EQ(e.alphaFades[0]->timeLeft, 1.0f);
  e.applyBuff(buff(5, 2));  // renews the entry: no second count
  EXPECT_EQ((e.effectCounters >> 3) & 7u, 1u);
  e.removeBuff(5, 2);
  EXPECT_EQ((e.effectCounters >> 3) & 7u, 0u);
  EXPECT_EQ(alpha(), 1.0f);
}

TEST_F(EntityTest, BuffListsReadTheirCountAndStopAtTheFirstBrokenEntry) {
  addBuff(1, 0);
  addBuff(2, 0);
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t count;
  } cases[] = {
      {"two entries", Bytes().i16(2).u32(1).u32(7).i32(500).u32(2).u32(7).i32(100), 2},
      {"a negative count reads nothing", Bytes().i16(-3).u32(1).u32(7).i32(500), 0},
      {"a count past the bytes stops at the broken entry", Bytes().i16(5).u32(1).u32(7).i32(500).u32(2), 1},
      {"no count at all", Bytes(), 0},
  };
  for (Case& c : cases) {
    model_instance_dynamic_c e;
    std::vector<std::uint8_t> frame = session_test::framed(1, c.bytes.b);
    PacketReader reader(frame.data(), frame.size());
    e.readBuffs(reader);
    EXPECT_EQ(e.buffs.size(), c.count) << c.what;
    if (c.count > 0) {
      EXPECT_EQ(e.buffs[0]->casterId, 7) << c.what;
      EXPECT_EQ(e.buffs[0]->endTime, Client::now() + 500) << c.what;
    }
  }
}

TEST_F(EntityTest, TheReceiverEndsHitReactionsAndOneShotEntities) {
  model_instance_dynamic_c e;
  anim_run_s reaction;
  reaction.state.flags |= anim_state_s::kOwnerMark;
  e.model_instance_c::flags |= 0x8;
  EXPECT_FALSE(e.onAnimationEnd(reaction));
  EXPECT_FALSE(e.model_instance_c::flags & 0x8);
  EXPECT_FALSE(e.motionFlags & model_instance_dynamic_c::kMotionRemove);
  // A one-shot entity is marked to leave its location.
  e.stateFlags_ |= model_instance_dynamic_c::kStateOneShot;
  anim_run_s plain;
  EXPECT_FALSE(e.onAnimationEnd(plain));
  EXPECT_TRUE(e.motionFlags & model_instance_dynamic_c::kMotionRemove);
}

TEST_F(EntityTest, MenuCommandOneAsksThePartyToTakeTheEntity) {
  model_instance_dynamic_c e;
  std::vector<std::uint8_t> frame = session_test::framed(1, Bytes().u32(0x01020304).b);
  PacketReader spawnRecord(frame.data(), frame.size());
  e.readSpawn(spawnRecord);
  e.menuCommand(2);
  e.menuCommand(1);
  std::vector<session_test::Frame> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, CQ_PARTY_JOIN);
  EXPECT_EQ(out[0].payload, (std::vector<std::uint8_t>{4, 3, 2, 1}));
  // Never for the player.
  e.kindMask = model_instance_dynamic_c::kKindPlayer;
  e.menuCommand(1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(EntityTest, DestructionLetsGoOfBannerLabelAndHeldMessages) {
  auto* e = new model_instance_dynamic_c;
  e->name_ = u"Mia";
  e->setLabel(e->name_);
  auto* shown = new Control;
  ui().root.appendChild(shown);
  e->banner = shown;
  SafePtr<Control> bannerAlive(shown);
  e->actionQueue.push_back({5, {8, 0, 80, 0, 1, 2, 3, 4}});
  e->hitTimes = {3, 4};
  e->applyBuff(buff(1, 1));
  SafePtr<SessionEntity> handle(e);
  SharedRef<DynamicText::MyText> label = e->label;
  delete e;
  EXPECT_FALSE(handle);
  EXPECT_FALSE(bannerAlive);  // taken out of the interface (which held the only reference)
  EXPECT_NE(label->deathTime, -1);       // fading out
}

// ---- ground placement ------------------------------------------------------------------------

TEST_F(EntityTest, GroundPlacementStandsOnCellsObjectsAndBridges) {
  groundtest::GroundScene scene;
  location_c& here = scene.here;

  const struct {
    const char* what;
    bool inLocation;
    float x, y, z;
  } cases[] = {
      {"cells only", true, 1, 1, 2},
      {"a static object raises the cell height by its own", true, 5, 5, 2 + 3},
      {"the terrain's drawing box does not: on the cells", true, 12, 12, 2},
      {"a bridge over the point", true, 8.5f, 1, 9},
      {"no location: z 0", false, 5, 5, 0},
  };
  for (const auto& c : cases) {
    model_instance_dynamic_c e;
    if (c.inLocation) e.set_location(&here);
    e.setPosition(c.x, c.y, 0);
    EXPECT_EQ(e.position.z, c.z) << c.what;
    EXPECT_EQ(e.placement.matrix.m[3][2], c.z) << c.what;
    EXPECT_EQ(e.LocationObject::position.z, c.z) << c.what;
    e.set_location(nullptr);
  }
  model_instance_dynamic_c e;
  e.layer_ = 1;
  e.setPositionOnLayer(1, 1);
  EXPECT_EQ(e.layer(), 1);
  e.set_placement_value(3.14159265f);
  EXPECT_NEAR(e.orientation.z, 1.0f, 1e-6f);
}


TEST_F(EntityTest, StateAndActionAnimations) {
  models_test::CodeStore store{7};
  models_test::AddLoopingAnimations(store[7], {1, 2, 1003, 1004});
  model_instance_dynamic_c e;
  e.set_model(7);
  EXPECT_TRUE(e.model_instance_c::flags & model_instance_c::kReflected);
  // The state animation starts, switches in place, ignores an id the model lacks, ends.
  e.play_animation(1, 0);
  ASSERT_NE(e.stateAnimation, nullptr);
  const anim_run_s* state = e.stateAnimation;
  e.play_animation(2, 0);
  EXPECT_EQ(e.stateAnimation, state);
  EXPECT_EQ(e.stateAnimation->animation_id(), 2u);
  e.play_animation(99, 0);
  EXPECT_EQ(e.stateAnimation->animation_id(), 2u);
  e.play_animation(0, 0);
  EXPECT_EQ(e.stateAnimation, nullptr);
  // Frozen, nothing starts.
  e.model_instance_c::flags |= model_instance_c::kFrozen;
  e.play_animation(1, 0);
  e.playActionAnimation(3, 1);
  EXPECT_EQ(e.stateAnimation, nullptr);
  EXPECT_EQ(e.actionAnimation, nullptr);
  e.model_instance_c::flags &= ~model_instance_c::kFrozen;
  // The action animation is id + 1000 at the speed factor; a new one replaces it.
  e.playActionAnimation(3, 1.5f);
  ASSERT_NE(e.actionAnimation, nullptr);
  EXPECT_EQ(e.actionAnimation->animation_id(), 1003u);
  EXPECT_EQ(e.actionAnimation->state.factor, 1.5f);
  e.playActionAnimation(4, 1);
  EXPECT_EQ(e.actionAnimation->animation_id(), 1004u);
  e.playActionAnimation(8, 1);  // no animation 1008: the running one stays
  EXPECT_EQ(e.actionAnimation->animation_id(), 1004u);
  // Scaling by another key leaves it; key 0 fades it out and drops it to the list.
  e.stop_over_animations(1003, 0);
  EXPECT_NE(e.actionAnimation, nullptr);
  e.stop_over_animations(0, 0.25f);
  EXPECT_EQ(e.actionAnimation, nullptr);
  // Its end hands the finished action animation to the instance's list.
  e.playActionAnimation(3, 1);
  anim_run_s* action = e.actionAnimation;
  EXPECT_TRUE(e.onAnimationEnd(*action));
  EXPECT_EQ(e.actionAnimation, nullptr);
  EXPECT_TRUE(action->state.flags & anim_state_s::kOwned);
  e.remove_running_animation(action);  // as the list does once the run has finished
  // Speed is the movement speed.
  e.moveSpeed = 3.5f;
  EXPECT_EQ(e.aux_value(), 3.5f);
}

TEST_F(EntityTest, AnEntityMarkedForRemovalLeavesItsLocationAfterItsUpdate) {
  location_c here;
  auto* e = new model_instance_dynamic_c;
  e->LocationObject::objectId = e->model_instance_c::objectId = 5;
  here.addObject(e);
  EXPECT_EQ(here.findObject(5), e);
  EXPECT_EQ(e->WorldObject::owner, &here);  // a scene object of the location
  SafePtr<SessionEntity> handle(e);
  e->update();
  EXPECT_TRUE(handle);
  e->motionFlags |= model_instance_dynamic_c::kMotionRemove;
  e->update();
  EXPECT_FALSE(handle);
  EXPECT_EQ(here.findObject(5), nullptr);
}

TEST_F(EntityTest, ABuffEffectHangsOnTheEntityUntilItsLastEntryGoes) {
  models_test::CodeStore store{7, 40};
  fabrika_c fabrika;  // the attachment kinds
  addBuff(1, 0, false, 40);
  model_instance_dynamic_c e;
  e.set_model(7);
  e.applyBuff(buff(1, 1));
  model_instance_c* effect = e.buffs[0]->effect.get();
  ASSERT_NE(effect, nullptr);
  // A model of attach type 0 hangs at point 28.
  EXPECT_EQ(e.find_attached_model(28, 40), effect);
  e.removeBuff(1, 1);
  EXPECT_EQ(e.find_attached_model(28, 40), nullptr);

  // The effect taken off by something else (its point emptied, or a run that finished):
  // the entry forgets it, and a model hung at the point later (which may be given the same
  // address) stays when the entry goes.
  e.applyBuff(buff(1, 2));
  ASSERT_NE(e.buffs[0]->effect.get(), nullptr);
  e.removeModelAttachments(28, 0);
  EXPECT_EQ(e.buffs[0]->effect.get(), nullptr);
  model_instance_c* later = e.attachModelAt(28, 40, 0, true);
  ASSERT_NE(later, nullptr);
  e.removeBuff(1, 2);
  EXPECT_EQ(e.find_attached_model(28, 40), later);
}

TEST_F(EntityTest, ABuffEntryCarriesAPrivateCopyOfItsValues) {
  // Buff values: "a" at 0 travels, "b" at 1 stays.
  ASSERT_TRUE(schema_test::loadAndCompile(schema_test::schemaXml(
                                              {{1, 0, 1, "Buff"}, {2, 1, 3, "a", "1", "", "true"}, {3, 1, 3, "b", "2"}}))
                  .ok);
  logic_buff& record = addBuff(3, 0);
  static_cast<SchemaVectorHandle&>(record) = makeSchemaVectorByName("Buff");
  model_instance_dynamic_c e;
  const std::vector<std::uint8_t> frame = session_test::framed(1, Bytes().u32(3).u32(8).i32(250).f32(6.5f).b);
  PacketReader reader(frame.data(), frame.size());
  model_instance_dynamic_c::BuffPtr entry = e.readBuffEntry(reader);
  EXPECT_TRUE(reader.atEnd());
  ASSERT_NE(entry->vector, nullptr);
  EXPECT_NE(entry->vector, record.vector);
  EXPECT_EQ(entry->vector->entries[0].value, 6.5f);
  EXPECT_EQ(entry->vector->entries[1].value, 2.0f);
  EXPECT_EQ(record.vector->entries[0].value, 1.0f);  // the table's record is untouched
  EXPECT_EQ(entry->endTime, Client::now() + 250);
  resetLogicFormulaState();
}

namespace banners {

// The banner's layout as a loose data file with the loader running: a button, a
// picture of a sheet of the given columns and rows, and a text.
struct BannerLayout {
  BannerLayout(int columns, int rows) {
    ui_test::LooseFiles::makeArchive();
    ui_test::LooseFiles::start("ui/forms");
    const std::string layout = "form=banner {\nsize=140,44\nchildren {\n button=button,0,0 {\n  size=120,40\n }\n"
                               " picturebox=picture,4,6 {\n  size=32,32\n  subImage=0,0," +
                               std::to_string(columns) + "," + std::to_string(rows) +
                               "\n }\n text=text,40,4 {\n  size=96,36\n }\n}\n}\n";
    ui_test::LooseFiles::write("ui/forms/banner.form", layout.data(), layout.size());
  }
  ui_test::DeviceScope device{640, 480};  // the controls' skins and texts
  ~BannerLayout() {
    ui_test::LooseFiles::drain();
    ShutdownArchiveFS();
  }
};

std::vector<std::uint8_t> BannerMessage(std::uint8_t bits, std::string_view text, std::uint32_t value) {
  return session_test::framed(1, Bytes().u8(bits).str(text).u32(value).b);
}

void ReadBanner(model_instance_dynamic_c& e, std::uint8_t bits, std::string_view text, std::uint32_t value) {
  const std::vector<std::uint8_t> frame = BannerMessage(bits, text, value);
  PacketReader reader(frame.data(), frame.size());
  e.readBanner(reader);
}

TEST_F(EntityTest, BannersShowTheirTextPictureAndButton) {
  BannerLayout layout(4, 2);
  auto* e = new RecordingEntity;
  e->name_ = u"Shop";
  ReadBanner(*e, 1, "Cheap swords", 6);
  ASSERT_TRUE(e->label);  // made with the name
  EXPECT_EQ(e->labels, (std::vector<std::u16string>{u"Shop"}));
  Control* banner = e->banner.get();
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->parent(), &ui().root);
  EXPECT_EQ(e->label->banner.get(), banner);
  EXPECT_TRUE(e->motionFlags & model_instance_dynamic_c::kMotionBanner);
  auto* text = dynamic_cast<Text*>(banner->findChild("text", true));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text->text.view()), u"Cheap swords");
  // Value 6 on a sheet of 4 x 2: column 2 of row 1.
  auto* picture = dynamic_cast<PictureBox*>(banner->findChild("picture", true));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->cell[0], 2);
  EXPECT_EQ(picture->cell[1], 1);
  // Fitted to the button.
  Control* button = banner->findChild("button", true);
  EXPECT_EQ(banner->size, button->size);
  // The button asks for the value's menu command while the entity lives.
  button->fireEvent(MouseEventType::lbClick, {1, 1});
  EXPECT_EQ(e->commands, (std::vector<std::int32_t>{6}));
  // A second banner renews the same control.
  ReadBanner(*e, 0, "Cheaper", 1);
  EXPECT_EQ(e->banner.get(), banner);
  EXPECT_FALSE(e->motionFlags & model_instance_dynamic_c::kMotionBanner);
  // An empty text removes the banner and keeps the label.
  ReadBanner(*e, 0, "", 0);
  EXPECT_FALSE(e->banner);
  EXPECT_TRUE(e->label);
  // A button that outlives its entity calls nothing.
  ReadBanner(*e, 0, "Back", 3);
  SharedRef<Control> kept(e->banner.get()->findChild("button", true));
  delete e;
  kept->fireEvent(MouseEventType::lbClick, {1, 1});
}

TEST_F(EntityTest, ABannerShowsMarkupLiterally) {
  BannerLayout layout(1, 1);
  model_instance_dynamic_c e;
  for (const char* written : {"<img=coin.png>gold", "<$1 + 1$> for you"}) {
    ReadBanner(e, 0, written, 5);
    auto* text = dynamic_cast<Text*>(e.banner.get()->findChild("text", true));
    ASSERT_NE(text, nullptr);
    const std::u16string wide(written, written + std::strlen(written));
    EXPECT_EQ(std::u16string(text->text.view()), EscapeMarkup(wide)) << written;
    // Expansion leaves the escaped text alone: no snippet runs, no tag is read.
    std::u16string expanded = EscapeMarkup(wide);
    TranslateTextTags(expanded, nullptr, nullptr);
    EXPECT_EQ(expanded, EscapeMarkup(wide)) << written;
  }
  // A one-cell picture takes the value as its cell.
  auto* picture = dynamic_cast<PictureBox*>(e.banner.get()->findChild("picture", true));
  EXPECT_EQ(picture->cell[0], 5);
}

}  // namespace banners

}  // namespace

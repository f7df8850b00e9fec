/*
 * Checks how creature records are read from folders, written in plain and editor form, and linked
 * to other tables. The read helper passes one record through an archive without the module, so an
 * NPC's dialog stays unset; load fills whole tables and derives the NPCs' dialogs and locations
 * from the quests and locations. The recorded rows show which fields the two output forms visit
 * and in what order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/sfi/sfi_archive.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/records/tests/recording_archive.h"

namespace {

using namespace logic_test;

template <class T>
void read(T& record, const servlib::storage_folder_c& folder) {
  SFIArchive ar(folder);
  record.serialize(ar);
}

TEST(CreatureRecords, MobsPawnsTotorosAndShops) {
  servlib::storage_folder_c bare;
  logic_mob mob;
  read(mob, bare);
  ASSERT_EQ(mob.race.size(), 1u);  // no "race" folder: the one empty race stays
  EXPECT_TRUE(mob.race[0].empty());
  EXPECT_EQ(mob.bulletModel, 0u);

  servlib::storage_folder_c noRaces;
  // A present but empty folder replaces the default list, while an absent one leaves its single
  // empty race.
  addFolder(noRaces, "race");
  logic_mob empty;
  read(empty, noRaces);
  EXPECT_TRUE(empty.race.empty());

  servlib::storage_folder_c pawnRec;
  addUint(pawnRec, "id", 4);
  addStr(pawnRec, "name", "Cart");
  addUint(pawnRec, "modelId", 8);
  addInt(pawnRec, "hitPoint", 90);
  addFloat(pawnRec, "attackRadius", 1.5f);
  addInt(pawnRec, "options", 3);
  addStr(pawnRec, "icon", "cart.png");
  addFloat(pawnRec, "width", 2.0f);
  addFloat(pawnRec, "height", 3.0f);
  logic_pawn pawn;
  read(pawn, pawnRec);
  EXPECT_EQ(pawn.id, 4u);
  EXPECT_EQ(pawn.name, u"Cart");
  EXPECT_EQ(pawn.modelId, 8u);
  EXPECT_EQ(pawn.hitPoint, 90);
  EXPECT_EQ(pawn.attackRadius, 1.5f);
  EXPECT_EQ(pawn.options, 3);
  EXPECT_EQ(pawn.icon, "cart.png");
  EXPECT_EQ(pawn.width, 2.0f);
  EXPECT_EQ(pawn.height, 3.0f);

  // The pawn's folder is reused: the totoro takes id and hitPoint from it but leaves "name"
  // unread.
  logic_totoro totoro;
  read(totoro, pawnRec);
  EXPECT_EQ(totoro.id, 4u);
  EXPECT_TRUE(totoro.name.empty());
  EXPECT_EQ(totoro.hitPoint, 90);

  logic_npc npc;
  read(npc, bare);
  EXPECT_TRUE(npc.shopItems.empty());
  EXPECT_EQ(npc.dialog, nullptr);  // no module: nothing to derive from
}

TEST(CreatureRecords, EditorForms) {
  logic_mob mob;
  // An edit pass works on one race and changes the record to get there: two entries are cut to one
  // here, and the cleared list below grows back to one.
  mob.race = {u"elf", u"orc"};
  RecordingArchive ed(refl::Archive::OUTPUT | refl::Archive::EDIT);
  mob.serialize(ed);
  EXPECT_EQ(mob.race.size(), 1u);
  EXPECT_EQ(ed.rows.end()[-2], "wstring race | race");
  mob.race.clear();
  RecordingArchive again(refl::Archive::OUTPUT | refl::Archive::EDIT);
  mob.serialize(again);
  EXPECT_EQ(mob.race.size(), 1u);

  logic_npc npc;
  RecordingArchive plain(refl::Archive::OUTPUT | refl::Archive::EDIT);
  npc.serialize(plain);
  EXPECT_EQ(plain.rows.back(), "uint location | ^location");
  EXPECT_EQ(std::count(plain.rows.begin(), plain.rows.end(), "struct dialog | dialog"), 0);
  logic_quest q;
  npc.dialog = &q;
  RecordingArchive withDialog(refl::Archive::OUTPUT | refl::Archive::EDIT);
  npc.serialize(withDialog);
  // The quest's own rows follow directly after the dialog row, starting with its id.
  auto at = std::find(withDialog.rows.begin(), withDialog.rows.end(), "struct dialog | dialog");
  ASSERT_NE(at, withDialog.rows.end());
  EXPECT_EQ(at[1], "uint id | -");
  // A plain write ends with iprice, where the edit form without a dialog ended with location.
  RecordingArchive out(refl::Archive::OUTPUT);
  npc.serialize(out);
  EXPECT_EQ(out.rows.back(), "uint iprice | InfantaPrice");
}

// "quests" is created on the first call and shared by later ones, so the order of calls is the
// stored order. Type 1 makes the quest a dialog.
servlib::storage_folder_c& addQuest(servlib::storage_folder_c& root, std::uint32_t id, std::uint32_t npc,
                                    std::int32_t type) {
  servlib::storage_folder_c* t = root.get_folder("quests");
  if (!t) t = addFolder(root, "quests");
  servlib::storage_folder_c* q = addFolder(*t);
  addUint(*q, "id", id);
  addUint(*q, "npc", npc);
  addInt(*q, "type", type);
  return *q;
}

class NpcDerivation : public RecordsWithStorage {};

TEST_F(NpcDerivation, DialogQuestAndLocationInTableOrder) {
  servlib::storage_folder_c root;
  addQuest(root, 30, 5, 1);
  addQuest(root, 10, 5, 1);
  addQuest(root, 40, 5, 0);  // not a dialog
  addQuest(root, 20, 6, 1);
  servlib::storage_folder_c* locations = addFolder(root, "locations");
  // Locations 7 and 3 hold NPCs 5 and 8, location 9 holds 5 and 6.
  for (std::uint32_t id : {7u, 3u, 9u}) {
    servlib::storage_folder_c* l = addFolder(*locations);
    addUint(*l, "id", id);
    servlib::storage_folder_c* npcs = addFolder(*l, "npcs");
    for (std::uint32_t n : {5u, id == 9 ? 6u : 8u}) addUint(*addFolder(*npcs), "id", n);
  }
  servlib::storage_folder_c* npcs = addFolder(root, "npcs");
  for (std::uint32_t id : {5u, 6u, 8u, 12u}) addUint(*addFolder(*npcs), "id", id);
  load(root);
  // NPC 5 gets quest 30, stored before 10, but location 3, the lowest id although 7 is stored
  // first. NPC 12 is named by no quest or location, so both stay empty.
  struct Want {
    std::uint32_t npc, quest, location;
  } want[] = {{5, 30, 3}, {6, 20, 9}, {8, 0, 3}, {12, 0, 0}};
  for (const Want& w : want) {
    const logic_npc* n = findNpc(w.npc);
    ASSERT_EQ(n->id, w.npc);
    EXPECT_EQ(n->dialog ? n->dialog->id : 0u, w.quest) << w.npc;
    EXPECT_EQ(n->location, w.location) << w.npc;
  }

  // The quests again without NPCs: every NPC's dialog points into the new table.
  servlib::storage_folder_c again;
  addQuest(again, 50, 5, 1);
  addQuest(again, 60, 8, 1);
  // This load replaces the quest table, so the dialogs must be derived again although the data has
  // no NPCs. NPC 6 has no quest now and must lose its dialog rather than keep a pointer to an old
  // record.
  load(again);
  EXPECT_EQ(findNpc(5)->dialog, findQuest(50));
  EXPECT_EQ(findNpc(6)->dialog, nullptr);
  EXPECT_EQ(findNpc(8)->dialog->id, 60u);
  EXPECT_EQ(findNpc(5)->location, 3u);  // the locations were not read again
}

}  // namespace

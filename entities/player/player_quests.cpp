// The player's quests, talents and shown values (the tracked quest and its NPC, the quests
// offered from the quest button, learning talents, the values texts and scripts read, the
// money text, seeing stealthed entities) and the quick bar and quest tracker layout that
// the server keeps for the character.
#include <cmath>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/player/model_instance_player.h"
#include "interface/forms/text_helpers.h"
#include "logic/formula/functions.h"
#include "logic/records/creatures.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "refl/BinArchive.h"

namespace {

using Player = model_instance_player_c;

// QBarSerializer walks this count both when it reads and when it writes, so the layout covers
// exactly positions 0 to 23.
constexpr std::uint32_t kQuickBarSlots = 24;
// This bit lies just above the low byte that questState() keeps, so one value carries both the
// state and the offer: 0x103 is state 3 and offered.
constexpr std::int32_t kQuestOffered = 0x100;
// Relation bits of an entity the player always sees: party and ally.
constexpr std::uint32_t kRelationSeen = 0x2 | 0x4;
// The player's values that reach stealthed entities: the sure radius and the level
// allowance.
constexpr std::int32_t kValueStealthRadius = 119;
constexpr std::int32_t kValueStealthLevels = 118;

StorageId quickBarId(std::uint32_t position) { return makeStorageId(IS_QBAR, 0, position); }

// Quest records whose "type" is 2 are never tracked; a quest missing from the table counts
// as the table's first.
bool trackable(std::uint32_t questId, const Player::QuestEntry& entry) {
  const std::int32_t state = Player::questState(entry.values);
  if (state != 2 && state != 3) return false;
  const logic_quest* quest = findQuest(questId);
  // A null record passes as trackable; only a record that is found and has type 2 is refused.
  return !(quest && quest->type == 2);
}

// The block "qBar": each quick-bar position's type id under "id" and its reference under
// "ref". A reference read back binds the record to what it refers to.
class QBarSerializer {
 public:
  explicit QBarSerializer(Player& player) : player_(player) {}
  void serialize(refl::Archive& ar) {
    for (std::uint32_t i = 0; i < kQuickBarSlots; ++i) {
      if (ar.isInput()) {
        // Reading needs a record to write into, so it goes through lookup(). Writing uses find()
        // and puts out zeros for a position without a record, leaving the storage unchanged.
        ItemRecord& record = player_.items.lookup(quickBarId(i));
        // Both locals start from the record's present values and are stored only when the archive
        // call succeeds, so a failed read leaves that field of the slot as it was.
        auto id = static_cast<std::uint32_t>(record.typeId);
        auto ref = static_cast<std::int32_t>(record.storageId);
        if (ar(id, "id", nullptr)) record.typeId = static_cast<std::int32_t>(id);
        // Quick-bar records hold no lock mark, so the reference can be written over.
        if (ar(ref, "ref", nullptr)) {
          // Zero stands for no reference, so it is stored directly instead of being passed to
          // bind().
          if (ref != 0)
            record.bind(static_cast<StorageId>(ref), false, -1);
          else
            record.storageId = 0;
        }
      } else {
        const ItemRecord* record = player_.items.find(quickBarId(i));
        auto id = static_cast<std::uint32_t>(record ? record->typeId : 0);
        auto ref = static_cast<std::int32_t>(record ? record->storageId : 0);
        ar(id, "id", nullptr);
        ar(ref, "ref", nullptr);
      }
    }
  }

 private:
  Player& player_;
};

// The block "quests": the tracker flag of each trackable quest under its id in decimal.
class QuestsTrackSerializer {
 public:
  explicit QuestsTrackSerializer(Player& player) : player_(player) {}
  void serialize(refl::Archive& ar) {
    for (auto& [id, entry] : player_.quests) {
      // The same test runs when reading, against the quest states held at that moment. A flag
      // therefore reaches only quests already in the map with state 2 or 3; the others keep the
      // flag they had.
      if (!trackable(id, entry)) continue;
      const std::string key = std::to_string(id);
      bool shown = entry.tracked != 0;
      // The archive call comes first so that writing puts the flag out as well; the entry changes
      // only on input, and then to exactly 0 or 1.
      if (ar(shown, key.c_str(), nullptr) && ar.isInput()) entry.tracked = shown ? 1 : 0;
    }
  }

 private:
  Player& player_;
};

std::u16string decimal(std::int64_t value) { return std::u16string(Int64ToWString(value).view()); }

}  // namespace

std::int32_t model_instance_player_c::questState(const std::vector<std::int32_t>& values) {
  // Higher bits of the first value, such as the offered mark, are cut away: 0x103 gives 3. A quest
  // without values has state 0.
  return values.empty() ? 0 : values[0] & 0xff;
}

// ---- the quick bar and quest tracker layout ---------------------------------------------------

void model_instance_player_c::saveQuickBar() {
  Client* client = currentClient();
  if (!client) return;
  refl::BinOArchive archive;
  QBarSerializer bar(*this);
  QuestsTrackSerializer tracker(*this);
  // The block names and their order must stay the same as in readQuickBar().
  archive(bar, "qBar");
  archive(tracker, "quests");
  const std::uint32_t size = archive.length();
  if (size > 0xffffu - 6) return;  // a layout that does not fit one message is not sent
  PacketWriter message(CQ_QBAR_CHANGE);
  // The size check above also keeps this cast from losing bits: the largest length that gets here
  // is 65529.
  message.putU16(static_cast<std::uint16_t>(size));
  message.putBytes(archive.buffer(), size);
  if (!message.failed()) client->link.queuePacket(message);
}

void model_instance_player_c::readQuickBar(PacketReader& reader) {
  const std::uint16_t size = reader.getU16();
  // The start of the block has to be taken before skip() moves the reader past it.
  const std::uint8_t* bytes = reader.cursor();
  // skip() stands first so that the reader moves past the block even if the archive then fails to
  // open. A failed skip or a zero size leaves the present layout alone.
  if (reader.skip(size) && size != 0) {
    refl::BinIArchive archive;
    if (archive.open(bytes, size)) {
      QBarSerializer bar(*this);
      QuestsTrackSerializer tracker(*this);
      archive(bar, "qBar");
      archive(tracker, "quests");
    }
  }
  // The grid is rebuilt whether or not a layout was read, provided the quick bar's form exists.
  if (Client* client = currentClient())
    if (Form* qbar = client->heldForm(kHeldStorage + IS_QBAR, true)) gameWindows().rebuildGrid(*qbar);
}

// ---- quests ---------------------------------------------------------------------------------

void model_instance_player_c::setTrackedQuest(std::uint32_t questId) {
  const auto it = quests.find(questId);
  // Only a quest known to be in state 4 clears the tracking. An id missing from the map is stored
  // as given, and trackedQuestTarget() returns 0 for it until an entry in state 3 appears.
  const bool finished = it != quests.end() && questState(it->second.values) == 4;
  trackedQuest = finished ? 0 : questId;
}

std::uint32_t model_instance_player_c::trackedQuestTarget() const {
  if (trackedQuest == 0) return 0;
  const auto it = quests.find(trackedQuest);
  if (it == quests.end() || questState(it->second.values) != 3) return 0;
  const logic_quest* quest = findQuest(trackedQuest);
  if (!quest) return 0;
  // The second NPC takes precedence when set: npc 10 with npc2 25 gives 25, and with npc2 0 it
  // gives 10.
  return quest->npc2 != 0 ? quest->npc2 : quest->npc;
}

std::int32_t model_instance_player_c::offeredQuestCount() const {
  std::int32_t count = 0;
  for (const auto& [id, entry] : quests)
    if (!entry.values.empty() && (entry.values[0] & kQuestOffered)) ++count;
  return count;
}

void model_instance_player_c::openOfferedQuest() {
  for (const auto& [id, entry] : quests) {
    if (entry.values.empty() || !(entry.values[0] & kQuestOffered)) continue;
    if (Client* client = currentClient()) {
      PacketWriter message(CQ_BEGIN_QUEST_DIALOG);
      message.putU32(id);
      client->link.queuePacket(message);
    }
    // The search ends at the first offered quest in map order, with or without a client, so one
    // call queues at most one message.
    return;
  }
}

bool model_instance_player_c::questNeedsItem(std::uint32_t itemId, bool asContainer) const {
  for (const auto& [id, entry] : quests) {
    const logic_quest* quest = findQuest(id);
    if (!quest) continue;
    // Progress begins at the fifth value: six values pass on the last two, four or fewer pass on
    // none. It is a view into the entry's own values, so they must not change while it is in use.
    const QuestProgress progress = entry.values.size() > 4 ? QuestProgress(entry.values).subspan(4) : QuestProgress{};
    const auto item = static_cast<std::int32_t>(itemId);
    // The leading :: reaches the free function; the plain name would find this method, which takes
    // other arguments.
    if (asContainer ? questNeedsBox(*quest, item, progress) : ::questNeedsItem(*quest, item, progress)) return true;
  }
  return false;
}

// ---- talents ----------------------------------------------------------------------------------

void model_instance_player_c::learnTalents(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pending) {
  PacketWriter message(CQ_LEARN_TALENTS);
  for (const auto& [id, level] : pending) {
    const auto stored = talents.find(id);
    const std::int32_t current = stored == talents.end() ? 0 : stored->second;
    // A talent not in the map counts as level 0. With talent 7 stored at level 2, a request of 7
    // at 2 and 9 at 1 writes only talent 9.
    if (static_cast<std::int32_t>(level) == current) continue;
    message.putU16(static_cast<std::uint16_t>(id));
    message.putU8(static_cast<std::uint8_t>(level));
    // The new level is recorded at once, without waiting for an answer, so hasTalent() sees it
    // straight away.
    talents[id] = static_cast<std::int32_t>(level);
  }
  if (Client* client = currentClient()) client->link.queuePacket(message);
}

bool model_instance_player_c::hasTalent(std::uint32_t id) const {
  if (id == 0) return false;
  const auto it = talents.find(id);
  // An entry in the map decides alone: level 0 there means no, even if a buff with this id is
  // active. Buffs are asked only for ids the map lacks.
  if (it != talents.end()) return it->second != 0;
  return findBuff(static_cast<std::int32_t>(id)) != nullptr;
}

void model_instance_player_c::clearTalents() { talents.clear(); }

void model_instance_player_c::setPrivileges(std::uint64_t bits) { privileges = bits; }

// ---- shown values -------------------------------------------------------------------------------

bool model_instance_player_c::infoValue(const std::string& key, std::u16string& text) {
  // The base class answers first, so a key it handles never reaches the ones below.
  if (model_instance_char_c::infoValue(key, text)) return true;
  const auto needed = [this] { return static_cast<std::int64_t>(maxExperience(static_cast<float>(level_))); };
  if (key == "Infanta") {
    if (infantaId == 0) {
      text = Localize(u"Инфанта").view();
    } else {
      const logic_npc* infanta = findNpc(infantaId);
      // An id without a record gives an empty text, yet the key still counts as known and the
      // method returns true.
      text = infanta ? infanta->name : std::u16string();
    }
  } else if (key == "Exp") {
    text = decimal(experience);
  } else if (key == "ExpMax") {
    text = decimal(needed());
  } else if (key == "ExpToLv") {
    // The subtraction is signed, so experience beyond the need shows as negative: 1000 needed with
    // 1200 held gives -200.
    text = decimal(needed() - static_cast<std::int64_t>(experience));
  } else {
    return false;
  }
  return true;
}

std::u16string model_instance_player_c::moneyText(std::uint32_t amount) const {
  // An amount equal to the purse still counts as affordable. The closing tag below ends the colour
  // chosen here, so the two must stay paired.
  const std::u16string colour =
      purse[0] >= amount ? ColorTagText(0) : ColorTagFromColor4f(prm().noMoneyColor);
  return CurrencyIconTag(0) + colour + decimal(amount) + u"</color>";
}

bool model_instance_player_c::canSeeStealthed(model_instance_dynamic_c& entity) {
  if (entity.relationFlags & kRelationSeen) return true;
  const Mat4f& mine = placementMatrix();
  const Mat4f& theirs = entity.placementMatrix();
  // Only the first two coordinates enter the distance; a difference in height does not count.
  const float dx = mine.m[3][0] - theirs.m[3][0];
  const float dy = mine.m[3][1] - theirs.m[3][1];
  const float d = std::sqrt(dx * dx + dy * dy);
  if (valueParts[kValueStealthRadius].effective() > d) return true;
  // Positive when the player's level is the higher one.
  const auto diff = static_cast<float>(level_ - entity.level_);
  const float v = valueParts[kValueStealthLevels].effective();
  // The level allowance must not exceed the level difference; past this line diff - v is zero or
  // more.
  if (v > diff) return false;
  const logic_config& c = gameConstants();
  // The radius grows in a straight line with the level difference, from the minimum at diff equal
  // to v to the maximum at stealthViewMaxLevelDiff. With v 0, a level limit of 10 and radii 2 and
  // 12, a difference of 5 gives 0.5 * 10 + 2 = 7, so an entity 6 away is seen and one 7 away is
  // not.
  return d < (diff - v) / (c.stealthViewMaxLevelDiff - v) * (c.stealthViewMaxRadius - c.stealthViewMinRadius) +
                 c.stealthViewMinRadius;
}

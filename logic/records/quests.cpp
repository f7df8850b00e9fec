/*
 * Loads quest records and turns them, together with the player's counters, into texts, target
 * codes and reward rows. Reading runs from the quest down through its steps to their answers; a
 * file-level pointer tells new steps and answers who owns them, and once all steps are in, answers
 * are linked to steps by id. The text and query functions take a finished quest plus a progress
 * span whose index i belongs to task i, so the two must come from the same quest. The reward part
 * drives an abstract list and numbers the rewards it shows from a counter shared by all calls.
 */
#include "logic/records/quests.h"

#include <algorithm>
#include <memory>

#include "app/localization/localization.h"
#include "logic/script/logic_script.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/records/locations.h"
#include "logic/schema/player.h"
#include "logic/storage/logic_storage.h"
#include "refl/StringAdapters.h"

namespace {

// The quest whose lists are being read: the owner of the steps and answers made meanwhile.
logic_quest* g_readingQuest = nullptr;

using WText = TString<char16_t>;

// Indexed by task type. Types 0 and 9 have no wording here: 0 also serves types outside the table,
// and 9 is answered before the lookup.
constexpr const char16_t* kTaskTemplates[10] = {
    u"",
    u"Убить <count> <mob>",
    u"Принести <count> <item>",
    u"Выбить <count> <item> из <mob>",
    u"Доставить <item> <npc2>",
    u"Собрать <count> <item> из <box>",
    u"Собрать <count> <item> из <iobj>",
    u"Вставить <item> в <iobj>",
    u"Потрогать <iobj>",
    u"",
};

// The counter of task i, 0 when the record is shorter.
std::int32_t counterAt(QuestProgress progress, std::size_t i) { return i < progress.size() ? progress[i] : 0; }

// A null name gives an empty text, so the lookups below can pass on a missing record without a
// check in their callers.
WText nameText(const std::u16string* name) { return name ? WText(std::u16string_view(*name)) : WText(); }
WText mobName(std::uint32_t id) {
  const logic_mob* m = findMobOrFirst(id);
  return nameText(m ? &m->name : nullptr);
}
WText itemName(std::uint32_t id) {
  const logic_item* i = findItem(id);
  return nameText(i && i->body ? &i->body->name : nullptr);
}
WText iobjName(std::uint32_t id) {
  const logic_iobj* o = findIobj(id);
  return nameText(o ? &o->name : nullptr);
}
WText npcName(std::uint32_t id) {
  const logic_npc* n = findNpc(id);
  return nameText(n ? &n->name : nullptr);
}

}  // namespace

// The owner is fixed at construction, which happens while the archive fills the vectors. An answer
// made when no quest is being read gets a null owner.
logic_quest::Answer::Answer() : owner(g_readingQuest) {}
logic_quest::Snap::Snap() : owner(g_readingQuest) {}

// An edit archive handles the jump as the linked step's id, other archives as the stored number.
// Here only transSnapId changes; target stays as it was until the quest's serialize relinks it.
void logic_quest::Answer::serialize(refl::Archive& ar) {
  ar(id, "id", "^>40>");
  if (ar.isEdit()) {
    // The linked step's own id is preferred to the stored number, so a step that was renumbered
    // shows under its current id.
    std::uint32_t snapTo = target ? target->id : transSnapId;
    ar(snapTo, "snapTo", "^>40>->");
    if (ar.isInput()) transSnapId = snapTo;
  } else {
    ar(transSnapId, "transSnapId", nullptr);
  }
  ar(text, "text", "^");
  ar(header, "header", "^-");
  ar(action, "action", "action");
  ar(options, "options", "options");
}

void logic_quest::Snap::serialize(refl::Archive& ar) {
  // The format is picked before the answers are read, so it reflects the flag left by the previous
  // read; on a new step that is false.
  ar(id, "id", hasActionAnswer ? "^>40>F" : "^>40>");
  ar(header, "header", "^-");
  ar(answers, "answers", "^");
  if (!ar.isInput()) return;
  // Both flags are derived from the answers and start over on each read, or a removed answer would
  // leave them set. With actions 6 then 2 the result is true and false, as the later one decides
  // the second flag.
  hasActionAnswer = false;
  actionAnswerIs6 = false;
  for (const Answer& a : answers) {
    if (a.action != 2 && a.action != 6) continue;
    hasActionAnswer = true;
    actionAnswerIs6 = a.action == 6;
  }
}

void logic_quest::Task::serialize(refl::Archive& ar) {
  ar(type, "type", "^>40>type");
  ar(mobId, "mobId", "^>60>mobId");
  ar(itemId, "itemId", "^>60>itemId");
  ar(counter, "counter", "^>60>counter");
  ar(containerId, "containerId", "^>60>containerId");
  ar(iobjId, "iobjId", "^>60>iobjId");
  ar(locationId, "locationId", "^>60>locationId");
  ar(text, "text", "^text");
}

void logic_quest::Reward::serialize(refl::Archive& ar) {
  ar(id, "id", "^");
  ar(quantity, "quantity", "^quantity");
  ar(options, "options", "^options");
  ar(slots, "slots", "^slots");
  ar(card0, "card0", "^card0");
  ar(card1, "card1", "^card1");
  ar(card2, "card2", "^card2");
}

// The step, task and reward lists come after the plain fields. Only a reading archive goes on to
// the linking at the end.
void logic_quest::serialize(refl::Archive& ar) {
  LogicBase::serialize(ar);
  ar(type, "type", "^");
  ar(npc, "npc", "^npc");
  ar(npc2, "npc2", "^npc2");
  ar(options, "options", "options");
  ar(desc, "desc", "desc");
  ar(task, "task", "task");
  ar(location, "location", "location");
  ar(rewardExp, "rewardExp", "rewardExp");
  ar(rewardMoney, "rewardMoney", "rewardMoney");
  const bool reading = ar.isInput();
  logic_quest* const outer = g_readingQuest;
  // Must be set before the lists are read, because the constructors of steps and answers pick up
  // their owner from it. The former value is kept in outer so that a read nested in another one
  // can put it back.
  if (reading && !ar.isEdit()) g_readingQuest = this;
  ar(snaps, "snaps", "snaps");
  ar(tasks, "tasks", "tasks");
  ar(rewards, "rewards", "rewards");
  if (!reading) return;
  // Links by step id; relinked after every read, since reading may move the steps.
  for (Snap& s : snaps) {
    for (Answer& a : s.answers) {
      // Cleared first, so an answer whose transSnapId matches no step ends with a null target
      // instead of a pointer from an earlier read. If two steps share an id, the first is linked.
      a.target = nullptr;
      for (const Snap& to : snaps) {
        if (to.id == a.transSnapId) {
          a.target = &to;
          break;
        }
      }
    }
  }
  // A value equal to this quest is dropped rather than restored, so nothing made after the read is
  // given this quest as owner.
  g_readingQuest = outer == this ? nullptr : outer;
}

// The result points into the answers of this quest, so it must not be kept across a read that
// refills the lists.
const logic_quest::Answer* logic_quest::findAnswer(std::uint32_t answerId) const {
  for (const Snap& s : snaps)
    for (const Answer& a : s.answers)
      if (a.id == answerId) return &a;
  return nullptr;
}

// Starts from the task's own text, or else the template for its type, and fills the placeholders
// in either. A type 1 task with count 3, counter 10 and no extra total reads "Убить 3/10" followed
// by the mob's name. An id of 0 leaves its placeholder in the text.
WText questTaskText(const logic_quest::Task& t, std::int32_t count, const logic_quest& q, std::int32_t extraTotal,
                    const WText& mobPrefix) {
  if (t.type == 9) return t.text;
  // A type outside the table (the file's number) has the empty template of type 0.
  WText s = !t.text.empty() ? t.text : WText(kTaskTemplates[t.type >= 0 && t.type <= 9 ? t.type : 0]);
  // The sum is made in 64 bits, so a large counter plus extraTotal cannot overflow.
  WText total = Int64ToWString(count);
  total.append(u"/", 1);
  total.append(Int64ToWString(std::int64_t(t.counter) + extraTotal));
  s.replace(u"<count>", total.c_str());
  if (t.mobId != 0) {
    WText mob = mobPrefix;
    mob.append(mobName(std::uint32_t(t.mobId)));
    s.replace(WText(u"<mob>"), mob);
  }
  if (t.itemId != 0) s.replace(WText(u"<item>"), itemName(std::uint32_t(t.itemId)));
  if (t.containerId != 0) s.replace(WText(u"<box>"), itemName(std::uint32_t(t.containerId)));
  if (t.iobjId != 0) s.replace(WText(u"<iobj>"), iobjName(std::uint32_t(t.iobjId)));
  if (q.npc != 0) s.replace(WText(u"<npc1>"), npcName(q.npc));
  if (q.npc2 != 0) s.replace(WText(u"<npc2>"), npcName(q.npc2));
  return s;
}

// Walks the tasks in runs: neighbours with the same type and item share one line if the type is 3
// or the first has an iobjId. The first task supplies the wording, the others add their mobs
// through the prefix.
WText questSummaryText(const logic_quest& q, QuestProgress k, std::optional<QuestProgress> previous) {
  WText result;
  const char16_t* separator = u"";
  const std::size_t n = q.tasks.size();
  std::size_t i = 0;
  while (i < n) {
    const logic_quest::Task& ti = q.tasks[i];
    // A hidden task is passed over before the separator is touched, so it leaves no empty line.
    if (ti.text == WText(u"<empty>")) {
      ++i;
      continue;
    }
    std::int32_t a = counterAt(k, i);
    std::int32_t e = 0;
    WText prefix;
    // Without previous progress each task counts as changed. Otherwise the counters are compared,
    // a missing one reading 0 on both sides.
    bool changed = !previous || counterAt(k, i) != counterAt(*previous, i);
    std::size_t j = i + 1;
    while (j < n && q.tasks[j].type == ti.type && (ti.type == 3 || ti.iobjId != 0) &&
           q.tasks[j].itemId == ti.itemId) {
      changed = true;
      prefix.append(mobName(std::uint32_t(q.tasks[j].mobId)));
      prefix.append(u", ", 2);
      // Counters are summed only for iobj runs: progress 2 and 1 of 5 and 3 shows 3/8. A type 3
      // run without an iobjId keeps the first task's numbers and only gains names: mobs A, B, C
      // appear as "B, C, A".
      if (ti.iobjId != 0) {
        a += counterAt(k, j);
        e += q.tasks[j].counter;
      }
      ++j;
    }
    if (changed) {
      result.append(WText(separator));
      result.append(questTaskText(ti, a, q, e, prefix));
      // Empty until the first line is written, so the result never begins with a break.
      separator = u"<br>";
    }
    i = j;
  }
  return result;
}

// One task can give two codes, its location first and then the target of its type. Mob ids go in
// bare, while the other kinds have their base added, so one list can carry them all.
std::vector<std::uint32_t> questTargetCodes(const logic_quest& q, QuestProgress k) {
  std::vector<std::uint32_t> codes;
  for (std::size_t i = 0; i < q.tasks.size(); ++i) {
    const logic_quest::Task& t = q.tasks[i];
    // A task with counter 0 and no recorded progress is skipped as well, since 0 equals 0.
    if (counterAt(k, i) == t.counter) continue;
    if (t.locationId != 0) codes.push_back(std::uint32_t(t.locationId) + kTargetLocationBase);
    switch (t.type) {
      case 1:
      case 3: codes.push_back(std::uint32_t(t.mobId)); break;
      case 2: codes.push_back(std::uint32_t(t.itemId) + kTargetItemBase); break;
      // The container is itself an item record, hence the item base.
      case 5: codes.push_back(std::uint32_t(t.containerId) + kTargetItemBase); break;
      case 6:
      case 7:
      case 8: codes.push_back(std::uint32_t(t.iobjId) + kTargetIobjBase); break;
      default: break;
    }
  }
  return codes;
}

// Looks at the item id alone, whatever the task's type. Tasks without an item hold 0, so pass a
// real id.
bool questNeedsItem(const logic_quest& q, std::int32_t itemId, QuestProgress k) {
  for (std::size_t i = 0; i < q.tasks.size(); ++i)
    if (q.tasks[i].itemId == itemId && counterAt(k, i) < q.tasks[i].counter) return true;
  return false;
}

bool questNeedsBox(const logic_quest& q, std::int32_t boxItemId, QuestProgress k) {
  for (std::size_t i = 0; i < q.tasks.size(); ++i)
    if (q.tasks[i].containerId == boxItemId && counterAt(k, i) < q.tasks[i].counter) return true;
  return false;
}

// The result is a view, not a copy, and must not outlive the record behind it. A record of 6
// elements yields two counters, for tasks 0 and 1.
QuestProgress playerQuestProgress(std::uint32_t questId) {
  const LogicPlayer* player = currentLogicPlayer();
  const std::span<const std::int32_t> record =
      player ? player->questProgress(questId) : std::span<const std::int32_t>{};
  return record.size() > 4 ? record.subspan(4) : QuestProgress{};
}

WText questTextSubstitute(const WText& text) {
  const LogicPlayer* player = currentLogicPlayer();
  if (!player) return text;
  // The replacements edit the text in place, so they work on a clone and leave the caller's text
  // alone.
  WText s = WText::clone(text);
  const std::u16string name = player->name();
  s.replace(WText(u"<player>"), WText(std::u16string_view(name)));
  s.replace(WText(u"<level>"), Int64ToWString(player->level()));
  const logic_char_class* c = findCharClass(player->classId());
  // An unknown class id replaces the placeholder with an empty text.
  s.replace(WText(u"<class>"), nameText(c ? &c->name : nullptr));
  return s;
}

WText questTextSubstitute(const servlib::wstring_c& text) { return questTextSubstitute(WText(text.view())); }

namespace {
// Raised before use, so the first reward shown gets 1.
std::uint32_t g_rewardInstance = 0;
}  // namespace

void resetQuestRewardInstances() { g_rewardInstance = 0; }

// Adds the money and experience line first, then the fixed rewards, then those to choose from. A
// null handler only makes the choices unclickable: they are still listed under their heading and
// still make the result true.
bool questRewardList(QuestRewardList& list, const logic_quest& q, QuestRewardChoice* handler) {
  WText r;
  if (q.rewardMoney != 0) {
    r.append(Localize(u"Золото: "));
    r.append(Int64ToWString(q.rewardMoney));
    r.append(WText(u"<img=ui/icons/iface/gold1.png,3><space=20>"));
  }
  if (q.rewardExp != 0) {
    const LogicPlayer* player = currentLogicPlayer();
    // Shows the experience after the player's factor: 200 with a factor of 1.5 gives 300. Without
    // a player the factor is 1.
    const double x = double(float(q.rewardExp) * (player ? player->questExpFactor() : 1.0f));
    r.append(Localize(u"Опыт: "));
    r.append(formatFloat(x, 4));
    r.append(WText(u"<img=ui/icons/iface/exp1.png,2><space=20>"));
  }
  if (!r.empty()) {
    WText row = WText::clone(Localize(u"Вознаграждение:<br>"));
    row.append(r);
    list.addTextRow(row, 2, 10011);
  }
  // Both rows are made up front because panels need a row to go into. Each must end in exactly one
  // appendRow or deleteRow below.
  const QuestRewardList::Row fixedRow = list.createRow("ui/forms/questRewards.panel");
  const QuestRewardList::Row choiceRow =
      list.createRow(handler ? "ui/forms/questRewardsChoice.panel" : "ui/forms/questRewards.panel");
  int fixed = 0;
  int choices = 0;
  // k counts all rewards, while fixed and choices count cells within their rows. For one fixed
  // reward followed by two choices, the choices sit in cells 0 and 1 but report 1 and 2 to the
  // handler.
  for (std::size_t k = 0; k < q.rewards.size(); ++k) {
    const logic_quest::Reward& reward = q.rewards[k];
    QuestRewardList::Panel panel;
    if (reward.options & 1) {
      panel = list.addSlotPanel(choiceRow, handler ? "ui/forms/questRewardButton.panel" : "ui/forms/questReward.panel",
                                choices++, 0);
      if (handler) list.setPanelChoice(panel, handler, int(k));
    } else {
      panel = list.addSlotPanel(fixedRow, "ui/forms/questReward.panel", fixed++, 0);
    }
    const logic_item* item = findItem(std::uint32_t(reward.id));
    const LogicItem* body = item ? item->body.get() : nullptr;
    // A missing item (an empty items table) shows no icon and no hint.
    if (body) list.setPanelPicture(panel, "slot", "ui/icons/" + body->icon);
    // A quantity of 1 or less is left blank.
    list.setPanelText(panel, "count", reward.quantity < 2 ? WText() : Int64ToWString(reward.quantity));
    QuestRewardItem instance;
    instance.itemId = std::uint32_t(reward.id);
    instance.instance = ++g_rewardInstance;
    // The slot count sets how many cards there are, and the record supplies at most three: 2 slots
    // take card0 and card1, 5 slots end with two zeros, a negative count gives none.
    instance.cards.resize(std::size_t(std::clamp(reward.slots, 0, kMaxRewardCardSlots)));
    const std::int32_t cards[3] = {reward.card0, reward.card1, reward.card2};
    for (std::size_t c = 0; c < instance.cards.size() && c < 3; ++c) instance.cards[c] = std::uint32_t(cards[c]);
    // Without the entities' temporary instances the row has no hint.
    const std::unique_ptr<LogicItemInstance> temporary =
        body ? makeTemporaryItem(instance.itemId, 1, instance.cards) : nullptr;
    // A temporary exists only if body does, so both can be dereferenced. It is destroyed at the
    // end of this pass, so the list must take what it needs during the call.
    if (temporary) list.setPanelItemHint(panel, instance, *temporary, *body);
    clearScriptBuff();
  }
  // A row that received no panels is deleted, not appended, so the window shows no empty strip.
  if (fixed > 0) {
    list.appendRow(fixedRow);
  } else {
    list.deleteRow(fixedRow);
  }
  if (choices > 0) {
    list.addTextRow(Localize(u"Награда на выбор:"), 2, 10011);
    list.appendRow(choiceRow);
  } else {
    list.deleteRow(choiceRow);
  }
  return choices > 0;
}

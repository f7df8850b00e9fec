// Quest records: dialog steps with answers, tasks and rewards, and the quest texts built
// from them with the player's progress (task lines, the summary, target codes for the
// map, the player placeholders).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/strings/pooled_string.h"
#include "core/strings/tstring.h"
#include "logic/records/records.h"

class logic_quest final : public LogicBase {
 public:
  struct Snap;
  struct Answer {
    std::uint32_t id = 0;
    std::u16string header;
    std::u16string text;
    const Snap* target = nullptr;  // the step transSnapId names, linked after reading
    std::uint32_t transSnapId = 0;
    std::int32_t action = 0;
    std::uint32_t options = 0;
    logic_quest* owner;  // the quest being read when the answer was made
    Answer();
    void serialize(refl::Archive& ar);
  };
  struct Snap {
    std::uint32_t id = 0;
    std::u16string header;
    std::vector<Answer> answers;
    bool hasActionAnswer = false;  // an answer with action 2 or 6
    bool actionAnswerIs6 = false;  // the last of them has action 6
    logic_quest* owner;
    Snap();
    void serialize(refl::Archive& ar);
  };
  struct Task {
    std::int32_t type = 0;
    std::int32_t mobId = 0;
    std::int32_t itemId = 0;
    std::int32_t counter = 0;
    std::int32_t containerId = 0;
    std::int32_t iobjId = 0;
    std::int32_t locationId = 0;
    TString<char16_t> text;  // "<empty>" hides the task
    void serialize(refl::Archive& ar);
  };
  struct Reward {
    std::int32_t id = 0;
    std::int32_t quantity = 0;
    std::int32_t options = 0;  // bit 0: one of the rewards to choose from
    std::int32_t slots = 0;
    std::int32_t card0 = 0;
    std::int32_t card1 = 0;
    std::int32_t card2 = 0;
    void serialize(refl::Archive& ar);
  };

  void serialize(refl::Archive& ar) override;
  // The first answer with that id, steps and answers in order; null when none.
  const Answer* findAnswer(std::uint32_t answerId) const;

  std::int32_t type = 0;  // 1: the dialog of an NPC
  std::uint32_t npc = 0;
  std::uint32_t npc2 = 0;
  std::uint32_t options = 0;
  TString<char16_t> desc;
  std::u16string task;
  std::uint32_t location = 0;
  std::vector<Snap> snaps;
  std::vector<Task> tasks;
  std::vector<Reward> rewards;
  std::int32_t rewardExp = 0;
  std::int32_t rewardMoney = 0;
};

// The player's quest progress: one counter per task (the progress record from index 4
// on). A task the record has no counter for reads 0.
using QuestProgress = std::span<const std::int32_t>;
// The current player's task counters of the quest: its progress record from index 4 on;
// empty without a player, without a record, or for a record of 4 or fewer elements.
QuestProgress playerQuestProgress(std::uint32_t questId);

// The objective line of a task: `count` done of counter + extraTotal, with mobPrefix
// before the mob's name.
TString<char16_t> questTaskText(const logic_quest::Task& task, std::int32_t count, const logic_quest& quest,
                                std::int32_t extraTotal, const TString<char16_t>& mobPrefix);
// The lines of the tasks whose counter changed since `previous` (all without one),
// separated by "<br>".
TString<char16_t> questSummaryText(const logic_quest& quest, QuestProgress progress,
                                   std::optional<QuestProgress> previous);
// The codes of the targets of the unfinished tasks, duplicates kept.
std::vector<std::uint32_t> questTargetCodes(const logic_quest& quest, QuestProgress progress);
bool questNeedsItem(const logic_quest& quest, std::int32_t itemId, QuestProgress progress);
bool questNeedsBox(const logic_quest& quest, std::int32_t boxItemId, QuestProgress progress);
// "<player>", "<level>" and "<class>" filled in for the current player; unchanged
// without one.
TString<char16_t> questTextSubstitute(const TString<char16_t>& text);
TString<char16_t> questTextSubstitute(const servlib::wstring_c& text);

class LogicItem;
class LogicItemInstance;

// The handler of a choice among rewards: called with the reward's index in the quest's
// reward list.
class QuestRewardChoice {
 public:
  virtual ~QuestRewardChoice() = default;
  virtual void rewardChoice(int rewardIndex) = 0;
};

// The most card slots a reward's temporary instance gets: the count comes from content data
// and must not size memory on its own (a damaged count asked for gigabytes).
inline constexpr std::int32_t kMaxRewardCardSlots = 255;

// What the temporary item instance of a reward is made from, for its hint.
struct QuestRewardItem {
  std::uint32_t itemId = 0;
  std::uint32_t instance = 0;  // a fresh number per reward shown
  std::vector<std::uint32_t> cards;
};

// The list of the quest window as the reward list fills it. The NPC dialog window
// implements it over its list box and the item hint.
class QuestRewardList {
 public:
  using Row = int;    // a row made by createRow
  using Panel = int;  // a panel made by addSlotPanel
  virtual ~QuestRewardList() = default;
  // Adds a text row with the given state flag and row id.
  virtual void addTextRow(const TString<char16_t>& text, int stateFlag, int rowId) = 0;
  // A new row loaded from a panel file, not yet in the list.
  virtual Row createRow(const char* panelFile) = 0;
  // Adds a panel file to the row's child "slots" at a grid cell.
  virtual Panel addSlotPanel(Row row, const char* panelFile, int cellX, int cellY) = 0;
  virtual void setPanelPicture(Panel panel, const char* child, const std::string& file) = 0;
  virtual void setPanelText(Panel panel, const char* child, const TString<char16_t>& text) = 0;
  // A click on the panel calls the handler with the index.
  virtual void setPanelChoice(Panel panel, QuestRewardChoice* handler, int rewardIndex) = 0;
  // The item hint of the reward's temporary instance (made from item), over the body.
  virtual void setPanelItemHint(Panel panel, const QuestRewardItem& item, const LogicItemInstance& instance,
                                const LogicItem& body) = 0;
  // Appends a row made by createRow (one without an id takes the last row's id + 1, or 0
  // in an empty list), or deletes it.
  virtual void appendRow(Row row) = 0;
  virtual void deleteRow(Row row) = 0;
};

// Fills the list with the quest's money and experience, its fixed rewards and its
// rewards to choose from; true when there are rewards to choose from.
bool questRewardList(QuestRewardList& list, const logic_quest& quest, QuestRewardChoice* handler);
// Test support: the reward instance numbers start again.
void resetQuestRewardInstances();

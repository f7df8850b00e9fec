/*
 * Runs the conversation with an NPC: the server's messages choose quest texts, showPage turns them
 * into rows of the "answers" list, and windowQuant turns a clicked row back into a request or a
 * service window. The main dialog fills entries and marks up to two of them as dialog1 and
 * dialog2; current marks the quest being talked through and takes precedence over both. Row ids
 * are the link between drawing and clicking, so the numbering in showPage and its helpers must
 * match the decoding in actOnRow. Most clicks change no page here; the next server message does.
 */
#include "windows/services/npc_form.h"

#include <algorithm>
#include <iterator>

#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "core/util/format.h"
#include "entities/objects/model_instance_npc.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "logic/records/abilities.h"
#include "logic/records/creatures.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"
#include "windows/inventory/quest_reward_rows.h"
#include "windows/services/npc_trade_payloads.h"

namespace {

// NPC record options that offer services.
constexpr std::int32_t kGuild = 0x4;
constexpr std::int32_t kGrind = 0x8;
constexpr std::int32_t kSlotsAndCards = 0x10;
constexpr std::int32_t kInfanta = 0x40;
constexpr std::int32_t kMail = 0x80;
constexpr std::int32_t kWarehouse = 0x100;
constexpr std::int32_t kUnseal = 0x200;

// Service codes of CQ_ACTIVATE_NPCOP.
constexpr std::uint32_t kOpShop = 1;
constexpr std::uint32_t kOpWarehouse = 2;
// Shared by the guild warehouse row and the guild creation row; what follows the activation tells
// them apart.
constexpr std::uint32_t kOpGuild = 3;
constexpr std::uint32_t kOpMail = 4;
constexpr std::uint32_t kOpGrind = 5;
constexpr std::uint32_t kOpInfanta = 6;
constexpr std::uint32_t kOpUnseal = 7;

// The weakness healed at an Infanta, and the buff whose value 5 is the price.
constexpr std::int32_t kWeaknessBuff = 447;
constexpr std::uint32_t kHealPriceBuff = 448;
constexpr std::int32_t kHealPriceValue = 5;

// Answer actions that hand a quest in (6: with a reward to choose).
constexpr std::int32_t kActionReward = 2;
constexpr std::int32_t kActionChooseReward = 6;

// Icons.
constexpr int kIconCommon = 1;
constexpr int kIconQuestNew = 2;
constexpr int kIconQuestRunning = 3;
constexpr int kIconQuestDone = 4;
constexpr int kIconShop = 5;
constexpr int kIconMail = 6;
constexpr int kIconWarehouse = 7;

// A text of the dialog as shown: the player placeholders filled in.
std::u16string dialogText(const std::u16string& text) {
  return std::u16string(questTextSubstitute(TString<char16_t>(std::u16string_view(text))).view());
}

void sendActivate(std::uint32_t serverId, std::uint32_t code) { SendIds(CQ_ACTIVATE_NPCOP, {serverId, code}); }

bool hasGuild() {
  const model_instance_player_c* hero = PlayerEntity();
  return hero && hero->guildId != 0;
}

bool weakened() {
  const model_instance_player_c* hero = PlayerEntity();
  return hero && hero->findBuff(kWeaknessBuff) != nullptr;
}

// Cuts the fraction off the buff's value, and gives 0 when the buff record is missing.
std::int32_t healPrice() {
  const logic_buff* buff = findBuff(kHealPriceBuff);
  return buff ? FloatToIntTrunc(buff->get(kHealPriceValue)) : 0;
}

// Splits the quests in two groups: those that pass can speak in the main dialog through their
// snaps, while types 0 and 2 are offered by name as rows. A missing quest fails here, and showPage
// skips it separately.
bool dialogQuestType(const logic_quest* quest) { return quest && quest->type != 0 && quest->type != 2; }

// The snap of a quest with that id: the last one for the main dialog, else the first.
const logic_quest::Snap* lastSnapWithId(const logic_quest* quest, std::uint32_t id) {
  if (!quest) return nullptr;
  const auto found =
      std::find_if(quest->snaps.rbegin(), quest->snaps.rend(), [id](const logic_quest::Snap& s) { return s.id == id; });
  return found == quest->snaps.rend() ? nullptr : &*found;
}

// Unlike lastSnapWithId, an unknown id falls back to the first snap, so null means that the quest
// is missing or has no snaps.
const logic_quest::Snap* snapOrFirst(const logic_quest* quest, std::uint32_t id) {
  if (!quest || quest->snaps.empty()) return nullptr;
  const auto found =
      std::find_if(quest->snaps.begin(), quest->snaps.end(), [id](const logic_quest::Snap& s) { return s.id == id; });
  return found == quest->snaps.end() ? &quest->snaps.front() : &*found;
}

}  // namespace

// An entity that is not an NPC is not bound; npcRecord then gives null and no service rows are
// drawn.
NpcForm::NpcForm(SessionEntity* entity) : FormHandle("npcForm", false) {
  if (entity && entity->isNpc()) npc = entity;
  if (npc) showNpcName();
}

const logic_npc* NpcForm::npcRecord() const {
  const auto* bound = dynamic_cast<const model_instance_npc_c*>(npc.get());
  return bound ? bound->record : nullptr;
}

void NpcForm::showNpcName() {
  if (SessionEntity* bound = npc.get()) getChild<Text>("name")->setText(bound->name(), true);
}

void NpcForm::removeFromParent() {
  if (Control* parent = this->parent()) parent->removeChild(this);
}

// ---- reading ----

NpcForm::Entry NpcForm::makeEntry(std::uint32_t questId, std::uint8_t state) const {
  Entry entry;
  entry.questId = questId;
  entry.state = state;
  entry.quest = findQuest(questId);
  // Starts the entry on its quest's first snap, so there is a text to show before the server names
  // a step. An unknown quest leaves the snap null and the text empty.
  if (entry.quest && !entry.quest->snaps.empty()) {
    entry.snap = &entry.quest->snaps.front();
    entry.text = entry.snap->header;
  }
  return entry;
}

// Moves an entry to a step and returns the answer that led there, for takeAnswer. A snapId of 0
// means no move: the answer id is stored, the snap and text stay, and null is returned. When the
// quest lacks the snap, snapId still holds the id asked for although the first snap is shown.
const logic_quest::Answer* NpcForm::setSnap(Entry& entry, std::uint32_t snapId, std::uint32_t answerId) {
  entry.answerId = answerId;
  if (snapId == 0) return nullptr;
  entry.snapId = snapId;
  entry.snap = snapOrFirst(entry.quest, snapId);
  entry.text = entry.snap ? entry.snap->header : std::u16string();
  return answerId != 0 && entry.quest ? entry.quest->findAnswer(answerId) : nullptr;
}

// The header replaces the entry's own text at the top of the page, so clearing it for a null
// answer brings the snap's text back.
void NpcForm::takeAnswer(const logic_quest::Answer* answer) {
  if (!answer) {
    header.clear();
    return;
  }
  // Bit 0x1 marks an answer that can be given once; addSnapAnswers leaves it out from now on.
  if (answer->options & 0x1) usedAnswers.insert(answer->id);
  header = answer->header;
}

void NpcForm::readMainDialog(PacketReader& reader) {
  NpcMainDialog dialog;
  if (readNpcMainDialog(reader, dialog)) applyMainDialog(dialog);
}

// Chooses how the conversation opens. A quest with a main dialog wins and shows the main page;
// otherwise a single offered quest is begun at once; otherwise the NPC's services are shown, or
// started directly when there is just one.
void NpcForm::applyMainDialog(const NpcMainDialog& dialog) {
  for (const NpcMainDialog::Entry& read : dialog.entries) {
    entries.push_back(makeEntry(read.questId, read.state));
    if (!dialogQuestType(entries.back().quest)) continue;
    if (!dialog1)
      dialog1 = entries.size() - 1;
    else if (!dialog2)
      dialog2 = entries.size() - 1;
  }
  if (dialog1) {
    Entry& first = entries[*dialog1];
    dialog1Snap = dialog.dialog1Snap;
    first.snapId = dialog.dialog1Snap;
    first.snap = lastSnapWithId(first.quest, dialog.dialog1Snap);
    first.text = first.snap ? first.snap->header : std::u16string();
    // Only the first dialog's answer sets the header, since the page has one top text.
    if (dialog.dialog1Answer != 0 && first.quest)
      if (const logic_quest::Answer* answer = first.quest->findAnswer(dialog.dialog1Answer)) header = answer->header;
    if (dialog2) {
      Entry& second = entries[*dialog2];
      dialog2Snap = dialog.dialog2Snap;
      second.snapId = dialog.dialog2Snap;
      second.snap = lastSnapWithId(second.quest, dialog.dialog2Snap);
      second.text = second.snap ? second.snap->header : std::u16string();
    }
    showPage(kMainPage);
  } else if (entries.size() == 1) {
    // With dialog1 unset, showPage falls back to current, so this quest's first text is on screen
    // until the server's step arrives.
    current = 0;
    SendIds(CQ_BEGIN_QUEST_DIALOG, {entries[0].questId});
    showPage(kMainPage);
  } else {
    const logic_npc* record = npcRecord();
    if (!npc) return;
    if (record && serviceCount(*record) == 1) {
      activateOnlyService(*record);
      // The window is only hidden here; the next windowQuant sees the flag and takes it out of its
      // parent.
      closing = true;
      setVisible(false);
    } else {
      showPage(kServicesPage);
    }
  }
}

int NpcForm::serviceCount(const logic_npc& record) {
  int count = record.shopItems.empty() ? 0 : 1;
  for (std::int32_t bit : {kGuild, kGrind, kMail, kWarehouse, kInfanta})
    if (record.options & bit) ++count;
  // This option yields two rows, so an NPC offering nothing else still shows the page and lets the
  // player choose between them.
  if (record.options & kSlotsAndCards) count += 2;
  return count;
}

// Needs a bound NPC and a serviceCount of 1. With a single service the order of the tests does not
// matter, and slots and cards need no branch because they count as two. For the shop only the
// request is sent; the others also open their window.
void NpcForm::activateOnlyService(const logic_npc& record) {
  Client* client = currentClient();
  const std::uint32_t serverId = npc->serverId();
  if (!record.shopItems.empty()) {
    sendActivate(serverId, kOpShop);
  } else if (record.options & kGuild) {
    sendActivate(serverId, kOpGuild);
    if (client) client->toggleCreateGuild();
  } else if (record.options & kGrind) {
    sendActivate(serverId, kOpGrind);
    if (client) client->openGrind("grind", 0);
  } else if (record.options & kMail) {
    sendActivate(serverId, kOpMail);
    if (client) client->openMail();
  } else if (record.options & kWarehouse) {
    sendActivate(serverId, kOpWarehouse);
    if (client) client->openWarehouse();
  } else if (record.options & kInfanta) {
    sendActivate(serverId, kOpInfanta);
    if (client) client->openInfantas(record.id);
  }
}

// Handles two messages. A quest dialog names its quest, which becomes current and tracked; a snap
// step names none, so it continues the current quest or, without one, the main dialog picked by
// its which field.
void NpcForm::readSnap(PacketReader& reader, bool questDialog) {
  if (questDialog) {
    NpcQuestDialog step;
    if (!readNpcQuestDialog(reader, step)) return;
    current.reset();
    model_instance_player_c* hero = PlayerEntity();
    const auto same = [&](const Entry& e) { return e.questId == step.questId; };
    // A quest the last main dialog did not list gets an entry of its own, so that the
    // conversation runs as for a quest offered alone.
    if (std::none_of(entries.begin(), entries.end(), same)) {
      // The state comes from the player's own quest progress, and stays 0 without a player or for
      // a quest not yet held.
      std::uint8_t state = 0;
      if (hero)
        if (auto it = hero->quests.find(step.questId); it != hero->quests.end())
          state = static_cast<std::uint8_t>(model_instance_player_c::questState(it->second.values));
      entries.push_back(makeEntry(step.questId, state));
    }
    current = static_cast<std::size_t>(std::distance(entries.begin(), std::find_if(entries.begin(), entries.end(), same)));
    if (hero) {
      // The index operator creates the quest's record when the player has none, so a newly begun
      // quest is stored here too.
      hero->quests[step.questId].values = step.progress;
      hero->setTrackedQuest(step.questId);
    }
    takeAnswer(setSnap(entries[*current], step.snapId, step.answerId));
    showPage(kQuestPage);
    return;
  }
  NpcSnapStep step;
  if (!readNpcSnapStep(reader, step)) return;
  if (current) {
    takeAnswer(setSnap(entries[*current], step.snapId, step.answerId));
    showPage(kQuestPage);
    return;
  }
  const std::optional<std::size_t> which = step.which != 0 ? dialog2 : dialog1;
  if (!which) return;
  Entry& entry = entries[*which];
  takeAnswer(setSnap(entry, step.snapId, step.answerId));
  // Returning to either opening snap restores the full main page with quests and services; any
  // other step shows that dialog alone. With opening snaps 10 and 20, a step of the first dialog
  // to 12 draws page 0, and a step back to 10 draws the main page.
  if (entry.snapId == dialog1Snap || entry.snapId == dialog2Snap)
    showPage(kMainPage);
  else
    showPage(step.which != 0 ? 1 : 0);
}

// ---- pages ----

void NpcForm::addAnswer(std::int32_t id, std::u16string_view text, int icon, bool enabled) {
  auto* list = getChild<ListBox>("answers");
  // The 25 units of space clear the icon, which starts at 2 and is 20 wide, ending at 22.
  ListBox::TextItem* row = list->addTextItem(u"<space=25>" + std::u16string(text));
  row->id = id;
  // Icon 0 or a number past the table gives a row without a picture.
  if (icon > 0 && icon < static_cast<int>(std::size(kAnswerIcons))) {
    auto* picture = new PictureBox;
    picture->flags |= PictureBox::noHit;
    picture->designPos = picture->pos = {2, 2};
    picture->designSize = picture->size = {20, 20};
    picture->setImage(kAnswerIcons[icon], false, true);
    row->appendChild(picture);
  }
  if (!enabled) row->flags |= Control::disabled;
}

// Gives answer n the id first + n. The limit keeps one dialog's ids out of the next one's range,
// which actOnRow relies on.
void NpcForm::addSnapAnswers(const logic_quest::Snap* snap, std::int32_t first, std::int32_t limit, bool checkReward) {
  if (!snap) return;
  // The numbers count hidden answers too; a snap with more answers than its id range
  // holds lists only those whose number stays in the range.
  const std::size_t count = std::min(snap->answers.size(), static_cast<std::size_t>(limit));
  for (std::size_t n = 0; n < count; ++n) {
    const logic_quest::Answer& answer = snap->answers[n];
    // Skipped without renumbering: when answer 1 of three is used, rows 0 and 2 remain, and each
    // still indexes the snap's answers correctly when clicked.
    if (usedAnswers.count(answer.id)) continue;
    // On a quest page, an answer that needs a chosen reward starts disabled until chooseReward
    // enables it.
    const bool enabled = !(checkReward && answer.action == kActionChooseReward && rewardChoice == -1);
    addAnswer(first + static_cast<std::int32_t>(n), dialogText(answer.text), kIconCommon, enabled);
  }
}

void NpcForm::addServiceRows(const logic_npc& record) {
  struct Row {
    std::int32_t id;
    const char16_t* text;
    int icon;
    bool shown;
  };
  // The guild option yields exactly one row: the guild warehouse for a member, guild creation for
  // anyone else.
  const std::int32_t o = record.options;
  const Row rows[] = {
      {kShopRow, u"Магазин", kIconShop, !record.shopItems.empty()},
      {kMailRow, u"Почта", kIconMail, (o & kMail) != 0},
      {kWarehouseRow, u"Склад", kIconWarehouse, (o & kWarehouse) != 0},
      {kGuildWarehouseRow, u"Склад гильдии", kIconWarehouse, (o & kGuild) != 0 && hasGuild()},
      {kCreateGuildRow, u"Создать гильдию", kIconCommon, (o & kGuild) != 0 && !hasGuild()},
      {kGrindRow, u"Улучшение предмета", kIconCommon, (o & kGrind) != 0},
      {kUnsealRow, u"Снятие печати", kIconCommon, (o & kUnseal) != 0},
      {kMakeSlotRow, u"Сделать слот", kIconCommon, (o & kSlotsAndCards) != 0},
      {kRemoveCardsRow, u"Удалить карты", kIconCommon, (o & kSlotsAndCards) != 0},
  };
  for (const Row& row : rows)
    if (row.shown) addAnswer(row.id, LocalizedText(row.text), row.icon, true);
}

void NpcForm::addInfantaRows() {
  // The price in the text is for display; actOnService works it out again when the row is clicked.
  if (weakened()) {
    const TString<char16_t> text =
        FormatString(Localize(u"(Исцелить слабость за <img=ui/icons/iface/gold1.png,3><i>)").c_str(), healPrice());
    addAnswer(kHealRow, text.view(), kIconCommon, true);
  }
  addAnswer(kTravelRow, LocalizedText(u"(Переместиться к другой инфанте...)"), kIconCommon, true);
}

// Rebuilds the whole list for one page: the top text, rewards, quest rows, services, then answers.
// Page 0 draws the first main dialog alone and page 1 the second; kMainPage draws both, and
// kQuestPage draws the current quest.
void NpcForm::showPage(int page) {
  auto* list = getChild<ListBox>("answers");
  list->container->removeChildren();
  std::optional<std::size_t> chosen = page == kQuestPage ? current : (page == kMainPage || page == 0) ? dialog1 : dialog2;
  if (!chosen) chosen = dialog1 ? dialog1 : current;
  // Without an entry, only the services page can be drawn, and only when a header supplies its top
  // text. Past this test a null entry therefore implies a filled header, which is what keeps the
  // entry->text read below valid.
  if (!chosen && !(page == kServicesPage && !header.empty())) {
    list->arrangeItems(true);
    return;
  }
  const Entry* entry = chosen ? &entries[*chosen] : nullptr;
  ListBox::TextItem* top = list->addTextItem(u"<p=j,35>" + dialogText(header.empty() ? entry->text : header) +
                                             u"<br><nbsp><br>");
  top->id = kHeaderRow;
  top->flags |= Control::disabled;

  // Must be settled before the answers are added, because addSnapAnswers reads it. It ends as -1
  // outside quest pages, 0 on a quest page with nothing to choose, and -1 again when a choice of
  // rewards was listed, which holds the choosing answers back.
  rewardChoice = -1;
  if (page == kQuestPage) {
    rewardChoice = 0;
    const logic_quest::Snap* snap = entry->snap;
    const bool handsIn = snap && std::any_of(snap->answers.begin(), snap->answers.end(), [](const logic_quest::Answer& a) {
                           return a.action == kActionReward || a.action == kActionChooseReward;
                         });
    if (handsIn && entry->quest) {
      const bool choose = std::any_of(snap->answers.begin(), snap->answers.end(),
                                      [](const logic_quest::Answer& a) { return a.action == kActionChooseReward; });
      QuestRewardRows rows(*list);
      if (questRewardList(rows, *entry->quest, choose ? &chooser_ : nullptr) && choose) rewardChoice = -1;
    }
  }
  if (page == kMainPage) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (!e.quest || dialogQuestType(e.quest)) continue;
      const int icon = e.state == 1 ? kIconQuestNew : e.state == 2 ? kIconQuestRunning : kIconQuestDone;
      // The id carries the entry's position, not its place among the visible rows, so skipped
      // entries do not shift it; actOnRow subtracts kQuestRows to find the entry.
      addAnswer(kQuestRows + static_cast<std::int32_t>(i), dialogText(e.quest->name), icon, true);
    }
  }
  const logic_npc* record = npcRecord();
  const bool services = (page == kMainPage || page == kServicesPage) && record;
  if (services) {
    showNpcName();
    addServiceRows(*record);
  }
  if (page == kQuestPage && current) addSnapAnswers(entries[*current].snap, 0, kQuestRows, true);
  if ((page == kMainPage || page == 0) && dialog1) addSnapAnswers(entries[*dialog1].snap, 0, kSecondDialogRows, false);
  // The second dialog's answers start at kSecondDialogRows: its third answer gets that number plus
  // 2, and actOnRow subtracts the offset again.
  if ((page == kMainPage || page == 1) && dialog2)
    addSnapAnswers(entries[*dialog2].snap, kSecondDialogRows, kQuestRows - kSecondDialogRows, false);
  // Added after the quest answers, so these rows come last, unlike the other services.
  if (services && (record->options & kInfanta)) {
    showNpcName();
    addInfantaRows();
  }
  list->arrangeItems(true);
}

// Enables the answer rows in place. Calling showPage instead would reset rewardChoice and lose the
// choice just made.
void NpcForm::chooseReward(int rewardIndex) {
  rewardChoice = rewardIndex;
  auto* list = getChild<ListBox>("answers");
  for (Control* c = list->container->firstChild(); c; c = c->nextSibling())
    if (auto* row = dynamic_cast<ListBox::Item*>(c); row && row->id < kQuestRows) row->flags &= ~Control::disabled;
}

// ---- each frame ----

bool NpcForm::windowQuant() {
  if (closing) {
    removeFromParent();
    return false;
  }
  auto* list = getChild<ListBox>("answers");
  ListBox::Item* row = list->selectedItem();
  if (!row) return true;
  const std::int32_t id = row->id;
  // Cleared before acting, so one click is handled once and not again on the next frame.
  list->selected = nullptr;
  actOnRow(id);
  // A service may have taken the window out of its parent, and false then reports it gone.
  return parent() != nullptr;
}

void NpcForm::actOnRow(std::int32_t id) {
  // A new service row needs an id inside this range to reach actOnService.
  if (id >= kShopRow && id <= kRemoveCardsRow) {
    if (actOnService(id)) removeFromParent();
    return;
  }
  if (id == kHeaderRow) return;
  if (id >= 0 && id < kQuestRows) {
    const logic_quest::Snap* snap = nullptr;
    std::int32_t n = id;
    // With a quest under way the id indexes its snap directly, over the whole range below
    // kQuestRows; the split between the two dialogs applies only without one.
    if (current) {
      snap = entries[*current].snap;
    } else if (id >= kSecondDialogRows) {
      snap = dialog2 ? entries[*dialog2].snap : nullptr;
      n = id - kSecondDialogRows;
    } else {
      snap = dialog1 ? entries[*dialog1].snap : nullptr;
    }
    if (!snap || static_cast<std::size_t>(n) >= snap->answers.size()) return;
    const logic_quest::Answer& answer = snap->answers[static_cast<std::size_t>(n)];
    // Marked at the click, without waiting for the server's step, so the next page built already
    // omits the answer.
    if (answer.options & 0x1) usedAnswers.insert(answer.id);
    PacketWriter message(CQ_QUEST_DIALOG_ANSWER);
    // The choice goes out with every answer, so the server also receives -1 from a main dialog and
    // 0 where no reward was to be chosen.
    message.putU32(answer.id).putI32(rewardChoice);
    SendRequest(message);
    return;
  }
  // Ignored while a quest is current, so a second conversation cannot be begun over the first. The
  // page stays as it is until the server's quest dialog arrives.
  if (id >= kQuestRows && !current) {
    const auto index = static_cast<std::size_t>(id - kQuestRows);
    if (index >= entries.size()) return;
    current = index;
    SendIds(CQ_BEGIN_QUEST_DIALOG, {entries[index].questId});
  }
}

// Starts the clicked service and answers whether the dialog should close. The shop row answers
// false, leaving the dialog open after its request.
bool NpcForm::actOnService(std::int32_t id) {
  const logic_npc* record = npcRecord();
  if (!record) return false;  // the NPC went away: nothing to ask for
  const std::uint32_t serverId = npc->serverId();
  Client* client = currentClient();
  switch (id) {
    case kShopRow:
      sendActivate(serverId, kOpShop);
      return false;
    case kMailRow:
      sendActivate(serverId, kOpMail);
      if (client) client->openMail();
      return true;
    case kWarehouseRow:
      sendActivate(serverId, kOpWarehouse);
      if (client) client->openWarehouse();
      return true;
    case kGuildWarehouseRow:
      sendActivate(serverId, kOpGuild);
      // No window is opened here for the guild warehouse; its contents are only requested.
      SendIds(CQ_GUILD_GET_WAREHOUSE, {});
      return true;
    case kCreateGuildRow:
      sendActivate(serverId, kOpGuild);
      if (client) client->toggleCreateGuild();
      return true;
    case kGrindRow:
      sendActivate(serverId, kOpGrind);
      if (client) client->openGrind("grind", 0);
      return true;
    case kUnsealRow:
      sendActivate(serverId, kOpUnseal);
      if (client) client->openGrind("unseal", 1);
      return true;
    case kMakeSlotRow:
      // Slot making and card removal open the grind window directly, without an activation
      // request.
      if (client) client->openGrind("grind", 2);
      return true;
    case kRemoveCardsRow:
      if (client) client->openGrind("grind", 3);
      return true;
    case kHealRow: {
      const model_instance_player_c* hero = PlayerEntity();
      // The two requests go out only when the player has the price, but the dialog closes either
      // way.
      if (hero && hero->hasMoney(healPrice(), LocalizedText(u"Не хватает денег"))) {
        sendActivate(serverId, kOpInfanta);
        SendIds(CQ_INFANTA_UNBUFF, {});
      }
      return true;
    }
    case kTravelRow:
      sendActivate(serverId, kOpInfanta);
      if (client) client->openInfantas(record->id);
      return true;
    default:
      return false;
  }
}

// Only tells the server that the dialog is over; taking the window out of its parent is
// removeFromParent's work.
void NpcForm::close() { SendIds(CQ_NPC_CLOSE_DIALOG, {}); }

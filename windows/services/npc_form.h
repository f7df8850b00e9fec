// The NPC dialog window ("npcForm"): one page at a time in its "answers" list, a header
// with the NPC's words, then rows for the quests the NPC offers, the answers of the
// running conversation and the NPC's services. The server sends only which quests are
// offered and which snap and answer each conversation reached; the texts are those of
// the quest records.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "interface/forms/form_handle.h"
#include "logic/records/quests.h"

class PacketReader;
class SessionEntity;
class logic_npc;
struct NpcMainDialog;

class NpcForm final : public FormHandle {
 public:
  // One quest of the dialog.
  struct Entry {
    std::uint32_t questId = 0;
    std::uint8_t state = 0;                     // 1 can be taken, 2 in progress, else ready
    std::uint32_t snapId = 0;                   // the snap last set by id
    std::uint32_t answerId = 0;                 // the answer that led to the snap, 0 none
    const logic_quest* quest = nullptr;         // null only with an empty quests table
    const logic_quest::Snap* snap = nullptr;    // the present snap
    std::u16string text;                        // its "header" text
  };

  // Row ids: answers of the first conversation (or of the running quest) from 0, of the
  // second from 50, quests from 100 + entry index, services and the header.
  static constexpr std::int32_t kSecondDialogRows = 50;
  static constexpr std::int32_t kQuestRows = 100;
  static constexpr std::int32_t kShopRow = 10000;
  static constexpr std::int32_t kMailRow = 10001;
  static constexpr std::int32_t kWarehouseRow = 10002;
  static constexpr std::int32_t kCreateGuildRow = 10003;
  static constexpr std::int32_t kGuildWarehouseRow = 10004;
  static constexpr std::int32_t kGrindRow = 10005;
  static constexpr std::int32_t kUnsealRow = 10006;
  static constexpr std::int32_t kTravelRow = 10007;
  static constexpr std::int32_t kHealRow = 10008;
  static constexpr std::int32_t kMakeSlotRow = 10009;
  static constexpr std::int32_t kRemoveCardsRow = 10010;
  static constexpr std::int32_t kHeaderRow = 10011;
  // The pictures of the answer icons 1 to 7.
  static constexpr const char* kAnswerIcons[] = {
      nullptr,
      "ui/icons/iface/answer_common.png",
      "ui/icons/iface/answer_quest.png",
      "ui/icons/iface/answer_quest_uncomplete.png",
      "ui/icons/iface/answer_quest_complete.png",
      "ui/icons/iface/answer_shop.png",
      "ui/icons/iface/answer_mail.png",
      "ui/icons/iface/answer_warehouse.png",
  };
  // Pages.
  static constexpr int kMainPage = -1;
  static constexpr int kQuestPage = -2;
  static constexpr int kServicesPage = -3;

  // Bound to the NPC (null or another entity: bound to none).
  explicit NpcForm(SessionEntity* npc);

  // SA_NPC_MAIN_DIALOG.
  void readMainDialog(PacketReader& reader);
  // SA_NPC_QUEST_DIALOG after the entity id (questDialog) or SA_NPC_SNAP_DIALOG.
  void readSnap(PacketReader& reader, bool questDialog);
  // Rebuilds the "answers" list for a page: -1 main, -2 the running quest, -3 services
  // only, 0 and 1 the answers of the first and the second conversation.
  void showPage(int page);
  // A text row "<space=25>" + text with the id, its icon (1 to 7; 0 none), disabled when
  // not enabled.
  void addAnswer(std::int32_t id, std::u16string_view text, int icon, bool enabled);
  // The reward picked among several: every answer row enabled again.
  void chooseReward(int rewardIndex);
  // Removes the window once closing; acts on the picked row. The base's distance rule
  // does not apply to this window.
  bool windowQuant() override;
  // Asks the server to end the talk; the window stays until it answers.
  void close() override;

  // The bound NPC's record while the NPC is there; null otherwise.
  const logic_npc* npcRecord() const;

  std::vector<Entry> entries;
  std::optional<std::size_t> current;
  std::optional<std::size_t> dialog1;
  std::optional<std::size_t> dialog2;
  std::uint32_t dialog1Snap = 0;
  std::uint32_t dialog2Snap = 0;
  std::u16string header;
  std::set<std::uint32_t> usedAnswers;
  std::int32_t rewardChoice = 0;
  SafePtr<SessionEntity> npc;
  bool closing = false;

 private:
  // The reward list's clicks reach chooseReward through this.
  class Chooser final : public QuestRewardChoice {
   public:
    explicit Chooser(NpcForm& form) : form_(form) {}
    void rewardChoice(int rewardIndex) override { form_.chooseReward(rewardIndex); }

   private:
    NpcForm& form_;
  };

  Entry makeEntry(std::uint32_t questId, std::uint8_t state) const;
  // The snap and answer ids read into an entry; the answer they name, or null.
  const logic_quest::Answer* setSnap(Entry& entry, std::uint32_t snapId, std::uint32_t answerId);
  // An answer's header, and its id among the used ones when bit 0x1 of its options is set.
  void takeAnswer(const logic_quest::Answer* answer);
  void applyMainDialog(const NpcMainDialog& dialog);
  // The number of services shown for the NPC's record.
  static int serviceCount(const logic_npc& record);
  // The one service of an NPC offering exactly one, activated without the dialog.
  void activateOnlyService(const logic_npc& record);
  // The service rows up to and including 10010; the Infanta rows.
  void addServiceRows(const logic_npc& record);
  void addInfantaRows();
  // The answers of a snap numbered from first, those in usedAnswers skipped; at most
  // limit of them.
  void addSnapAnswers(const logic_quest::Snap* snap, std::int32_t first, std::int32_t limit, bool checkReward);
  void actOnRow(std::int32_t id);
  // A service row; true when the dialog goes away.
  bool actOnService(std::int32_t id);
  void showNpcName();
  void removeFromParent();

  Chooser chooser_{*this};
};

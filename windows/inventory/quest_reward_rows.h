// The quest reward list over a real list box: text rows, reward rows loaded from panel
// files with their reward panels in the rows' "slots" grid, the choice panels' clicks
// passed to the window's reward handler, and each reward panel's item hint.
#pragma once
#include <vector>

#include "core/strings/safe_ptr.h"
#include "interface/controls/list_box.h"
#include "logic/records/quests.h"

class Panel;

class QuestRewardRows final : public QuestRewardList {
 public:
  explicit QuestRewardRows(ListBox& list) : list_(list) {}

  // A text row of the list's font with its flags (2: disabled) and id.
  void addTextRow(const TString<char16_t>& text, int stateFlag, int rowId) override;
  Row createRow(const char* panelFile) override;
  Panel addSlotPanel(Row row, const char* panelFile, int cellX, int cellY) override;
  void setPanelPicture(Panel panel, const char* child, const std::string& file) override;
  void setPanelText(Panel panel, const char* child, const TString<char16_t>& text) override;
  // A left click anywhere on the panel calls the handler with the index.
  void setPanelChoice(Panel panel, QuestRewardChoice* handler, int rewardIndex) override;
  // The panel's hint: the item hint of the temporary instance over the item's record.
  void setPanelItemHint(Panel panel, const QuestRewardItem& item, const LogicItemInstance& instance,
                        const LogicItem& body) override;
  void appendRow(Row row) override;
  void deleteRow(Row row) override;

 private:
  ::Panel* panel(Panel id) const;

  ListBox& list_;
  // Rows made and not yet appended or deleted hold a reference here.
  std::vector<SharedRef<ListBox::Item>> rows_;
  // The panels live in their rows; this object only lives through one filling of the list.
  std::vector<::Panel*> panels_;
};

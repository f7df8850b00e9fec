/*
 * Builds the reward rows of a quest for a list box in stages. A row is created outside the list,
 * gets its slot panels, and is then either appended or deleted. Callers hold plain numbers, which
 * are positions in `rows_` and `panels_`. Finished rows are set to null rather than erased, so the
 * numbers handed out earlier stay valid.
 */
#include "windows/inventory/quest_reward_rows.h"

#include "hints/hint_build.h"
#include "interface/controls/panel.h"
#include "interface/skin/picture_box.h"

void QuestRewardRows::addTextRow(const TString<char16_t>& text, int stateFlag, int rowId) {
  ListBox::TextItem* row = list_.addTextItem(text.view());
  // Adds the state bits to those the new item already has.
  row->flags |= static_cast<std::uint32_t>(stateFlag);
  row->id = rowId;
}

QuestRewardList::Row QuestRewardRows::createRow(const char* panelFile) {
  SharedRef<ListBox::Item> row(new ListBox::Item);
  row->loadFromFile(panelFile, {0, 0}, 0, false);
  rows_.push_back(std::move(row));
  return static_cast<Row>(rows_.size() - 1);
}

QuestRewardList::Panel QuestRewardRows::addSlotPanel(Row row, const char* panelFile, int cellX, int cellY) {
  // The row must still be held: after appendRow or deleteRow its entry is null. A number outside
  // `rows_` makes at() throw.
  Control* slots = rows_.at(static_cast<std::size_t>(row))->getChild<Control>("slots");
  panels_.push_back(slots->addGridPanel({static_cast<short>(cellX), static_cast<short>(cellY)}, panelFile));
  return static_cast<Panel>(panels_.size() - 1);
}

::Panel* QuestRewardRows::panel(Panel id) const { return panels_.at(static_cast<std::size_t>(id)); }

void QuestRewardRows::setPanelPicture(Panel id, const char* child, const std::string& file) {
  panel(id)->getChild<PictureBox>(child)->setImage(file.c_str(), false, true);
}

void QuestRewardRows::setPanelText(Panel id, const char* child, const TString<char16_t>& text) {
  panel(id)->getChild<Text>(child)->setText(text.view(), false);
}

namespace {
// Carries the reward's index to the handler when its panel is clicked. The handler is a plain
// pointer, so it must outlive the listener.
class RewardClick final : public MouseEventListener {
 public:
  RewardClick(QuestRewardChoice* handler, int index) : handler_(handler), index_(index) {}
  void exec(MouseEventType, Tvec<short, 2>, Control*) override { handler_->rewardChoice(index_); }

 private:
  QuestRewardChoice* handler_;
  int index_;
};
}  // namespace

void QuestRewardRows::setPanelChoice(Panel id, QuestRewardChoice* handler, int rewardIndex) {
  const SharedRef<MouseEventListener> click(new RewardClick(handler, rewardIndex));
  panel(id)->setListener(MouseEventType::lbClick, click.get());
}

void QuestRewardRows::setPanelItemHint(Panel id, const QuestRewardItem&, const LogicItemInstance& instance,
                                       const LogicItem& body) {
  panel(id)->hint = buildItemHint(&instance, &body);
}

void QuestRewardRows::appendRow(Row row) {
  SharedRef<ListBox::Item>& held = rows_.at(static_cast<std::size_t>(row));
  // A second append of the same row finds null and does nothing, so a row can't enter the list
  // twice.
  if (held) list_.addItem(held.get(), false);
  held = nullptr;
}

// Drops the held reference of a row not yet appended. For an appended row the entry is already
// null, so the list keeps it.
void QuestRewardRows::deleteRow(Row row) { rows_.at(static_cast<std::size_t>(row)) = nullptr; }

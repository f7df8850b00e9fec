// The game windows port's answers for the windows of this library: the inventory windows
// it builds (bag, warehouses, temporary storage, stack split, quick bar), their storage
// kind, their refresh when the session registers them, one place's slot, the bag's page
// and money, and the item slot under the cursor for the tooltip and the chat input; the
// message panel with its rows, timers and duel countdown; the loading window's progress.
// The shell's port builds on it.
#pragma once
#include "net/session/form_windows.h"

struct ItemRecord;

class StorageWindowsPort : public FormWindowsPort {
 public:
  // The window classes of this library by kind, each reading its own arguments; any
  // other kind as the base makes it.
  Form* create(GameWindow type, const GameWindowArgs& args) override;
  // The kind of a StorageForm; -1 for any other window.
  int storageKind(Form& window) override;
  // StorageForm::isActive; true for any other window.
  bool storageActive(Form& window) override;
  // The mode of an upgrade window; -1 for any other window.
  int grindMode(Form& window) override;
  // StorageForm::refresh.
  void rebuildGrid(Form& window) override;
  // StorageForm::fillSlot.
  void fillSlot(Form& window, std::uint32_t storageId) override;
  // The storage window's canTake, accept, use and move; a window that is no storage
  // window keeps the port's default answers.
  bool canGive(Form& window, std::uint32_t id) override;
  bool accept(Form& window, std::uint32_t id, bool doIt) override;
  bool use(Form& window, std::uint32_t id, bool doIt) override;
  bool receive(Form& window, std::uint32_t from, std::uint32_t to, bool doIt) override;
  // The abilities window fills its talents and abilities again; after the server cleared
  // the player's talents it drops its edits as well.
  void refillAbilities(Form& window) override;
  void resetAbilities(Form& window) override;
  // The bag shows the page (its tab).
  void showBagPage(Form& bag, int page) override;
  // The bag's money lines.
  void refreshMoney(Form& bag) override;
  // The player's and the target's frames (TargetInfo): the entity shown, and a new one.
  SessionEntity* frameEntity(Form& window) override;
  void setFrameTarget(Form& window, SessionEntity* entity) override;
  void closeFrameMenu(Form& window) override;
  // A party member's frame: its member id.
  bool partyMember(Form& window, std::uint32_t& id) override;
  // TargetInfo::buildBuffs of the frame's entity, rebuilt.
  void refreshBuffTags(Form& window) override;
  // The character windows' portrait of a preview character (CreatePreviewPortrait).
  CharPortraitControl* createCharPortrait(Control& place) override;

  // The message panel: MessageForm::addMessage, setTimer (id, seconds, flag), the duel
  // countdown started with the step's seconds (the session's end argument is always -1,
  // the step before the first, which the start sets) and stopDuelCountdown.
  void addMessage(Form& window, const std::u16string& text, int kind) override;
  void setMessageTimer(Form& window, std::uint32_t timerId, std::uint8_t flag, std::uint32_t value) override;
  void setDuelCountdown(Form& window, float value, std::int32_t end) override;
  void clearDuelPanel(Form& window) override;
  // The cast bars: CastBar::startAbility, interrupt, and the bar hidden.
  void startCastBar(Form& bar, std::uint32_t ability, float seconds) override;
  void interruptCastBar(Form& bar) override;
  void hideCastBar(Form& bar) override;
  // The player's collect on the player's cast bar: CastBar::startCollect, or the bar
  // hidden when the collect ends.
  void showCollect(Form& playerFrame, bool collecting, SessionEntity* object) override;
  // LoadingForm::setProgress.
  void setLoadingProgress(Form& window, float value) override;
  // The mini map: its map picture, its quest list after the quests changed (with the map
  // window's quest tree when asked and the map is open), and the world point of a place
  // on its map (the radar view's). The map window's move to the cursor.
  void loadMinimap(Form& minimap, const std::string& picture) override;
  void refreshQuestMarkers() override;
  void refreshQuestWindows(bool map) override;
  bool minimapPoint(Form& minimap, float u, float v, float& x, float& y) override;
  void goToCursor(Form& map) override;
};

// The cards window of an item record: following the player's item when the record is
// the one its place holds, else a view of the record.
Form* CreateCardsForm(const ItemRecord& item);

// Whether the control is (or lies inside) an item slot's ItemControl, with the player's
// record of its place (null when the place holds none).
bool ItemSlotUnder(Control& control, const ItemRecord*& item);

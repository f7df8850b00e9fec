// The window registry, the held slots, the openers, the prompts and the chat input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/config/prm.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/drag_drop.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/form_handle.h"
#include "logic/records/storage_id.h"
#include "net/login/char_forms.h"
#include "net/login/queue_forms.h"
#include "net/login/select_server_form.h"
#include "net/session/client.h"
#include "net/session/live_forms.h"

namespace {

// Keeps the registry of open windows and a set of held slots pointing at particular ones, and
// creates, shows, hides and removes them. New windows go through addForm, which registers them and
// fills the slots of storage and map windows; removeWindow empties those slots before it detaches
// a window. The openers look a window up by name and create it only when none is registered.
// updateForms runs once per frame, prunes dead handles and brings the target frame, chat channel,
// revive window and damage meter in line with the player's state.
bool visible(const Control& c) { return (c.flags & Control::hidden) == 0; }

// These are the storage kinds whose window brings up the bag with it; addForm asks this once for
// each storage window it registers.
bool opensBag(int kind) {
  switch (kind) {
    case 3: case 6: case 7: case 8: case 11: case 13: case 14:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Empties every held slot that points at the window before detaching it, so later lookups through
// held cannot find it. The registry entry stays: updateForms and closeForms drop handles once they
// have become null. A window with no parent only loses its slots.
void Client::removeWindow(Form* window) {
  if (!window) return;
  for (SafePtr<Form>& slot : held)
    if (slot.get() == window) slot = nullptr;
  if (Control* parent = window->parent()) parent->removeChild(window);
}

// Null passes straight through, so callers can hand over the result of a create call unchecked.
// The window is registered before the bag is opened, because showBag comes back into addForm for a
// bag that does not exist yet.
Form* Client::addForm(Form* window) {
  if (!window) return nullptr;
  forms.emplace_back(window);
  GameWindowsPort& windows = gameWindows();
  const int kind = windows.storageKind(*window);
  if (kind >= 0) {
    // Kinds past the slots of the storage windows hold nothing: their slots have other
    // roles, or there are none.
    if (kind >= kFirstHeldStorageKind && kind <= kLastHeldStorageKind) held[kHeldStorage + kind] = window;
    windows.rebuildGrid(*window);
    // A storage window that sits inside another form does not open the bag by itself.
    if (opensBag(kind) && !windows.parentForm(*window)) showBag();
  } else if (window->name.view() == "map") {
    held[kHeldMap] = window;
  }
  return window;
}

// Hidden windows are found too, so a result does not mean the window is on screen. Dead handles
// are skipped, and of two windows with the same name the one registered first wins.
Form* Client::findForm(std::string_view name) const {
  for (const SafePtr<Form>& handle : forms)
    if (Form* window = handle.get(); window && window->name.view() == name) return window;
  return nullptr;
}

namespace {
// Closes a visible window, shows a hidden one.
void toggleVisible(Form& window) {
  if (visible(window))
    gameWindows().close(window);
  else
    gameWindows().show(window, true);
}
}  // namespace

// Unlike toggleWindow, this never creates a window: false means that none is registered under the
// name.
bool Client::toggleForm(std::string_view name) {
  Form* window = findForm(name);
  if (!window) return false;
  toggleVisible(*window);
  return true;
}

// Handles the windows whose escape level is at least the given one and tells whether any of them
// was visible, which is how the Escape cascade knows that a press has been used up. Level 3
// reaches only levels 3 and up, level 1 also takes 1 and 2. Level 0 is the full teardown: it
// removes even the windows that would otherwise just be hidden, then clears chat data, delayed
// inserts, the hint and the error window.
bool Client::closeForms(int level) {
  GameWindowsPort& windows = gameWindows();
  bool anyVisible = false;
  forEachLive(forms, [&](Form& window) {
    if (windows.escapeLevel(window) < level) return;
    // Visibility has to be read before the window is hidden or removed below.
    anyVisible = anyVisible || visible(window);
    if (level != 0 && windows.hideWhenRemove(window)) {
      windows.show(window, false);
      return;
    }
    // The handle leaves the registry before the window is removed, while the comparison with its
    // address still means something.
    std::erase_if(forms, [&window](const SafePtr<Form>& h) { return h.get() == &window; });
    removeWindow(&window);
  });
  std::erase_if(forms, [](const SafePtr<Form>& h) { return !h.get(); });
  if (level == 0) {
    destroyDelayedInserts();
    chatPort().clearData();
    removeWindow(held[kHeldHint].get());
    removeWindow(held[kHeldError].get());
  }
  return anyVisible;
}

// Dead handles go first and the windows take their steps next; the later parts read the slots
// afresh, since a step may have closed a window.
void Client::updateForms() {
  std::erase_if(forms, [](const SafePtr<Form>& h) { return !h.get(); });
  // Game windows run their own per-frame step; the tree's step of a plain window stays.
  forEachLive(forms, [](Form& window) {
    if (auto* game = dynamic_cast<FormHandle*>(&window))
      game->windowQuant();
    else
      window.quant();
  });

  GameWindowsPort& windows = gameWindows();
  SessionLocation* location = locationHolder().current();
  if (player_ && location) {
    SessionEntity* target = player_->target();
    Form* frame = held[kHeldTargetFrame].get();
    // A change of target takes two updates. With a frame for A and a new target B, the first
    // update removes the frame, which also empties its slot; the next finds the slot empty and
    // creates the frame for B. Losing the target removes the frame the same way.
    if (target && !frame && target->showsTargetFrame()) {
      GameWindowArgs args;
      args.name = "targetInfo";
      args.entity = target;
      held[kHeldTargetFrame] = addForm(windows.create(GameWindow::TargetInfo, args));
    } else if (frame && windows.frameEntity(*frame) != target) {
      removeWindow(frame);
    }
  }
  updateHint();
  // The channel chosen in the message panel's list switches the open input.
  if (chatInputOpen) {
    Control* chat = chatPort().chatWindow();
    auto* combo = chat ? dynamic_cast<ComboBox*>(chat->findChild("messageType", true)) : nullptr;
    const ListBox::Item* row = combo ? combo->list->selectedItem() : nullptr;
    // The channel sits in bits 8 to 11 of messageType: 0x300 gives 3, so choosing the row with id
    // 5 passes 0x500. Comparing first keeps addMessage from being called on every frame.
    if (row && row->id != static_cast<std::int32_t>((messageType >> 8) & 0xF))
      addMessage(u"", static_cast<std::uint32_t>(row->id) << 8);
  }
  if (player_ && !(player_->stateFlags() & kEntityAlive)) {
    // This runs on every frame while the player is dead, and toggleRevive would flip an existing
    // window back and forth. The lookup prevents that, and since it also finds hidden windows, one
    // that was hidden is not forced back.
    if (!findForm("revive") && !(location && location->kind() == 2)) toggleRevive();
    // A dead player drags nothing: the drag in progress ends as a cancelled drop.
    if (dynamic_cast<DropSource*>(ui().capture.get())) ui().setCapture(nullptr, false);
  }
  if (Form* dps = dpsForm.get()) {
    const std::int32_t t = now();
    if (player_ && player_->inCombat()) dpsSeconds += static_cast<float>(t - dpsLastTime) / 1000.0f;
    // The time stamp moves on outside combat too, so time between fights is not added when the
    // next one starts. With stamps of 5000 and 5016 in combat, dpsSeconds grows by 0.016.
    dpsLastTime = t;
    // Cuts to two decimals instead of rounding: 12.349 becomes 1234.9, then 1234, and shows as
    // 12.34, where the format alone would print 12.35. The result is plain ASCII, so each char
    // widens directly to UTF-16.
    const auto hundredths = [](double v) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.2f", std::floor(v * 100.0) / 100.0);
      std::u16string out;
      for (const char* p = buffer; *p; ++p) out += static_cast<char16_t>(*p);
      return out;
    };
    windows.setText(*dps, "damage", hundredths(dpsDamage));
    windows.setText(*dps, "time", hundredths(dpsSeconds));
    // Before any combat time has been counted the rate shows as 0.00 instead of dividing by zero.
    windows.setText(*dps, "dps", hundredths(dpsSeconds != 0 ? dpsDamage / dpsSeconds : 0.0));
  }
}

// The kind comes out of the storage id and selects the held slot. The window's own kind is checked
// as well, because setHeldForm can put any window into a slot.
void Client::refreshStorageSlot(std::uint32_t storageId) {
  const int kind = storageKind(storageId);
  if (kind < kFirstHeldStorageKind || kind > kLastHeldStorageKind) return;
  Form* window = held[kHeldStorage + kind].get();
  if (window && gameWindows().storageKind(*window) >= 0) gameWindows().fillSlot(*window, storageId);
}

// A slot out of range, an empty slot and, unless evenHidden is set, a hidden window all give null,
// so callers need only one check.
Form* Client::heldForm(int slot, bool evenHidden) const {
  if (slot < 0 || slot >= kHeldSlots) return nullptr;
  Form* window = held[slot].get();
  if (!window || (!evenHidden && !visible(*window))) return nullptr;
  return window;
}

void Client::setHeldForm(int slot, Form* window) {
  if (slot >= 0 && slot < kHeldSlots) held[slot] = window;
}

// The activity test applies to visible windows only. A hidden one gets this far only with
// evenHidden set and is returned without asking whether its storage is active.
Form* Client::storageForm(int kind, bool evenHidden) const {
  if (kind < kFirstHeldStorageKind || kind > kLastHeldStorageKind) return nullptr;
  Form* window = heldForm(kHeldStorage + kind, evenHidden);
  GameWindowsPort& windows = gameWindows();
  if (!window || windows.storageKind(*window) < 0) return nullptr;
  return !visible(*window) || windows.storageActive(*window) ? window : nullptr;
}

void Client::closeForm(std::string_view name) { removeWindow(findForm(name)); }

// The answer is the visible window in the IS_TRADE slot; it has nothing to do with
// heldItemControl, which detachHeldControl works on.
Form* Client::getHeldControl() const { return heldForm(kHeldStorage + IS_TRADE, false); }

void Client::detachHeldControl() {
  if (Control* control = heldItemControl.get())
    if (Control* parent = control->parent()) parent->removeChild(control);
}

// ---- openers ----

Form* Client::createAndAdd(GameWindow type, const GameWindowArgs& args) {
  return addForm(gameWindows().create(type, args));
}

// The arguments other than the name reach only a newly created window. One that is already
// registered is shown with whatever it was created with.
Form* Client::showOrCreate(GameWindow type, const GameWindowArgs& args) {
  if (Form* window = findForm(args.name)) {
    gameWindows().show(*window, true);
    return window;
  }
  return createAndAdd(type, args);
}

// The window is returned even when this call has just hidden it, so a non-null result does not
// mean it is visible.
Form* Client::toggleWindow(GameWindow type, const GameWindowArgs& args) {
  Form* window = findForm(args.name);
  if (!window) return createAndAdd(type, args);
  toggleVisible(*window);
  return window;
}

namespace {
GameWindowArgs named(std::string_view name) {
  GameWindowArgs args;
  args.name = name;
  return args;
}
// The window of that name shown when registered, else a new one of the class.
template <class W>
Form* showOrAdd(Client& client, std::string_view name) {
  if (Form* window = client.findForm(name)) {
    gameWindows().show(*window, true);
    return window;
  }
  return client.addForm(new W);
}
}  // namespace

Form* Client::openGrind(std::string_view name, std::int32_t mode) {
  // Every mode registers as "grind". The unsealing row's name reuses an open window in
  // its mode and closes one in another mode, so no second window keeps bag items locked.
  if (name == "unseal")
    if (Form* open = findForm("grind"); open && gameWindows().grindMode(*open) != 1) removeWindow(open);
  GameWindowArgs args = named("grind");
  // The mode matters only when a window is created. The removal above must therefore come first,
  // or showOrCreate would find the old window and keep its mode.
  args.mode = mode;
  return showOrCreate(GameWindow::Grind, args);
}
Form* Client::openMail() { return showOrCreate(GameWindow::Mail, named("mail")); }
Form* Client::openWarehouse() { return showOrCreate(GameWindow::Warehouse, named("warehouse")); }
Form* Client::openInfantas(std::uint32_t npcId) {
  GameWindowArgs args = named("infantas");
  args.npcId = npcId;
  return showOrCreate(GameWindow::Infantas, args);
}
Form* Client::openSelectChar() { return showOrAdd<SelectCharForm>(*this, "selectChar"); }
// A call that is not interactive leaves an existing window as hidden or visible as it was. The
// flag also goes to the constructor, which is why showOrAdd does not fit here.
Form* Client::openSelectServer(bool interactive) {
  if (Form* window = findForm("selectServer")) {
    if (interactive) gameWindows().show(*window, true);
    return window;
  }
  return addForm(new SelectServerForm(interactive));
}
Form* Client::openPremium() { return showOrCreate(GameWindow::Premium, named("premium")); }
Form* Client::openQBar() { return showOrCreate(GameWindow::QBar, named("qBar")); }
Form* Client::openEquip() { return showOrCreate(GameWindow::Equip, named("equip")); }
Form* Client::openLicence() { return showOrAdd<LicenceForm>(*this, "licence"); }
Form* Client::openQueue() { return showOrAdd<QueueForm>(*this, "queue"); }
Form* Client::openTrade() { return showOrCreate(GameWindow::Trade, named("trade")); }
Form* Client::openNpcShop() { return showOrCreate(GameWindow::NpcShop, named("npcShop")); }
Form* Client::openPvpStart() { return showOrCreate(GameWindow::PvpStart, named("pvpStart")); }
Form* Client::openWarehouseGuild() { return showOrCreate(GameWindow::WarehouseGuild, named("warehouseGuild")); }
Form* Client::openPlayersList() { return showOrCreate(GameWindow::PlayersList, named("_playersList")); }
Form* Client::openCards(const ItemRecord* item) {
  GameWindowArgs args = named("cards");
  args.item = item;
  return showOrCreate(GameWindow::Cards, args);
}
Form* Client::openTemp() { return showOrCreate(GameWindow::Temp, named("temp")); }
Form* Client::openEquipEnemy(SessionEntity* character) {
  GameWindowArgs args = named("equipEnemy");
  args.entity = character;
  return showOrCreate(GameWindow::EquipEnemy, args);
}
Form* Client::showBag() { return showOrCreate(GameWindow::Bag, named("bag")); }
Form* Client::showMessageForm() { return showOrCreate(GameWindow::Message, named("message")); }

Form* Client::togglePostBugForm() {
  Form* window = findForm("postBug");
  if (!window) return addForm(new PostBugForm);
  toggleVisible(*window);
  return window;
}
Form* Client::toggleCreateGuild() { return toggleWindow(GameWindow::CreateGuild, named("createGuild")); }
Form* Client::toggleRevive() { return toggleWindow(GameWindow::Revive, named("revive")); }
Form* Client::toggleOptions(std::string_view page) {
  GameWindowArgs args = named("options");
  args.page = page;
  return toggleWindow(GameWindow::Options, args);
}
Form* Client::toggleItemShop() { return toggleWindow(GameWindow::ItemShop, named("itemShop")); }
Form* Client::toggleCurrency() { return toggleWindow(GameWindow::Currency, named("currency")); }
Form* Client::toggleNotificationForm() { return toggleWindow(GameWindow::Notification, named("notification")); }
Form* Client::toggleEquipForm() { return toggleWindow(GameWindow::Equip, named("equip")); }
Form* Client::toggleBag() { return toggleWindow(GameWindow::Bag, named("bag")); }
Form* Client::toggleMapForm() { return toggleWindow(GameWindow::Map, named("map")); }
Form* Client::toggleAbilitiesForm() { return toggleWindow(GameWindow::Abilities, named("abilities")); }
Form* Client::toggleMainMenu() { return toggleWindow(GameWindow::MainMenu, named("mainMenu")); }
Form* Client::toggleBuddiesForm() { return toggleWindow(GameWindow::Buddies, named("buddies")); }
Form* Client::toggleGuildForm() { return toggleWindow(GameWindow::Guild, named("guild")); }

// Works from the held slot and removes the window instead of hiding it, so each opening is built
// from the current partyOptions and readOnly. Null means that this call closed it.
Form* Client::togglePartyOptions(bool readOnly) {
  if (Form* open = held[kHeldPartyOptions].get()) {
    removeWindow(open);
    return nullptr;
  }
  GameWindowArgs args = named("partyOptions");
  args.options = partyOptions;
  args.readOnly = readOnly;
  Form* window = createAndAdd(GameWindow::PartyOptions, args);
  held[kHeldPartyOptions] = window;
  return window;
}

// ---- prompts ----

Form* Client::messageBox(const std::u16string& text, MessageBoxAction* action, const std::u16string& yesCaption,
                         const std::u16string& noCaption, float timeLimitSeconds) {
  GameWindowsPort& windows = gameWindows();
  // The slot is emptied first: the old box's unanswered action runs while it goes away
  // and may ask again, and must not find the dying box there.
  SafePtr<Form> previous = std::move(held[kHeldMessageBox]);
  // Set to null explicitly, so the slot is empty whatever the move leaves behind.
  held[kHeldMessageBox] = nullptr;
  removeWindow(previous.get());
  Form* box = nullptr;
  if (action) {
    // A box with an action is always a new one, since the action and captions are given at
    // creation; only plain boxes are reused.
    box = addForm(windows.createMessageBox(action, yesCaption, noCaption, timeLimitSeconds));
  } else if (Form* kept = previous.get()) {
    // Still alive because something else holds it: used again, back on screen.
    box = kept;
    // removeWindow has just taken the kept box off its parent, so it must be attached again to be
    // seen.
    if (!box->parent()) ui().root.appendChild(box);
  } else {
    box = addForm(windows.create(GameWindow::Plain, named("messageBox")));
  }
  if (!box) return nullptr;
  held[kHeldMessageBox] = box;
  windows.setText(*box, "text", text);
  // Only a box that waits for an answer blocks the rest of the interface; a plain notice does not
  // become modal.
  if (action) ui().modal = box;
  return box;
}

// Follows the order of messageBox: the slot is emptied before the old prompt is removed, so
// nothing that runs during the removal finds it there. At most one prompt is held at a time.
Form* Client::editTextBox(const std::u16string& title, EditTextAction* action, bool allowEmpty) {
  SafePtr<Form> previous = std::move(held[kHeldPrompt]);
  held[kHeldPrompt] = nullptr;
  removeWindow(previous.get());
  Form* prompt = addForm(gameWindows().createEditText(action, title, allowEmpty));
  held[kHeldPrompt] = prompt;
  return prompt;
}

// The flag is cleared even when there is no chat window, because gmessage_input ignores the game's
// keys for as long as it is set.
void Client::hideChatInput() {
  chatInputOpen = false;
  ChatPort& chat = chatPort();
  if (Control* window = chat.chatWindow()) {
    if (Control* panel = window->findChild("panel", true)) panel->setVisible(false);
    chat.removePopup();
  }
}

bool Client::readCharacterList(PacketReader& reader, std::vector<CharacterRecord>& list) {
  return ReadCharacterList(reader, list);
}

/*
 * Polls the menu's buttons once a frame and turns a click into an options page, a closed menu or a
 * yes/no question. The questions do not act by themselves: each hands a MessageBoxAction to the
 * client's message box, and the work happens later in its exec, when the answer arrives.
 */
#include "windows/services/main_menu.h"

#include <string>

#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "interface/controls/button.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "net/session/client.h"
#include "platform/window.h"

namespace {

void openOptions(std::string_view page) {
  if (Client* client = currentClient()) client->toggleOptions(page);
}

// The menu taken out of the interface when it is registered.
void removeMenu(Client& client) {
  // Looked up by name at answer time, because the action keeps no pointer to the menu and the menu
  // may have gone while the question was open.
  if (Form* menu = client.findForm("mainMenu"))
    if (Control* parent = menu->parent()) parent->removeChild(menu);
}

// Changing the character or the account: the menu goes first.
class ChangeOp final : public MessageBoxAction {
 public:
  explicit ChangeOp(bool account) : account_(account) {}
  void exec(bool answer) override {
    Client* client = currentClient();
    if (!answer || !client) return;
    removeMenu(*client);
    if (account_)
      client->showLogin();
    else
      client->changeChar();
  }

 private:
  bool account_;
};

// "yes" closes the main window, which ends the program through the normal shut-down.
class QuitOp final : public MessageBoxAction {
 public:
  void exec(bool answer) override {
    if (answer) plat::postMessage(shell_window().hwnd, plat::WM_CLOSE, 0, 0);
  }
};

// The question with the box's default captions.
void ask(const std::u16string& question, MessageBoxAction* op) {
  // Holds a reference for the length of the call, so the new action is released even when there is
  // no client to take it.
  const SharedRef<MessageBoxAction> hold(op);
  if (Client* client = currentClient()) client->messageBox(question, op, u"", u"", 0);
}

}  // namespace

void openOptionsGraphics() { openOptions("graphics"); }
void openOptionsSound() { openOptions("sound"); }
void openOptionsInterface() { openOptions("interface"); }

bool MainMenu::windowQuant() {
  auto clicked = [this](const char* button) { return getChild<Button>(button)->popClick(); };
  if (clicked("cancel")) {
    // The removal may drop the last hold on this window, so the method returns at once without
    // touching a member.
    if (Control* holder = parent()) holder->removeChild(this);
    return false;
  }
  if (clicked("graphics")) {
    openOptionsGraphics();
  } else if (clicked("sound")) {
    openOptionsSound();
  } else if (clicked("interface")) {
    openOptionsInterface();
  } else if (clicked("character")) {
    ask(LocalizedText(u"Хотите сменить персонажа?"), new ChangeOp(false));
    return false;
  } else if (clicked("login")) {
    ask(LocalizedText(u"Хотите сменить учетную запись?"), new ChangeOp(true));
    return false;
  } else if (clicked("quit")) {
    ask(LocalizedText(u"Хотите выйти из игры?"), new QuitOp);
    return false;
  }
  return FormHandle::windowQuant();
}

/*
 * Builds the session's windows from interface forms and moves text in and out of their children.
 * The text calls first test whether the window is a FormHandle and pass others to the
 * GameWindowsPort base, so callers need not know which side made a window. The create methods
 * return objects from new and keep no pointer to them.
 */
#include "net/session/form_windows.h"

#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/forms/dialogs.h"
#include "interface/forms/form_handle.h"

Form* FormWindowsPort::create(GameWindow type, const GameWindowArgs& args) {
  if (type != GameWindow::Plain && type != GameWindow::Loading) return GameWindowsPort::create(type, args);
  return new FormHandle(args.name, true);  // it places itself under the interface root
}

Form* FormWindowsPort::createMessageBox(MessageBoxAction* action, const std::u16string& yesCaption,
                                        const std::u16string& noCaption, float timeoutSeconds) {
  return new MessageBoxForm(action, yesCaption, noCaption, timeoutSeconds);
}

Form* FormWindowsPort::createEditText(EditTextAction* action, const std::u16string& title, bool allowEmpty) {
  return new EditTextForm(action, title, allowEmpty);
}

void FormWindowsPort::setText(Control& window, std::string_view child, std::u16string_view text) {
  if (!dynamic_cast<FormHandle*>(&window)) return GameWindowsPort::setText(window, child, text);
  Control* c = window.findChild(child, true);
  // A null child fails both casts, so the text is dropped without an error.
  if (auto* edit = dynamic_cast<EditBox*>(c)) {
    edit->setText(text, false);
  } else if (auto* label = dynamic_cast<Text*>(c)) {
    label->setText(text, false);
  }
}

std::u16string FormWindowsPort::text(Control& window, std::string_view child) {
  if (!dynamic_cast<FormHandle*>(&window)) return GameWindowsPort::text(window, child);
  Control* c = window.findChild(child, true);
  if (auto* edit = dynamic_cast<EditBox*>(c)) return edit->getText();
  if (auto* label = dynamic_cast<Text*>(c)) return std::u16string(label->text.view());
  // A null child, or one of another type, reads the same as an empty box.
  return {};
}

void FormWindowsPort::setDistanceObject(Form& window, SessionEntity* entity) {
  // Unlike the text calls, this ignores other windows without asking the base.
  if (auto* game = dynamic_cast<FormHandle*>(&window)) game->setDistanceObject(entity, true);
}

// The windows the session opens on its own, made from their layouts: a plain window is
// a FormHandle of its name (its layout "ui/forms/<name>.form", its close buttons), the
// yes/no box and the text prompt are the interface's own dialogs, and texts go into the
// named child (a text or an edit box). The windows of the game that have classes of their
// own still come from the port's default until those classes exist. The shell installs
// it at start-up.
#pragma once
#include "net/session/ports.h"

class FormWindowsPort : public GameWindowsPort {
 public:
  Form* create(GameWindow type, const GameWindowArgs& args) override;
  Form* createMessageBox(MessageBoxAction* action, const std::u16string& yesCaption,
                         const std::u16string& noCaption, float timeoutSeconds) override;
  Form* createEditText(EditTextAction* action, const std::u16string& title, bool allowEmpty) override;
  void setText(Control& window, std::string_view child, std::u16string_view text) override;
  std::u16string text(Control& window, std::string_view child) override;
  // Ties a game window to the entity: it closes when the player walks out of reach.
  void setDistanceObject(Form& window, SessionEntity* entity) override;
};

#include "interface/forms/dialogs.h"

#include "app/state/app_state.h"
#include "core/math/float_math.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/text/markup.h"

namespace {

void removeFromParent(Control* window) {
  if (Control* parent = window->parent()) parent->removeChild(window);
}

std::u16string_view trim(std::u16string_view s, char16_t c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- yes/no box ----

MessageBoxForm::MessageBoxForm(MessageBoxAction* boxAction, const std::u16string& yesCaption,
                               const std::u16string& noCaption, float timeoutSeconds)
    : FormHandle("messageBoxYesNo", true), action(boxAction) {
  if (!yesCaption.empty()) getChild<Button>("yes")->getCaptionText()->setText(yesCaption, false);
  if (!noCaption.empty()) getChild<Button>("no")->getCaptionText()->setText(noCaption, false);
  if (timeoutSeconds != 0.0f)
    timeoutEnd = static_cast<std::int32_t>(GameClock()) + FloatToIntTrunc(timeoutSeconds * 1000.0f);
}

MessageBoxForm::~MessageBoxForm() {
  if (!action) return;
  // The action may ask again, and whoever opens boxes looks for the old one through weak
  // handles: they read null from here on, so the dying box is neither removed nor reused.
  releaseSafeHandles();
  SharedRef<MessageBoxAction> local(std::move(action));
  local->exec(false);
}

void MessageBoxForm::answer(bool value) {
  SharedRef<MessageBoxAction> local(std::move(action));
  action = nullptr;
  // Normally destroys the box; nothing of it is used after this.
  removeFromParent(this);
  if (local) local->exec(value);
}

bool MessageBoxForm::windowQuant() {
  if (getChild<Button>("yes")->popClick()) {
    answer(true);
    return false;
  }
  if (getChild<Button>("no")->popClick()) {
    answer(false);
    return false;
  }
  if (timeoutEnd != -1 && static_cast<std::int32_t>(GameClock()) >= timeoutEnd) {
    answer(false);
    return false;
  }
  return FormHandle::windowQuant();
}

// ---- text prompt ----

std::u16string PromptAnswerText(std::u16string_view typed, bool escape) {
  const std::u16string_view trimmed = trim(trim(typed, u' '), u'\u00A0');
  return escape ? EscapeMarkup(trimmed) : std::u16string(trimmed);
}

EditTextForm::EditTextForm(EditTextAction* promptAction, const std::u16string& title, bool empty)
    : FormHandle("editText", true), action(promptAction), allowEmpty(empty) {
  getChild<Text>("title")->setText(title, false);
  if (auto* edit = dynamic_cast<EditBox*>(findChild("text", true))) ui().setFocus(edit, false);
}

bool EditTextForm::windowQuant() {
  const std::u16string text = PromptAnswerText(getChild<EditBox>("text")->getText(), escapeMarkup);
  Button* ok = getChild<Button>("ok");
  if (allowEmpty || !text.empty())
    ok->flags &= ~disabled;
  else
    ok->flags |= disabled;
  if (ok->popClick()) {
    // The exec may open the next prompt, which takes this one out: the window stays valid
    // until the call returns, and is removed here only when it is still attached.
    SharedRef<Control> hold(this);
    SharedRef<EditTextAction> local(action);
    if (local) local->exec(text);
    removeFromParent(this);
    return false;
  }
  if (getChild<Button>("cancel")->popClick()) {
    removeFromParent(this);
    return false;
  }
  return FormHandle::windowQuant();
}

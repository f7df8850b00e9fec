// The two generic dialogs on the game-window base: a yes/no box (MessageBoxForm) and a
// one-line text prompt (EditTextForm). Each hands its answer to a reference-counted
// action (interface/forms/dialog_actions.h); the session opens them and sets the question.
//
// Answers:
//   - a box gives its action exactly one exec: true for "yes"; false for "no", for its
//     time-out (game clock), for "close"/"close1" and for a removal from outside. The
//     action runs after the box left the interface and may open the next box; while it
//     runs from the box's destructor, weak handles to the box already read null.
//   - a prompt calls exec with the trimmed, markup-escaped text when "ok" is clicked
//     ("ok" is disabled while the text is not acceptable); "cancel", "close" and a
//     removal from outside call nothing. The exec may open the next prompt.
#pragma once
#include <cstdint>
#include <string>

#include "interface/forms/dialog_actions.h"
#include "interface/forms/form_handle.h"

class MessageBoxForm : public FormHandle {
 public:
  // Layout and window "messageBoxYesNo". A non-empty caption replaces the button's caption
  // text as it is (no escaping); timeoutSeconds 0 means no time-out. action may be null.
  MessageBoxForm(MessageBoxAction* action, const std::u16string& yesCaption, const std::u16string& noCaption,
                 float timeoutSeconds);
  // An unanswered box answers false.
  ~MessageBoxForm() override;

  // "yes", then "no", then the time-out; otherwise the base quant. False on the frame the
  // box answered (it is gone from the interface then).
  bool windowQuant() override;

  SharedRef<MessageBoxAction> action;
  std::int32_t timeoutEnd = -1;  // game-clock milliseconds; -1: none

 private:
  void answer(bool value);
};

class EditTextForm : public FormHandle {
 public:
  // Layout and window "editText". The title is shown as it is (no escaping); the edit box
  // "text" gets the keyboard focus.
  EditTextForm(EditTextAction* action, const std::u16string& title, bool allowEmpty);

  // Refreshes "ok"; "ok" answers with the text and closes, "cancel" closes; otherwise the
  // base quant. False on the frame the prompt closed itself.
  bool windowQuant() override;

  SharedRef<EditTextAction> action;
  bool allowEmpty = false;
  bool escapeMarkup = true;
};

// The prompt's answer from the typed text: spaces trimmed at both ends, then no-break
// spaces, then (with escape) every "<" written "<|".
std::u16string PromptAnswerText(std::u16string_view typed, bool escape);

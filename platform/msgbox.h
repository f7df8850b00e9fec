// Message boxes. A box goes to a replaceable handler. The default handler writes the
// box to standard error; headless (desktop boxes off, the default) it answers at once,
// so nothing ever blocks: OK for OK and for OK/Cancel, No for Yes/No, Retry for
// Abort/Retry/Ignore (the answer with which a caller carries on without silencing
// anything). With desktop boxes on (the client on a real display) it shows a real
// modal box on the display, above the real main window and owned by it when there is
// one, and returns the person's answer; a box the display cannot show is answered as
// headless.
#pragma once
#include <functional>
#include <string>

#include "platform/types.h"

namespace plat {

enum class MsgButtons { Ok, OkCancel, AbortRetryIgnore, YesNo };
enum class MsgIcon { None, Error, Warning, Information, Question };
// Values as the Windows answers (IDOK .. IDNO).
enum class MsgAnswer { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

struct MessageBoxRequest {
  WindowHandle owner = nullptr;
  std::u16string caption;
  std::u16string text;
  MsgButtons buttons = MsgButtons::Ok;
  MsgIcon icon = MsgIcon::None;
};

using MessageBoxHandler = std::function<MsgAnswer(const MessageBoxRequest&)>;

// Shows a box through the installed handler; safe from any thread (one box at a time).
MsgAnswer showMessageBox(WindowHandle owner, std::u16string_view caption,
                         std::u16string_view text, MsgButtons buttons,
                         MsgIcon icon = MsgIcon::None);

// Installs a handler; an empty one restores the default. Returns the previous handler.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// The default answer for a button set.
MsgAnswer defaultAnswer(MsgButtons buttons);

// What the default handler does with a request, so that a handler of its own can pass a
// box on to it.
MsgAnswer defaultMessageBox(const MessageBoxRequest& request);

// Turns the real boxes of the default handler on or off (off at start).
void setDesktopBoxes(bool on);
bool desktopBoxes();

// The answer of a real box's button (the button's id), or of a box closed without one
// (-1): its window closed, or Escape with no Cancel or No button.
MsgAnswer answerOfDesktopBox(MsgButtons buttons, int buttonId);

}  // namespace plat

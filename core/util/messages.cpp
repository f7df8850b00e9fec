/*
 * Shows message boxes for the program and the library and acts on the answers. The printf-style
 * functions format into a stack buffer through format_into, then convert it to UTF-16 for the
 * platform's box. ErrorMessage goes through ShowMessageBox, whose owner comes from the installed
 * provider; report_message and confirm go through library_box, which uses servlib::owner_window.
 * The silenced flag affects report_message alone, so confirm still asks after an Ignore.
 */
#include "core/util/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/memory/pools.h"
#include "platform/debug_break.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

std::atomic<message_box_owner_fn> g_ownerProvider{nullptr};
std::atomic<bool> g_reportsSilenced{false};

// printf into a buffer of `size` bytes; vsnprintf cuts a longer text and always ends it.
template <size_t N>
const char* format_into(char (&buffer)[N], const char* format, va_list args) {
  if (!format) {
    buffer[0] = 0;
    return buffer;
  }
  // A negative result is a formatting error, after which the buffer may hold anything; the box
  // then shows an empty text.
  if (std::vsnprintf(buffer, N, format, args) < 0) buffer[0] = 0;
  return buffer;
}

std::u16string ansi_to_wide(std::string_view s) {
  std::u16string out;
  plat::cp1251ToUtf16(s, out);
  return out;
}

plat::MsgButtons buttons_of(uint32_t flags) {
  // Buttons sit in the low four bits and the icon in the next four: 0x14 gives 4 (Yes and No) here
  // and 0x10 (error) in icon_of. Values without a case fall back to Ok.
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      return plat::MsgButtons::OkCancel;
    case MB_ABORTRETRYIGNORE:
      return plat::MsgButtons::AbortRetryIgnore;
    case MB_YESNO:
      return plat::MsgButtons::YesNo;
    default:
      return plat::MsgButtons::Ok;
  }
}

plat::MsgIcon icon_of(uint32_t flags) {
  // The icon is a number, not a set of bits: 0x30 is the exclamation although it contains both
  // 0x10 and 0x20, so the masked value is compared whole.
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return plat::MsgIcon::Error;
    case MB_ICONQUESTION:
      return plat::MsgIcon::Question;
    case MB_ICONEXCLAMATION:
      return plat::MsgIcon::Warning;
    case MB_ICONINFORMATION:
      return plat::MsgIcon::Information;
    default:
      return plat::MsgIcon::None;
  }
}

int library_box(const char* text, const char16_t* caption, plat::MsgButtons buttons) {
  return static_cast<int>(plat::showMessageBox(servlib::owner_window, caption,
                                               ansi_to_wide(text), buttons,
                                               plat::MsgIcon::Warning));
}

void break_and_close() {
  // The debugger stops first, while the caller's state is intact. WM_CLOSE is only posted, so the
  // caller runs on after this returns.
  if (plat::debuggerAttached()) plat::debugBreak();
  plat::postMessage(servlib::owner_window, plat::WM_CLOSE, 0, 0);
}

}  // namespace

void SetMessageBoxOwnerProvider(message_box_owner_fn provider) { g_ownerProvider = provider; }

int ShowMessageBox(const char* text, const char* secondText, const char* caption,
                   uint32_t flags) {
  std::string message = text ? text : "";
  // Joined without a separator; the caller supplies any space or line break.
  if (secondText && *secondText) message += secondText;
  // Loaded once, so the pointer tested is the pointer called even if another thread replaces the
  // provider.
  const message_box_owner_fn provider = g_ownerProvider.load();
  const plat::WindowHandle owner = provider ? provider() : nullptr;
  return static_cast<int>(plat::showMessageBox(owner, ansi_to_wide(caption ? caption : ""),
                                               ansi_to_wide(message), buttons_of(flags),
                                               icon_of(flags)));
}

int ErrorMessage(const char* format, ...) {
  char buffer[4000];
  va_list args;
  va_start(args, format);
  format_into(buffer, format, args);
  va_end(args);
  // Asked once, so the buttons offered and the handling of Cancel below agree even if a debugger
  // attaches while the box is open.
  const bool debugger = plat::debuggerAttached();
  const int answer = ShowMessageBox(buffer, "", "Error", debugger ? MB_OKCANCEL : MB_OK);
  if (answer == IDCANCEL && debugger) plat::debugBreak();
  return answer;
}

namespace servlib {

void report_message(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  format_into(buffer, format, args);
  va_end(args);
  if (g_reportsSilenced.load()) return;
  switch (library_box(buffer, u"sux", plat::MsgButtons::AbortRetryIgnore)) {
    case IDABORT:
      break_and_close();
      break;
    case IDIGNORE:
      g_reportsSilenced = true;
      break;
    default:
      break;
  }
}

void confirm(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  format_into(buffer, format, args);
  va_end(args);
  if (library_box(buffer, u"confirm", plat::MsgButtons::OkCancel) == IDCANCEL)
    break_and_close();
}

bool reports_silenced() { return g_reportsSilenced.load(); }
void set_reports_silenced(bool silenced) { g_reportsSilenced = silenced; }

}  // namespace servlib

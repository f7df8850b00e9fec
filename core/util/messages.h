// The library's message boxes and the engine's error box.
//
// Texts are narrow (ANSI code page) and printf-formatted into fixed buffers; a longer
// text is cut at the end of the buffer (every ANSI byte is one character). The boxes go
// through the platform's message box, so headless runs answer at once.
#pragma once
#include <cstdint>

#include "platform/types.h"

// Message box flags, with the Windows values.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_TASKMODAL = 0x2000;
constexpr uint32_t MB_TOPMOST = 0x40000;
// Box answers, with the Windows values.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Where ShowMessageBox finds its owner window (the graphics device's window once there
// is one). Until a provider is installed, and whenever it answers null, boxes have no
// owner.
using message_box_owner_fn = plat::WindowHandle (*)();
void SetMessageBoxOwnerProvider(message_box_owner_fn provider);

// The program's message box: text followed by secondText when that is not empty, the
// caption, flags (buttons and icon as above; the box is always topmost and task-modal).
// Returns the answer (IDOK ...). Null texts count as empty.
int ShowMessageBox(const char* text, const char* secondText, const char* caption,
                   uint32_t flags);

// The engine's fatal error box: formatted into 4000 bytes, captioned "Error"; OK and
// Cancel while a debugger is attached (Cancel stops in it), else OK alone. Returns the
// answer; the caller decides whether the process ends.
int ErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace servlib {

// Formatted into 1024 bytes; an exclamation box "sux" with Abort, Retry and Ignore
// owned by servlib::owner_window. Abort stops in an attached debugger and then posts
// WM_CLOSE to the owner window; Ignore silences every later report of the process;
// Retry closes the box. Once silenced, nothing is shown.
void report_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formatted into 1024 bytes; an exclamation box "confirm" with OK and Cancel owned by
// servlib::owner_window. Cancel stops in an attached debugger, then posts WM_CLOSE to
// the owner window.
void confirm(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether report_message was silenced by Ignore; tests may clear it.
bool reports_silenced();
void set_reports_silenced(bool silenced);

}  // namespace servlib

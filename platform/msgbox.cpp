// Message boxes through a replaceable handler; the default one logs, and shows a real
// box on the desktop (SDL2's message box) when desktop boxes are on.
#include "platform/msgbox.h"

#include <SDL.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/box_above.h"
#include "platform/screen.h"
#include "platform/screen_wayland.h"
#include "platform/screen_x11.h"
#include "platform/text.h"

extern char** environ;

namespace plat {
namespace {

std::mutex g_handlerMutex;
MessageBoxHandler g_handler;
// One box at a time; recursive so that a handler may itself show a box.
std::recursive_mutex g_boxMutex;

const char* buttonsName(MsgButtons b) {
  switch (b) {
    case MsgButtons::Ok: return "OK";
    case MsgButtons::OkCancel: return "OK/Cancel";
    case MsgButtons::AbortRetryIgnore: return "Abort/Retry/Ignore";
    case MsgButtons::YesNo: return "Yes/No";
  }
  return "?";
}

const char* answerName(MsgAnswer a) {
  switch (a) {
    case MsgAnswer::Ok: return "OK";
    case MsgAnswer::Cancel: return "Cancel";
    case MsgAnswer::Abort: return "Abort";
    case MsgAnswer::Retry: return "Retry";
    case MsgAnswer::Ignore: return "Ignore";
    case MsgAnswer::Yes: return "Yes";
    case MsgAnswer::No: return "No";
  }
  return "?";
}

std::atomic<bool> g_desktop{false};

// The buttons of a set, left to right, with the Windows labels.
struct ButtonRow {
  MsgAnswer answer;
  const char* label;
};
std::vector<ButtonRow> buttonRows(MsgButtons b) {
  switch (b) {
    case MsgButtons::Ok: return {{MsgAnswer::Ok, "OK"}};
    case MsgButtons::OkCancel: return {{MsgAnswer::Ok, "OK"}, {MsgAnswer::Cancel, "Cancel"}};
    case MsgButtons::AbortRetryIgnore:
      return {{MsgAnswer::Abort, "Abort"}, {MsgAnswer::Retry, "Retry"}, {MsgAnswer::Ignore, "Ignore"}};
    case MsgButtons::YesNo: return {{MsgAnswer::Yes, "Yes"}, {MsgAnswer::No, "No"}};
  }
  return {{MsgAnswer::Ok, "OK"}};
}

// The process showing a box on this thread (0 while none is shown), the X window the box
// goes over, and whether the programs started to draw it (zenity, on Wayland) need a
// locale of UTF-8 text. The display's box is drawn by a child the library forks; the
// child is a copy of this thread, so it reads the values its parent set.
thread_local pid_t t_boxOwner = 0;
thread_local uint64_t t_boxOver = 0;
thread_local bool t_boxNeedsUtf8 = false;

// Whether the locale the environment names (as a program started now would take it:
// LC_ALL, else LC_CTYPE, else LANG) holds its text in UTF-8. The POSIX locale, the
// locale of a system without one, does not; nor does a name the system has no locale of.
bool environmentLocaleIsUtf8() {
  const locale_t named = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!named) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, named), "UTF-8") == 0;
  freelocale(named);
  return utf8;
}

// In the child that draws a box: its environment, kept for the program it starts, with a
// locale of UTF-8 text. zenity refuses a text it cannot hold in its locale's characters
// (the POSIX locale holds ASCII alone), and a box's text names files and says things in
// Russian. Only the characters' category changes: every other one stays as it was (what
// LC_ALL said goes to LANG, the other categories' own variables dropped, since LC_ALL
// outweighed them). The game's own locale is untouched. Async-signal-safe: the array and
// the texts are static, nothing is allocated and no lock taken (the parent has threads).
void giveUtf8Locale() {
  static const char* kept[4096];
  static char lang[512] = "LANG=";
  static char utf8Characters[] = "LC_CTYPE=C.UTF-8";
  const char* all = nullptr;
  size_t n = 0;
  for (char** e = environ; *e && n + 3 < std::size(kept); ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) == 0) all = *e + 7;
    if (std::strncmp(*e, "LC_CTYPE=", 9) == 0 || std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
    kept[n++] = *e;
  }
  if (all && *all) {
    const size_t length = std::min(std::strlen(all), sizeof lang - 6);
    std::memcpy(lang + 5, all, length);
    lang[5 + length] = '\0';
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
      if (std::strncmp(kept[i], "LC_", 3) != 0 && std::strncmp(kept[i], "LANG=", 5) != 0) kept[k++] = kept[i];
    n = k;
    kept[n++] = lang;
  }
  kept[n++] = utf8Characters;
  kept[n] = nullptr;
  environ = const_cast<char**>(kept);
}

// In a child forked while this thread shows a box: the child ends with the process that
// shows the box, also when that one ended before the tie was made; the box it draws on
// an X display is placed before it shows, and the program it starts on Wayland has a
// locale it can show the text in. Other children of the program (the programs it
// starts) are left as they are.
void tieBoxDrawer() {
  if (t_boxOwner == 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != t_boxOwner) _exit(1);
  placeBoxOver(t_boxOver);
  if (t_boxNeedsUtf8) giveUtf8Locale();
}

bool setIn(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// A real box on the display; false when the display cannot show one. Enter takes the
// first button, as the system's boxes do; Escape and the close button are the Cancel of
// a box with one, and OK for a box with OK alone.
bool desktopBox(const MessageBoxRequest& r, MsgAnswer& answer) {
  const std::string caption = utf16ToUtf8(r.caption), text = utf16ToUtf8(r.text);
  const std::vector<ButtonRow> rows = buttonRows(r.buttons);
  std::vector<SDL_MessageBoxButtonData> buttons;
  for (size_t i = 0; i < rows.size(); ++i) {
    Uint32 flags = i == 0 ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
    if (rows[i].answer == MsgAnswer::Cancel || (rows.size() == 1 && rows[i].answer == MsgAnswer::Ok))
      flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    buttons.push_back({flags, static_cast<int>(rows[i].answer), rows[i].label});
  }
  Uint32 flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  switch (r.icon) {
    case MsgIcon::Error: flags |= SDL_MESSAGEBOX_ERROR; break;
    case MsgIcon::Warning: flags |= SDL_MESSAGEBOX_WARNING; break;
    case MsgIcon::Information:
    case MsgIcon::Question: flags |= SDL_MESSAGEBOX_INFORMATION; break;
    case MsgIcon::None: break;
  }
  SDL_MessageBoxData data{};
  data.flags = flags;
  // Every box of the program is task-modal: it stands above the main window, whichever
  // window asked for it.
  data.window = static_cast<SDL_Window*>(screenNativeWindow());
  data.title = caption.c_str();
  data.message = text.c_str();
  data.numbuttons = static_cast<int>(buttons.size());
  data.buttons = buttons.data();
  // The child the library forks to draw the box ends with this process, and with its
  // display.
  static std::once_flag tie;
  std::call_once(tie, [] { pthread_atfork(nullptr, nullptr, &tieBoxDrawer); });
  endOnLostDisplay();
  // The display's box is drawn by a child the library forks; on a loaded desktop that
  // child has been seen to fail now and then and show nothing, so a box that could not be
  // shown is tried again a few times before it is given up.
  constexpr int kAttempts = 3;
  // The box takes the keyboard's focus once it shows, so that Enter answers it (over a
  // full-screen game too, and where no window manager gives a new box the focus). It
  // stands in the middle of the game window's monitor from the first.
  const uint64_t over = data.window ? x11WindowOf(data.window) : boxesOver();
  const BoxFocus focus(caption);
  // Where Wayland is the one display the box is drawn by zenity, which SDL starts; it
  // tells a compositor it could not reach as a box closed unanswered. There a box shows
  // only while a compositor answers, and one the compositor went away under was never
  // answered: the game that was on that compositor ends as on a lost display.
  const bool waylandOnly = !setIn("DISPLAY") && setIn("WAYLAND_DISPLAY");
  if (waylandOnly && !waylandAnswers()) {
    std::fprintf(stderr, "[message box] cannot be shown on the display: no Wayland compositor answers\n");
    return false;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    int id = -1;
    t_boxOwner = getpid();
    t_boxOver = over;
    t_boxNeedsUtf8 = waylandOnly && !environmentLocaleIsUtf8();
    const int shown = SDL_ShowMessageBox(&data, &id);
    t_boxOwner = 0;
    if (waylandDisplayLost()) endForLostDisplay();
    if (shown == 0 && waylandOnly && !waylandAnswers()) {
      std::fprintf(stderr, "[message box] cannot be shown on the display: the Wayland compositor went away\n");
      return false;
    }
    // An X display that went away under the box closed it unanswered (SDL then tries its
    // other road, which tells the display it could not open as a box closed): nobody saw
    // the box, and its answer is not the person's; nor is it tried again.
    if (!waylandOnly && setIn("DISPLAY") && !x11DisplayAnswers()) {
      std::fprintf(stderr, "[message box] cannot be shown on the display: the display was lost\n");
      return false;
    }
    if (shown == 0) {
      answer = answerOfDesktopBox(r.buttons, id);
      return true;
    }
    std::fprintf(stderr, "[message box] cannot be shown on the display (attempt %d of %d): %s\n", attempt,
                 kAttempts, SDL_GetError());
    if (attempt < kAttempts) SDL_Delay(300);
  }
  return false;
}

}  // namespace

MsgAnswer defaultMessageBox(const MessageBoxRequest& r) {
  MsgAnswer answer = defaultAnswer(r.buttons);
  const bool shown = g_desktop.load() && desktopBox(r, answer);
  std::fprintf(stderr, "[message box] %s: %s [%s] -> %s%s\n", utf16ToUtf8(r.caption).c_str(),
               utf16ToUtf8(r.text).c_str(), buttonsName(r.buttons), answerName(answer),
               shown ? " (answered on the display)" : "");
  std::fflush(stderr);
  return answer;
}

void setDesktopBoxes(bool on) { g_desktop = on; }
bool desktopBoxes() { return g_desktop.load(); }

MsgAnswer answerOfDesktopBox(MsgButtons buttons, int buttonId) {
  for (const ButtonRow& row : buttonRows(buttons))
    if (static_cast<int>(row.answer) == buttonId) return row.answer;
  return buttons == MsgButtons::OkCancel ? MsgAnswer::Cancel : defaultAnswer(buttons);
}

MsgAnswer defaultAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok:
    case MsgButtons::OkCancel: return MsgAnswer::Ok;
    case MsgButtons::AbortRetryIgnore: return MsgAnswer::Retry;
    case MsgButtons::YesNo: return MsgAnswer::No;
  }
  return MsgAnswer::Ok;
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  MessageBoxHandler previous = std::move(g_handler);
  g_handler = std::move(handler);
  return previous;
}

MsgAnswer showMessageBox(WindowHandle owner, std::u16string_view caption,
                         std::u16string_view text, MsgButtons buttons, MsgIcon icon) {
  MessageBoxRequest request;
  request.owner = owner;
  request.caption = std::u16string(caption);
  request.text = std::u16string(text);
  request.buttons = buttons;
  request.icon = icon;

  std::lock_guard<std::recursive_mutex> box(g_boxMutex);
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    handler = g_handler;
  }
  return handler ? handler(request) : defaultMessageBox(request);
}

}  // namespace plat

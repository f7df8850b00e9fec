#include "app/shell/shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/events/input_routing.h"
#include "app/events/input_services.h"
#include "app/config/config.h"
#include "app/events/system_events.h"
#include "app/modules/module.h"
#include "app/shell/application.h"
#include "app/shell/engine_services.h"
#include "app/shell/startup.h"
#include "app/state/exit_status.h"
#include "platform/fs.h"
#include "platform/gfx/reference_device.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "refl/DamagedInput.h"

namespace {

// The process's status at its end: the failure an error set, or 1 when a data file the
// game cannot go on without ended it.
int FinalStatus() {
  if (const int status = ExitStatus()) return status;
  return refl::endedByDamagedData() ? 1 : 0;
}

// Starts the launcher without waiting; its failure is ignored.
void startLauncher(const char* commandLine) { plat::startProcess(plat::utf8ToUtf16(commandLine)); }

launcher_starter_fn g_launcherStarter = &startLauncher;

// The window system's answers for the input rules of the pump and the window procedure.
class window_input_services_c final : public input_services_c {
 public:
  bool key_down(int vk) override { return (plat::getAsyncKeyState(static_cast<std::uint32_t>(vk)) & 0x8000) != 0; }
  bool key_held_at_message(int vk) override { return plat::getKeyState(static_cast<std::uint32_t>(vk)) < 0; }
  plat::WindowHandle window_from_point(plat::Point p) override { return plat::windowFromPoint(p); }
  void minimize_window(plat::WindowHandle w) override { plat::showWindow(w, plat::SW_MINIMIZE); }
  void toggle_desktop() override { plat::toggleDesktop(); }
};

std::uint32_t listCall(int list, const void* record) {
  return sevt_lists_enabled() ? DispatchSystemEvent(list, record) : 0;
}

void activate(bool on) {
  shell_window().active = on;
  const std::uint8_t b = on ? 1 : 0;
  listCall(sevt_activate, &b);
}

}  // namespace

void set_launcher_starter(launcher_starter_fn fn) { g_launcherStarter = fn ? fn : &startLauncher; }

void InstallWindowInputServices() {
  static window_input_services_c services;
  set_input_services(&services);
}

bool StartApplication(std::u16string_view commandLine) {
  if (commandLine.find(kLauncherSwitch) == std::u16string_view::npos) {
    if (plat::fileExists(kLauncherFile)) {
      g_launcherStarter(kLauncherFile);
      return false;
    }
    if (!plat::fileExists(".toc")) {
      // Packs without their index are a damaged set, not a game started the wrong way.
      if (!plat::listDirectory("pack*.dat").empty() || plat::fileExists("index1.dat")) {
        refl::reportFatalDataFile(".toc", "the archive set's index is missing beside its packs");
      } else {
        plat::showMessageBox(nullptr, u"", kLauncherMessage, plat::MsgButtons::Ok);
        SetExitStatus(1);  // the game could not start
      }
      return false;
    }
  }
  std::u16string_view title(kProductTitle);
  title.copy(shell_window().title, std::size(shell_window().title) - 1);
  shell_window().title[title.size()] = 0;
  new application_c(commandLine);
  return true;
}

bool PrintVersionSwitch(std::u16string_view commandLine) {
  static constexpr char16_t kPattern[] = u"-ver";  // with its terminator
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
  const size_t n = commandLine.size();
  for (size_t i = 0; i < n; ++i) {
    bool match = true;
    for (size_t k = 0; k < 9; ++k) {
      const char16_t p = kPattern[k];
      const char16_t c = i + k < n ? commandLine[i + k] : u'\0';
      if (lower(p) != lower(c)) {
        match = false;
        break;
      }
      if (p == 0) break;
    }
    if (match) {
      std::fwrite(shell_window().version_out, 1, std::strlen(shell_window().version_out), stdout);
      std::fflush(stdout);
      return true;
    }
  }
  return false;
}

bool RegisterMainWindowClass() {
  if (shell_window().class_registered) return true;
  plat::WindowClass cls;
  cls.name = kMainWindowClass;
  cls.style = plat::CS_VREDRAW | plat::CS_HREDRAW | plat::CS_DBLCLKS;
  cls.proc = &MainWindowProc;
  cls.icon = 32512;        // the stock application icon
  cls.background = 4;      // the stock black brush
  shell_window().class_registered = plat::registerClass(cls) || plat::isClassRegistered(kMainWindowClass);
  return shell_window().class_registered;
}

bool CreateMainWindow() {
  plat::WindowCreateParams p;
  p.className = kMainWindowClass;
  p.title = shell_window().title;
  p.rect = {0, 0, 640, 480};
  p.style = shell_window().style;
  p.exStyle = shell_window().ex_style;
  shell_window().hwnd = plat::createWindow(p);
  // The display shows this window whatever its style becomes: with its caption, or as the
  // frameless window of full screen the game may start in.
  plat::nameScreenMainWindow(shell_window().hwnd);
  return shell_window().hwnd != nullptr;
}

std::intptr_t MainWindowProc(plat::WindowHandle hwnd, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) {
  if (shell_window().shutting_down) return plat::defaultWindowProc(hwnd, message, wparam, lparam);
  sevt_reply_s reply{0, false};
  sevt_message_s record{message, static_cast<std::uint32_t>(wparam), static_cast<std::uint32_t>(lparam),
                        &reply};
  listCall(sevt_any_message, &record);
  if (reply.handled) return reply.result;

  switch (message) {
    case plat::WM_DESTROY:
      shell_window().stop_pump = true;
      shell_window().hwnd = nullptr;
      return 0;
    case plat::WM_MOVE: {
      sevt_size_s pos{plat::loWord(static_cast<std::uintptr_t>(lparam)),
                      plat::hiWord(static_cast<std::uintptr_t>(lparam))};
      listCall(sevt_moved, &pos);
      return 0;
    }
    case plat::WM_SIZE:
      if (wparam == plat::SIZE_MINIMIZED) {
        if (shell_window().active) activate(false);
      } else {
        sevt_size_s size{plat::loWord(static_cast<std::uintptr_t>(lparam)),
                         plat::hiWord(static_cast<std::uintptr_t>(lparam))};
        listCall(sevt_resized, &size);
      }
      return 0;
    case plat::WM_ACTIVATE:
      if (plat::loWord(wparam) != 0 && !shell_window().active) activate(true);
      return 0;
    case plat::WM_SETFOCUS:
      if (!shell_window().active) activate(true);
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    case plat::WM_PAINT:
      if (shell_window().pumping && shell_window().active && !shell_window().in_frame) {
        shell_window().in_frame = true;
        sevt_paint_s paint{hwnd, reinterpret_cast<void*>(plat::beginPaint(hwnd))};
        listCall(sevt_paint, &paint);
        plat::endPaint(hwnd);
        shell_window().in_frame = false;
      }
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    case plat::WM_CLOSE:
      if (listCall(sevt_close_query, &sevt_empty_record) & sevt_stop) {
        plat::gfx::setShaderProgramsStopped(false);  // a close signal's stop, if any, is over
        listCall(sevt_close_refused, &sevt_empty_record);
        return 0;
      }
      listCall(sevt_shutdown, &sevt_empty_record);
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    case plat::WM_ERASEBKGND:
      return 1;
    case plat::WM_ACTIVATEAPP: {
      const bool on = wparam != 0;
      if (on != shell_window().active) activate(on);
      return 0;
    }
    case plat::WM_SETCURSOR: {
      const std::uint32_t w = static_cast<std::uint32_t>(wparam);
      if (listCall(sevt_setcursor, &w) & sevt_stop) return 1;
      if (!shell_window().active) activate(true);
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    }
    case plat::WM_CHAR: {
      const std::uint16_t ch = static_cast<std::uint16_t>(wparam);
      listCall(sevt_char, &ch);
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    }
    case plat::WM_SYSCHAR:
      return 0;
    case plat::WM_COMMAND: {
      const std::uint32_t w = static_cast<std::uint32_t>(wparam);
      listCall(sevt_command, &w);
      return 0;
    }
    case kRestartMessage:
      shell_window().restart_requested = true;
      shell_window().stop_pump = true;
      return 0;
    default:
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
  }
}

std::intptr_t KeyboardHookProc(int code, std::uintptr_t wparam, std::intptr_t lparam) {
  // lparam points at the hook's key record; its first field is the virtual key.
  if (code == plat::HC_ACTION && (wparam == plat::WM_KEYDOWN || wparam == plat::WM_KEYUP) &&
      shell_window().fullscreen && shell_window().active && lparam != 0) {
    const std::uint32_t vk = *reinterpret_cast<const std::uint32_t*>(lparam);
    if (vk == plat::VK_LWIN || vk == plat::VK_RWIN) return 1;
  }
  return plat::callNextHook(shell_window().keyboard_hook, code, wparam, lparam);
}

std::u16string DamagedDataText(const std::vector<std::string>& files) {
  constexpr std::size_t kListed = 20;
  std::u16string text = kDamagedDataText;
  for (std::size_t i = 0; i < files.size() && i < kListed; ++i) {
    // Names are the data's own: UTF-8, or else the ANSI code page.
    std::u16string name;
    if (!plat::utf8ToUtf16(files[i], name)) plat::cp1251ToUtf16(files[i], name);
    text += u"\n" + name;
  }
  if (files.size() > kListed)
    text += u"\n" + plat::utf8ToUtf16("... and " + std::to_string(files.size() - kListed) + " more");
  return text;
}

void TellDamagedData() {
  // After an error the game cannot go on after, the error box has said it all.
  if (!plat::desktopBoxes() || FinalStatus() != 0) return;
  const plat::WindowHandle w = shell_window().hwnd;
  if (!w || plat::screenWindow() != w || !plat::isWindowVisible(w)) return;
  // The files one reading names come over a few frames (textures on the loader thread):
  // they are told together once none came for half a second.
  const std::vector<std::string> files = refl::takeUntoldDamagedFiles(std::chrono::milliseconds(500));
  if (files.empty()) return;
  plat::showMessageBox(w, kDamagedDataCaption, DamagedDataText(files), plat::MsgButtons::Ok, plat::MsgIcon::Warning);
}

void PumpMessages() {
  std::vector<plat::Message> batch;
  batch.reserve(128);
  shell_window().pumping = true;
  plat::Message first;
  if (!plat::peekMessage(first, nullptr, 0, 0, plat::PM_NOREMOVE)) first = plat::Message{};
  while (first.message != plat::WM_QUIT && !shell_window().stop_pump) {
    if (!shell_window().active && !shell_window().background_frames) {
      if (plat::getMessage(first) > 0) {
        plat::translateMessage(first);
        plat::dispatchMessage(first);
      } else {
        break;
      }
      continue;
    }
    batch.clear();
    plat::Message m;
    bool quit = false;
    while (plat::peekMessage(m)) {
      if (m.message == plat::WM_QUIT) {
        quit = true;
        break;
      }
      if (m.message == plat::WM_PAINT) {
        plat::dispatchMessage(m);
        continue;
      }
      plat::translateMessage(m);
      if (batch.size() == batch.capacity()) batch.reserve(batch.capacity() + 128);
      batch.push_back(m);
    }
    for (const plat::Message& msg : batch) {
      if (RoutePumpMessage(msg, shell_window().hwnd)) plat::dispatchMessage(msg);
    }
    if (shell_window().hwnd && !shell_window().in_frame) {
      DispatchSystemEvent(shell_window().active ? sevt_frame : sevt_frame_inactive, &sevt_empty_record);
      TellDamagedData();
    }
    if (quit) break;
    if (!plat::peekMessage(first, nullptr, 0, 0, plat::PM_NOREMOVE)) first = plat::Message{};
  }
  shell_window().pumping = false;
}

int ClientMain(std::u16string_view commandLine) {
  const auto env = [](const char* name) -> const char* { return std::getenv(name); };
  // On a desktop the boxes are real ones, the start-up's own among them (the launcher's,
  // the archive set's), which come before the display opens.
  plat::setDesktopBoxes(plat::wantsDesktop(commandLine, env));
  sevt_enable_lists(true);
  if (!StartApplication(commandLine)) return FinalStatus();
  shell_window().keyboard_hook = plat::setWindowsHook(plat::WH_KEYBOARD_LL, &KeyboardHookProc);
  if (PrintVersionSwitch(commandLine)) {
    DispatchSystemEvent(sevt_exit, &sevt_empty_record);
    return 0;
  }
  // The engine's start-up found a data file the game cannot go on without, or could not
  // start its loader (its box is answered): no window is opened.
  if (FinalStatus() != 0) {
    DispatchSystemEvent(sevt_exit, &sevt_empty_record);
    return FinalStatus();
  }
  // The sound is heard exactly where the window is seen.
  if (plat::startScreen(commandLine)) {
    engine_services().sound_on_desktop();
  } else if (plat::screenRefused()) {
    // A desktop that cannot show the window (said on standard error): the client ends
    // rather than play on unseen.
    SetExitStatus(1);
    DispatchSystemEvent(sevt_exit, &sevt_empty_record);
    return FinalStatus();
  }
  plat::setDesktopBoxes(plat::screenOnDesktop());
  // The settings record took its display modes when it was built, before the display
  // was set up (the real one opens just above, a test may lay out the headless one
  // before the client starts): the modes offered are those of the monitor that holds
  // the window now.
  if (Config* config = Config::globalPtr()) {
    config->displayModes.clear();
    config->detect_display_modes();
  }
  ChooseAdapter(std::getenv("ORV_DRAW_LOG"));
  RegisterMainWindowClass();
  CreateMainWindow();
  InstallWindowInputServices();
  // A close signal stops the shader programs at once: a frame of costly ones would hold
  // the close up for as long as it takes.
  plat::closeWindowOnSignals(shell_window().hwnd, [] { plat::gfx::setShaderProgramsStopped(true); });
  if (DispatchSystemEvent(sevt_before_init, &sevt_empty_record) & sevt_stop) return FinalStatus();
  for (;;) {
    if (DispatchSystemEvent(sevt_init, &sevt_empty_record) & sevt_stop) break;
    PumpMessages();
    if (!shell_window().restart_requested) break;
    DispatchSystemEvent(sevt_shutdown, &sevt_empty_record);
    shell_window().stop_pump = false;
    shell_window().restart_requested = false;
  }
  plat::closeWindowOnSignals(nullptr);
  if (shell_window().hwnd && plat::isWindow(shell_window().hwnd)) plat::postMessage(shell_window().hwnd, plat::WM_CLOSE, 0, 0);
  shell_window().active = false;
  shell_window().shutting_down = true;
  set_app_shutting_down(true);
  shell_window().hwnd = nullptr;
  DispatchSystemEvent(sevt_exit, &sevt_empty_record);
  plat::unhookWindowsHook(shell_window().keyboard_hook);
  shell_window().keyboard_hook = nullptr;
  return FinalStatus();
}

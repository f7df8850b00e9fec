#include "app/shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/events/input_routing.h"
#include "app/events/input_services.h"
#include "app/events/system_events.h"
#include "app/modules/module.h"
#include "app/shell/application.h"
#include "app/shell/engine_services.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/process.h"

namespace {

shell_window_s g_shell;

// Starts the launcher without waiting; its failure is ignored.
void startLauncher(const char* commandLine) {
  const std::string path = plat::resolvePath(commandLine);
  const pid_t child = fork();
  if (child == 0) {
    execl(path.c_str(), commandLine, static_cast<char*>(nullptr));
    _exit(127);
  }
}

launcher_starter_fn g_launcherStarter = &startLauncher;

// The window system's answers for the input rules of the pump and the window procedure.
class window_input_services_c final : public input_services_c {
 public:
  bool key_down(int vk) override { return (plat::getAsyncKeyState(static_cast<std::uint32_t>(vk)) & 0x8000) != 0; }
  plat::WindowHandle window_from_point(plat::Point p) override { return plat::windowFromPoint(p); }
  void minimize_window(plat::WindowHandle w) override { plat::showWindow(w, plat::SW_MINIMIZE); }
  void toggle_desktop() override { plat::toggleDesktop(); }
};

std::uint32_t listCall(int list, const void* record) {
  return sevt_lists_enabled() ? DispatchSystemEvent(list, record) : 0;
}

void activate(bool on) {
  g_shell.active = on;
  const std::uint8_t b = on ? 1 : 0;
  listCall(sevt_activate, &b);
}

}  // namespace

shell_window_s& shell_window() { return g_shell; }
void ResetShellWindow() { g_shell = shell_window_s{}; }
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
      plat::showMessageBox(nullptr, u"", kLauncherMessage, plat::MsgButtons::Ok);
      return false;
    }
  }
  std::u16string_view title(kProductTitle);
  title.copy(g_shell.title, std::size(g_shell.title) - 1);
  g_shell.title[title.size()] = 0;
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
      std::fwrite(g_shell.version_out, 1, std::strlen(g_shell.version_out), stdout);
      std::fflush(stdout);
      return true;
    }
  }
  return false;
}

bool RegisterMainWindowClass() {
  if (g_shell.class_registered) return true;
  plat::WindowClass cls;
  cls.name = kMainWindowClass;
  cls.style = plat::CS_VREDRAW | plat::CS_HREDRAW | plat::CS_DBLCLKS;
  cls.proc = &MainWindowProc;
  cls.icon = 32512;        // the stock application icon
  cls.background = 4;      // the stock black brush
  g_shell.class_registered = plat::registerClass(cls) || plat::isClassRegistered(kMainWindowClass);
  return g_shell.class_registered;
}

bool CreateMainWindow() {
  plat::WindowCreateParams p;
  p.className = kMainWindowClass;
  p.title = g_shell.title;
  p.rect = {0, 0, 640, 480};
  p.style = g_shell.style;
  p.exStyle = g_shell.ex_style;
  g_shell.hwnd = plat::createWindow(p);
  return g_shell.hwnd != nullptr;
}

std::intptr_t MainWindowProc(plat::WindowHandle hwnd, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) {
  if (g_shell.shutting_down) return plat::defaultWindowProc(hwnd, message, wparam, lparam);
  sevt_reply_s reply{0, false};
  sevt_message_s record{message, static_cast<std::uint32_t>(wparam), static_cast<std::uint32_t>(lparam),
                        &reply};
  listCall(sevt_any_message, &record);
  if (reply.handled) return reply.result;

  switch (message) {
    case plat::WM_DESTROY:
      g_shell.stop_pump = true;
      g_shell.hwnd = nullptr;
      return 0;
    case plat::WM_MOVE: {
      sevt_size_s pos{plat::loWord(static_cast<std::uintptr_t>(lparam)),
                      plat::hiWord(static_cast<std::uintptr_t>(lparam))};
      listCall(sevt_moved, &pos);
      return 0;
    }
    case plat::WM_SIZE:
      if (wparam == plat::SIZE_MINIMIZED) {
        if (g_shell.active) activate(false);
      } else {
        sevt_size_s size{plat::loWord(static_cast<std::uintptr_t>(lparam)),
                         plat::hiWord(static_cast<std::uintptr_t>(lparam))};
        listCall(sevt_resized, &size);
      }
      return 0;
    case plat::WM_ACTIVATE:
      if (plat::loWord(wparam) != 0 && !g_shell.active) activate(true);
      return 0;
    case plat::WM_SETFOCUS:
      if (!g_shell.active) activate(true);
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    case plat::WM_PAINT:
      if (g_shell.pumping && g_shell.active && !g_shell.in_frame) {
        g_shell.in_frame = true;
        sevt_paint_s paint{hwnd, reinterpret_cast<void*>(plat::beginPaint(hwnd))};
        listCall(sevt_paint, &paint);
        plat::endPaint(hwnd);
        g_shell.in_frame = false;
      }
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    case plat::WM_CLOSE:
      if (listCall(sevt_close_query, &sevt_empty_record) & sevt_stop) {
        listCall(sevt_close_refused, &sevt_empty_record);
        return 0;
      }
      listCall(sevt_shutdown, &sevt_empty_record);
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
    case plat::WM_ERASEBKGND:
      return 1;
    case plat::WM_ACTIVATEAPP: {
      const bool on = wparam != 0;
      if (on != g_shell.active) activate(on);
      return 0;
    }
    case plat::WM_SETCURSOR: {
      const std::uint32_t w = static_cast<std::uint32_t>(wparam);
      if (listCall(sevt_setcursor, &w) & sevt_stop) return 1;
      if (!g_shell.active) activate(true);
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
      g_shell.restart_requested = true;
      g_shell.stop_pump = true;
      return 0;
    default:
      return plat::defaultWindowProc(hwnd, message, wparam, lparam);
  }
}

std::intptr_t KeyboardHookProc(int code, std::uintptr_t wparam, std::intptr_t lparam) {
  // lparam points at the hook's key record; its first field is the virtual key.
  if (code == plat::HC_ACTION && (wparam == plat::WM_KEYDOWN || wparam == plat::WM_KEYUP) &&
      g_shell.fullscreen && g_shell.active && lparam != 0) {
    const std::uint32_t vk = *reinterpret_cast<const std::uint32_t*>(lparam);
    if (vk == plat::VK_LWIN || vk == plat::VK_RWIN) return 1;
  }
  return plat::callNextHook(g_shell.keyboard_hook, code, wparam, lparam);
}

void PumpMessages() {
  std::vector<plat::Message> batch;
  batch.reserve(128);
  g_shell.pumping = true;
  plat::Message first;
  if (!plat::peekMessage(first, nullptr, 0, 0, plat::PM_NOREMOVE)) first = plat::Message{};
  while (first.message != plat::WM_QUIT && !g_shell.stop_pump) {
    if (!g_shell.active && !g_shell.background_frames) {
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
      if (RoutePumpMessage(msg, g_shell.hwnd)) plat::dispatchMessage(msg);
    }
    if (g_shell.hwnd && !g_shell.in_frame) {
      DispatchSystemEvent(g_shell.active ? sevt_frame : sevt_frame_inactive, &sevt_empty_record);
    }
    if (quit) break;
    if (!plat::peekMessage(first, nullptr, 0, 0, plat::PM_NOREMOVE)) first = plat::Message{};
  }
  g_shell.pumping = false;
}

int ClientMain(std::u16string_view commandLine) {
  sevt_enable_lists(true);
  if (!StartApplication(commandLine)) return 0;
  g_shell.keyboard_hook = plat::setWindowsHook(plat::WH_KEYBOARD_LL, &KeyboardHookProc);
  if (PrintVersionSwitch(commandLine)) {
    DispatchSystemEvent(sevt_exit, &sevt_empty_record);
    return 0;
  }
  RegisterMainWindowClass();
  CreateMainWindow();
  InstallWindowInputServices();
  plat::closeWindowOnSignals(g_shell.hwnd);
  if (DispatchSystemEvent(sevt_before_init, &sevt_empty_record) & sevt_stop) return 0;
  for (;;) {
    if (DispatchSystemEvent(sevt_init, &sevt_empty_record) & sevt_stop) break;
    PumpMessages();
    if (!g_shell.restart_requested) break;
    DispatchSystemEvent(sevt_shutdown, &sevt_empty_record);
    g_shell.stop_pump = false;
    g_shell.restart_requested = false;
  }
  plat::closeWindowOnSignals(nullptr);
  if (g_shell.hwnd && plat::isWindow(g_shell.hwnd)) plat::postMessage(g_shell.hwnd, plat::WM_CLOSE, 0, 0);
  g_shell.active = false;
  g_shell.shutting_down = true;
  set_app_shutting_down(true);
  g_shell.hwnd = nullptr;
  DispatchSystemEvent(sevt_exit, &sevt_empty_record);
  plat::unhookWindowsHook(g_shell.keyboard_hook);
  g_shell.keyboard_hook = nullptr;
  return 0;
}

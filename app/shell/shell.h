// The program entry, the main window and the message pump.
//
// ClientMain runs the program as the entry of a Windows program runs it: the launcher
// guard and the application object (with the engine start-up), the "-ver" answer, the
// main window, the before-init list, then init list, pump and, on a restart request,
// shutdown list and init list again; the exit list ends it. MainWindowProc turns window
// messages into calls on the system-event lists; PumpMessages reads the queue in
// batches and runs one frame per batch.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "platform/window.h"

// The main window record (shell_window()) lives in app/state, where the subsystems read it.

constexpr const char16_t* kMainWindowClass = u"mainwindowclass";
constexpr const char16_t* kProductTitle = u"Orvessa";
constexpr const char* kLauncherFile = "ovlauncher.exe";
constexpr const char16_t* kLauncherSwitch = u" /bylauncher";
// The box shown when the game was started neither by the launcher nor beside an archive.
constexpr const char16_t* kLauncherMessage =
    u"Пожалуйста, запустите игру через лаунчер (ovlauncher.exe)";
constexpr std::uint32_t kIconResource = 103;
// The player's notice of damaged data the game plays on with: caption, and the text the
// files' lines follow.
constexpr const char16_t* kDamagedDataCaption = u"Damaged game data";
constexpr const char16_t* kDamagedDataText =
    u"Some of the game's files are damaged or missing. The game goes on without what they hold:\n";

// The launcher guard; on success creates the application object. False: the process
// ends at once.
bool StartApplication(std::u16string_view commandLine);
// True when the command line ends with "-ver" (any case); writes version_out.
bool PrintVersionSwitch(std::u16string_view commandLine);
bool RegisterMainWindowClass();
bool CreateMainWindow();
std::intptr_t MainWindowProc(plat::WindowHandle hwnd, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam);
std::intptr_t KeyboardHookProc(int code, std::uintptr_t wparam, std::intptr_t lparam);
void PumpMessages();
// The damaged-data notice's text for these files (the first twenty listed, then how many
// more).
std::u16string DamagedDataText(const std::vector<std::string>& files);
// On a desktop, once the main window shows on it: one box naming the damaged files not
// told of before (refl/DamagedInput.h), if any. Run after each frame; headless, nothing.
void TellDamagedData();

// The whole program: returns the process's exit code (0, or a failure after an error the
// game could not go on after: app/state/exit_status.h).
int ClientMain(std::u16string_view commandLine);

// How the launcher is started (replaceable for tests): the command line of the new
// process. The default starts the file from the current folder and does not wait.
using launcher_starter_fn = void (*)(const char* commandLine);
void set_launcher_starter(launcher_starter_fn fn);
// The message that the pump saw, for the window system that has no input of its own:
// the input services over the window system (key state, window under a point).
void InstallWindowInputServices();

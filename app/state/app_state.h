// The application's process-wide state that the subsystems read: the game clock, the
// flags word, the glow strength and the main window. The application object and the
// start-up write them; the interface, the session, the world, the effects and the
// entities read them here, below the shell.
#pragma once
#include <cstdint>

#include "platform/window.h"

// ---- Flags word ----
constexpr std::uint32_t kAppInitialising = 1;
constexpr std::uint32_t kAppModalLoop = 2;
constexpr std::uint32_t kAppInterfaceVisible = 4;

struct app_state_s {
  std::uint32_t flags = kAppInterfaceVisible;
  float glow_strength = 1.0f;  // glow parameters of the post effects
};
app_state_s& app_state();
// Back to the initial values (the application object does it when it is created).
void ResetAppState();

// ---- Private window messages ----
constexpr std::uint32_t kSocketMessage = 1987;
constexpr std::uint32_t kExitMenuLoopMessage = 1988;
constexpr std::uint32_t kEnterMenuLoopMessage = 1989;
constexpr std::uint32_t kTickerMessage = 1990;

// ---- Game clock ----
// Integer milliseconds advanced once per frame by the frame time, with the fraction
// carried to the next frame.
std::int64_t GameClock();
void UpdateGameClock(float dt);
void ResetGameClock();

// ---- Main window ----
struct shell_window_s {
  plat::WindowHandle hwnd = nullptr;
  char16_t title[256] = {};
  char version_out[64] = {};
  std::uint32_t style = plat::WS_OVERLAPPEDWINDOW;
  std::uint32_t ex_style = plat::WS_EX_APPWINDOW;
  bool active = false;
  bool background_frames = false;
  bool fullscreen = true;
  bool restart_requested = false;
  bool stop_pump = false;
  bool pumping = false;
  bool in_frame = false;
  bool shutting_down = false;
  bool class_registered = false;
  plat::HookHandle keyboard_hook = nullptr;
};

shell_window_s& shell_window();
// Back to the initial values (tests).
void ResetShellWindow();

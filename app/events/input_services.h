// What input handling asks of the window system: the state of a key right now, the
// window under a screen point, minimising a window and toggling the desktop.
//
// The window system answers through one installed input_services_c object. Until the
// application installs its own, an injected_input_c answers: it knows only what it was
// told (keys set down or up, the window to report under every point) and counts the
// desktop requests, so the routing and the input module run without a screen.
#pragma once
#include <cstdint>

#include "platform/types.h"

// Virtual-key codes (the Windows numbers) used by the routing and the input module.
namespace vkey {
constexpr int lbutton = 0x01;
constexpr int rbutton = 0x02;
constexpr int mbutton = 0x04;
constexpr int xbutton1 = 0x05;
constexpr int xbutton2 = 0x06;
constexpr int back = 0x08;
constexpr int tab = 0x09;
constexpr int menu = 0x12;  // either Alt
constexpr int pause = 0x13;
constexpr int capital = 0x14;
constexpr int escape = 0x1B;
constexpr int space = 0x20;
constexpr int prior = 0x21;
constexpr int next = 0x22;
constexpr int end = 0x23;
constexpr int home = 0x24;
constexpr int left = 0x25;
constexpr int up = 0x26;
constexpr int right = 0x27;
constexpr int down = 0x28;
constexpr int snapshot = 0x2C;  // Print Screen
constexpr int insert = 0x2D;
constexpr int del = 0x2E;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
constexpr int lwin = 0x5B;
constexpr int rwin = 0x5C;
constexpr int apps = 0x5D;
constexpr int numpad0 = 0x60;  // .. numpad9 = 0x69
constexpr int multiply = 0x6A;
constexpr int add = 0x6B;
constexpr int subtract = 0x6D;
constexpr int decimal = 0x6E;
constexpr int divide = 0x6F;
constexpr int f1 = 0x70;  // .. F12 = 0x7B
constexpr int f4 = 0x73;
constexpr int numlock = 0x90;
constexpr int scroll = 0x91;
constexpr int lshift = 0xA0;
constexpr int rshift = 0xA1;
constexpr int lcontrol = 0xA2;
constexpr int rcontrol = 0xA3;
constexpr int lmenu = 0xA4;
constexpr int rmenu = 0xA5;
constexpr int oem_1 = 0xBA;       // ;
constexpr int oem_plus = 0xBB;    // =
constexpr int oem_comma = 0xBC;   // ,
constexpr int oem_minus = 0xBD;   // -
constexpr int oem_period = 0xBE;  // .
constexpr int oem_2 = 0xBF;       // /
constexpr int oem_3 = 0xC0;       // `
constexpr int oem_4 = 0xDB;       // [
constexpr int oem_5 = 0xDC;       // backslash
constexpr int oem_6 = 0xDD;       // ]
constexpr int oem_7 = 0xDE;       // '
constexpr int oem_102 = 0xE2;
}  // namespace vkey

class input_services_c {
 public:
  virtual ~input_services_c() = default;
  // True while the key (a virtual-key code) is down (the asynchronous key state).
  virtual bool key_down(int vk) = 0;
  // True while the key was down as of the key message being handled (the synchronous key
  // state): a modifier released after that message, its release still waiting in the
  // queue, still counts as held. By default the asynchronous state.
  virtual bool key_held_at_message(int vk) { return key_down(vk); }
  // The window under a point in screen coordinates; null when there is none.
  virtual plat::WindowHandle window_from_point(plat::Point screen) = 0;
  virtual void minimize_window(plat::WindowHandle window) = 0;
  // Hides every window to show the desktop, or brings them back.
  virtual void toggle_desktop() = 0;
};

// Answers from what it was told.
class injected_input_c final : public input_services_c {
 public:
  bool key_down(int vk) override { return vk >= 0 && vk < 256 && down_[vk]; }
  plat::WindowHandle window_from_point(plat::Point) override { return window_under_point_; }
  void minimize_window(plat::WindowHandle window) override {
    ++minimize_count_;
    last_minimized_ = window;
  }
  void toggle_desktop() override { ++desktop_toggles_; }

  void set_key_down(int vk, bool down) {
    if (vk >= 0 && vk < 256) down_[vk] = down;
  }
  void set_window_under_point(plat::WindowHandle w) { window_under_point_ = w; }
  // Every key up, no window, counts at zero.
  void reset() { *this = injected_input_c(); }

  int minimize_count() const { return minimize_count_; }
  plat::WindowHandle last_minimized() const { return last_minimized_; }
  int desktop_toggles() const { return desktop_toggles_; }

 private:
  bool down_[256] = {};
  plat::WindowHandle window_under_point_ = nullptr;
  plat::WindowHandle last_minimized_ = nullptr;
  int minimize_count_ = 0;
  int desktop_toggles_ = 0;
};

// The process's injected_input_c, which answers until another object is installed.
injected_input_c& injected_input();
// Installs the answering object (main thread; not owned); null goes back to
// injected_input(). Returns the previous one.
input_services_c* set_input_services(input_services_c* services);
input_services_c& input_services();

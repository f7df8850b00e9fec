// Display monitors and display modes.
//
// There is no real screen here. The display is a table that starts as one 1920x1080
// primary monitor whose work area leaves a 40-pixel task bar at the bottom, with the
// modes 800x600 .. 1920x1080 at 32 bits and 60 Hz; tests may install any layout.
// Every function is safe from any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace plat {

struct MonitorInfo {
  Rect rect;        // full rectangle in virtual-screen coordinates
  Rect workArea;    // the rectangle without task bars
  bool primary = false;
  std::u16string deviceName;  // "\\.\DISPLAY1" style
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t frequency = 0;  // Hz
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// The headless default: one primary 1920x1080 monitor named "\\.\DISPLAY1", task bar
// of 40 pixels at the bottom.
constexpr int32_t kDefaultScreenWidth = 1920;
constexpr int32_t kDefaultScreenHeight = 1080;
constexpr int32_t kDefaultTaskBarHeight = 40;

// Monitors in enumeration order (the primary first in the default layout).
std::vector<MonitorInfo> monitors();
size_t monitorCount();
std::optional<MonitorInfo> monitorAt(size_t index);

// How a lookup answers when no monitor holds the point or rectangle.
enum class MonitorFallback { None, Primary, Nearest };

std::optional<MonitorInfo> monitorFromPoint(Point p, MonitorFallback fallback);
// The monitor that shares the largest area with the rectangle.
std::optional<MonitorInfo> monitorFromRect(const Rect& r, MonitorFallback fallback);
std::optional<MonitorInfo> primaryMonitor();

// Union of every monitor's full rectangle (empty without monitors).
Rect virtualScreen();
// The primary monitor's work area, and its size (the screen metrics).
Rect primaryWorkArea();
int32_t screenWidth();
int32_t screenHeight();

// Display modes of a device, by device name; an empty name means the primary monitor's
// device. An unknown device has no modes.
std::vector<DisplayMode> displayModes(std::u16string_view device);
// The index-th mode of a device, as an enumeration that asks 0, 1, ... until it fails.
std::optional<DisplayMode> displayModeAt(std::u16string_view device, uint32_t index);
// The mode the device runs in now (at start the desktop mode: its monitor's size,
// 32 bits, 60 Hz).
std::optional<DisplayMode> currentDisplayMode(std::u16string_view device);
// The mode the device starts in and a null mode restores (its monitor's size at start).
std::optional<DisplayMode> desktopDisplayMode(std::u16string_view device);

// Results of a mode change, with the Windows values.
enum class DisplayChange { Successful = 0, Failed = -1, BadMode = -2, BadParam = -5 };
enum class DisplayChangeFlags { Test, Fullscreen };

// Tests or applies a mode. A field of 0 in the request matches any value. A mode is
// accepted when one of the device's modes matches it (the first that does); applying
// makes that mode the current one and gives the device's monitor the mode's size at the
// same origin, its work area keeping the same distance to each edge. A null mode
// restores the desktop mode. An unknown device gives BadParam.
DisplayChange changeDisplayMode(std::u16string_view device, const DisplayMode* mode,
                                DisplayChangeFlags flags);

// Test set-up: replaces the monitors (modes of new devices are the default list, the
// current mode the monitor's size); sets a device's mode list; restores the default.
void setMonitors(std::vector<MonitorInfo> layout);
void setDisplayModes(std::u16string_view device, std::vector<DisplayMode> modes);
void resetDisplay();
std::vector<DisplayMode> defaultDisplayModes();

}  // namespace plat

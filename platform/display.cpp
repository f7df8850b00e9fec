// The headless display: a table of monitors and display modes.
#include "platform/display.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace plat {
namespace {

// The desktop mode comes from the monitor's size and need not appear in modes; a change request
// without a mode reaches it directly, not through the list.
struct DeviceModes {
  std::vector<DisplayMode> modes;
  DisplayMode desktop;  // the mode the device starts in and returns to
  DisplayMode current;
};

// The two tables are joined by device name: each monitor's deviceName is a key in devices, and
// install rebuilds both together.
struct DisplayState {
  std::vector<MonitorInfo> monitors;
  // The transparent comparator lets find take a u16string_view without building a string.
  std::map<std::u16string, DeviceModes, std::less<>> devices;
};

// Not recursive: the functions outside this namespace lock it once, and the helpers in here expect
// it held and must not lock it or call those functions.
std::mutex g_mutex;

MonitorInfo defaultMonitor() {
  MonitorInfo m;
  m.rect = {0, 0, kDefaultScreenWidth, kDefaultScreenHeight};
  m.workArea = {0, 0, kDefaultScreenWidth, kDefaultScreenHeight - kDefaultTaskBarHeight};
  m.primary = true;
  m.deviceName = u"\\\\.\\DISPLAY1";
  return m;
}

// A negative width or height becomes 0 before the cast, which would otherwise turn it into a huge
// unsigned size.
DeviceModes modesFor(const MonitorInfo& m) {
  DeviceModes d;
  d.modes = defaultDisplayModes();
  d.desktop = {static_cast<uint32_t>(std::max(0, m.rect.width())),
               static_cast<uint32_t>(std::max(0, m.rect.height())), 32, 60};
  d.current = d.desktop;
  return d;
}

// Replaces the whole layout, so mode lists and mode changes made earlier are lost. When two
// monitors share a name, emplace keeps the entry of the first.
void install(DisplayState& s, std::vector<MonitorInfo> layout) {
  s.monitors = std::move(layout);
  s.devices.clear();
  for (const MonitorInfo& m : s.monitors) s.devices.emplace(m.deviceName, modesFor(m));
}

// Built on first use; guarded by g_mutex.
DisplayState& state() {
  static DisplayState s = [] {
    DisplayState d;
    install(d, {defaultMonitor()});
    return d;
  }();
  return s;
}

// The first monitor marked primary, else the first in the list; null only when there are no
// monitors. The pointer is into s and lasts until the layout is replaced.
const MonitorInfo* primaryOf(const DisplayState& s) {
  for (const MonitorInfo& m : s.monitors) {
    if (m.primary) return &m;
  }
  return s.monitors.empty() ? nullptr : &s.monitors.front();
}

// An empty name stands for the primary monitor's device. The result is a view of the caller's text
// or of a name stored in s, so it must not outlive either.
std::u16string_view deviceName(const DisplayState& s, std::u16string_view device) {
  if (device.empty()) {
    if (const MonitorInfo* p = primaryOf(s)) return p->deviceName;
  }
  return device;
}

DeviceModes* deviceOf(DisplayState& s, std::u16string_view device) {
  auto it = s.devices.find(deviceName(s, device));
  return it == s.devices.end() ? nullptr : &it->second;
}

// A device running in a new mode: its monitor takes the mode's size at the same origin,
// and the work area keeps its distances to the monitor's edges (the task bar stays).
void resizeMonitor(DisplayState& s, std::u16string_view device, const DisplayMode& mode) {
  const std::u16string_view name = deviceName(s, device);
  for (MonitorInfo& m : s.monitors) {
    if (m.deviceName != name) continue;
    // The old edges are needed below, after m.rect has been overwritten, to work out the margins.
    const Rect old = m.rect;
    m.rect.right = m.rect.left + static_cast<int32_t>(mode.width);
    m.rect.bottom = m.rect.top + static_cast<int32_t>(mode.height);
    // With a bottom edge of 1080 and a work area ending at 1040, a change to height 600 gives 600
    // - (1080 - 1040) = 560. The max keeps the work area from turning inside out when the mode is
    // smaller than the margins.
    m.workArea.right = std::max(m.workArea.left, m.rect.right - (old.right - m.workArea.right));
    m.workArea.bottom =
        std::max(m.workArea.top, m.rect.bottom - (old.bottom - m.workArea.bottom));
  }
}

// Squared distance from a point to a rectangle (0 inside).
int64_t distance2(const Rect& r, Point p) {
  // Right and bottom are exclusive, so the last column inside is right - 1: for a rectangle from 0
  // to 800, x = 800 is 1 away and x = 799 is 0. Widening to 64 bits first keeps the subtraction
  // from overflowing.
  const int64_t dx = p.x < r.left ? int64_t{r.left} - p.x
                     : p.x >= r.right ? int64_t{p.x} - (r.right - 1) : 0;
  const int64_t dy = p.y < r.top ? int64_t{r.top} - p.y
                     : p.y >= r.bottom ? int64_t{p.y} - (r.bottom - 1) : 0;
  return dx * dx + dy * dy;
}

// Squared gap between two rectangles, 0 when they overlap or touch. On each axis at most one
// difference is positive for well-formed rectangles: a ending at 800 and b starting at 900 give
// 100.
int64_t rectDistance2(const Rect& a, const Rect& b) {
  const int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

int64_t overlap(const Rect& a, const Rect& b) {
  const int64_t w = int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const int64_t h = int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  // Both sides are tested, since two negative extents would multiply to a positive area for
  // rectangles that are apart on both axes.
  return w > 0 && h > 0 ? w * h : 0;
}

// The answer when no monitor was hit directly. The caller passes the nearest one it found while
// scanning, which is null only for an empty layout.
std::optional<MonitorInfo> fallbackOf(const DisplayState& s, MonitorFallback fallback,
                                      const MonitorInfo* nearest) {
  switch (fallback) {
    case MonitorFallback::None: return std::nullopt;
    case MonitorFallback::Primary:
      if (const MonitorInfo* p = primaryOf(s)) return *p;
      return std::nullopt;
    case MonitorFallback::Nearest:
      if (nearest) return *nearest;
      return std::nullopt;
  }
  return std::nullopt;
}

// A zero field in want accepts any value: a request for width 1280 with the rest 0 matches
// 1280x720, the first such entry in the default list.
bool matches(const DisplayMode& want, const DisplayMode& have) {
  return (want.width == 0 || want.width == have.width) &&
         (want.height == 0 || want.height == have.height) &&
         (want.bitsPerPixel == 0 || want.bitsPerPixel == have.bitsPerPixel) &&
         (want.frequency == 0 || want.frequency == have.frequency);
}

}  // namespace

std::vector<DisplayMode> defaultDisplayModes() {
  // The order matters: indexes given to displayModeAt follow it, and a request with zero fields
  // takes the first match.
  static const std::pair<uint32_t, uint32_t> kSizes[] = {
      {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 768},
      {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},  {1366, 768},
      {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}};
  std::vector<DisplayMode> modes;
  for (const auto& [w, h] : kSizes) modes.push_back({w, h, 32, 60});
  return modes;
}

// Returns a copy made under the lock, so a later layout change does not affect the caller's list.
std::vector<MonitorInfo> monitors() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return state().monitors;
}

size_t monitorCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return state().monitors.size();
}

std::optional<MonitorInfo> monitorAt(size_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const DisplayState& s = state();
  if (index >= s.monitors.size()) return std::nullopt;
  return s.monitors[index];
}

std::optional<MonitorInfo> monitorFromPoint(Point p, MonitorFallback fallback) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const DisplayState& s = state();
  const MonitorInfo* nearest = nullptr;
  int64_t best = 0;
  for (const MonitorInfo& m : s.monitors) {
    if (m.rect.contains(p)) return m;
    const int64_t d = distance2(m.rect, p);
    // The strict comparison keeps the earlier monitor when two are equally near.
    if (!nearest || d < best) nearest = &m, best = d;
  }
  return fallbackOf(s, fallback, nearest);
}

std::optional<MonitorInfo> monitorFromRect(const Rect& r, MonitorFallback fallback) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const DisplayState& s = state();
  const MonitorInfo* most = nullptr;
  int64_t mostArea = 0;
  const MonitorInfo* nearest = nullptr;
  int64_t best = 0;
  for (const MonitorInfo& m : s.monitors) {
    const int64_t a = overlap(m.rect, r);
    // Starting from 0 with a strict comparison, a rectangle that is empty or only touches a
    // monitor selects none here and goes to the fallback; equal areas keep the earlier monitor.
    if (a > mostArea) most = &m, mostArea = a;
    const int64_t d = rectDistance2(m.rect, r);
    if (!nearest || d < best) nearest = &m, best = d;
  }
  if (most) return *most;
  return fallbackOf(s, fallback, nearest);
}

std::optional<MonitorInfo> primaryMonitor() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const MonitorInfo* p = primaryOf(state())) return *p;
  return std::nullopt;
}

Rect virtualScreen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const DisplayState& s = state();
  if (s.monitors.empty()) return {};
  // Starts from a real monitor and not from an empty rectangle at the origin, which would pull (0,
  // 0) into the union even when no monitor covers it.
  Rect u = s.monitors.front().rect;
  for (const MonitorInfo& m : s.monitors) {
    u.left = std::min(u.left, m.rect.left);
    u.top = std::min(u.top, m.rect.top);
    u.right = std::max(u.right, m.rect.right);
    u.bottom = std::max(u.bottom, m.rect.bottom);
  }
  return u;
}

Rect primaryWorkArea() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const MonitorInfo* p = primaryOf(state())) return p->workArea;
  return {};
}

int32_t screenWidth() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const MonitorInfo* p = primaryOf(state())) return p->rect.width();
  return 0;
}

int32_t screenHeight() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const MonitorInfo* p = primaryOf(state())) return p->rect.height();
  return 0;
}

std::vector<DisplayMode> displayModes(std::u16string_view device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (DeviceModes* d = deviceOf(state(), device)) return d->modes;
  return {};
}

std::optional<DisplayMode> displayModeAt(std::u16string_view device, uint32_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DeviceModes* d = deviceOf(state(), device);
  if (!d || index >= d->modes.size()) return std::nullopt;
  return d->modes[index];
}

std::optional<DisplayMode> currentDisplayMode(std::u16string_view device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (DeviceModes* d = deviceOf(state(), device)) return d->current;
  return std::nullopt;
}

std::optional<DisplayMode> desktopDisplayMode(std::u16string_view device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (DeviceModes* d = deviceOf(state(), device)) return d->desktop;
  return std::nullopt;
}

// A null mode selects the desktop mode; otherwise the first listed match is taken. Only the
// Fullscreen flag applies the result, and with other flags the call just reports whether such a
// mode exists.
DisplayChange changeDisplayMode(std::u16string_view device, const DisplayMode* mode,
                                DisplayChangeFlags flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DeviceModes* d = deviceOf(state(), device);
  if (!d) return DisplayChange::BadParam;
  const DisplayMode* chosen = mode ? nullptr : &d->desktop;
  for (size_t i = 0; mode && !chosen && i < d->modes.size(); ++i) {
    if (matches(*mode, d->modes[i])) chosen = &d->modes[i];
  }
  if (chosen) {
    if (flags == DisplayChangeFlags::Fullscreen) {
      // The stored entry is copied, not the request, so fields the caller left at 0 get their real
      // values.
      d->current = *chosen;
      resizeMonitor(state(), device, *chosen);
    }
    return DisplayChange::Successful;
  }
  return DisplayChange::BadMode;
}

void setMonitors(std::vector<MonitorInfo> layout) {
  std::lock_guard<std::mutex> lock(g_mutex);
  install(state(), std::move(layout));
}

// Replaces only the list: the current and desktop modes stay as they were, even if the new list
// lacks them. An unknown device is ignored.
void setDisplayModes(std::u16string_view device, std::vector<DisplayMode> modes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (DeviceModes* d = deviceOf(state(), device)) d->modes = std::move(modes);
}

// Also drops lists set by setDisplayModes, because install builds the devices anew.
void resetDisplay() {
  std::lock_guard<std::mutex> lock(g_mutex);
  install(state(), {defaultMonitor()});
}

}  // namespace plat

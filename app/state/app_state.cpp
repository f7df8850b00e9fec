/*
 * Keeps the application state, the window record and the clock as single file-local objects; the
 * resets assign in place, so references handed out earlier stay valid.
 */
#include "app/state/app_state.h"

#include <cmath>

namespace {

app_state_s g_state;
shell_window_s g_window;
std::int64_t g_clock = 0;
float g_clockFraction = 0;

}  // namespace

app_state_s& app_state() { return g_state; }
void ResetAppState() { g_state = app_state_s{}; }

std::int64_t GameClock() { return g_clock; }

void UpdateGameClock(float dt) {
  g_clockFraction = static_cast<float>(static_cast<double>(g_clockFraction) + static_cast<double>(dt) * 1000.0);
  // With 0.5 carried over and dt 0.0167 the sum is about 17.2: the clock gains 17 and about 0.2
  // stays for the next call.
  const float whole = std::floor(g_clockFraction);
  g_clock += static_cast<std::int64_t>(whole);
  g_clockFraction -= whole;
}

void ResetGameClock() {
  g_clock = 0;
  g_clockFraction = 0;
}

shell_window_s& shell_window() { return g_window; }
void ResetShellWindow() { g_window = shell_window_s{}; }

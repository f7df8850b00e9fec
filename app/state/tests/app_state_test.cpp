// The application's process-wide state: the game clock and the records' initial values.
#include <gtest/gtest.h>

#include "app/state/app_state.h"

namespace {

// Five frames of 1/640 s are 7.8125 ms and must give 7; dropping each frame's fraction would give
// 5. Nine frames of 0.0001 s stay below 1 ms, so the clock still reads 0.
TEST(GameClock, CarriesFractions) {
  struct Case {
    float dt;
    int frames;
    std::int64_t clock;
  } cases[] = {{1 / 640.0f, 5, 7},  {1 / 640.0f, 16, 25}, {1 / 1024.0f, 1, 0},
               {1 / 1024.0f, 2, 1}, {0.25f, 4, 1000},      {0.0001f, 9, 0}};
  for (const Case& c : cases) {
    ResetGameClock();
    for (int i = 0; i < c.frames; ++i) UpdateGameClock(c.dt);
    EXPECT_EQ(GameClock(), c.clock) << c.dt << " x " << c.frames;
  }
  // The clock is process-wide, so later tests get it at its start.
  ResetGameClock();
}

TEST(AppState, ResetGivesTheInitialValues) {
  app_state().flags = kAppModalLoop;
  app_state().glow_strength = 0.25f;
  ResetAppState();
  EXPECT_EQ(app_state().flags, kAppInterfaceVisible);
  EXPECT_EQ(app_state().glow_strength, 1.0f);
  shell_window().active = true;
  // Any non-null value will do to show the reset.
  shell_window().hwnd = reinterpret_cast<plat::WindowHandle>(1);
  ResetShellWindow();
  EXPECT_FALSE(shell_window().active);
  EXPECT_EQ(shell_window().hwnd, nullptr);
  EXPECT_TRUE(shell_window().fullscreen);
}

}  // namespace

#include "world/location/session_location.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "world/location/location.h"
#include "world/navigation/tests/pfd_writer.h"

namespace {

// A 64 x 64 cell field, free on layer 0 but for a hard wall along cell column 14.
void WalledField(PassField& field) {
  navtest::PfdWriter w;
  for (int py = 0; py < 2; ++py) {
    for (int px = 0; px < 2; ++px) {
      navtest::BytePage& p = w.addFlags(px, py, 0);
      for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i) p.cells[j * 32 + i] = px * 32 + i == 14 ? 0x20 : 0x22;
    }
  }
  w.loadInto(field);
}

// The session's reach line over the location's pass field: a line in the open keeps its
// end, one into the wall stops before it, on the actor's layer.
TEST(SessionLocationLine, ReachLineStopsAtTheWall) {
  location_c location;
  WalledField(location.passField);
  SessionLocationAdapter adapter;
  adapter.location = &location;
  const float row = 16.75f;  // the centre of cell row 33
  struct Case {
    const char* what;
    float x0, x1;
    bool blocked;
    float stopMin, stopMax;  // where a blocked line stops
  } cases[] = {
      {"in the open", 15.25f, 25.25f, false, 0, 0},
      {"into the wall", 15.25f, 2.75f, true, 7.5f, 8.5f},
      {"away from the wall", 9.25f, 12.25f, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float stopX = -1, stopY = -1;
    EXPECT_EQ(adapter.testLine(c.x0, row, 0, c.x1, row, 1.0f, stopX, stopY), c.blocked);
    if (!c.blocked) {
      EXPECT_EQ(stopX, -1);  // untouched
      continue;
    }
    EXPECT_GE(stopX, c.stopMin);
    EXPECT_LE(stopX, c.stopMax);
    EXPECT_FLOAT_EQ(stopY, row);
  }
  adapter.location = nullptr;
  float stopX = -1, stopY = -1;
  EXPECT_FALSE(adapter.testLine(15.25f, row, 0, 2.75f, row, 1.0f, stopX, stopY));
}

}  // namespace

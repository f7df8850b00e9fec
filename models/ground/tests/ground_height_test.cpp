/*
 * Checks that lookups reach the installed query with its object and coordinates, and that they
 * return to 0 once it is gone. The fake ground restores the previous query when its block ends.
 */
#include "models/ground/ground_height.h"

#include <gtest/gtest.h>

#include "models/ground/tests/ground_height_fake.h"

namespace {

TEST(GroundHeight, TheDefaultAnswersZeroAndAQueryAnswersWithItsObject) {
  ASSERT_EQ(CurrentGroundHeightQuery().function, nullptr);
  EXPECT_EQ(GroundHeightAt(10, 20, 30), 0.0f);
  {
    ground_test::RecordingGround ground(-3.4028235e38f);  // nothing under any point
    EXPECT_EQ(GroundHeightAt(1, 2, 3), -3.4028235e38f);
    ground.height = 7.5f;
    EXPECT_EQ(GroundHeightAt(4, 5, 6), 7.5f);
    ASSERT_EQ(ground.asked.size(), 2u);
    EXPECT_EQ(ground.asked[1].x, 4.0f);
    EXPECT_EQ(ground.asked[1].z, 6.0f);
    EXPECT_EQ(CurrentGroundHeightQuery().object, &ground);
  }
  EXPECT_EQ(CurrentGroundHeightQuery().function, nullptr);
  EXPECT_EQ(GroundHeightAt(10, 20, 30), 0.0f);
}

TEST(GroundHeight, AQueryWithoutAFunctionIsTheDefault) {
  int object = 0;
  // Passes an object but no function. The object must not be kept, so the state afterwards equals
  // the default and needs no restoring.
  const GroundHeightQuery previous = SetGroundHeightQuery({&object, nullptr});
  EXPECT_EQ(previous.function, nullptr);
  EXPECT_EQ(CurrentGroundHeightQuery().object, nullptr);
  EXPECT_EQ(GroundHeightAt(1, 1, 1), 0.0f);
}

}  // namespace

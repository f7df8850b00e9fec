// The display library's error handler, one for the whole process, swapped by threads of
// their own for their requests (the box-focus thread, the screen's display requests)
// and set for good at start-up.
#include "platform/x11_errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

int forGood(void*, void*) { return 0; }
int first(void*, void*) { return 1; }
int second(void*, void*) { return 2; }

// Swaps in `own` again and again; how many times another handler was in place within
// one of its swaps. (Setting it for good from within a swap reads the handler in place
// and changes nothing when it is `own`.)
int swapsCrossed(plat::XErrorHandlerFunction own) {
  int crossed = 0;
  for (int i = 0; i < 20000; ++i) {
    const plat::XErrorHandlerSwap swap(nullptr, own);
    std::this_thread::yield();
    if (plat::setXErrorHandler(own) != own) ++crossed;
  }
  return crossed;
}

TEST(XErrorHandler, SwapsOnTwoThreadsNeverCrossAndTheHandlerSetForGoodStays) {
  const plat::XErrorHandlerFunction original = plat::setXErrorHandler(&forGood);
  std::atomic<int> crossed{0};
  std::thread other([&] { crossed += swapsCrossed(&second); });
  crossed += swapsCrossed(&first);
  other.join();
  EXPECT_EQ(crossed.load(), 0);
  EXPECT_EQ(plat::setXErrorHandler(original), &forGood);
}

}  // namespace

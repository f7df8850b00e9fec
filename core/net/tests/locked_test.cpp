// servlib::locked_c: nesting on one thread and exclusion between threads.
#include "core/net/locked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Pair {
  long a = 0;
  long b = 0;  // always equal to a outside a writer
};

TEST(LockedValue, HolderMayNestWritesAndReads) {
  servlib::locked_c<int> value(5);
  {
    auto w = value.write();
    *w += 1;
    {
      auto inner = value.write();
      *inner += 1;
      auto r = value.read();  // a read inside the holder's write
      EXPECT_EQ(*r, 7);
    }
    *w += 1;
  }
  {
    auto r = value.read();
    auto r2 = value.read();
    // The only reader may take exclusive access without letting go of its reads.
    auto w = value.write();
    *w = 42;
  }
  EXPECT_EQ(*value.read(), 42);
}

TEST(LockedValue, WritersExcludeEachOtherAndReadersSeeWholeUpdates) {
  servlib::locked_c<Pair> value;
  constexpr int kWriters = 4, kReaders = 4, kRounds = 2000;
  std::atomic<bool> torn{false};
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        auto w = value.write();
        w->a += 1;
        std::this_thread::yield();
        w->b += 1;
      }
      --writersLeft;
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&] {
      while (writersLeft.load() > 0) {
        auto r = value.read();
        if (r->a != r->b) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(value.read()->a, long{kWriters} * kRounds);
  EXPECT_EQ(value.read()->b, long{kWriters} * kRounds);
}

TEST(LockedValue, WaitingWriterKeepsNewReadersOut) {
  servlib::locked_c<int> value(0);
  std::atomic<int> seenByLateReader{-1};
  std::thread writer, lateReader;
  {
    auto held = value.read();  // an early reader holds the value
    writer = std::thread([&] { *value.write() = 1; });
    // The writer now waits (on a loaded machine it may take a while to get there).
    for (int i = 0; i < 5000 && !value.writer_waiting(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(value.writer_waiting());
    lateReader = std::thread([&] { seenByLateReader = *value.read(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seenByLateReader.load(), -1);  // held back behind the writer
    EXPECT_EQ(*held, 0);
  }
  writer.join();
  lateReader.join();
  EXPECT_EQ(seenByLateReader.load(), 1);
}

}  // namespace

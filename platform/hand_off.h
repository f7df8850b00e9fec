// An auto-reset event for two threads that hand work to each other many times a second.
//
// Waking a thread that sleeps on an idle processor takes tens of microseconds on a
// virtual machine, far longer than reading a small file. So a waiter first watches the
// event for a short while and only then sleeps, as long as the machine has a processor
// for every thread that wants to run: spinning then takes time from no one. When threads
// outnumber processors it sleeps at once, since its spin would take the processor from
// the very thread it waits for (and costs it the scheduler's preference for threads that
// have slept).
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {

// Whether every thread that can run now has a processor: the machine's count of runnable
// threads, the caller included, is at most the count of processors the process may use.
// Looked up at most once every few milliseconds; false when the count cannot be read.
bool processorsToSpare();

class HandOffEvent {
 public:
  using SpinGate = bool (*)();
  // spinMicroseconds: how long a waiter watches the event before it sleeps, while gate()
  // allows it; 0 never spins.
  explicit HandOffEvent(uint32_t spinMicroseconds, SpinGate gate = processorsToSpare)
      : spinMicroseconds_(spinMicroseconds), gate_(gate) {}
  HandOffEvent(const HandOffEvent&) = delete;
  HandOffEvent& operator=(const HandOffEvent&) = delete;

  // Releases the waiter, or the next wait when no one waits. Sets while the event is
  // already set count once.
  void set();
  // Waits without time-out until the event is set, and clears it. One waiter at a time.
  void wait();
  // Waits like wait(), but past the spin it sleeps in naps of at most napMicroseconds and
  // looks again, instead of asking the setter to wake it: set() then never makes a system
  // call. For a waiter that may take its turn a little late (one draining a queue) while
  // the setter's time is what counts.
  void waitNapping(uint32_t napMicroseconds);

 private:
  bool spin();
  // 0: clear; 1: set; 2: clear, and the waiter sleeps (a set must wake it).
  std::atomic<uint32_t> state_{0};
  const uint32_t spinMicroseconds_;
  const SpinGate gate_;
};

}  // namespace plat

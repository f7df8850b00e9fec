// The timed tasks an entity keeps: each runs once, at once when it is due already, else
// on the first frame whose clock has reached its due time.
#pragma once
#include <cstdint>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "net/session/ports.h"

class TaskQueue {
 public:
  // Runs the task now when due is -1 or not later than the frame clock, else keeps it
  // (a counted reference) until then. A null task is ignored.
  void schedule(std::int32_t due, TaskBase* task);
  // Runs, in the order they were kept, the tasks whose time has passed; each is taken
  // out before it runs, so a task that schedules another, or that ends the queue's
  // owner's frame, is never run twice.
  void runDue();
  void clear() { tasks_.clear(); }
  bool empty() const { return tasks_.empty(); }
  std::size_t size() const { return tasks_.size(); }

 private:
  struct Entry {
    std::int32_t due = -1;
    SharedRef<TaskBase> task;
  };
  std::vector<Entry> tasks_;
};

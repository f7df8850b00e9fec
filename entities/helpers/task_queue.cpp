#include "entities/helpers/task_queue.h"

#include <utility>

#include "net/session/frame_time.h"

void TaskQueue::schedule(std::int32_t due, TaskBase* task) {
  if (!task) return;
  SharedRef<TaskBase> held(task);
  if (due == -1 || !isAfterNow(due)) {
    held->run();
    return;
  }
  tasks_.push_back({due, std::move(held)});
}

void TaskQueue::runDue() {
  // Taken out first: a task may schedule others or destroy the queue's owner, so the
  // queue is not touched once the first task runs.
  std::vector<SharedRef<TaskBase>> due;
  for (size_t i = 0; i < tasks_.size();) {
    if (hasPassed(tasks_[i].due)) {
      due.push_back(std::move(tasks_[i].task));
      tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  for (SharedRef<TaskBase>& task : due) task->run();
}

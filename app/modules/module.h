// Modules: the long-lived parts of the game that are started and stopped as units and
// hear about each other's starts and stops.
//
// Every module joins the tail of the process's module list when constructed and leaves
// it when destroyed; a start or stop is announced to every module in list order. Once
// the process is shutting down no module starts or stops any more. Main thread only.
#pragma once
#include <cstdint>

#include "core/util/singleton.h"

class basemodule_c;

// The module list (a process singleton; the module constructors need it to exist).
class basemodule_list_c : public servlib::singleton_c {
 public:
  basemodule_list_c();
  ~basemodule_list_c() override;
  basemodule_list_c(const basemodule_list_c&) = delete;
  basemodule_list_c& operator=(const basemodule_list_c&) = delete;

  // The live list, or null before it was created / after it was destroyed.
  static basemodule_list_c* instance();

  basemodule_c* head() const { return head_; }
  basemodule_c* tail() const { return tail_; }

 private:
  friend class basemodule_c;
  basemodule_c* head_ = nullptr;
  basemodule_c* tail_ = nullptr;
};

class basemodule_c : public servlib::singleton_c {
 public:
  static constexpr std::uint32_t flag_started = 1;

  // Appends the module at the tail of the module list, not started.
  explicit basemodule_c(int id);
  // Unlinks the module. A derived module that must stop when destroyed calls
  // module_stop(this) in its own destructor, while its overrides still exist.
  ~basemodule_c() override;
  basemodule_c(const basemodule_c&) = delete;
  basemodule_c& operator=(const basemodule_c&) = delete;

  virtual bool start() { return true; }
  virtual void stop() {}
  virtual void module_started(basemodule_c* /*m*/) {}
  virtual void module_stopped(basemodule_c* /*m*/) {}

  // Starts m once and tells every module; false while shutting down or when m.start()
  // failed (then m stays stopped and nobody is told).
  static bool module_start(basemodule_c* m);
  // Stops a started m and tells every module; nothing while shutting down.
  static void module_stop(basemodule_c* m);

  void unlink();

  int id() const { return id_; }
  bool started() const { return (flags_ & flag_started) != 0; }
  std::uint32_t flags() const { return flags_; }
  basemodule_c* next() const { return next_; }
  basemodule_c* prev() const { return prev_; }

 protected:
  std::uint32_t flags_ = 0;

 private:
  friend class basemodule_list_c;
  basemodule_c* prev_ = nullptr;
  basemodule_c* next_ = nullptr;
  basemodule_list_c* list_ = nullptr;
  int id_;
};

// The process is shutting down: set by the exit path after the message loop ended and
// never cleared; from then on modules refuse to start or stop.
bool app_shutting_down();
void set_app_shutting_down(bool value);

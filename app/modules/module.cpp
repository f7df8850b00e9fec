/*
 * Links modules into one list in construction order and announces starts and stops to that whole
 * list. module_start and module_stop share g_shutting_down, which blocks both, and the started
 * flag, which turns a repeated call into a no-op. A module built while no list exists stays
 * detached: it can start and stop, but nobody is told.
 */
#include "app/modules/module.h"

namespace {
basemodule_list_c* g_module_list = nullptr;
bool g_shutting_down = false;
}  // namespace

bool app_shutting_down() { return g_shutting_down; }
void set_app_shutting_down(bool value) { g_shutting_down = value; }

basemodule_list_c::basemodule_list_c() {
  if (!g_module_list) g_module_list = this;
}

basemodule_list_c::~basemodule_list_c() {
  // Modules that outlive the list (a reversed destruction order) keep working, detached.
  for (basemodule_c* m = head_; m;) {
    basemodule_c* next = m->next_;
    m->prev_ = m->next_ = nullptr;
    m->list_ = nullptr;
    m = next;
  }
  if (g_module_list == this) g_module_list = nullptr;
}

basemodule_list_c* basemodule_list_c::instance() { return g_module_list; }

basemodule_c::basemodule_c(int id) : list_(g_module_list), id_(id) {
  if (!list_) return;
  prev_ = list_->tail_;
  if (list_->tail_)
    list_->tail_->next_ = this;
  else
    list_->head_ = this;
  list_->tail_ = this;
}

basemodule_c::~basemodule_c() { unlink(); }

void basemodule_c::unlink() {
  if (!list_) return;
  if (prev_)
    prev_->next_ = next_;
  else
    list_->head_ = next_;
  if (next_)
    next_->prev_ = prev_;
  else
    list_->tail_ = prev_;
  prev_ = next_ = nullptr;
  list_ = nullptr;
}

bool basemodule_c::module_start(basemodule_c* m) {
  if (g_shutting_down || !m) return false;
  if (m->started()) return true;
  // Set before start() so that a nested module_start on m returns at once instead of recursing; a
  // failed start takes it back.
  m->flags_ |= flag_started;
  if (!m->start()) {
    m->flags_ &= ~flag_started;
    return false;
  }
  if (m->list_)
    for (basemodule_c* x = m->list_->head_; x; x = x->next_) x->module_started(m);
  return true;
}

void basemodule_c::module_stop(basemodule_c* m) {
  if (g_shutting_down || !m || !m->started()) return;
  m->stop();
  // Cleared after stop(), so stop() still sees started() true while the notices below see it
  // false.
  m->flags_ &= ~flag_started;
  if (m->list_)
    for (basemodule_c* x = m->list_->head_; x; x = x->next_) x->module_stopped(m);
}

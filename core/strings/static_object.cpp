/*
 * Links the registered objects through their own next pointers, so registering needs no
 * allocation: construction puts an object at the head, destruction cuts it out, and the reset
 * walks the list.
 */
#include "core/strings/static_object.h"

#include <algorithm>
#include <vector>

namespace {
// Constant-initialised: the list works before and during static initialisation.
StaticObjectBase* g_staticObjectHead = nullptr;
}  // namespace

StaticObjectBase::StaticObjectBase(int order) noexcept : m_next(g_staticObjectHead), m_order(order) {
  g_staticObjectHead = this;
}

StaticObjectBase::~StaticObjectBase() {
  // link is the address of the pointer leading to the current object, so removing the head needs
  // no special case.
  for (StaticObjectBase** link = &g_staticObjectHead; *link; link = &(*link)->m_next) {
    if (*link == this) {
      *link = m_next;
      break;
    }
  }
}

StaticObjectBase* StaticObjectBase::head() noexcept { return g_staticObjectHead; }

void StaticObjectBase::resetAll() {
  std::vector<StaticObjectBase*> later;
  for (StaticObjectBase* o = g_staticObjectHead; o; o = o->m_next) {
    if (o->m_order == 0)
      o->reset();
    else
      later.push_back(o);
  }
  // std::sort is not stable: objects sharing a non-zero order are reset in no promised sequence.
  std::sort(later.begin(), later.end(),
            [](const StaticObjectBase* a, const StaticObjectBase* b) { return a->m_order < b->m_order; });
  for (StaticObjectBase* o : later) o->reset();
}

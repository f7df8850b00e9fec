#include "render/device/device_lost.h"

namespace {
// Constant-initialised, so notifiers built during static initialisation (static objects
// of any translation unit) find a valid empty list.
constinit DeviceLostNotifier* g_notifierHead = nullptr;
}  // namespace

DeviceLostNotifier* DeviceLostNotifier::head() noexcept { return g_notifierHead; }

DeviceLostNotifier::DeviceLostNotifier() noexcept : prev_(nullptr), next_(g_notifierHead) {
  if (next_) next_->prev_ = this;
  g_notifierHead = this;
}

DeviceLostNotifier::~DeviceLostNotifier() {
  if (next_) next_->prev_ = prev_;
  if (prev_) {
    prev_->next_ = next_;
  } else if (g_notifierHead == this) {
    g_notifierHead = next_;
  }
  prev_ = next_ = nullptr;
}

void DeviceLostNotifier::notifyLost() {
  for (DeviceLostNotifier* n = g_notifierHead; n;) {
    DeviceLostNotifier* next = n->next_;
    n->onLost();
    n = next;
  }
}

void DeviceLostNotifier::notifyReset() {
  for (DeviceLostNotifier* n = g_notifierHead; n;) {
    DeviceLostNotifier* next = n->next_;
    n->onReset();
    n = next;
  }
}

/*
 * Keeps the intrusive list of waiters on a skeleton block and creates blocks and composers through
 * the installed seams, or as bare base objects without them.
 */
#include "render/mesh/anim_seams.h"

AnimSeams g_animSeams;

void AnimBlockWaiter::cancel() noexcept {
  if (!block_) return;
  if (prev_) {
    prev_->next_ = next_;
  } else {
    block_->waiters_ = next_;
  }
  if (next_) next_->prev_ = prev_;
  block_ = nullptr;
  prev_ = next_ = nullptr;
}

AnimBlock* AnimBlock::get(const char* name) {
  AnimBlock* block = g_animSeams.getAnimBlock ? g_animSeams.getAnimBlock(name) : new AnimBlock();
  // A block from the seam already carries the caller's reference; one made here still needs it.
  if (block && !g_animSeams.getAnimBlock) block->addRef();
  return block;
}

void AnimBlock::release(AnimBlock*& block) {
  AnimBlock* b = block;
  block = nullptr;
  if (b) b->SharedObject::release();
}

AnimBlock::~AnimBlock() {
  while (waiters_) waiters_->cancel();
}

void AnimBlock::wait(AnimBlockWaiter& waiter) {
  waiter.cancel();
  if (loaded_) {
    waiter.onAnimBlockLoaded(*this);
    return;
  }
  waiter.block_ = this;
  waiter.prev_ = nullptr;
  // New waiters go to the head, so the latest is called first.
  waiter.next_ = waiters_;
  if (waiters_) waiters_->prev_ = &waiter;
  waiters_ = &waiter;
}

void AnimBlock::markLoaded() {
  // Set before the calls, so a callback that waits again is answered at once instead of being
  // relisted.
  loaded_ = true;
  // A callback may cancel other waiters or release the block's other holders, but the
  // caller holds the block while it marks it loaded.
  while (AnimBlockWaiter* w = waiters_) {
    w->cancel();
    w->onAnimBlockLoaded(*this);
  }
}

std::unique_ptr<AnimComposer> AnimComposer::create() {
  if (g_animSeams.createComposer) return g_animSeams.createComposer();
  return std::make_unique<AnimComposer>();
}

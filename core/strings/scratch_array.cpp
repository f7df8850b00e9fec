/*
 * Lends raw heap blocks last in, first out: a borrower owns its block until it gives it back, and
 * the destructor frees the blocks still on the stack.
 */
#include "core/strings/scratch_array.h"

#include "core/strings/static_object.h"

namespace {
struct ScratchArrayStackTag;
}  // namespace

ScratchArrayStack::~ScratchArrayStack() {
  for (Buffer& b : m_free) ::operator delete(b.data);
}

ScratchArrayStack& ScratchArrayStack::instance() {
  return staticObject<ScratchArrayStackTag, ScratchArrayStack>();
}

ScratchArrayStack::Buffer ScratchArrayStack::borrow() noexcept {
  const int n = m_free.count();
  if (n == 0) return {};
  const Buffer b = m_free[n - 1];
  m_free.pop();
  return b;
}

void ScratchArrayStack::giveBack(Buffer b) {
  if (!b.data) return;
  // When the push fails nobody else owns the block, so it is freed here.
  if (!m_free.push(b)) ::operator delete(b.data);
}

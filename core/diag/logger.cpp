/*
 * Ties one hook-allocated buffer to the logger's lifetime.
 */
#include "core/diag/logger.h"

#include "core/memory/pools.h"

namespace servlib {

logger_c::logger_c() {
  data_ = mem_alloc_hook(kInitialCapacity);
  // A failed allocation leaves capacity 0, matching the null buffer.
  capacity_ = data_ ? kInitialCapacity : 0;
}

logger_c::~logger_c() {
  if (data_) mem_free_hook(data_);
  data_ = nullptr;
  name_.release();
}

}  // namespace servlib

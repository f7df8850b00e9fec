// The logger singleton: created among the process singletons with an empty name and a
// 1024-byte buffer. Nothing writes through it; it exists so that the singleton order and
// its memory use stay as the program expects.
#pragma once
#include <cstddef>

#include "core/strings/pooled_string.h"
#include "core/util/singleton.h"
#include "platform/critical_section.h"

namespace servlib {

class logger_c : public singleton_c {
 public:
  static constexpr std::size_t kInitialCapacity = 1024;

  // Empty name, a buffer of kInitialCapacity bytes from the library's allocate hook,
  // and the lock.
  logger_c();
  // Frees the buffer through the library's free hook and releases the name.
  ~logger_c() override;
  logger_c(const logger_c&) = delete;
  logger_c& operator=(const logger_c&) = delete;

  const string_c& name() const { return name_; }
  const void* buffer_data() const { return data_; }
  std::size_t buffer_size() const { return size_; }
  std::size_t buffer_capacity() const { return capacity_; }

 private:
  string_c name_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  plat::CriticalSection lock_;
};

}  // namespace servlib

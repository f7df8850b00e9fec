// Base of every process singleton and module: destroyed through its virtual destructor
// in reverse creation order.
#pragma once

namespace servlib {

class singleton_c {
 public:
  virtual ~singleton_c() = default;
};

}  // namespace servlib

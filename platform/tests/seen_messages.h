// What the window procedures of the window-system tests saw, in order.
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/window.h"

namespace plat_test {

struct Seen {
  plat::WindowHandle window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const Seen&) const = default;
};

// Filled by the tests' recording procedures (on the thread that runs them).
inline std::vector<Seen>& seen() {
  thread_local std::vector<Seen> all;
  return all;
}

// The messages seen, without the ones a test does not look at.
inline std::vector<Seen> seenOnly(std::initializer_list<uint32_t> messages) {
  std::vector<Seen> out;
  for (const Seen& s : seen())
    if (std::find(messages.begin(), messages.end(), s.message) != messages.end()) out.push_back(s);
  return out;
}

}  // namespace plat_test

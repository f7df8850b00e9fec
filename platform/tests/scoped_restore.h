// Guards that put shared state back however a test ends. A failed ASSERT_* returns from
// the test body at once and an exception unwinds it, so state a test changes and puts
// back on its last line would reach the next test (a sink writing into a vector that is
// gone, a font that was destroyed).
#pragma once
#include <utility>

namespace test_support {

// Keeps a variable's value and writes it back when the scope ends; given a value, the
// variable holds that one meanwhile.
template <class T>
class Restore {
 public:
  explicit Restore(T& place) : place_(place), saved_(place) {}
  template <class V>
  Restore(T& place, V&& value) : place_(place), saved_(std::exchange(place, std::forward<V>(value))) {}
  ~Restore() { place_ = std::move(saved_); }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

  const T& saved() const { return saved_; }

 private:
  T& place_;
  T saved_;
};

// Runs an action when the scope ends.
template <class F>
class AtExit {
 public:
  explicit AtExit(F action) : action_(std::move(action)) {}
  ~AtExit() { action_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  F action_;
};

// Installs value through a setter that returns what it replaces; the guard installs that
// again when the scope ends.
template <class Set, class V>
[[nodiscard]] auto Install(Set set, V&& value) {
  return AtExit([set, previous = set(std::forward<V>(value))]() mutable { set(std::move(previous)); });
}

}  // namespace test_support

// Walking the window registry while the walk's own calls may open, close or destroy
// windows.
#pragma once
#include <type_traits>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "interface/core/form.h"

// Calls fn for every window of a copy of the registry that is still alive when the walk
// reaches it, holding a counted reference for the call: a window that its own code (or
// an action it runs) destroys stays valid until the call returns, and windows that died
// earlier in the walk are skipped. A fn answering bool ends the walk with its first
// true, which the walk returns.
template <class Fn>
bool forEachLive(const std::vector<SafePtr<Form>>& forms, Fn&& fn) {
  const std::vector<SafePtr<Form>> copy = forms;
  for (const SafePtr<Form>& handle : copy) {
    Form* window = handle.get();
    if (!window) continue;
    SharedRef<Form> hold(window);
    if constexpr (std::is_same_v<decltype(fn(*window)), bool>) {
      if (fn(*window)) return true;
    } else {
      fn(*window);
    }
  }
  return false;
}

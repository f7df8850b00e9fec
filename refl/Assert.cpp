/*
 * Sends a failed check first to the damaged-file collection, then past the site's silence flag,
 * then to the installed handler or, when none is set, to the assertion dialog. The handler slot is
 * shared state guarded by one mutex. The answer can silence the site or break into the debugger;
 * otherwise control simply returns to the caller.
 */
#include "refl/Assert.h"

#include <mutex>
#include <utility>

#include "core/diag/assertion.h"
#include "refl/DamagedInput.h"
#include "platform/debug_break.h"

namespace refl {
namespace {

std::mutex& handlerLock() {
  static std::mutex m;
  return m;
}

AssertionHandler& installedHandler() {
  static AssertionHandler h;
  return h;
}

// The program's assertion dialog.
AssertAnswer defaultHandler(const AssertReport& r) {
  switch (AssertionDialog(r.condition, r.extra, r.function, r.file, r.line)) {
    case kAssertSilence:
      return AssertAnswer::Silence;
    case kAssertBreak:
      return AssertAnswer::Break;
    default:
      return AssertAnswer::Continue;
  }
}

}  // namespace

AssertionHandler setAssertionHandler(AssertionHandler handler) {
  std::lock_guard<std::mutex> lock(handlerLock());
  return std::exchange(installedHandler(), std::move(handler));
}

void assertionFailed(std::atomic<bool>& silenced, const char* condition, const char* extra,
                     const char* function, const char* file, int line) {
  // Reading an outside file: its damage is the file's, reported once when it is read.
  if (DamagedFileScope::collect(function, extra ? extra : condition)) return;
  if (silenced.load(std::memory_order_relaxed)) return;
  AssertionHandler handler;
  {
    // The handler is copied so that it runs unlocked: it may install another handler or fail a
    // check itself without deadlock.
    std::lock_guard<std::mutex> lock(handlerLock());
    handler = installedHandler();
  }
  AssertReport report{condition, extra, function, file, line};
  AssertAnswer answer = handler ? handler(report) : defaultHandler(report);
  if (answer == AssertAnswer::Silence) silenced.store(true, std::memory_order_relaxed);
  if (answer == AssertAnswer::Break) plat::debugBreak();
}

}  // namespace refl

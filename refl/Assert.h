// Consistency checks of the serialization library.
//
// A failed check is handed to the installed assertion handler together with the
// condition text, an optional extra line, the function and the source position. The
// handler answers whether to carry on, to silence that check site for the rest of the
// run, or to break. Execution always continues after the check: the code after it is
// the caller's fallback. The default handler shows the program's assertion dialog;
// tests install handlers that record the reports.
#pragma once
#include <atomic>
#include <functional>

namespace refl {

enum class AssertAnswer { Continue, Silence, Break };

struct AssertReport {
  const char* condition;
  const char* extra;  // may be null
  const char* function;
  const char* file;
  int line;
};

using AssertionHandler = std::function<AssertAnswer(const AssertReport&)>;

// Installs a handler; an empty one restores the default. Returns the previous one.
AssertionHandler setAssertionHandler(AssertionHandler handler);

// Reports one failed check unless its site has been silenced.
void assertionFailed(std::atomic<bool>& silenced, const char* condition, const char* extra,
                     const char* function, const char* file, int line);

}  // namespace refl

#define REFL_CHECK_SITE_(cond, condText, extra, function)                                 \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      static std::atomic<bool> refl_check_silenced_{false};                                \
      ::refl::assertionFailed(refl_check_silenced_, condText, extra, function, __FILE__,   \
                              __LINE__);                                                   \
    }                                                                                      \
  } while (0)

// REFL_CHECK(function, cond): reports the condition text when cond is false.
#define REFL_CHECK(function, cond) REFL_CHECK_SITE_(cond, #cond, nullptr, function)
// With an extra line of text (evaluated only on failure).
#define REFL_CHECK_TEXT(function, cond, extra) REFL_CHECK_SITE_(cond, #cond, extra, function)
// With the condition's text given separately (for conditions whose text must read as
// written elsewhere).
#define REFL_CHECK_AS(function, cond, condText, extra) REFL_CHECK_SITE_(cond, condText, extra, function)
// An unconditional report whose condition text is given as a string ("0 && \"...\"").
#define REFL_FAIL(function, condText) REFL_CHECK_SITE_(false, condText, nullptr, function)
#define REFL_FAIL_TEXT(function, condText, extra) REFL_CHECK_SITE_(false, condText, extra, function)

// Consistency checks with the assertion dialog.
//
// A failed check shows one modal box (Abort, Retry, Ignore) naming the condition, the
// function, the file and the line. Abort stops in the debugger, Retry carries on, and
// Ignore silences that one check site for the rest of the run. Execution always goes on
// after the check, so the code that follows it is the caller's fallback.
//
//   ORV_ASSERT(cond)                        condition text and function name from the site
//   ORV_ASSERT_TEXT(cond, extra)            plus an extra line (const char*, may be null)
//   ORV_ASSERT_IN(function, cond)           with an explicit function name
//   ORV_ASSERT_IN_TEXT(function, cond, extra)
//
// The extra text is evaluated only when the condition fails, within the same full
// expression, so `msg.c_str()` of a temporary is fine.
#pragma once
#include <atomic>
#include <string>

// Answers of AssertionDialog.
constexpr int kAssertContinue = 0;  // Retry, or a box that could not be shown
constexpr int kAssertSilence = 1;   // Ignore
constexpr int kAssertBreak = 2;     // Abort

// Builds the report text and shows it; returns one of the answers above. extra may be
// null.
int AssertionDialog(const char* condition, const char* extra, const char* function,
                    const char* file, int line);

namespace servlib {

// The text AssertionDialog shows:
//   "in <function>():\n\n    <condition>[\n    ( <extra> )]\n\n<file>: line <line>\n"
std::string assertion_text(const char* condition, const char* extra, const char* function,
                           const char* file, int line);

// What a failed check does: nothing when the site is silenced, else the dialog; Ignore
// sets the site's flag, Abort breaks into the debugger.
void assertion_failed(std::atomic<bool>& silenced, const char* condition, const char* extra,
                      const char* function, const char* file, int line);

// "bool refl::Archive::notImplemented(int) const" -> "refl::Archive::notImplemented":
// the qualified name from the compiler's decorated function signature.
std::string qualified_function_name(const char* pretty);

}  // namespace servlib

#define ORV_ASSERT_SITE_(cond, condText, extra, function)                                 \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      static std::atomic<bool> orv_assert_silenced_{false};                                \
      ::servlib::assertion_failed(orv_assert_silenced_, condText, extra, function, __FILE__, \
                                  __LINE__);                                               \
    }                                                                                      \
  } while (0)

#define ORV_ASSERT_FUNCTION_ ::servlib::qualified_function_name(__PRETTY_FUNCTION__).c_str()

#define ORV_ASSERT(cond) ORV_ASSERT_SITE_(cond, #cond, nullptr, ORV_ASSERT_FUNCTION_)
#define ORV_ASSERT_TEXT(cond, extra) ORV_ASSERT_SITE_(cond, #cond, extra, ORV_ASSERT_FUNCTION_)
#define ORV_ASSERT_IN(function, cond) ORV_ASSERT_SITE_(cond, #cond, nullptr, function)
#define ORV_ASSERT_IN_TEXT(function, cond, extra) ORV_ASSERT_SITE_(cond, #cond, extra, function)

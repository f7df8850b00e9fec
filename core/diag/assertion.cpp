#include "core/diag/assertion.h"

#include <cstring>
#include <string_view>

#include "platform/debug_break.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace servlib {

std::string assertion_text(const char* condition, const char* extra, const char* function,
                           const char* file, int line) {
  auto str = [](const char* s) { return std::string_view(s ? s : ""); };
  std::string text;
  text.reserve(128);
  text += "in ";
  text += str(function);
  text += "():\n";
  text += "\n    ";
  text += str(condition);
  if (extra) {
    text += "\n    ( ";
    text += extra;
    text += " )";
  }
  text += "\n\n";
  text += str(file);
  text += ": line ";
  text += std::to_string(line);
  text += "\n";
  return text;
}

void assertion_failed(std::atomic<bool>& silenced, const char* condition, const char* extra,
                      const char* function, const char* file, int line) {
  if (silenced.load(std::memory_order_relaxed)) return;
  switch (AssertionDialog(condition, extra, function, file, line)) {
    case kAssertSilence:
      silenced.store(true, std::memory_order_relaxed);
      break;
    case kAssertBreak:
      plat::debugBreak();
      break;
    default:
      break;
  }
}

namespace {

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

}  // namespace

std::string qualified_function_name(const char* pretty) {
  if (!pretty) return std::string();
  std::string_view s(pretty);
  // Template arguments spelled out after the signature: " [with T = int]" or
  // " [T = int]".
  if (!s.empty() && s.back() == ']') {
    int depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
      if (s[i] == ']') {
        ++depth;
      } else if (s[i] == '[' && --depth == 0) {
        if (i > 0 && s[i - 1] == ' ') s = s.substr(0, i - 1);
        break;
      }
    }
  }
  // The parameter list: the last ")" and its matching "(".
  size_t close = s.rfind(')');
  // No parameter list at the end (a lambda's "f()::<lambda()>"): keep the text whole.
  if (close == std::string_view::npos || s.find('>', close) != std::string_view::npos)
    return std::string(s);
  size_t end = std::string_view::npos;
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (s[i] == ')') {
      ++depth;
    } else if (s[i] == '(' && --depth == 0) {
      end = i;
      break;
    }
  }
  if (end == std::string_view::npos || end == 0) return std::string(s);
  // An operator's own symbols ("operator()", "operator<<") are part of the name and must
  // not count as brackets.
  size_t scanFrom = end;
  size_t op = s.substr(0, end).rfind("operator");
  if (op != std::string_view::npos && (op == 0 || !is_ident_char(s[op - 1])) &&
      (op + 8 == end || !is_ident_char(s[op + 8]) || s[op + 8] == ' ')) {
    scanFrom = op;
  }
  // The name starts after the last blank outside template brackets and parentheses
  // (the return type stands before it).
  size_t start = 0;
  int angle = 0, paren = 0;
  for (size_t i = scanFrom; i-- > 0;) {
    char c = s[i];
    if (c == '>') {
      ++angle;
    } else if (c == '<') {
      --angle;
    } else if (c == ')') {
      ++paren;
    } else if (c == '(') {
      --paren;
    } else if (c == ' ' && angle == 0 && paren == 0) {
      start = i + 1;
      break;
    }
  }
  // "const char *f()": the pointer or reference mark belongs to the return type.
  while (start < end && (s[start] == '*' || s[start] == '&')) ++start;
  return std::string(s.substr(start, end - start));
}

}  // namespace servlib

int AssertionDialog(const char* condition, const char* extra, const char* function,
                    const char* file, int line) {
  std::string text = servlib::assertion_text(condition, extra, function, file, line);
  // Narrow texts of the program are in the ANSI code page.
  std::u16string wide;
  plat::cp1251ToUtf16(text, wide);
  switch (plat::showMessageBox(nullptr, u"Debug Assertion Triggered", wide,
                               plat::MsgButtons::AbortRetryIgnore, plat::MsgIcon::Error)) {
    case plat::MsgAnswer::Abort:
      return kAssertBreak;
    case plat::MsgAnswer::Ignore:
      return kAssertSilence;
    default:
      return kAssertContinue;
  }
}

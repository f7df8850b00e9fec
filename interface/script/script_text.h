// Tag expansion of a control's texts: snippets evaluated by the interface VM (each
// distinct expression compiled once), named tags answered by the translators of the
// control and its ancestors. See interface/text/tag_expansion.h for the rules.
#pragma once
#include <functional>
#include <string>

#include "core/strings/tstring.h"
#include "interface/core/mouse_event.h"
#include "interface/text/tag_expansion.h"
#include "script/squirrel.h"

class Control;

// Expands text in place; the search for translators starts at control (none: only
// localized keys and snippets are replaced).
void TranslateTextTags(WideString& text, Control* control);
void TranslateTextTags(std::u16string& text, Control* control);

// The VM's to-string conversion of the value at idx; the value stays on the stack.
std::u16string ScriptResultToText(HSQUIRRELVM v, SQInteger idx);

// Snippets through the interface VM: "return " + expression compiled once under
// "<script>" into a process-wide cache (a failure is cached too) and called with the
// root table as this; a failed or empty entry gives the empty text.
class VmSnippetEvaluator final : public TagSnippetEvaluator {
 public:
  std::u16string evaluate(std::u16string_view expression) override;
};

// The translators of a control and then of each ancestor; controls without one are
// skipped and the first that answers supplies the replacement.
class ControlTranslatorChain final : public TagTranslatorChain {
 public:
  explicit ControlTranslatorChain(Control* control) : control_(control) {}
  bool translate(std::u16string_view name, std::u16string_view value, std::u16string& out) override;

 private:
  Control* control_;
};

// A native tag translator: a member function of a window, (name, value, out, control)
// -> handled. A translator that answers with outside text (a player's name, a server
// string) passes it through EscapeMarkup, since the answer is scanned again.
class TagTranslatorDelegate final : public TagTranslator {
 public:
  template <class Obj, class M>
  TagTranslatorDelegate(Obj* target, M method)
      : call_([target, method](const WideString& n, const WideString& v, WideString& out, Control* c) {
          return (target->*method)(n, v, out, c);
        }) {}
  bool translate(const WideString& name, const WideString& value, WideString& output, Control* control) override {
    return call_(name, value, output, control);
  }

 private:
  std::function<bool(const WideString&, const WideString&, WideString&, Control*)> call_;
};

/*
 * Connects tag expansion to the interface VM and to the control tree. Snippets are compiled once
 * into a shared cache and called on each use, while named tags climb from the control through its
 * parents until a translator answers.
 */
#include "interface/script/script_text.h"

#include <memory>

#include "core/strings/hash_map.h"
#include "core/strings/static_object.h"
#include "interface/core/control.h"
#include "interface/script/script_host.h"

namespace {

// The compiled snippets by expression text; the engine shut-down's reset releases them.
struct SnippetCache {
  // ScriptSlot cannot be copied or moved, hence the pointer. The cache must be reset between two
  // VMs, since slots of a closed VM stay empty and are not compiled again.
  HashMap<WideString, std::unique_ptr<ScriptSlot>> map;
};
SnippetCache& snippetCache() {
  static StaticObject<SnippetCache> cache;
  return cache.get();
}

}  // namespace

std::u16string ScriptResultToText(HSQUIRRELVM v, SQInteger idx) {
  if (SQ_FAILED(sq_tostring(v, idx))) return {};
  const SQChar* s = nullptr;
  sq_getstring(v, -1, &s);
  // The size is passed so that embedded zero characters survive.
  std::u16string text(s ? s : u"", s ? std::size_t(sq_getsize(v, -1)) : 0);
  sq_pop(v, 1);
  return text;
}

std::u16string VmSnippetEvaluator::evaluate(std::u16string_view expression) {
  // Checked before the cache, which would otherwise keep an empty slot for this expression.
  if (!UIScriptVm()) return {};
  bool inserted = false;
  auto* node = snippetCache().map.findOrInsert(WideString(expression), inserted);
  if (inserted) {
    node->value = std::make_unique<ScriptSlot>();
    std::u16string code = u"return ";
    code += expression;
    CompileScriptWide(code, *node->value);
  }
  const ScriptCallResult result(*node->value, nullptr);
  if (!result.succeeded()) return {};
  return ScriptResultToText(result.vm(), -1);
}

bool ControlTranslatorChain::translate(std::u16string_view name, std::u16string_view value, std::u16string& out) {
  const WideString n(name), v(value);
  WideString answer;
  for (Control* c = control_; c; c = c->parent()) {
    if (!c->tagTranslator) continue;
    // Holds the translator for the call, even if the control drops it meanwhile.
    const SharedRef<TagTranslator> t(c->tagTranslator);
    // Receives the starting control, not the ancestor that owns the translator.
    if (t->translate(n, v, answer, control_)) {
      out.assign(answer.view());
      return true;
    }
  }
  return false;
}

void TranslateTextTags(std::u16string& text, Control* control) {
  ControlTranslatorChain chain(control);
  VmSnippetEvaluator snippets;
  TranslateTextTags(text, control ? &chain : nullptr, &snippets);
}

void TranslateTextTags(WideString& text, Control* control) {
  if (text.view().find(u'<') == std::u16string_view::npos) return;
  std::u16string s(text.view());
  TranslateTextTags(s, control);
  text = WideString(s);
}

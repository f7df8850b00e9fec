// Tag expansion over arbitrary UTF-16 text, with a recording snippet evaluator and a
// recording translator chain whose answers hold further tags: some nest, one answers its
// own tag, one doubles itself, one is long. Checked: the result stays within the length
// bound, the work within the replacement bound; and the same text escaped comes back
// unchanged without a single snippet, translator or localization asked. No control and
// no script engine are linked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/localization/localization.h"
#include "interface/text/markup.h"
#include "interface/text/tag_expansion.h"

namespace {

int g_localized = 0;

const WideString* CountingLookup(const AString& key) {
  ++g_localized;
  static const WideString again(u"<=k><B>");
  return key.length() == 1 && key[0] == 'k' ? &again : nullptr;
}

struct Snippets final : TagSnippetEvaluator {
  int calls = 0;
  std::u16string evaluate(std::u16string_view expression) override {
    ++calls;
    return !expression.empty() && expression[0] == u'A' ? u"<A>" : u"v";
  }
};

struct Chain final : TagTranslatorChain {
  int calls = 0;
  int answered = 0;
  bool translate(std::u16string_view name, std::u16string_view value, std::u16string& out) override {
    ++calls;
    ++answered;
    if (name == u"A") out = u"<B><$x$>";
    else if (name == u"B") out = u"<=k>";
    else if (name == u"Loop") out = u"<Loop>";
    else if (name == u"Grow") out = u"<Grow><Grow>";
    else if (name == u"Big") out.assign(20000, u'x');
    else if (name == u"V") out.assign(value);
    else {
      --answered;
      return false;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  set_localization_lookup(&CountingLookup);
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);

  Snippets snippets;
  Chain chain;
  g_localized = 0;
  std::u16string expanded = text;
  TranslateTextTags(expanded, &chain, &snippets);
  if (expanded.size() > kMaxExpandedLength) std::abort();
  // Every replacement asked one of the three; one past the bound ends the call.
  if (snippets.calls + chain.answered + g_localized > kMaxTagReplacements + 1) std::abort();

  const std::u16string escaped = EscapeMarkup(text);
  std::u16string again = escaped;
  Snippets quietSnippets;
  Chain quietChain;
  g_localized = 0;
  TranslateTextTags(again, &quietChain, &quietSnippets);
  if (again != escaped || quietSnippets.calls || quietChain.calls || g_localized) std::abort();
  return 0;
}

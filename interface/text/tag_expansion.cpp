#include "interface/text/tag_expansion.h"

#include <algorithm>
#include <vector>

#include "app/localization/localization.h"

namespace {

// The text being expanded as a gap buffer: the scanned part at the front, the unscanned
// rest at the back. A replacement goes in front of the rest, so it costs its own length
// and never moves the rest of a long text.
class GapText {
 public:
  explicit GapText(const std::u16string& text) : buf_(text.begin(), text.end()), restAt_(0) {}

  std::size_t length() const { return done_ + (buf_.size() - restAt_); }
  std::u16string_view rest() const { return {buf_.data() + restAt_, buf_.size() - restAt_}; }
  // Moves n units of the rest to the scanned part.
  void keep(std::size_t n) {
    if (done_ != restAt_) std::copy(buf_.begin() + std::ptrdiff_t(restAt_), buf_.begin() + std::ptrdiff_t(restAt_ + n),
                                    buf_.begin() + std::ptrdiff_t(done_));
    done_ += n;
    restAt_ += n;
  }
  // Drops n units from the front of the rest and puts text there instead.
  void replaceFront(std::size_t n, std::u16string_view text) {
    restAt_ += n;
    if (restAt_ - done_ < text.size()) {
      // Grow the gap: the rest moves once to the end of a larger buffer.
      const std::size_t restLen = buf_.size() - restAt_;
      const std::size_t gap = std::max(text.size(), buf_.size() / 2 + 16);
      std::vector<char16_t> grown(done_ + gap + restLen);
      std::copy(buf_.begin(), buf_.begin() + std::ptrdiff_t(done_), grown.begin());
      std::copy(buf_.begin() + std::ptrdiff_t(restAt_), buf_.end(), grown.begin() + std::ptrdiff_t(done_ + gap));
      buf_.swap(grown);
      restAt_ = done_ + gap;
    }
    restAt_ -= text.size();
    std::copy(text.begin(), text.end(), buf_.begin() + std::ptrdiff_t(restAt_));
  }
  std::u16string str() const {
    std::u16string s(buf_.data(), done_);
    s.append(rest());
    return s;
  }

 private:
  std::vector<char16_t> buf_;
  std::size_t done_ = 0;
  std::size_t restAt_;
};

bool isSnippetDelimiter(char16_t c) { return c == u'!' || c == u'"' || c == u'#' || c == u'$' || c == u'%'; }

// A layout tag, or the escape "<|" that EscapeMarkup writes: passed over.
bool isPassedOver(char16_t c) { return (c >= u'a' && c <= u'z') || c == u'/' || c == u'|'; }

std::u16string localizedValue(std::u16string_view value) {
  std::string key(value.size(), '?');
  for (std::size_t i = 0; i < value.size(); ++i)
    if (value[i] < 0x80) key[i] = static_cast<char>(value[i]);
  const WideString text = LocalizeKey(AString(key.data(), static_cast<int>(key.size())));
  return std::u16string(text.view());
}

}  // namespace

void TranslateTextTags(std::u16string& text, TagTranslatorChain* chain, TagSnippetEvaluator* snippets) {
  if (text.find(u'<') == std::u16string::npos) return;
  GapText t(text);
  int replacements = 0;
  std::size_t inserted = 0;
  std::u16string replacement;
  for (;;) {
    std::u16string_view rest = t.rest();
    const std::size_t open = rest.find(u'<');
    if (open == std::u16string_view::npos) break;
    t.keep(open);
    rest = t.rest();
    const char16_t c = rest.size() > 1 ? rest[1] : u'\0';
    if (isPassedOver(c)) {
      t.keep(1);
      continue;
    }
    std::size_t tagLength;
    replacement.clear();
    if (isSnippetDelimiter(c)) {
      // The closing delimiter is searched from the opening one itself, so "<$>" is a
      // snippet without an expression.
      const char16_t close[2] = {c, u'>'};
      const std::size_t end = rest.find(std::u16string_view(close, 2), 1);
      if (end == std::u16string_view::npos) break;
      tagLength = end + 2;
      const std::u16string_view expression = end > 2 ? rest.substr(2, end - 2) : std::u16string_view();
      if (snippets && !expression.empty()) replacement = snippets->evaluate(expression);
    } else {
      const std::size_t end = rest.find(u'>', 1);
      if (end == std::u16string_view::npos) break;
      const std::u16string_view inner = rest.substr(1, end - 1);
      const std::size_t eq = inner.rfind(u'=');
      const std::u16string_view name = eq == std::u16string_view::npos ? inner : inner.substr(0, eq);
      const std::u16string_view value = inner.substr(eq == std::u16string_view::npos ? inner.size() : eq + 1);
      tagLength = end + 1;
      if (name.empty() && !value.empty()) {
        replacement = localizedValue(value);
      } else if (!chain || !chain->translate(name, value, replacement)) {
        t.keep(tagLength);  // nobody translated it: it stays, scanning goes on after it
        continue;
      }
    }
    ++replacements;
    inserted += replacement.size();
    if (replacements > kMaxTagReplacements || inserted > kMaxInsertedUnits ||
        t.length() - tagLength + replacement.size() > kMaxExpandedLength) {
      text.assign(kExpandOverflow);
      return;
    }
    t.replaceFront(tagLength, replacement);
  }
  text = t.str();
}

// Tag expansion: before a text is laid out, its script snippets ("<$expr$>" and the other
// four delimiters), localized keys ("<=key>") and named tags ("<Name=value>") are
// replaced in place; layout tags (a lower-case letter or "/" after the "<") and the
// escape "<|" (see EscapeMarkup) are passed over. A replacement is scanned again, so a
// translator that answers with outside text (a player's name, a server string) escapes
// it with EscapeMarkup first.
//
// Snippets and named tags are answered through two small interfaces, so the expansion
// itself needs neither the script engine nor the controls.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Evaluates the expression of a snippet and gives its value as text.
class TagSnippetEvaluator {
 public:
  virtual ~TagSnippetEvaluator() = default;
  virtual std::u16string evaluate(std::u16string_view expression) = 0;
};

// Asks the translators for a named tag (for controls: the control's, then each
// ancestor's); true when one supplied the replacement.
class TagTranslatorChain {
 public:
  virtual ~TagTranslatorChain() = default;
  virtual bool translate(std::u16string_view name, std::u16string_view value, std::u16string& out) = 0;
};

// The whole text becomes this when an expansion grows it beyond kMaxExpandedLength units
// or does more work than the two bounds below allow.
inline constexpr std::u16string_view kExpandOverflow = u"EXPAND_OVERFLOW";
inline constexpr std::size_t kMaxExpandedLength = 1000000;
// Bounds of one call: replacements made, and units of replacement text inserted in all.
// A replacement that holds its own tag would otherwise expand forever.
inline constexpr int kMaxTagReplacements = 4096;
inline constexpr std::size_t kMaxInsertedUnits = std::size_t(1) << 24;

// Expands text in place. Without a chain named tags other than "<=key>" stay as they
// are; without an evaluator snippets give the empty text. Unclosed tags and snippets end
// the expansion, leaving the rest as it is.
void TranslateTextTags(std::u16string& text, TagTranslatorChain* chain, TagSnippetEvaluator* snippets);

/*
 * Holds the tree walk the nodes share: building goes depth first, handing one output and context
 * down through the enabled children, with conditions deciding whether to descend. Serializing
 * follows the same tree and sends nested nodes and lists through one helper that counts levels,
 * which bounds the recursion while reading.
 */
#include "hints/lexem.h"

#include "net/session/client.h"
#include "refl/StringAdapters.h"

namespace {

// The nesting of the nodes being read (the templates are read on one thread).
thread_local int t_readDepth = 0;

// The value one level down; while reading, nothing below kMaxLexemDepth levels.
template <class T>
void serializeNested(refl::Archive& ar, T& value, const char* name, const char* label) {
  if (!ar.isInput()) {
    ar(value, name, label);
    return;
  }
  // At the limit the field is skipped and keeps the value it had; writing has no such limit.
  if (t_readDepth >= kMaxLexemDepth) return;
  struct Level {
    Level() { ++t_readDepth; }
    // The destructor restores the count even if reading throws.
    ~Level() { --t_readDepth; }
  } level;
  ar(value, name, label);
}

}  // namespace

int nextHintSerial() { return static_cast<int>(++hintBuildCounter()); }

Lexem::~Lexem() = default;

void Lexem::buildChildren(TString<char16_t>& out, const HintContext& context) {
  for (const refl::SharedPtr<Lexem>& child : lexems) {
    // A disabled child drops its whole subtree, not just its own text.
    if (child && child->enabled) child->build(out, context);
  }
}

void Lexem::build(TString<char16_t>& out, const HintContext& context) { buildChildren(out, context); }

void Lexem::serialize(refl::Archive& ar) {
  if (hasHeader) {
    ar(comment, "comment", "^^!!>100>");
    ar(enabled, "", "^^");
  }
  serializeLexemList(ar, lexems, "lexems", "^[<>100>]");
}

void LexemIf::build(TString<char16_t>& out, const HintContext& context) {
  if (test(context) != invert) buildChildren(out, context);
}

void LexemIf::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(invert, "invert", "^Инв.");
}

void serializeSubLexem(refl::Archive& ar, refl::SharedPtr<Lexem>& lexem, const char* name,
                       const char* label) {
  // Set before archiving because Lexem::serialize checks hasHeader to decide whether comment and
  // enabled are included.
  if (lexem) lexem->hasHeader = false;
  serializeNested(ar, lexem, name, label);
}

void serializeLexemList(refl::Archive& ar, std::vector<refl::SharedPtr<Lexem>>& list, const char* name,
                        const char* label) {
  serializeNested(ar, list, name, label);
}

TString<char16_t> buildToText(Lexem& lexem, const HintContext& context) {
  TString<char16_t> text;
  lexem.build(text, context);
  return text;
}

#include "hints/lexem.h"

#include "net/session/client.h"
#include "refl/StringAdapters.h"

int nextHintSerial() { return static_cast<int>(++hintBuildCounter()); }

Lexem::~Lexem() = default;

void Lexem::buildChildren(TString<char16_t>& out, const HintContext& context) {
  for (const refl::SharedPtr<Lexem>& child : lexems) {
    if (child && child->enabled) child->build(out, context);
  }
}

void Lexem::build(TString<char16_t>& out, const HintContext& context) { buildChildren(out, context); }

void Lexem::serialize(refl::Archive& ar) {
  if (hasHeader) {
    ar(comment, "comment", "^^!!>100>");
    ar(enabled, "", "^^");
  }
  ar(lexems, "lexems", "^[<>100>]");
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
  if (lexem) lexem->hasHeader = false;
  ar(lexem, name, label);
}

TString<char16_t> buildToText(Lexem& lexem, const HintContext& context) {
  TString<char16_t> text;
  lexem.build(text, context);
  return text;
}

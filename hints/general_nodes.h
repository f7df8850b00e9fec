// The general nodes: localized text, a text for loops, a colour span and a picture.
#pragma once
#include <string>

#include "core/math/color.h"
#include "hints/lexem.h"

// The localized form of `text`, then the children.
class LexemText : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;

  TString<char16_t> text;
};

// `first` on the first pass of a build serial, `subsequent` on every later pass of the
// same serial (separators between list elements). The memory is the node's own.
class LexemTextFor : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;

  TString<char16_t> first;
  TString<char16_t> subsequent;
  int lastSerial = 0;
};

// The colour tag, the children, then "</color>".
class LexemColor : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;

  Color4f color{1, 1, 1, 1};
};

// A picture tag for a path below "ui/", left- or right-aligned or inline, raised or
// lowered by dy.
class LexemImage : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;

  bool left = false;
  bool right = false;
  std::string image;
  int dy = 0;
};

// The ability, buff and card nodes, and the duration text they write times with.
#pragma once
#include "hints/lexem.h"

// Seconds as "<m> мин. <s> сек." (units localized): empty for 0, whole seconds above
// 10, each part only when it is not 0.
TString<char16_t> formatDuration(float seconds);

class LexemAbilityName : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The ability's description with its formulas evaluated for it and its tags expanded.
class LexemAbilityDescription : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemAbilityCharClass : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemAbilityCost : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemAbilityCastTime : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemAbilityAttackTime : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemAbilityCooldownTime : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemAbilityDistance : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemBuffName : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The buff's description at its level, or with "up" at the next level (at most its
// maximum); the level value is put back afterwards.
class LexemBuffDescription : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  bool up = false;
};

// The level of the script buff.
class LexemBuffLevel : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemBuffLevelMax : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The item's card slots as pictures: each card's hint icon, or the empty slot's.
class LexemCards : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

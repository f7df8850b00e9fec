// The condition nodes: each builds its children when its test differs from `invert`.
// LexemIfSet is the one that is no condition: it switches the context to the item's set.
#pragma once
#include "hints/lexem.h"

// The kinds of item LexemIfItemOptions tells apart: the shadow bit of the item's flags.
enum ItemOptionType : int {
  NORMAL = 0,
  SHADOW = 256,
  UNKNOWN = 64,
};

// Registers the names and labels of ItemStorageType and ItemOptionType (once).
void registerHintEnums();

// Whether the sub-node builds to at least one character.
class LexemIfNotEmpty : public LexemIf {
 public:
  bool test(const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  refl::SharedPtr<Lexem> lexem;
};

// Whether the sub-node's text equals one of the first `size` strings (1 to 3).
class LexemIfString : public LexemIf {
 public:
  bool test(const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  int size = 1;
  TString<char16_t> string1;
  TString<char16_t> string2;
  TString<char16_t> string3;
  refl::SharedPtr<Lexem> lexem;
};

// Whether one of the listed conditions holds (their own `invert` is not applied).
class LexemIfOr : public LexemIf {
 public:
  bool test(const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  std::vector<refl::SharedPtr<Lexem>> lexemsOr;
};

class LexemIfStorageType : public LexemIf {
 public:
  bool test(const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  ItemStorageType storage = IS_BAG;
};

class LexemIfAdvancedHints : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfItemOn : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

// The item's classes: "type0" exactly, "type1" and "type2" when not 0. Editors choose
// each among the item classes below the one chosen before it.
class LexemIfItemType : public LexemIf {
 public:
  bool test(const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  int type0 = 0;
  int type1 = 0;
  int type2 = 0;
};

class LexemIfItemOptions : public LexemIf {
 public:
  bool test(const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  ItemOptionType type = NORMAL;
};

class LexemIfItemSealed : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfItemRequiredLevelOk : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfRequiredClassAny : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfRequiredClassOk : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfRequiredClassesOk : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfRequiredSexOk : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfRequiredSexBoth : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfItemInfluencesEmpty : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfEquip : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfBuff : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfBuffLevelMin : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

class LexemIfBuffLevelMax : public LexemIf {
 public:
  bool test(const HintContext& context) override;
};

// For equipment of a set with a buff: the children with the set record as the item's
// logic record; then the script buff is cleared. Nothing otherwise.
class LexemIfSet : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// Whether bit (n - 1) of the mask is set, bit numbers taken modulo 32.
bool classMaskHas(std::int32_t mask, std::int64_t n);

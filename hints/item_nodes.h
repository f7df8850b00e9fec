// The item, requirement, influence, equipment and set nodes: what an item hint says
// about the item, read from the context's item record and logic record.
#pragma once
#include "hints/lexem.h"

// The element prefix of the item and its name, blanks made non-breaking.
class LexemItemName : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemItemDescription : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The name of the item's most specific class.
class LexemItemType : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// What the item fetches when sold: count times cost.
class LexemItemSalePrice : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The children in the colour of the item's grade; nothing at all without an item.
class LexemItemGradeColor : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// A value of the item by name: "Cost", "ChanceBonus" or a schema property of the item.
// Nothing at all without an item.
class LexemItemCalc : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  TString<char> type;
};

// At most this many stamp pictures. The seal count is an item value, and a chat link
// carries it as another player sent it.
inline constexpr int kMaxSealPictures = 32;

// One stamp picture per seal, the broken ones marked; never builds its children.
class LexemItemSeals : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemItemRequiredLevel : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The name of the loop's current class.
class LexemRequiredClass : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemRequiredSex : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// For equipment: "textAny" when every class may use it, else the children once per
// class the item allows (ids below 1000, in table order).
class LexemItemRequirements : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  TString<char16_t> textAny;
};

// The children once per active influence of the grade kind chosen; influences that
// grant a buff only while "lexemBuff" is set, with the buff as the context's and the
// script buff.
class LexemItemInfluences : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  bool zeroGrade = false;
  refl::SharedPtr<Lexem> lexemBuff;
};

class LexemInfluenceName : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemInfluenceGain : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemEquipAttackTime : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemEquipAtk : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemEquipAtkBonus : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemEquipDPS : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemEquipDef : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemEquipMagicDef : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemSetName : public LexemItemName {};

class LexemSetSize : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

class LexemSetItemsOn : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The children once per item of the set, in a fresh context of its own serial.
class LexemSetItems : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The children in a fresh context holding the set's buff, the script buff being the
// player's active entry of it or else the buff's own values.
class LexemSetBuff : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
};

// The item's schema value whose property name is `name`; 0 when the schema has none or
// the item has no values.
float lexemItemCalcValue(const LogicItemInstance& item, std::string_view name);

// The node model of the tooltip templates: a tree of nodes that appends interface markup
// to an output text. A node writes its own text and then builds its children; conditions
// decide whether their children run, loops run them once per element with a changed
// context.
#pragma once
#include <vector>

#include "core/strings/tstring.h"
#include "logic/records/items.h"
#include "logic/records/storage_id.h"
#include "refl/Archive.h"
#include "refl/SharedPtr.h"

class logic_ability;
class logic_buff;

// What a build passes down the tree. Every caller starts from a fresh serial; only the
// loop nodes set `influence` and `classId`.
struct HintContext {
  int serial = 0;
  const LogicItemInstance* item = nullptr;
  const LogicItem* logicItem = nullptr;
  const LogicItem::Influence* influence = nullptr;
  int classId = 0;
  const logic_ability* ability = nullptr;
  logic_buff* buff = nullptr;
  ItemStorageType storage = IS_NONE;
};

// The next build serial of the process (the session's hint build counter): never 0.
int nextHintSerial();

class Lexem : public refl::RefCounter {
 public:
  Lexem() = default;
  virtual ~Lexem();

  // Appends this node's output and its children's to out.
  virtual void build(TString<char16_t>& out, const HintContext& context);
  virtual void serialize(refl::Archive& ar);

  std::vector<refl::SharedPtr<Lexem>> lexems;
  bool enabled = true;
  // Whether "comment" and the enabled flag travel with the node: true for every node the
  // factory makes, false for the template roots and for single sub-nodes.
  bool hasHeader = true;
  TString<char> comment;

 protected:
  // The children in order; null and disabled ones are skipped.
  void buildChildren(TString<char16_t>& out, const HintContext& context);
};

// A condition: builds its children only when its test differs from `invert`, and
// outputs nothing of its own.
class LexemIf : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override;
  void serialize(refl::Archive& ar) override;
  virtual bool test(const HintContext& context) = 0;

  bool invert = false;
};

// How deep nodes nest at most when read: children, sub-nodes and condition lists each
// go one level down. Below it an archive's nodes are left out (their lists stay empty),
// so an archive nested without end cannot run the stack out.
inline constexpr int kMaxLexemDepth = 64;

// Serializes a single sub-node held in a pointer: it carries no header.
void serializeSubLexem(refl::Archive& ar, refl::SharedPtr<Lexem>& lexem, const char* name,
                       const char* label);
// Serializes a list of nodes one level down (the children, a condition list).
void serializeLexemList(refl::Archive& ar, std::vector<refl::SharedPtr<Lexem>>& list, const char* name,
                        const char* label);

// Builds a node into a fresh text with the context given.
TString<char16_t> buildToText(Lexem& lexem, const HintContext& context);

// The six hint templates the game parameters carry, and the process start-up of the
// hint language: its class registration and the templates.
#pragma once
#include "hints/lexem.h"

class HintTemplates {
 public:
  HintTemplates();
  // The six roots as structures under their keys, in order.
  void serialize(refl::Archive& ar);

  Lexem item;
  Lexem ability;
  Lexem buff;
  Lexem talent;
  Lexem grindItem;
  Lexem unsealItem;
};

// The process's templates, or null outside the start-up sequence.
HintTemplates* hintTemplates();

// Registers every node class with the factory of Lexem, in listing order, and the empty
// pointer's label. Once per process; a second call does nothing.
void registerLexemClasses();

// The hint language's two statics: the node classes with the enum descriptions they
// write, then the templates (built empty; the game parameters fill them). The shut-down
// destroys the templates.
void HintsStaticStartup();
void HintsStaticShutdown();

// The serializer of the game parameters' "hintsPrm" block: the templates while they
// exist, nothing otherwise.
void serializeHintsPrm(refl::Archive& ar);

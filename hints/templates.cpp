/*
 * Holds the process's one set of hint templates and lets the game parameters fill it, between a
 * start-up that registers node classes and enums before it creates the set and a shut-down that
 * destroys it.
 */
#include "hints/templates.h"

#include <memory>

#include "hints/conditions.h"

namespace {

// Being local to the function, the slot is constructed at first use, whatever the order of static
// initialisation.
std::unique_ptr<HintTemplates>& templatesSlot() {
  static std::unique_ptr<HintTemplates> templates;
  return templates;
}

}  // namespace

HintTemplates::HintTemplates() {
  for (Lexem* root : {&item, &ability, &buff, &talent, &grindItem, &unsealItem}) root->hasHeader = false;
}

void HintTemplates::serialize(refl::Archive& ar) {
  ar(item, "item", "Предмет");
  ar(ability, "ability", "Умение");
  ar(buff, "buff", "Баф");
  ar(talent, "talent", "Талант");
  ar(grindItem, "grindItem", "Затачиваемый предмет");
  ar(unsealItem, "unsealItem", "Снятие печатей");
}

HintTemplates* hintTemplates() { return templatesSlot().get(); }

void HintsStaticStartup() {
  registerLexemClasses();
  registerHintEnums();
  templatesSlot() = std::make_unique<HintTemplates>();
}

void HintsStaticShutdown() { templatesSlot().reset(); }

void serializeHintsPrm(refl::Archive& ar) {
  if (HintTemplates* templates = hintTemplates()) templates->serialize(ar);
}

// The tooltip templates from arbitrary text: whatever the text archive makes of the input
// is read into the six templates, and every template is then built with an empty
// context. Every input ends read or refused, never in a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "hints/conditions.h"
#include "hints/templates.h"
#include "refl/Assert.h"
#include "refl/TextIArchive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  refl::setAssertionHandler([](const refl::AssertReport&) { return refl::AssertAnswer::Continue; });
  registerLexemClasses();
  registerHintEnums();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), data, size);

  HintTemplates templates;
  refl::TextIArchive in;
  if (!in.open(size, copy.get(), false)) return 0;
  templates.serialize(in);

  for (Lexem* root : {&templates.item, &templates.ability, &templates.buff, &templates.talent,
                      &templates.grindItem, &templates.unsealItem}) {
    HintContext context;
    context.serial = 1;
    TString<char16_t> text;
    root->build(text, context);
  }
  return 0;
}

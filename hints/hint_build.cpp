/*
 * Turns an item, ability, buff, talent or upgrade into hint text by filling a context and running
 * the matching template root over it. Each builder declares its ScriptBuffScope first, so the
 * script buff is cleared last, after the text is complete and after the other local guard has run.
 * The buff and talent builders set the script buff before building and expand the text's tags
 * before returning, while it is still current.
 */
#include "hints/hint_build.h"

#include <string>

#include "core/strings/tstring.h"
#include "hints/templates.h"
#include "interface/script/script_text.h"
#include "logic/records/abilities.h"
#include "logic/schema/schema.h"
#include "logic/script/logic_script.h"
#include "logic/storage/logic_storage.h"

namespace {

// The script buff is cleared however the build ends.
struct ScriptBuffScope {
  ScriptBuffScope() = default;
  ScriptBuffScope(const ScriptBuffScope&) = delete;
  ScriptBuffScope& operator=(const ScriptBuffScope&) = delete;
  ~ScriptBuffScope() { clearScriptBuff(); }
};

TString<char16_t> buildTemplate(Lexem HintTemplates::*root, const HintContext& context) {
  TString<char16_t> out;
  if (HintTemplates* templates = hintTemplates()) (templates->*root).build(out, context);
  return out;
}

HintContext freshContext(int serial = 0) {
  HintContext context;
  // A nonzero serial is kept, so loop separators treat this build as part of the one that took it.
  context.serial = serial != 0 ? serial : nextHintSerial();
  return context;
}

}  // namespace

const LogicItem* logicItemBody(std::uint32_t id) {
  const logic_item* record = module_logic_storage_c::instance() ? findItem(id) : nullptr;
  return record ? record->body.get() : nullptr;
}

TString<char16_t> buildItemHint(const LogicItemInstance* item, const LogicItem* logicItem, ItemStorageType storage,
                                int serial) {
  ScriptBuffScope scope;
  HintContext context = freshContext(serial);
  context.item = item;
  context.logicItem = logicItem;
  context.storage = storage;
  return buildTemplate(&HintTemplates::item, context);
}

TString<char16_t> buildAbilityHint(const logic_ability* ability) {
  ScriptBuffScope scope;
  HintContext context = freshContext();
  context.ability = ability;
  return buildTemplate(&HintTemplates::ability, context);
}

TString<char16_t> buildBuffHint(logic_buff* buff, const SchemaVectorHandle& entry) {
  ScriptBuffScope scope;
  HintContext context = freshContext();
  context.buff = buff;
  setCurrentScriptBuff(entry);
  TString<char16_t> text = buildTemplate(&HintTemplates::buff, context);
  TranslateTextTags(text, nullptr);
  return text;
}

TString<char16_t> buildTalentHint(logic_buff* buff, int level) {
  ScriptBuffScope scope;
  HintContext context = freshContext();
  context.buff = buff;
  // The level value is emptied again however the build ends (after the expansion).
  struct LevelScope {
    // Stays null unless a level was written, so the destructor resets only a value that this call
    // set.
    SchemaVector* vector = nullptr;
    ~LevelScope() {
      if (vector) setPosition18Formula(*vector, "");
    }
  } levelScope;
  if (buff) {
    if (level != 0 && buff->vector) {
      const TString<char> text = TString<char>::fromInt(level);
      // The level goes into the buff's own vector, not a copy, so it is visible through the buff
      // until levelScope resets it; level 5 writes "5". It is written before the buff becomes the
      // script buff.
      setPosition18Formula(*buff->vector, text.view());
      levelScope.vector = buff->vector.get();
    }
    setCurrentScriptBuff(*buff);
  }
  TString<char16_t> text = buildTemplate(&HintTemplates::talent, context);
  TranslateTextTags(text, nullptr);
  return text;
}

TString<char16_t> buildUpgradeHint(const LogicItemInstance* item, const LogicItem* logicItem, bool unseal) {
  ScriptBuffScope scope;
  HintContext context = freshContext();
  context.item = item;
  context.logicItem = logicItem;
  return buildTemplate(unseal ? &HintTemplates::unsealItem : &HintTemplates::grindItem, context);
}

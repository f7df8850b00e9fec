// Building the hint texts: one builder per caller. Each takes a new build serial (the
// item builder may be handed one already taken), fills the context of its template,
// sets the script buff where its template reads one, builds the template into an empty
// text and clears the script buff on every way out. An empty or missing template gives
// an empty text.
#pragma once
#include <cstdint>

#include "hints/lexem.h"

class SchemaVectorHandle;

// The logic record (body) of an item id: the table's first item for a missing id, null
// for an empty table.
const LogicItem* logicItemBody(std::uint32_t id);

// The "item" template: the item as the player holds it (or a record made for the hint)
// and its logic record, lying in a storage kind. A serial of 0 takes a new one.
TString<char16_t> buildItemHint(const LogicItemInstance* item, const LogicItem* logicItem,
                                ItemStorageType storage = IS_NONE, int serial = 0);
// The "ability" template.
TString<char16_t> buildAbilityHint(const logic_ability* ability);
// The "buff" template of a buff tag: the script buff is the entry's values; the text's
// tags are expanded while it is current.
TString<char16_t> buildBuffHint(logic_buff* buff, const SchemaVectorHandle& entry);
// The "talent" template: the script buff is the buff's own values, at the talent's level
// while the text is built and expanded (a level of 0 leaves the level value alone); the
// level value is empty again afterwards.
TString<char16_t> buildTalentHint(logic_buff* buff, int level);
// The item-upgrade window's description: "grindItem", or "unsealItem" in its unseal mode.
TString<char16_t> buildUpgradeHint(const LogicItemInstance* item, const LogicItem* logicItem, bool unseal);

// The logic as the interface scripts see it: the instance "player" (the player's level
// and Char values), the instance "buff" (the values of the buff whose texts are being
// shown), the table "const" and the functions "Exp", "ExpMax" and "ExpPrc". Every value
// is computed when a script reads it.
#pragma once
#include <cstdint>

#include "script/squirrel.h"

class LogicPlayer;
class SchemaVectorHandle;

// The interface script machine the logic binds into: published by the interface right
// after it creates the machine, withdrawn before it closes it. Empty until then.
void publishLogicScriptVm(HSQUIRRELVM vm);
// Releases what the bindings hold in the machine; the provider is empty afterwards.
void withdrawLogicScriptVm(HSQUIRRELVM vm);
HSQUIRRELVM logicScriptVm();

// Binds everything into the published machine; does nothing while none is published.
void BindLogicScript();
// Replaces "player" with an instance for the entity (or none). The instance holds the
// entity through a weak handle: once the entity is gone it reads as without a player.
void setScriptPlayer(LogicPlayer* player);
// Replaces "buff" with a new instance.
void setScriptBuff();

// The buff whose values the buff members read (none by default).
void setCurrentScriptBuff(const SchemaVectorHandle& buff);
const SchemaVectorHandle* currentScriptBuff();
void clearScriptBuff();

// The Char value at a position for the current player, with its modifiers and lower
// bound; 0 without a player or an evaluation context.
float charMemberGetter(int32_t position);
// SchemaVectorHandle::get of the current script buff; 0 without one.
float buffMemberGetter(int32_t position);

// The current player's experience, the experience its level needs (1 without a player)
// and the first as a percentage of the second.
float playerExp();
float playerExpMax();
float playerExpPercent();

// Members bound per class at most.
inline constexpr int32_t kScriptCharMembers = 133;
inline constexpr int32_t kScriptBuffMembers = 21;

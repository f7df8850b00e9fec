/*
 * Lets Squirrel scripts read the logic's player, current buff and first constants through root
 * slots, and gives C++ callers the same values through plain getters. A VM is published first;
 * BindLogicScript then builds the two classes on it and fills the root table, and setScriptPlayer
 * does nothing until that has run. Template members share one native getter per class, told apart
 * by a position bound to each property. The player travels inside its script instance, while the
 * buff lives in a global shared by script and C++.
 */
#include "logic/script/logic_script.h"

#include <memory>
#include <optional>
#include <string>

#include "core/strings/safe_ptr.h"
#include "logic/formula/context.h"
#include "logic/formula/functions.h"
#include "logic/schema/player.h"
#include "logic/schema/schema.h"
#include "platform/text.h"
#include "script/sqbind.h"

namespace {

struct ScriptBindings {
  HSQUIRRELVM vm = nullptr;
  std::unique_ptr<Sqrat::Class> playerClass;
  std::unique_ptr<Sqrat::Class> buffClass;
};
ScriptBindings g_bindings;
std::optional<SchemaVectorHandle> g_scriptBuff;

using PlayerHandle = SafePtr<LogicPlayer>;

// The "player" instance's native object: a weak handle, freed with the instance.
SQInteger releasePlayerHandle(SQUserPointer p, SQInteger) {
  delete static_cast<PlayerHandle*>(p);
  return 1;
}

// Stack index 1 is the instance the script called on. Null covers both a missing native pointer
// and an empty handle, so callers must test the result.
LogicPlayer* instancePlayer(HSQUIRRELVM v) {
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &up, nullptr)) || !up) return nullptr;
  return static_cast<PlayerHandle*>(up)->get();
}

// Squirrel puts a native closure's free variables above its arguments, so -1 is the position that
// bindMembers pushed for this property.
int32_t freePosition(HSQUIRRELVM v) {
  SQInteger p = 0;
  sq_getinteger(v, -1, &p);
  return static_cast<int32_t>(p);
}

float charMemberValue(LogicPlayer* player, int32_t position) {
  MExecuteContext* ctx = executeContext();
  SchemaVector* v = player ? player->charVector() : nullptr;
  if (!ctx || !v) return 0.0f;
  // A getter may run while another evaluation is using the shared context, so its four subjects
  // are saved here and put back after the read. Clearing target, ability and buff keeps the
  // caller's subjects out of a member's formula.
  SchemaVector *self = ctx->self, *target = ctx->target, *ability = ctx->ability, *buff = ctx->buff;
  ctx->self = v;
  ctx->target = nullptr;
  ctx->ability = nullptr;
  ctx->buff = nullptr;
  const SchemaEntry& e = v->entryAt(position);
  const float value = applyEntryTransform(e, entryBaseValue(e, *ctx, kSubjectChar));
  ctx->self = self;
  ctx->target = target;
  ctx->ability = ability;
  ctx->buff = buff;
  return value;
}

SQInteger scriptLevelGet(HSQUIRRELVM v) {
  LogicPlayer* p = instancePlayer(v);
  sq_pushinteger(v, p ? p->level() : 0);
  return 1;
}

// Stores the low 16 bits of the integer written, as a store into the 16-bit field does.
SQInteger scriptLevelSet(HSQUIRRELVM v) {
  SQInteger value = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &value))) return sq_throwerror(v, u"integer expected");
  // For example, 70000 is stored as 4464 and 40000 as -25536.
  if (LogicPlayer* p = instancePlayer(v)) p->setLevel(static_cast<int16_t>(static_cast<uint16_t>(value)));
  return 0;
}

SQInteger scriptCharMember(HSQUIRRELVM v) {
  sq_pushfloat(v, charMemberValue(instancePlayer(v), freePosition(v)));
  return 1;
}

// Without a current buff the getter yields no value: the script reads null.
SQInteger scriptBuffMember(HSQUIRRELVM v) {
  if (!g_scriptBuff) return 0;
  sq_pushfloat(v, buffMemberGetter(freePosition(v)));
  return 1;
}

SQInteger scriptExp(HSQUIRRELVM v) {
  sq_pushfloat(v, playerExp());
  return 1;
}
SQInteger scriptExpMax(HSQUIRRELVM v) {
  sq_pushfloat(v, playerExpMax());
  return 1;
}
SQInteger scriptExpPercent(HSQUIRRELVM v) {
  sq_pushfloat(v, playerExpPercent());
  return 1;
}

// Read-only members named like the template's first `limit` properties.
void bindMembers(Sqrat::Class& cls, const char* schema, int32_t limit, SQFUNCTION getter) {
  const SchemaDataSet* set = schemaDataSet();
  const SchemaVector* t = set ? set->findTemplate(schema) : nullptr;
  if (!t || !t->properties) return;
  const auto& names = t->properties->names;
  // Positions follow the byte order of the names: with B, a, b and a limit of 2, B is bound at 0
  // and a at 1, and b stays unbound.
  for (int32_t p = 0; p < limit && size_t(p) < names.size(); ++p) {
    sq_pushinteger(cls.GetVM(), p);
    cls.Prop(plat::utf8ToUtf16(names[size_t(p)].first).c_str(), getter);
  }
}

// Sets a root slot to the value on top of the stack (popped).
void setRootSlot(HSQUIRRELVM v, const SQChar* name) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  // Under the table and the name the value is at -3. Its copy goes on top, which puts the table at
  // -3 for sq_newslot; that pops name and copy, and the last pop takes the table and the original.
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 2);
}

void setRootFunction(HSQUIRRELVM v, const SQChar* name, SQFUNCTION f) {
  sq_newclosure(v, f, 0);
  sq_setnativeclosurename(v, -1, name);
  setRootSlot(v, name);
}

}  // namespace

void publishLogicScriptVm(HSQUIRRELVM vm) {
  // Publishing the same VM again keeps its classes; a different one first drops those built on the
  // old VM.
  if (g_bindings.vm && g_bindings.vm != vm) withdrawLogicScriptVm(g_bindings.vm);
  g_bindings.vm = vm;
}

void withdrawLogicScriptVm(HSQUIRRELVM vm) {
  // A late call for a VM already replaced must not drop its successor's classes.
  if (g_bindings.vm != vm) return;
  g_bindings.playerClass.reset();
  g_bindings.buffClass.reset();
  g_bindings.vm = nullptr;
}

HSQUIRRELVM logicScriptVm() { return g_bindings.vm; }

void BindLogicScript() {
  HSQUIRRELVM v = g_bindings.vm;
  if (!v) return;
  const SQInteger top = sq_gettop(v);
  g_bindings.playerClass = std::make_unique<Sqrat::Class>(v);
  sq_pushinteger(v, 0);
  g_bindings.playerClass->Prop(u"level", scriptLevelGet, scriptLevelSet);
  // Until a real player is set, the slot holds an empty handle, so level and the members read 0.
  setScriptPlayer(nullptr);
  bindMembers(*g_bindings.playerClass, "Char", kScriptCharMembers, scriptCharMember);

  g_bindings.buffClass = std::make_unique<Sqrat::Class>(v);
  setScriptBuff();
  bindMembers(*g_bindings.buffClass, "Buff", kScriptBuffMembers, scriptBuffMember);

  sq_newtable(v);
  const SchemaDataSet* set = schemaDataSet();
  if (const SchemaVector* c = set ? set->findTemplate("Const") : nullptr; c && c->properties) {
    // Values are copied as stored, without evaluating formulas, so later changes to the template
    // don't reach the script. Without the template the table is still set, but empty.
    for (size_t p = 0; p < 2 && p < c->properties->names.size() && p < c->entries.size(); ++p) {
      sq_pushstring(v, plat::utf8ToUtf16(c->properties->names[p].first).c_str(), -1);
      sq_pushfloat(v, c->entries[p].value);
      sq_newslot(v, -3, SQFalse);
    }
  }
  setRootSlot(v, u"const");

  setRootFunction(v, u"Exp", scriptExp);
  setRootFunction(v, u"ExpMax", scriptExpMax);
  setRootFunction(v, u"ExpPrc", scriptExpPercent);
  sq_settop(v, top);
}

void setScriptPlayer(LogicPlayer* player) {
  HSQUIRRELVM v = g_bindings.vm;
  if (!v || !g_bindings.playerClass) return;
  // Each call makes a new instance; one that a script kept still refers to its earlier player.
  g_bindings.playerClass->PushInstance(new PlayerHandle(player));
  sq_setreleasehook(v, -1, releasePlayerHandle);
  setRootSlot(v, u"player");
}

void setScriptBuff() {
  HSQUIRRELVM v = g_bindings.vm;
  if (!v || !g_bindings.buffClass) return;
  g_bindings.buffClass->PushInstance(nullptr);
  setRootSlot(v, u"buff");
}

void setCurrentScriptBuff(const SchemaVectorHandle& buff) { g_scriptBuff = buff; }
// Points into g_scriptBuff itself, so it must not be used after clearScriptBuff.
const SchemaVectorHandle* currentScriptBuff() { return g_scriptBuff ? &*g_scriptBuff : nullptr; }
void clearScriptBuff() { g_scriptBuff.reset(); }

float charMemberGetter(int32_t position) { return charMemberValue(currentLogicPlayer(), position); }

float buffMemberGetter(int32_t position) { return g_scriptBuff ? g_scriptBuff->get(position) : 0.0f; }

float playerExp() {
  const LogicPlayer* p = currentLogicPlayer();
  return p ? static_cast<float>(p->experience()) : 0.0f;
}

float playerExpMax() {
  const LogicPlayer* p = currentLogicPlayer();
  // The 1 without a player keeps a script's Exp() / ExpMax() at 0 instead of dividing by zero.
  return p ? maxExperience(static_cast<float>(p->level())) : 1.0f;
}

float playerExpPercent() {
  const LogicPlayer* p = currentLogicPlayer();
  if (!p) return 0.0f;
  // 50 of 200 gives 25; the result isn't capped, so 300 of 200 gives 150.
  return static_cast<float>(p->experience()) * 100.0f / maxExperience(static_cast<float>(p->level()));
}

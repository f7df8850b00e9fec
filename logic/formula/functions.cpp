/*
 * Implements the callables behind formula calls and finds them by name in small constant tables.
 * Plain, random, player and subject functions receive arguments already evaluated to floats, while
 * lazy ones receive the call token and evaluate or merely inspect its argument expressions
 * themselves. Results come back as floats, but several calls also act through the context: random
 * functions advance its generator, talent_f rewrites a buff record, and to_id swaps the current
 * ability or buff until to_current puts it back.
 */
#include "logic/formula/functions.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/math/float_math.h"
#include "logic/formula/context.h"
#include "logic/schema/player.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

float arg(const float* a, uint32_t n, uint32_t i) { return formulaArg(a, n, i); }
int32_t iarg(const float* a, uint32_t n, uint32_t i) { return FloatToIntTrunc(formulaArg(a, n, i)); }
// The cast goes through a signed integer, so -1 becomes 4294967295; converting a negative float
// straight to unsigned is undefined.
uint32_t uarg(const float* a, uint32_t n, uint32_t i) { return static_cast<uint32_t>(iarg(a, n, i)); }

// ---- plain functions -----------------------------------------------------------------

float fnMin(const float* a, uint32_t n) { return FloatMin(arg(a, n, 0), arg(a, n, 1)); }
float fnMax(const float* a, uint32_t n) { return FloatMax(arg(a, n, 0), arg(a, n, 1)); }
float fnPow(const float* a, uint32_t n) {
  return static_cast<float>(std::pow(double(arg(a, n, 0)), double(arg(a, n, 1))));
}
// A divisor that truncates to 0 gives 0; the quotient of INT_MIN by -1 is 2^31, which a
// 64-bit division holds.
float fnDiv(const float* a, uint32_t n) {
  const int64_t x = iarg(a, n, 0), y = iarg(a, n, 1);
  return y == 0 ? 0.0f : static_cast<float>(x / y);
}
float fnMod(const float* a, uint32_t n) {
  const int64_t x = iarg(a, n, 0), y = iarg(a, n, 1);
  return y == 0 ? 0.0f : static_cast<float>(x % y);
}
float fnCeil(const float* a, uint32_t n) { return static_cast<float>(-FloatFloor(-arg(a, n, 0))); }
float fnFloor(const float* a, uint32_t n) { return static_cast<float>(FloatFloor(arg(a, n, 0))); }
float fnRound(const float* a, uint32_t n) { return static_cast<float>(FloatRound(arg(a, n, 0))); }
float fnTrunc(const float* a, uint32_t n) { return std::trunc(arg(a, n, 0)); }
// All four arguments are evaluated before the choice, unlike iif; a NaN comparison picks the
// fourth.
float fnIfgr(const float* a, uint32_t n) { return arg(a, n, 0) > arg(a, n, 1) ? arg(a, n, 2) : arg(a, n, 3); }
float fnIfeq(const float* a, uint32_t n) { return arg(a, n, 0) == arg(a, n, 1) ? arg(a, n, 2) : arg(a, n, 3); }
// The order is reversed from iif: the second argument is the result for zero, the third for
// non-zero.
float fnSelectK(const float* a, uint32_t n) { return arg(a, n, 0) != 0.0f ? arg(a, n, 2) : arg(a, n, 1); }
float fnCp(const float* a, uint32_t n) {
  // Each block of six points pays one more per point than the last: 14 gives q = 2 and r = 2, so
  // (6 + 2) * 3 = 24, the same as 6*1 + 6*2 + 2*3.
  const uint32_t v = uarg(a, n, 0), q = v / 6, r = v % 6;
  return static_cast<float>((3 * q + r) * (q + 1));
}
float fnDualK(const float*, uint32_t) { return 1.0f; }

// Game time stamps: 24-bit counts of 8 ms of the multimedia clock, in wrapping 32-bit
// arithmetic.
float fnTime(const float* a, uint32_t n) {
  uint32_t now = plat::multimediaTime();
  if (n > 0) now += static_cast<uint32_t>(FloatToIntTrunc(a[0] * 1000.0f));
  // 24 bits fit a float exactly, and the stamp starts over after 2^24 * 8 ms, about 37 hours.
  return static_cast<float>((now >> 3) & 0xFFFFFFu);
}
float fnTimeDelta(const float* a, uint32_t n) {
  const uint32_t from = (uarg(a, n, 0) & 0xFFFFFFu) * 8;
  const uint32_t to = n > 1 ? (uarg(a, n, 1) & 0xFFFFFFu) * 8 : plat::multimediaTime();
  // 24 stamp bits plus 3 bits of milliseconds make 27, so the difference is taken modulo 2^27 and
  // survives a wrap: from 0xFFFFFF to 1 leaves 16 ms, returned as 0.016. The result is read as
  // lying within about 18.6 hours either way.
  int32_t d = static_cast<int32_t>((to - from) & 0x7FFFFFFu);
  if (d & 0x4000000) d -= 0x8000000;  // signed 27-bit
  return static_cast<float>(double(d) * 0.001);
}
float fnTimeAdd(const float* a, uint32_t n) {
  // One second is 125 units: time_add(100, 1) gives 800 + 1000 = 1800 ms, then 225.
  const uint32_t ms = uarg(a, n, 0) * 8 + static_cast<uint32_t>(FloatToIntTrunc(arg(a, n, 1) * 1000.0f));
  return static_cast<float>((ms >> 3) & 0xFFFFFFu);
}
float fnMaxExp(const float* a, uint32_t n) { return maxExperience(arg(a, n, 0)); }

struct PlainEntry {
  const char* name;
  PlainFunctionFn fn;
};
constexpr PlainEntry kPlain[] = {
    {"min", fnMin},     {"max", fnMax},         {"pow", fnPow},         {"div", fnDiv},
    {"mod", fnMod},     {"ceil", fnCeil},       {"floor", fnFloor},     {"round", fnRound},
    {"trunc", fnTrunc}, {"ifgr", fnIfgr},       {"ifeq", fnIfeq},       {"select_k", fnSelectK},
    {"cp", fnCp},       {"dual_k", fnDualK},    {"time", fnTime},       {"time_delta", fnTimeDelta},
    {"time_add", fnTimeAdd}, {"max_exp", fnMaxExp},
};

// ---- context functions ---------------------------------------------------------------

// The next 32-bit output of the context's generator divided by 2^32.
double uniform(MExecuteContext& ctx) { return double(ctx.randomGenerator()()) / 4294967296.0; }

float fnRate(MExecuteContext& ctx, const float* a, uint32_t n) {
  // The chance is in percent. The scaled draw stays below 100, so rate(100) always succeeds, and
  // the strict comparison makes rate(0) always fail.
  return double(arg(a, n, 0)) > uniform(ctx) * 100.0 ? 1.0f : 0.0f;
}
float fnRndR(MExecuteContext& ctx, const float* a, uint32_t n) {
  const float lo = arg(a, n, 0), hi = arg(a, n, 1);
  return static_cast<float>(lo + uniform(ctx) * (double(hi) - lo));
}
float fnRndL(MExecuteContext& ctx, const float* a, uint32_t n) {
  // Returns before drawing, so an empty list leaves the generator where it was.
  if (n == 0) return 0.0f;
  const uint32_t i = static_cast<uint32_t>(uniform(ctx) * n);
  return a[i < n - 1 ? i : n - 1];
}

constexpr struct {
  const char* name;
  ContextFunctionFn fn;
} kRandom[] = {{"rate", fnRate}, {"rnd_r", fnRndR}, {"rnd_l", fnRndL}};

float talentLevel(uint32_t id) {
  LogicPlayer* p = currentLogicPlayer();
  return p ? static_cast<float>(p->talentLevel(id)) : 0.0f;
}

float fnTalentLv(MExecuteContext&, const float* a, uint32_t n) { return talentLevel(uarg(a, n, 0)); }

// Stores the talent's level at position 18 of the talent's buff record, so the record's
// formulas at positions 5, 6, ... see it, and reads position k + 4.
float fnTalentF(MExecuteContext& ctx, const float* a, uint32_t n) {
  if (!currentLogicPlayer()) return 0.0f;
  const uint32_t id = uarg(a, n, 0);
  SchemaVector* record = ctx.buffVector(id);
  const float level = talentLevel(id);
  // The level is stored even when it is 0, and before the read below, whose formula may depend on
  // it. It stays in the record after the call.
  if (record && record->size() > 18) {
    SchemaEntry& e = record->entries[18];
    e.formula.reset();
    e.value = level;
  }
  if (level == 0.0f || !record) return 0.0f;
  // k defaults to 1, so a lone id reads position 5.
  const int32_t k = n > 1 ? iarg(a, n, 1) : 1;
  SchemaVectorHandle handle;
  handle.kind = kSubjectBuff;
  // The aliasing constructor with an empty owner makes a pointer that never deletes; the record
  // must outlive the handle.
  handle.vector = std::shared_ptr<SchemaVector>(std::shared_ptr<SchemaVector>(), record);  // not owned
  return handle.get(k + 4);
}

float fnBuffStackCount(MExecuteContext&, const float* a, uint32_t n) {
  LogicPlayer* p = currentLogicPlayer();
  const SchemaVectorHandle* buff = p ? p->activeBuff(uarg(a, n, 0)) : nullptr;
  return buff ? buff->get(18) : 0.0f;
}

constexpr struct {
  const char* name;
  ContextFunctionFn fn;
} kPlayer[] = {{"talent_lv", fnTalentLv}, {"talent_f", fnTalentF}, {"buff_stackcount", fnBuffStackCount}};

// ---- lazy functions --------------------------------------------------------------------

const FormulaExpr* argExpr(const FormulaToken& call, size_t i) { return i < call.args.size() ? call.args[i] : nullptr; }
const FormulaToken* firstToken(const FormulaExpr* e) { return e && !e->tokens.empty() ? &e->tokens[0] : nullptr; }

float fnIif(MExecuteContext& ctx, const FormulaToken& call, uint32_t k, uint32_t) {
  const float t = evaluateNumber(argExpr(call, 0), k, ctx, 0);
  // Only the chosen branch is evaluated, so random draws and context changes in the other do not
  // happen. A NaN condition counts as true.
  return evaluateNumber(argExpr(call, t == 0.0f ? 2 : 1), k, ctx, 0);
}

float fnIsset(MExecuteContext& ctx, const FormulaToken& call, uint32_t, uint32_t) {
  const FormulaToken* t = firstToken(argExpr(call, 0));
  if (!t) return 0.0f;
  if (t->resolution == kResEventValue) {
    return t->slot >= 0 && size_t(t->slot) < ctx.events.size() && ctx.events[size_t(t->slot)].set ? 1.0f : 0.0f;
  }
  if (!ctx.ruleArgs) return 0.0f;
  // The slot is signed: a token without one (-1: "args", an unresolved path, a const
  // read) is below any count of bound arguments.
  return int64_t(t->slot) < int64_t(ctx.ruleArgCount) ? 1.0f : 0.0f;
}

float fnIndexof(MExecuteContext&, const FormulaToken& call, uint32_t, uint32_t) {
  const FormulaToken* t = firstToken(argExpr(call, 0));
  return t ? static_cast<float>(t->slot) : 0.0f;
}

// Console trace: "label: v1, v2, ...". A first argument that starts with a digit is the
// text colour, and the label follows it.
float fnPrint(MExecuteContext& ctx, const FormulaToken& call, uint32_t k, uint32_t) {
  size_t labelAt = 0;
  const FormulaToken* first = firstToken(argExpr(call, 0));
  // A folded prefix is part of the text, so a literal such as -5 is taken as a label, not a
  // colour.
  const bool coloured = first && !first->text.empty() && first->text[0] >= '0' && first->text[0] <= '9';
  const uint16_t before = plat::consoleTextAttribute();
  if (coloured) {
    const int32_t colour = FloatToIntTrunc(evaluateNumber(argExpr(call, 0), k, ctx, 0));
    // Keeps the background nibble and replaces the text one: 0x17 with colour 12 becomes 0x1C.
    plat::setConsoleTextAttribute(uint16_t((before & 0xF0) | (uint32_t(colour) & 0x0F)));
    labelAt = 1;
  }
  const FormulaToken* label = firstToken(argExpr(call, labelAt));
  // The label is the token's text, not its value: print(12, hp, 3) writes "hp: 3.000".
  std::string line = label ? label->text : std::string();
  line += ": ";
  char number[64];
  for (size_t i = labelAt + 1; i < call.args.size(); ++i) {
    if (i > labelAt + 1) line += ", ";
    std::snprintf(number, sizeof number, "%.3f", double(evaluateNumber(call.args[i], k, ctx, 0)));
    line += number;
  }
  line += '\n';
  plat::consoleWrite(line);
  if (coloured) plat::setConsoleTextAttribute(before);
  return 0.0f;
}

constexpr struct {
  const char* name;
  LazyFunctionFn fn;
} kLazy[] = {{"iif", fnIif}, {"isset", fnIsset}, {"print", fnPrint}, {"indexof", fnIndexof}};

// ---- subject methods -------------------------------------------------------------------

float methodIsset(MExecuteContext& ctx, uint32_t kind, const float*, uint32_t) {
  return ctx.vectorOfKind(kind) ? 1.0f : 0.0f;
}

float methodToId(MExecuteContext& ctx, uint32_t kind, const float* a, uint32_t n) {
  const uint32_t id = uarg(a, n, 0);
  if (kind == kSubjectAbility) {
    // Only the first switch saves, so after to_id(1) and to_id(2) to_current still returns to the
    // original. A separate flag is needed because the saved pointer may itself be null.
    if (!ctx.abilitySaved) {
      ctx.savedAbility = ctx.ability;
      ctx.abilitySaved = true;
    }
    ctx.ability = ctx.abilityVector(id);
  } else if (kind == kSubjectBuff) {
    if (!ctx.buffSaved) {
      ctx.savedBuff = ctx.buff;
      ctx.buffSaved = true;
    }
    ctx.buff = ctx.buffVector(id);
  }
  return 0.0f;
}

float methodToCurrent(MExecuteContext& ctx, uint32_t kind, const float*, uint32_t) {
  // Without an earlier to_id nothing is saved and the call changes nothing. Clearing the flag lets
  // the next to_id save afresh.
  if (kind == kSubjectAbility && ctx.abilitySaved) {
    ctx.ability = ctx.savedAbility;
    ctx.savedAbility = nullptr;
    ctx.abilitySaved = false;
  } else if (kind == kSubjectBuff && ctx.buffSaved) {
    ctx.buff = ctx.savedBuff;
    ctx.savedBuff = nullptr;
    ctx.buffSaved = false;
  }
  return 0.0f;
}

template <class Table>
auto findIn(const Table& table, std::string_view name) -> decltype(table[0].fn) {
  // Names must match in full and in case; the first match wins, and null means the table has no
  // such name.
  for (const auto& e : table)
    if (name == e.name) return e.fn;
  return nullptr;
}

}  // namespace

float maxExperience(float level) {
  const double l = level;
  // The exponent rises by 0.2 at every fifth level, which makes the curve jump: level 4 uses 1.8
  // and gives 94, level 5 uses 2.0 and gives 185.
  return static_cast<float>(std::floor(10.0 + 7.0 * std::pow(l, 1.8 + 0.2 * std::floor(l / 5.0))));
}

PlainFunctionFn findPlainFormulaFunction(std::string_view name) { return findIn(kPlain, name); }
ContextFunctionFn findRandomFormulaFunction(std::string_view name) { return findIn(kRandom, name); }
ContextFunctionFn findPlayerFormulaFunction(std::string_view name) { return findIn(kPlayer, name); }
LazyFunctionFn findLazyFormulaFunction(std::string_view name) { return findIn(kLazy, name); }

SubjectMethodFn findSubjectFormulaMethod(uint32_t kind, std::string_view name) {
  if (name == "isset") return methodIsset;
  if (kind != kSubjectAbility && kind != kSubjectBuff) return nullptr;
  if (name == "to_id") return methodToId;
  if (name == "to_current") return methodToCurrent;
  return nullptr;
}

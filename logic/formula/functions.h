// The functions formulas call: plain mathematics and time stamps, the context's random
// and player queries, the lazy functions that receive their argument expressions, the
// subject methods and the names of the list operations. The context's lookups (its slots
// 5, 7, 8 and 9) find them here by name.
#pragma once
#include <cstdint>
#include <string_view>

#include "logic/formula/expr.h"

// Plain functions: min, max, pow, div, mod, ceil, floor, round, trunc, ifgr, ifeq,
// select_k, cp, dual_k, time, time_delta, time_add, max_exp.
PlainFunctionFn findPlainFormulaFunction(std::string_view name);
// Context functions of every context: rate, rnd_r, rnd_l.
ContextFunctionFn findRandomFormulaFunction(std::string_view name);
// The client's player queries: talent_lv, talent_f, buff_stackcount.
ContextFunctionFn findPlayerFormulaFunction(std::string_view name);
// Lazy functions: iif, isset, print, indexof.
LazyFunctionFn findLazyFormulaFunction(std::string_view name);
// Subject methods: isset (any subject), to_id and to_current (ability and buff).
SubjectMethodFn findSubjectFormulaMethod(uint32_t kind, std::string_view name);

// floor(10 + 7 * level^(1.8 + 0.2 * floor(level / 5))), the power in double precision.
float maxExperience(float level);

// The math library: functions over 32-bit floats and the random source of the C library's
// contract (srand/rand with RAND_MAX), kept per process as the original library does.
#include <cmath>
#include <cstdlib>
#include "script/sqstdlib.h"
#include "script/sqvm.h"

namespace {

// Exposes C math functions to scripts as natives that read their arguments from stack slot 2 on,
// slot 1 being the receiver. Functions with a result push it and return 1; srand returns 0 for
// none. srand and rand work on the C library's process-wide state, so VMs in one process share a
// sequence. Registration walks a table of natives, then adds the constants.
SQFloat ArgF(HSQUIRRELVM v, SQInteger i) {
  SQFloat f = 0;
  sq_getfloat(v, i, &f);
  return f;
}

// expr is pasted in as text and has to call its argument x; the last line before #undef shows the
// use for ceil.
#define MATH_F1(name, expr)                 \
  SQInteger math_##name(HSQUIRRELVM v) {    \
    SQFloat x = ArgF(v, 2);                 \
    sq_pushfloat(v, (SQFloat)(expr));       \
    return 1;                               \
  }
MATH_F1(sqrt, std::sqrt(x))
MATH_F1(sin, std::sin(x))
MATH_F1(cos, std::cos(x))
MATH_F1(tan, std::tan(x))
MATH_F1(asin, std::asin(x))
MATH_F1(acos, std::acos(x))
MATH_F1(atan, std::atan(x))
MATH_F1(log, std::log(x))
MATH_F1(log10, std::log10(x))
MATH_F1(exp, std::exp(x))
MATH_F1(floor, std::floor(x))
MATH_F1(ceil, std::ceil(x))
#undef MATH_F1

SQInteger math_atan2(HSQUIRRELVM v) {
  sq_pushfloat(v, std::atan2(ArgF(v, 2), ArgF(v, 3)));
  return 1;
}
SQInteger math_pow(HSQUIRRELVM v) {
  sq_pushfloat(v, std::pow(ArgF(v, 2), ArgF(v, 3)));
  return 1;
}
SQInteger math_fabs(HSQUIRRELVM v) {
  sq_pushfloat(v, std::fabs(ArgF(v, 2)));
  return 1;
}
SQInteger math_abs(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  // Negates in unsigned arithmetic so that the lowest 32-bit integer causes no signed overflow.
  // For -5 the cast gives 4294967291, and 0 minus that wraps to 5.
  sq_pushinteger(v, i < 0 ? (SQInteger)(0u - (uint32_t)i) : i);
  return 1;
}
SQInteger math_srand(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  std::srand((unsigned)i);
  return 0;
}
SQInteger math_rand(HSQUIRRELVM v) {
  sq_pushinteger(v, (SQInteger)std::rand());
  return 1;
}

struct Fn {
  const SQChar* name;
  SQFUNCTION f;
  SQInteger nparams;
  const SQChar* mask;
};

// rand has a null mask because it takes no argument whose type could be checked.
const Fn kFuncs[] = {
    {u"sqrt", math_sqrt, 2, u".n"}, {u"sin", math_sin, 2, u".n"}, {u"cos", math_cos, 2, u".n"},
    {u"asin", math_asin, 2, u".n"}, {u"acos", math_acos, 2, u".n"}, {u"log", math_log, 2, u".n"},
    {u"log10", math_log10, 2, u".n"}, {u"tan", math_tan, 2, u".n"}, {u"atan", math_atan, 2, u".n"},
    {u"atan2", math_atan2, 3, u".nn"}, {u"pow", math_pow, 3, u".nn"}, {u"floor", math_floor, 2, u".n"},
    {u"ceil", math_ceil, 2, u".n"}, {u"exp", math_exp, 2, u".n"}, {u"srand", math_srand, 2, u".n"},
    {u"rand", math_rand, 1, nullptr}, {u"fabs", math_fabs, 2, u".n"}, {u"abs", math_abs, 2, u".n"},
};

}  // namespace

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  for (const Fn& f : kFuncs) {
    sq_pushstring(v, f.name, -1);
    sq_newclosure(v, f.f, 0);
    sq_setparamscheck(v, f.nparams, f.mask);
    sq_setnativeclosurename(v, -1, f.name);
    sq_newslot(v, -3, SQFalse);
  }
  sq_pushstring(v, u"RAND_MAX", -1);
  sq_pushinteger(v, RAND_MAX);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"PI", -1);
  sq_pushfloat(v, 3.14159265358979323846f);
  sq_newslot(v, -3, SQFalse);
  return SQ_OK;
}

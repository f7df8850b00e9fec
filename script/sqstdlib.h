// Standard libraries of the script engine: blob, math and string (with regexp), and the
// engine's printf-style formatter for UTF-16 text.
#pragma once
#include <cstdarg>
#include "script/squirrel.h"

// Each registers its functions and classes into the table on top of the stack.
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

// string.format over the stack: formats with the string at nformatstringidx and the values
// after it. The output stays valid until the next call into the VM.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen,
                      SQChar** output);

// printf-style formatting into a UTF-16 buffer of cap units (always terminated when cap > 0).
// Conversions: %s (const SQChar*), %c (int), %d %i %u %x %X %o (int), %ld (long),
// %f %e %g %E %G (double), %p, %%; flags - + space # 0, width and precision, * for either.
// Returns the length the full text has, which may exceed cap - 1 (the text is then cut).
SQInteger sqstd_vformat(SQChar* buf, SQInteger cap, const SQChar* fmt, va_list ap);
SQInteger sqstd_sformat(SQChar* buf, SQInteger cap, const SQChar* fmt, ...);

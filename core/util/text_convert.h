// Code-page conversions and case mapping for the core library's strings.
//
// The ANSI code page is Windows-1251. Case mapping follows the one-to-one rules of the
// Latin and Cyrillic letters (the same results the system's wide case mapping gives for
// them); characters of other scripts are left as they are. Narrow text is mapped
// through its UTF-16 form, so Cyrillic bytes change case as well.
#pragma once
#include "core/strings/pooled_string.h"

namespace servlib {

// Converts srcBytes bytes of ANSI text (srcBytes < 0: up to the first NUL) into at most
// dstChars units including a terminating NUL. Nothing happens when either count is 0.
// On failure the text "MultiByteToWideChar error: <error name>" goes to error_hook and
// dst holds an empty text: an invalid byte (0x98) is ERROR_NO_UNICODE_TRANSLATION, a
// result that does not fit with its NUL ERROR_INSUFFICIENT_BUFFER, a null pointer or a
// negative dstChars ERROR_INVALID_PARAMETER. Returns the units written without the NUL,
// or 0 on failure. Callers usually pass dstChars = srcBytes + 1.
int to_wide(char16_t* dst, int dstChars, const char* src, int srcBytes);

// The pooled forms. to_wide reports an invalid byte as above and keeps U+FFFD in its
// place; to_narrow writes "?" for units the code page cannot hold and reports nothing.
wstring_c to_wide(const string_c& s);
string_c to_narrow(const wstring_c& s);

// Lower-cases n units in place.
void make_lower(char16_t* chars, int n);
// Upper-cases the first unit only.
void make_upper(char16_t* chars);
// The whole string, after making its body private.
void make_lower(string_c& s);
void make_upper(string_c& s);
void make_lower(wstring_c& s);

// One unit.
char16_t to_lower(char16_t c);
char16_t to_upper(char16_t c);

// Every "/" becomes "\\" (the body is made private only when something changes).
void slashes_to_backslashes(wstring_c& s);

}  // namespace servlib

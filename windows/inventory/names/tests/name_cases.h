// Names and what each check says of them, shared by the name-check tests and the shell's
// test of the name-test port. None of them holds a censored root of any pattern.
#pragma once

struct NameCase {
  const char16_t* name;
  bool character;  // a valid character name
  bool guild;      // a valid guild name
  bool clean;      // no obscene word
};

inline constexpr NameCase kNameCases[] = {
    {u"Борис", true, true, true},                // five capitalised Cyrillic letters
    {u"борис", false, false, true},              // the same in lower case
    {u"Анна-Мария", true, true, true},           // two names joined by a hyphen
    {u"Анна Мария", false, true, true},          // by a space: a guild name only
    {u"Ivan", false, false, true},               // four Latin letters: too short
    {u"Robert", true, false, true},              // six
    {u"Mary-Ann", true, false, true},
    {u"Borисов", false, false, true},            // Latin and Cyrillic mixed
    {u"Константинопольцы", false, true, true},   // 17 characters
    {u"Константинополец", true, true, true},     // 16 characters, 32 bytes
    {u"ИванПетров", false, false, true},         // a capital in the middle
    {u"Ёлкина", true, true, true},
    {u"Robert\n", false, false, true},           // a line break after the name
    {u"Анна Мария\n", false, false, true},
    {u"Константинополец\n", false, false, true},  // 16 letters and a line break
    {u"", false, false, false},
    {u"   ", false, false, false},
};

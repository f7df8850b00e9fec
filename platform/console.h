// The process's text console: standard output with a current text attribute in the
// console's colour bits (foreground in bits 0-3: 1 blue, 2 green, 4 red, 8 bright;
// background in bits 4-7). When standard output is a terminal an attribute change is
// written as an ANSI colour sequence; otherwise colours are dropped and only the text
// goes out.
#pragma once
#include <cstdint>
#include <string_view>

namespace plat {

// Light grey on black, the attribute a console starts with.
inline constexpr uint16_t kConsoleDefaultAttribute = 0x07;

uint16_t consoleTextAttribute();
void setConsoleTextAttribute(uint16_t attribute);
// Writes the text to standard output and flushes it.
void consoleWrite(std::string_view text);

// The ANSI sequence of an attribute ("\x1b[<fg>;<bg>m").
std::string_view consoleColourSequence(uint16_t attribute, char (&buffer)[24]);

// Whether colour sequences are written: by default when standard output is a terminal.
// Tests force either way; reset restores the default.
void forceConsoleColours(bool on);
void resetConsoleColours();

}  // namespace plat

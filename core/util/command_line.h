// Command-line switches.
#pragma once

// The value of a switch written as "-name" or "/name" (any run of "-" and "/" before the
// name, or none): the rest of the argument after the name when there is one, the next
// argument whole otherwise, and the empty rest when the switch is the last argument.
// The first matching argument counts; null when none matches. The arguments are those
// after the program name, in the ANSI code page; the text stays valid for the process.
const char* GetCommandLineSwitch(const char* name);

// Names the frames of a crash report's call stack from the program's debug information:
// each line "CS:ADDRESS module+0xOFFSET" gets ", function+N byte(s)" where a symbol
// covers the address and ", file, line L+D byte(s)" where the line table does. This
// reads files and allocates, so it never runs in the crashed process: the crash handler
// starts this program again for it (core/diag/crash_log.cpp), with the crashed process
// alive and parked so that its memory map can be read.
#pragma once
#include <sys/types.h>

#include <string>

namespace servlib {

// The report with its call stack's lines named where `process`'s modules allow (its
// memory map is read from /proc). Lines that cannot be named, and everything else of
// the report, stay as they are; a report without a call stack comes back unchanged.
std::string nameCallStack(const std::string& report, pid_t process);

// Names the call stack of the report file at `path` in place: the named report is
// written beside it and then renamed over it, so the file is the old report or the new
// one, never a part. False when it was left as it was (nothing named, or an error).
bool nameCallStackInFile(const char* path, pid_t process);

}  // namespace servlib

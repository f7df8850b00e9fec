// The crash log: when the process faults (memory access, bad instruction, arithmetic
// trap, breakpoint, abort; an uncaught C++ exception ends in an abort), a plain-text
// report "Error.log" is written into the current working directory, a box titled
// "EXCEPTION OCCURED" names the version, the fault and where the report is, and the
// process ends with a non-zero exit code (128 + the signal number).
//
// The report names the fault and its address, dumps the registers, the 16 code bytes at
// the instruction pointer, 32 stack words and the call stack as raw frame addresses with
// their module and offset (the address within the module, as a debugger and addr2line
// take it; "<COMPILED CODE>" for the shader code compiled while the game runs); the
// function, its displacement and the source line are added to each frame afterwards, in
// a process of its own (core/diag/call_stack_names.h), where the debug information has
// them. Every read of the faulting thread's memory is one that cannot fault: the code
// bytes and stack words are read through the kernel, and the call stack is walked in a
// copy of the process, so a stack left broken by the fault (its pointer past the stack's
// end, or wild) gives an empty or short call stack and the rest of the report as ever.
// It is built with async-signal-safe calls only, into a fixed buffer that every write is
// bounded by, on an alternate signal stack (so a stack overflow is reported too: the
// installing thread gets one here, and every other thread, whichever library started
// it, from its start (platform/thread.cpp); where the program's threads are started by
// a sanitizer's runtime instead, worker threads get theirs from plat::WorkerThreadScope
// and a thread of another library that calls back into ours from plat::adoptThisThread).
//
// Once the report is written, every other thread of the process is stopped for good
// (parked by plat::parkSignal(); a thread that faults meanwhile parks too, no second
// report or box), so nothing of the game draws, plays, sends, reads or writes over what
// the fault may have corrupted. Then the game's connections are shut down
// (plat::shutDownOpenSockets), so its server sees the player leave at once. On a desktop
// (plat::desktopBoxes) the box is a process of its own, this program started again: it
// inherits no handle of the game, it ends when the crashed process ends, it stays above
// the game's window (full screen too) until answered, and the crashed process waits for
// its answer without allocating. Before the box, no grab of the pointer or the keyboard
// by the game's display connection is left, and SIGTERM, SIGINT and SIGHUP end the
// crashed process again (the box goes with it). Otherwise the box goes through the message-box handler
// in this process, within a few seconds: a box that cannot finish (a parked thread holds
// a lock it needs, or the fault was inside the allocator) does not keep the process from
// ending.
#pragma once
#include <csignal>
#include <cstddef>

namespace servlib {

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and SIGABRT, unless
// a debugger is attached (then faults go to the debugger and nothing is written).
// Returns whether it was installed. Called once by the start-up code.
bool install_crash_handler();

// The version text the report starts with (empty until set). Copied; at most
// kCrashVersionTextMax - 1 bytes are kept.
constexpr size_t kCrashVersionTextMax = 512;
void set_crash_version_text(const char* text);

// Size of the report buffer; a longer report is cut at this size.
constexpr size_t kCrashReportMax = 100000;

}  // namespace servlib

// The signal handler itself: writes the report and ends the process. A second fault
// while the report is being made ends the process at once.
void CrashHandler(int signal, siginfo_t* info, void* context);

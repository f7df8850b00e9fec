// The process: its command line, environment and debugger.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Records argv once at start-up (main calls this first).
void initProcess(int argc, char** argv);

// The command line as one UTF-16 string, as the Windows entry point receives it: the
// program path, then the arguments joined with single blanks; an argument holding a
// blank (or empty) is written in double quotes.
std::u16string commandLine();
// Overrides the command line (tests, restarts).
void setCommandLine(std::u16string_view line);
// Splits a command line into arguments: blanks separate, double quotes group,
// backslashes before a quote escape it as Windows does.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);
std::vector<std::u16string> commandLineArgs();  // splitCommandLine(commandLine())

// Starts a program from a Windows-style command line without a shell and without
// waiting for it: the first argument of splitCommandLine names the program (a name
// without a slash is looked for in the current folder, then on PATH; a path is resolved
// as the file system does),
// the rest are its arguments. The new process inherits no descriptor but the standard
// ones, and no child is left for this process to collect. False, with nothing started,
// when the line is empty or the program cannot be executed.
bool startProcess(std::u16string_view commandLine);

std::optional<std::string> getEnv(std::string_view name);
bool setEnv(std::string_view name, std::string_view value);

// Whether a debugger is tracing the process.
bool debuggerAttached();

}  // namespace plat

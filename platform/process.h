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

std::optional<std::string> getEnv(std::string_view name);
bool setEnv(std::string_view name, std::string_view value);

// Whether a debugger is tracing the process.
bool debuggerAttached();

}  // namespace plat

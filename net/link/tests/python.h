// The interpreter that runs the loopback servers of the tests, and the start of one.
#pragma once
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace linktest {

// The system's python3 when there is one, else the first on the path: a version
// manager's wrapper found first on the path costs seconds per start.
inline std::string PythonInterpreter() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Starts a server script under the interpreter with these arguments, its standard output
// into a pipe: the child's pid (-1 when it did not start) and the pipe's reading end in
// *output (-1 when there is none), which the caller closes.
inline pid_t StartPythonScript(const std::string& script, std::vector<std::string> args, int* output) {
  *output = -1;
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const std::string python = PythonInterpreter();
  args.insert(args.begin(), {python, script});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  *output = out[0];
  return pid;
}

}  // namespace linktest

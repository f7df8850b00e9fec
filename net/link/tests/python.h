// The interpreter that runs the loopback servers of the tests.
#pragma once
#include <unistd.h>

#include <string>

namespace linktest {

// The system's python3 when there is one, else the first on the path: a version
// manager's wrapper found first on the path costs seconds per start.
inline std::string PythonInterpreter() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace linktest

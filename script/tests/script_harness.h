// Test helpers: a VM whose print and error output are collected, and text conversions.
#pragma once
#include <cstdarg>
#include <string>
#include "script/squirrel.h"
#include "script/sqstdlib.h"

namespace sqtest {

std::string Narrow(const std::u16string& s);
std::u16string Widen(const std::string& s);

// One VM with the standard libraries registered and output captured.
class Vm {
 public:
  Vm();
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;
  HSQUIRRELVM v() const { return v_; }
  // Compiles and runs source with the root table as this; false on a compile or run error.
  bool Run(const std::string& source, const std::string& name = "test");
  std::string out;     // print output
  std::string err;     // error output (error(), compile and runtime reports)
  std::string lastError() const;

 private:
  HSQUIRRELVM v_;
};

}  // namespace sqtest

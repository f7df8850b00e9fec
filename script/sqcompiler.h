// Single-pass compiler from source text to the VM's register bytecode.
#pragma once
#include "script/sqvm.h"

// Compiles the whole input into a closure (out). On failure sets the VM's last error to the
// message and, when raiseerror is set, reports it to the compile error handler.
bool SQCompile(SQVM* v, SQLEXREADFUNC rg, SQUserPointer up, const SQChar* sourcename, bool raiseerror,
               SQObjectPtr& out);

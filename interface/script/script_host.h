// The interface script host: the one script VM of the interface. The engine start-up
// creates it (InitUIScripts), installs its print and error reporting, the blob, math and
// string libraries, the value classes vec2 and vec3 and the interface classes, then runs
// every file of "ui/scripts". The same VM compiles and runs the control event handlers
// and the snippets of tag expansion. The engine shut-down closes it (CloseUIScripts)
// after the static objects' reset, which releases every object the scripts still hold.
//
// Print output and error reports (compile errors and runtime reports with the call stack
// and the locals) go to the platform's debug output, but for a file of "ui/scripts" that
// does not compile: that is damaged data, named once through refl/DamagedInput.h ("line
// <n>, column <n>: <the compiler's words>; the script is not run"). Main thread only.
#pragma once
#include <cstdint>
#include <string_view>

#include "script/squirrel.h"

// A reference to a VM object (a compiled closure, a table) held by native code. Released
// with the slot; a slot of a VM that has been closed since holds nothing and releases
// nothing.
class ScriptSlot {
 public:
  ScriptSlot();
  ~ScriptSlot() { release(); }
  ScriptSlot(const ScriptSlot&) = delete;
  ScriptSlot& operator=(const ScriptSlot&) = delete;

  // Takes a reference to the value at idx of the interface VM's stack (releasing the
  // previous one); nothing without a VM.
  void hold(SQInteger idx);
  void release();
  // Null when empty or when the VM it came from has been closed.
  bool empty() const;
  const HSQOBJECT& object() const { return object_; }

 private:
  HSQOBJECT object_;
  std::uint32_t generation_ = 0;
};

// The interface VM; null before InitUIScripts and after CloseUIScripts.
HSQUIRRELVM UIScriptVm();

// Creates the VM and runs the script files (see above). Does nothing when it exists.
void InitUIScripts();
// Pops the root table and closes the VM; the slots still alive hold nothing afterwards.
void CloseUIScripts();

// Compiles code read one byte per character under the source name into slot (released
// first; it stays empty when compilation fails, the error going to the compile handler).
void CompileScriptText(std::string_view code, std::u16string_view sourceName, ScriptSlot& slot);
// The same for UTF-16 code, one unit per character, under the source name "<script>" or
// the one given.
void CompileScriptWide(std::u16string_view code, ScriptSlot& slot);
void CompileScriptWide(std::u16string_view code, std::u16string_view sourceName, ScriptSlot& slot);
// Calls the compiled closure with one argument, self or the root table when null; errors
// go to the runtime handler. Nothing happens for an empty slot.
void CallScript(const ScriptSlot& slot, const HSQOBJECT* self);

// The same call with a return value: the value (null when the call failed, the slot is
// empty or no VM exists) stays on top of the VM stack while this object lives.
class ScriptCallResult {
 public:
  ScriptCallResult(const ScriptSlot& slot, const HSQOBJECT* self);
  ~ScriptCallResult();
  ScriptCallResult(const ScriptCallResult&) = delete;
  ScriptCallResult& operator=(const ScriptCallResult&) = delete;
  // The VM holding the value at index -1, or null.
  HSQUIRRELVM vm() const { return vm_; }
  bool isNull() const;
  // Whether the call ran and returned (its value may still be null).
  bool succeeded() const { return succeeded_; }

 private:
  HSQUIRRELVM vm_;
  bool succeeded_ = false;
  SQInteger top_ = 0;
};

// The name of a value type in error reports ("NULL", "INTEGER", ..., "UNKNOWN").
const char16_t* ScriptTypeName(SQObjectType type);

// Sets the integer slot `name` of the root table, creating it when missing; nothing
// without a VM.
void SetScriptRootInteger(std::u16string_view name, SQInteger value);

// vec2 and vec3 for native code: pushes a new instance of n (2 or 3) components; reads a
// vec of n components, or a number used for every component, at idx.
void PushScriptVec(HSQUIRRELVM v, const float* components, int n);
bool GetScriptVec(HSQUIRRELVM v, SQInteger idx, float* components, int n);

// The VM's other users (the logic binds into it): told right after the VM is created and
// before it is closed. Filled by the program's start-up.
struct UiScriptVmHooks {
  void (*published)(HSQUIRRELVM vm) = nullptr;
  void (*withdrawn)(HSQUIRRELVM vm) = nullptr;
};
inline UiScriptVmHooks g_uiScriptVmHooks;

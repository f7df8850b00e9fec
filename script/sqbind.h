// Class binding layer: script classes whose properties are served by native getter and
// setter closures. The class keeps a getter table and a setter table; its _get and _set
// metamethods look the member name up there and call the registered closure with the
// instance as this (plus the closure's own free value). Members not in the tables raise
// "Member Variable not found".
#pragma once
#include <cstring>
#include "script/squirrel.h"

namespace Sqrat {

class Class {
 public:
  // Creates a class without a constructor. The object holds references into the VM, so it
  // must be destroyed before the VM is closed.
  explicit Class(HSQUIRRELVM v);
  ~Class();
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  HSQUIRRELVM GetVM() const { return vm_; }
  HSQOBJECT& GetObject() { return cls_; }

  // Property served by getter (and setter when not null). Each closure gets the value on
  // top of the stack as its one free value; that value is popped.
  Class& Prop(const SQChar* name, SQFUNCTION getter, SQFUNCTION setter = nullptr);
  // A method: a native closure with the value on top of the stack as its free value (popped).
  Class& Func(const SQChar* name, SQFUNCTION f);
  // A signed 16-bit field of the native object the instance points at, read and written as
  // an integer (written values are truncated to 16 bits).
  template <class C>
  Class& Var(const SQChar* name, int16_t C::*member) {
    PushMemberPointer(&member, sizeof member);
    sq_push(vm_, -1);
    return PropPair(name, &GetInt16<C>, &SetInt16<C>);
  }
  // Members not in the getter table are read through f instead of raising "Member
  // Variable not found": f is called with the instance as this and the member name.
  Class& Fallback(SQFUNCTION f);
  // Binds the class into the table at idx under name.
  void BindTo(SQInteger idx, const SQChar* name);
  // Pushes a new instance whose native pointer is p.
  void PushInstance(SQUserPointer p);

 private:
  Class& PropPair(const SQChar* name, SQFUNCTION getter, SQFUNCTION setter);
  void PushMemberPointer(const void* mp, size_t size);
  static bool ReadMemberPointer(HSQUIRRELVM v, SQInteger idx, void* mp, size_t size);
  template <class C>
  static SQInteger GetInt16(HSQUIRRELVM v) {
    int16_t C::*m;
    SQUserPointer up = nullptr;
    if (!ReadMemberPointer(v, -1, &m, sizeof m) || SQ_FAILED(sq_getinstanceup(v, 1, &up, nullptr)) || !up)
      return sq_throwerror(v, u"no native object");
    sq_pushinteger(v, static_cast<C*>(up)->*m);
    return 1;
  }
  template <class C>
  static SQInteger SetInt16(HSQUIRRELVM v) {
    int16_t C::*m;
    SQUserPointer up = nullptr;
    SQInteger val = 0;
    if (!ReadMemberPointer(v, -1, &m, sizeof m) || SQ_FAILED(sq_getinstanceup(v, 1, &up, nullptr)) || !up)
      return sq_throwerror(v, u"no native object");
    if (SQ_FAILED(sq_getinteger(v, 2, &val))) return sq_throwerror(v, u"integer expected");
    static_cast<C*>(up)->*m = (int16_t)val;
    return 0;
  }

  HSQUIRRELVM vm_;
  HSQOBJECT cls_;
  HSQOBJECT getters_;
  HSQOBJECT setters_;
};

}  // namespace Sqrat

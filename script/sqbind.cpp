/*
 * Builds Squirrel classes whose properties are looked up at run time in two tables held outside
 * the class. The constructor hands each table to a metamethod closure as a free value, so entries
 * PropPair adds later are visible without changing the class. Methods go into class slots instead,
 * which Squirrel searches before it tries _get. Prop and Func take their free value from the VM
 * stack, so the caller must push it before each call.
 */
#include "script/sqbind.h"

namespace Sqrat {

namespace {

// _get(key) with the getter table as free value.
SQInteger ClassGet(HSQUIRRELVM v) {
  sq_push(v, 2);  // key
  if (SQ_FAILED(sq_rawget(v, 3))) return sq_throwerror(v, u"Member Variable not found");
  sq_push(v, 1);  // this = the instance
  // The argument count of 1 is this alone; the getter's result ends up on top, where return 1
  // picks it up.
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

// _set(key, value) with the setter table as free value.
SQInteger ClassSet(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawget(v, 4))) return sq_throwerror(v, u"Member Variable not found");
  sq_push(v, 1);
  sq_push(v, 3);
  if (SQ_FAILED(sq_call(v, 2, SQFalse, SQFalse))) return SQ_ERROR;
  return 0;
}

// _get(key) with the getter table and the fallback reader as free values.
SQInteger ClassGetOr(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_SUCCEEDED(sq_rawget(v, 3))) {
    sq_push(v, 1);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return SQ_ERROR;
    return 1;
  }
  // The failed lookup recorded an error on the VM; a miss is normal here, so it is cleared.
  sq_reseterror(v);
  sq_push(v, 4);
  sq_push(v, 1);
  sq_push(v, 2);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

}  // namespace

Class::Class(HSQUIRRELVM v) : vm_(v) {
  sq_newtable(v);
  sq_getstackobj(v, -1, &getters_);
  // sq_getstackobj takes no reference, so one is added before the pop drops the stack's own.
  sq_addref(v, &getters_);
  sq_pop(v, 1);
  sq_newtable(v);
  sq_getstackobj(v, -1, &setters_);
  sq_addref(v, &setters_);
  sq_pop(v, 1);
  sq_newclass(v, SQFalse);
  sq_getstackobj(v, -1, &cls_);
  sq_addref(v, &cls_);
  sq_pushstring(v, u"_get", -1);
  sq_pushobject(v, getters_);
  sq_newclosure(v, ClassGet, 1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"_set", -1);
  sq_pushobject(v, setters_);
  sq_newclosure(v, ClassSet, 1);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

Class::~Class() {
  sq_release(vm_, &cls_);
  sq_release(vm_, &getters_);
  sq_release(vm_, &setters_);
}

Class& Class::Prop(const SQChar* name, SQFUNCTION getter, SQFUNCTION setter) {
  // PropPair consumes one free value per closure, so getter and setter each need a copy.
  if (setter) sq_push(vm_, -1);
  return PropPair(name, getter, setter);
}

// Expects the free value on the stack once per closure to create (two when setter is set).
Class& Class::PropPair(const SQChar* name, SQFUNCTION getter, SQFUNCTION setter) {
  if (setter) {
    sq_pushobject(vm_, setters_);
    sq_pushstring(vm_, name, -1);
    // With name at -1 and the table at -2, the free value is at -3. sq_newclosure consumes this
    // copy, leaving the original for the final pop.
    sq_push(vm_, -3);
    sq_newclosure(vm_, setter, 1);
    sq_rawset(vm_, -3);
    sq_pop(vm_, 2);  // setter table and its free value
  }
  sq_pushobject(vm_, getters_);
  sq_pushstring(vm_, name, -1);
  sq_push(vm_, -3);
  sq_newclosure(vm_, getter, 1);
  sq_rawset(vm_, -3);
  sq_pop(vm_, 2);
  return *this;
}

Class& Class::Func(const SQChar* name, SQFUNCTION f) {
  sq_pushobject(vm_, cls_);
  sq_pushstring(vm_, name, -1);
  sq_push(vm_, -3);
  sq_newclosure(vm_, f, 1);
  sq_newslot(vm_, -3, SQFalse);
  sq_pop(vm_, 2);
  return *this;
}

Class& Class::Fallback(SQFUNCTION f) {
  sq_pushobject(vm_, cls_);
  sq_pushstring(vm_, u"_get", -1);
  sq_pushobject(vm_, getters_);
  sq_newclosure(vm_, f, 0);
  sq_newclosure(vm_, ClassGetOr, 2);
  sq_newslot(vm_, -3, SQFalse);
  sq_pop(vm_, 1);
  return *this;
}

void Class::BindTo(SQInteger idx, const SQChar* name) {
  // The two pushes below shift relative indices: a table at -1 is at -3 by the time of sq_newslot.
  if (idx < 0) idx -= 2;
  sq_pushstring(vm_, name, -1);
  sq_pushobject(vm_, cls_);
  sq_newslot(vm_, idx, SQFalse);
}

void Class::PushInstance(SQUserPointer p) {
  sq_pushobject(vm_, cls_);
  sq_createinstance(vm_, -1);
  // The instance stores only the pointer, with no release hook, so p must outlive its use by
  // scripts.
  sq_setinstanceup(vm_, -1, p);
  sq_remove(vm_, -2);
}

void Class::PushMemberPointer(const void* mp, size_t size) {
  SQUserPointer d = sq_newuserdata(vm_, (SQUnsignedInteger)size);
  std::memcpy(d, mp, size);
}

bool Class::ReadMemberPointer(HSQUIRRELVM v, SQInteger idx, void* mp, size_t size) {
  SQUserPointer d = nullptr;
  // The size must match exactly, since the copy fills all of mp; on failure mp is left unwritten.
  if (SQ_FAILED(sq_getuserdata(v, idx, &d, nullptr)) || sq_getsize(v, idx) != (SQInteger)size) return false;
  std::memcpy(mp, d, size);
  return true;
}

}  // namespace Sqrat

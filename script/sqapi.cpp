// The C API over the VM stack. Positive indices count from the bottom of the current
// frame (1 is the first value), negative ones from the top (-1 is the top).
#include <cstdarg>
#include "script/sqcompiler.h"
#include "script/sqstdlib.h"
#include "script/sqvm.h"

static SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) {
  return idx >= 0 ? v->GetAt(v->_stackbase + idx - 1) : v->GetUp(idx);
}

#define API_TRY try {
#define API_CATCH \
  }               \
  catch (SQException&) { return SQ_ERROR; }

HSQUIRRELVM sq_open(SQInteger initialstacksize) { return new SQVM(initialstacksize); }
void sq_close(HSQUIRRELVM v) { delete v; }
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
  v->_ss->_printfunc = printfunc;
  v->_ss->_errorfunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->_ss->_printfunc; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->_ss->_errorfunc; }

// ------------------------------------------------------------------ compiler

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
  SQObjectPtr o;
  if (!SQCompile(v, read, p, sourcename, raiseerror != 0, o)) return SQ_ERROR;
  v->Push(o);
  return SQ_OK;
}

namespace {
struct BufState {
  const SQChar* buf;
  SQInteger ptr, size;
};
SQInteger BufReader(SQUserPointer up) {
  BufState* b = (BufState*)up;
  if (b->ptr >= b->size) return 0;
  return b->buf[b->ptr++];
}
}  // namespace

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
  BufState b{s, 0, size};
  return sq_compile(v, BufReader, &b, sourcename, raiseerror);
}

void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->_ss->_compilererrorhandler = f; }
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->_ss->_debuginfo = enable != 0; }

// ------------------------------------------------------------------ stack

void sq_push(HSQUIRRELVM v, SQInteger idx) { v->Push(SQObjectPtr(stack_get(v, idx))); }
void sq_pop(HSQUIRRELVM v, SQInteger n) { v->Pop(n); }
void sq_poptop(HSQUIRRELVM v) { v->Pop(); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
  SQInteger abs = idx >= 0 ? v->_stackbase + idx - 1 : v->_top + idx;
  for (SQInteger i = abs; i < v->_top - 1; i++) v->_stack[(size_t)i] = std::move(v->_stack[(size_t)i + 1]);
  v->Pop();
}
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger t = v->_stackbase + newtop;
  if (t < v->_stackbase) t = v->_stackbase;
  while (v->_top > t) v->Pop();
  while (v->_top < t) v->Push(SQObjectPtr());
}
SQInteger sq_cmp(HSQUIRRELVM v) {
  try {
    return v->ObjCmp(SQObjectPtr(v->GetUp(-2)), SQObjectPtr(v->GetUp(-1)));
  } catch (SQException&) {
    return 0;
  }
}

// ------------------------------------------------------------------ creation

void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(SQTable::Create(v->_ss, 0))); }
void sq_newarray(HSQUIRRELVM v, SQInteger size) { v->Push(SQObjectPtr(SQArray::Create(v->_ss, size))); }

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  SQNativeClosure* nc = new SQNativeClosure(v->_ss, func);
  SQObjectPtr o(nc);
  for (SQUnsignedInteger i = 0; i < nfreevars; i++) nc->_outervalues.push_back(v->GetUp(-(SQInteger)nfreevars + (SQInteger)i));
  v->Pop((SQInteger)nfreevars);
  v->Push(o);
}

static uint32_t TypeBit(SQObjectType t) { return 1u << (t & 0xFF); }

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
  SQObjectPtr& o = stack_get(v, -1);
  if (o._type != OT_NATIVECLOSURE) return sq_throwerror(v, u"native closure expected");
  SQNativeClosure* nc = _nativeclosure(o);
  nc->_nparamscheck = nparamscheck;
  nc->_typemask.clear();
  if (typemask) {
    uint32_t mask = 0;
    bool any = false;
    for (const SQChar* p = typemask;; p++) {
      SQChar c = *p;
      if (c == ' ') continue;
      if (c == 0 || (c != '|' && any && p[-1] != '|')) {
        if (any) nc->_typemask.push_back(mask);
        mask = 0;
        any = false;
        if (c == 0) break;
      }
      switch (c) {
        case 'o': mask |= TypeBit(OT_NULL); break;
        case 'i': mask |= TypeBit(OT_INTEGER); break;
        case 'f': mask |= TypeBit(OT_FLOAT); break;
        case 'n': mask |= TypeBit(OT_INTEGER) | TypeBit(OT_FLOAT); break;
        case 's': mask |= TypeBit(OT_STRING); break;
        case 't': mask |= TypeBit(OT_TABLE); break;
        case 'a': mask |= TypeBit(OT_ARRAY); break;
        case 'u': mask |= TypeBit(OT_USERDATA); break;
        case 'c': mask |= TypeBit(OT_CLOSURE) | TypeBit(OT_NATIVECLOSURE); break;
        case 'g': mask |= TypeBit(OT_GENERATOR); break;
        case 'p': mask |= TypeBit(OT_USERPOINTER); break;
        case 'v': mask |= TypeBit(OT_THREAD); break;
        case 'x': mask |= TypeBit(OT_INSTANCE); break;
        case 'y': mask |= TypeBit(OT_CLASS); break;
        case 'b': mask |= TypeBit(OT_BOOL); break;
        case 'r': mask |= TypeBit(OT_WEAKREF); break;
        case '.': mask = 0xFFFFFFFFu; break;
        case '|': continue;
        default: return sq_throwerror(v, u"invalid param type mask");
      }
      any = true;
    }
  }
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->_nparamscheck = (SQInteger)nc->_typemask.size();
  return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_NATIVECLOSURE) return sq_throwerror(v, u"the object is not a nativeclosure");
  _nativeclosure(o)->_name = v->MakeString(name);
  return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  SQObjectPtr env = v->GetUp(-1);
  if (o._type != OT_CLOSURE && o._type != OT_NATIVECLOSURE) return sq_throwerror(v, u"the target is not a closure");
  if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE)
    return sq_throwerror(v, u"invalid environment");
  SQObjectPtr w(_refcounted(env)->GetWeakRef(env._type));
  SQObjectPtr ret;
  if (o._type == OT_CLOSURE) {
    SQClosure* c = _closure(o)->Clone();
    ret = SQObjectPtr(c);
    c->_env = w;
  } else {
    SQNativeClosure* c = _nativeclosure(o)->Clone();
    ret = SQObjectPtr(c);
    c->_env = w;
  }
  v->Pop();
  v->Push(ret);
  return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
  if (!s) {
    v->Push(SQObjectPtr());
    return;
  }
  v->Push(v->MakeString(s, len));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(SQObjectPtr(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr::UserPointer(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->Push(SQObjectPtr()); }

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  SQUserData* ud = new SQUserData(v->_ss, (SQInteger)size);
  v->Push(SQObjectPtr(ud));
  return ud->_data.data();
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  API_TRY
  SQObjectPtr base;
  if (hasbase) {
    base = v->GetUp(-1);
    if (base._type != OT_CLASS) return sq_throwerror(v, u"invalid base type");
    v->Pop();
  }
  SQObjectPtr c;
  v->NewClass(c, hasbase ? &base : nullptr, nullptr);
  v->Push(c);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_CLASS) return sq_throwerror(v, u"the object is not a class");
  v->Push(SQObjectPtr(_class(o)->CreateInstance()));
  return SQ_OK;
}

// ------------------------------------------------------------------ reading

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return stack_get(v, idx)._type; }

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_STRING: return _string(o)->_len;
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->_size;
    case OT_INSTANCE: return _instance(o)->_memsize;
    case OT_CLASS: return _class(o)->_udsize;
    default: return sq_throwerror(v, u"type not supported");
  }
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  API_TRY
  SQObjectPtr o = stack_get(v, idx), r;
  v->ToString(o, r);
  v->Push(r);
  return SQ_OK;
  API_CATCH
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = sq_isfalse(stack_get(v, idx)) ? SQFalse : SQTrue; }

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_STRING) return SQ_ERROR;
  *c = _stringval(o);
  return SQ_OK;
}
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
  SQObjectPtr& o = stack_get(v, idx);
  if (!sq_isnumeric(o)) return SQ_ERROR;
  *i = tointeger(o);
  return SQ_OK;
}
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
  SQObjectPtr& o = stack_get(v, idx);
  if (!sq_isnumeric(o)) return SQ_ERROR;
  *f = tofloat(o);
  return SQ_OK;
}
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_BOOL) return SQ_ERROR;
  *b = _integer(o) ? SQTrue : SQFalse;
  return SQ_OK;
}
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_USERPOINTER) return SQ_ERROR;
  *p = _userpointer(o);
  return SQ_OK;
}
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_USERDATA) return SQ_ERROR;
  *p = _userdata(o)->_data.data();
  if (typetag) *typetag = _userdata(o)->_typetag;
  return SQ_OK;
}
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type == OT_USERDATA) _userdata(o)->_typetag = typetag;
  else if (o._type == OT_CLASS) _class(o)->_typetag = typetag;
  else return sq_throwerror(v, u"invalid object type");
  return SQ_OK;
}
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_USERDATA: *typetag = _userdata(o)->_typetag; return SQ_OK;
    case OT_CLASS: *typetag = _class(o)->_typetag; return SQ_OK;
    case OT_INSTANCE: *typetag = _instance(o)->_class->_typetag; return SQ_OK;
    default: return sq_throwerror(v, u"invalid object type");
  }
}
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_INSTANCE) return sq_throwerror(v, u"the object is not a class instance");
  _instance(o)->_userpointer = p;
  return SQ_OK;
}
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_INSTANCE) return sq_throwerror(v, u"the object is not a class instance");
  SQInstance* inst = _instance(o);
  if (typetag) {
    bool found = false;
    for (SQClass* c = inst->_class; c; c = c->_base)
      if (c->_typetag == typetag) {
        found = true;
        break;
      }
    if (!found) return sq_throwerror(v, u"invalid type tag");
  }
  *p = inst->_userpointer;
  return SQ_OK;
}
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_CLASS) return sq_throwerror(v, u"the object is not a class");
  if (_class(o)->_locked) return sq_throwerror(v, u"the class is locked");
  _class(o)->_udsize = udsize;
  return SQ_OK;
}
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_INSTANCE: _instance(o)->_hook = hook; break;
    case OT_CLASS: _class(o)->_hook = hook; break;
    case OT_USERDATA: _userdata(o)->_hook = hook; break;
    default: break;
  }
}
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_INSTANCE) return sq_throwerror(v, u"the object is not a class instance");
  v->Push(SQObjectPtr(_instance(o)->_class));
  return SQ_OK;
}
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_CLASS) return sq_throwerror(v, u"the object is not a class");
  if (_class(o)->_base) v->Push(SQObjectPtr(_class(o)->_base));
  else v->Push(SQObjectPtr());
  return SQ_OK;
}
SQBool sq_instanceof(HSQUIRRELVM v) {
  SQObjectPtr& inst = v->GetUp(-2);
  SQObjectPtr& cl = v->GetUp(-1);
  if (inst._type != OT_INSTANCE || cl._type != OT_CLASS) return SQFalse;
  return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

// ------------------------------------------------------------------ tables and slots

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->_ss->_root_table); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->_ss->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->_ss->_consts); }
SQRESULT sq_setroottable(HSQUIRRELVM v) {
  SQObjectPtr o = v->GetUp(-1);
  if (o._type != OT_TABLE) return sq_throwerror(v, u"invalid type");
  v->_ss->_root_table = o;
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  SQObjectPtr self = stack_get(v, idx);
  if (self._type != OT_TABLE && self._type != OT_CLASS) return sq_throwerror(v, u"invalid type");
  SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
  v->Pop(2);
  API_TRY
  v->NewSlot(self, key, val, bstatic != 0);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = v->GetUp(-1);
  v->Pop();
  API_TRY
  SQObjectPtr res;
  v->DeleteSlot(self, key, res);
  if (pushval) v->Push(res);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
  v->Pop(2);
  API_TRY
  if (!v->Set(self, key, val, false)) v->RaiseIdxError(key);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = v->GetUp(-1);
  v->Pop();
  API_TRY
  SQObjectPtr r;
  if (!v->Get(self, key, r, false, false)) v->RaiseIdxError(key);
  v->Push(r);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = v->GetUp(-1);
  v->Pop();
  SQObjectPtr r;
  bool ok = false;
  switch (self._type) {
    case OT_TABLE: ok = _table(self)->Get(key, r); break;
    case OT_CLASS: ok = _class(self)->Get(key, r); break;
    case OT_INSTANCE: ok = _instance(self)->Get(key, r); break;
    case OT_ARRAY: ok = sq_isnumeric(key) && _array(self)->Get(tointeger(key), r); break;
    default: return sq_throwerror(v, u"rawget works only on array/table/instance and class");
  }
  if (!ok) return sq_throwerror(v, u"the index doesn't exist");
  v->Push(r);
  return SQ_OK;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
  v->Pop(2);
  if (key._type == OT_NULL) return sq_throwerror(v, u"null key");
  switch (self._type) {
    case OT_TABLE: _table(self)->NewSlot(key, val); return SQ_OK;
    case OT_CLASS:
      API_TRY
      v->NewSlotA(self, key, val, SQObjectPtr(), false, true);
      return SQ_OK;
      API_CATCH
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val)) return SQ_OK;
      return sq_throwerror(v, u"the index doesn't exist");
    case OT_ARRAY:
      if (sq_isnumeric(key) && _array(self)->Set(tointeger(key), val)) return SQ_OK;
      return sq_throwerror(v, u"the index doesn't exist");
    default: return sq_throwerror(v, u"rawset works only on array/table/class and instance");
  }
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& a = stack_get(v, idx);
  if (a._type != OT_ARRAY) return sq_throwerror(v, u"the object is not an array");
  _array(a)->Append(v->GetUp(-1));
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr mt = v->GetUp(-1);
  if (mt._type != OT_TABLE && mt._type != OT_NULL) return sq_throwerror(v, u"invalid type");
  SQTable* t = mt._type == OT_TABLE ? _table(mt) : nullptr;
  if (self._type == OT_TABLE) {
    if (!_table(self)->SetDelegate(t)) return sq_throwerror(v, u"delegate cycle");
  } else if (self._type == OT_USERDATA) {
    if (t) t->_uiRef++;
    SQTable* old = _userdata(self)->_delegate;
    _userdata(self)->_delegate = t;
    if (old && --old->_uiRef == 0) sq_release_last(old);
  } else {
    return sq_throwerror(v, u"wrong type");
  }
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& self = stack_get(v, idx);
  SQTable* d = nullptr;
  if (self._type == OT_TABLE) d = _table(self)->_delegate;
  else if (self._type == OT_USERDATA) d = _userdata(self)->_delegate;
  else return sq_throwerror(v, u"wrong type");
  if (d) v->Push(SQObjectPtr(d));
  else v->Push(SQObjectPtr());
  return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  API_TRY
  SQObjectPtr o = stack_get(v, idx), r;
  v->Clone(o, r);
  v->Push(r);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr regs[4];
  regs[0] = o;
  regs[1] = v->GetUp(-1);
  API_TRY
  bool jump;
  v->ForEachNext(regs, jump);
  if (jump) return SQ_ERROR;
  v->GetUp(-1) = regs[1];
  v->Push(regs[2]);
  v->Push(regs[3]);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_WEAKREF) return sq_throwerror(v, u"the object must be a weakref");
  v->Push(SQObjectPtr(_weakref(o)->_obj));
  return SQ_OK;
}

// ------------------------------------------------------------------ calls and errors

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  SQObjectPtr closure = v->GetUp(-(params + 1));
  SQObjectPtr res;
  bool ok = v->Call(closure, params, v->_top - params, res, raiseerror != 0);
  v->Pop(params);
  if (!ok) return SQ_ERROR;
  if (retval) v->Push(res);
  res.Null();
  closure.Null();
  v->MaybeCollect();
  return SQ_OK;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
  v->_lasterror = v->MakeString(err);
  v->_errorreported = false;
  return SQ_ERROR;
}
SQRESULT sq_throwobject(HSQUIRRELVM v) {
  v->_lasterror = v->GetUp(-1);
  v->_errorreported = false;
  v->Pop();
  return SQ_ERROR;
}
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_lasterror); }
void sq_reseterror(HSQUIRRELVM v) { v->_lasterror.Null(); }
void sq_seterrorhandler(HSQUIRRELVM v) {
  SQObjectPtr o = v->GetUp(-1);
  if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL) v->_ss->_errorhandler = o;
  v->Pop();
}

// Frame k (0 = bottom) starts at the stack base saved by frame k + 1, or the current base.
static SQInteger FrameBase(HSQUIRRELVM v, size_t k) {
  return k + 1 == v->_callsstack.size() ? v->_stackbase : v->_callsstack[k + 1]._prevstkbase;
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  if (level >= v->_callsstack.size()) return nullptr;
  size_t k = v->_callsstack.size() - 1 - level;
  SQCallInfo& ci = v->_callsstack[k];
  if (ci._closure._type != OT_CLOSURE) return nullptr;
  SQFunctionProto* f = _closure(ci._closure)->Proto();
  SQInteger pc = (SQInteger)(ci._ip - f->_instructions.data()) - 1;
  SQInteger base = FrameBase(v, k);
  for (auto& lv : f->_localvarinfos) {
    if (lv.start_op <= pc && lv.end_op >= pc) {
      if (_stringval(lv.name)[0] == '@') continue;  // compiler-internal slots
      if (idx == 0) {
        v->Push(v->_stack[(size_t)(base + lv.pos)]);
        return _stringval(lv.name);
      }
      idx--;
    }
  }
  return nullptr;
}

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
  if (level < 0 || (size_t)level >= v->_callsstack.size()) return SQ_ERROR;
  SQCallInfo& ci = v->_callsstack[v->_callsstack.size() - 1 - (size_t)level];
  si->funcname = nullptr;
  si->source = nullptr;
  si->line = -1;
  if (ci._closure._type == OT_CLOSURE) {
    SQFunctionProto* f = _closure(ci._closure)->Proto();
    if (f->_name._type == OT_STRING) si->funcname = _stringval(f->_name);
    if (f->_sourcename._type == OT_STRING) si->source = _stringval(f->_sourcename);
    si->line = f->GetLine((SQInteger)(ci._ip - f->_instructions.data()) - 1);
  } else if (ci._closure._type == OT_NATIVECLOSURE) {
    SQNativeClosure* nc = _nativeclosure(ci._closure);
    if (nc->_name._type == OT_STRING) si->funcname = _stringval(nc->_name);
    si->source = u"NATIVE";
  }
  return SQ_OK;
}

// ------------------------------------------------------------------ references

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
  *po = stack_get(v, idx);
  return SQ_OK;
}
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(obj); }
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!ISREFCOUNTED(po->_type)) return;
  auto& e = v->_ss->_refs[po->_unVal.pRefCounted];
  if (e.second == 0) e.first = *po;
  e.second++;
  po->_unVal.pRefCounted->_uiRef++;
}
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!ISREFCOUNTED(po->_type)) return SQTrue;
  auto it = v->_ss->_refs.find(po->_unVal.pRefCounted);
  if (it == v->_ss->_refs.end()) return SQFalse;
  bool last = --it->second.second == 0;
  if (last) v->_ss->_refs.erase(it);
  sq_release_raw(po->_type, po->_unVal);
  return last ? SQTrue : SQFalse;
}
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!ISREFCOUNTED(po->_type)) return 0;
  auto it = v->_ss->_refs.find(po->_unVal.pRefCounted);
  return it == v->_ss->_refs.end() ? 0 : it->second.second;
}
void sq_resetobject(HSQOBJECT* po) {
  po->_type = OT_NULL;
  po->_unVal.raw = 0;
}
const SQChar* sq_objtostring(const HSQOBJECT* o) { return o->_type == OT_STRING ? _stringval(*o) : nullptr; }
SQInteger sq_objtointeger(const HSQOBJECT* o) { return sq_isnumeric(*o) ? tointeger(*o) : 0; }
SQFloat sq_objtofloat(const HSQOBJECT* o) { return sq_isnumeric(*o) ? tofloat(*o) : 0; }
SQBool sq_objtobool(const HSQOBJECT* o) { return o->_type == OT_BOOL && _integer(*o) ? SQTrue : SQFalse; }

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return v->CollectGarbage(); }

// Base functions of the root table and the default delegates of the built-in types.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include "script/sqcompiler.h"
#include "script/sqstdlib.h"
#include "script/sqvm.h"

namespace {

inline SQObjectPtr& Arg(SQVM* v, SQInteger n) { return v->GetAt(v->_stackbase + n - 1); }  // 1 = this
inline SQInteger NArgs(SQVM* v) { return v->_top - v->_stackbase; }
inline SQInteger Ret(SQVM* v, const SQObjectPtr& o) {
  v->Push(o);
  return 1;
}

bool CallFn(SQVM* v, const SQObjectPtr& fn, std::initializer_list<SQObjectPtr> args, SQObjectPtr& res) {
  SQInteger base = v->_top;
  for (auto& a : args) v->Push(a);
  SQObjectPtr f = fn;
  bool ok = v->Call(f, (SQInteger)args.size(), base, res, true);
  v->Pop((SQInteger)args.size());
  return ok;
}

SQInteger Throw(SQVM* v, const SQChar* msg) { return sq_throwerror(v, msg); }

// ------------------------------------------------------------------ base functions

SQInteger base_print(SQVM* v) {
  SQObjectPtr s;
  try {
    v->ToString(Arg(v, 2), s);
  } catch (SQException&) {
    return SQ_ERROR;
  }
  if (v->_ss->_printfunc) v->_ss->_printfunc(v, u"%s", _stringval(s));
  return 0;
}

SQInteger base_error(SQVM* v) {
  SQObjectPtr s;
  try {
    v->ToString(Arg(v, 2), s);
  } catch (SQException&) {
    return SQ_ERROR;
  }
  if (v->_ss->_errorfunc) v->_ss->_errorfunc(v, u"%s", _stringval(s));
  return 0;
}

SQInteger base_assert(SQVM* v) {
  if (sq_isfalse(Arg(v, 2))) {
    if (NArgs(v) > 2 && Arg(v, 3)._type == OT_STRING) return Throw(v, _stringval(Arg(v, 3)));
    return Throw(v, u"assertion failed");
  }
  return 0;
}

SQInteger base_type(SQVM* v) { return Ret(v, v->MakeString(GetTypeName(Arg(v, 2)))); }
SQInteger base_getroottable(SQVM* v) { return Ret(v, v->_ss->_root_table); }
SQInteger base_getconsttable(SQVM* v) { return Ret(v, v->_ss->_consts); }
SQInteger base_setroottable(SQVM* v) {
  SQObjectPtr old = v->_ss->_root_table;
  if (Arg(v, 2)._type != OT_TABLE) return Throw(v, u"wrong type");
  v->_ss->_root_table = Arg(v, 2);
  return Ret(v, old);
}
SQInteger base_setconsttable(SQVM* v) {
  SQObjectPtr old = v->_ss->_consts;
  if (Arg(v, 2)._type != OT_TABLE) return Throw(v, u"wrong type");
  v->_ss->_consts = Arg(v, 2);
  return Ret(v, old);
}
SQInteger base_seterrorhandler(SQVM* v) {
  v->_ss->_errorhandler = Arg(v, 2);
  return 0;
}
SQInteger base_geterrorhandler(SQVM* v) { return Ret(v, v->_ss->_errorhandler); }

SQInteger base_compilestring(SQVM* v) {
  SQObjectPtr src = Arg(v, 2);
  const SQChar* name = NArgs(v) > 2 && Arg(v, 3)._type == OT_STRING ? _stringval(Arg(v, 3)) : u"unnamedbuffer";
  if (SQ_FAILED(sq_compilebuffer(v, _stringval(src), _string(src)->_len, name, SQFalse))) return SQ_ERROR;
  return 1;
}

SQInteger base_array(SQVM* v) {
  SQInteger n = tointeger(Arg(v, 2));
  if (n < 0) return Throw(v, u"negative size");
  if (n > kSQMaxArraySize) return Throw(v, u"out of memory");
  SQArray* a = SQArray::Create(v->_ss, n);
  SQObjectPtr ao(a);
  if (NArgs(v) > 2)
    for (auto& e : a->_values) e = Arg(v, 3);
  return Ret(v, ao);
}

SQInteger base_getstackinfos(SQVM* v) {
  SQInteger level = tointeger(Arg(v, 2));
  SQStackInfos si;
  if (SQ_FAILED(sq_stackinfos(v, level, &si))) return Ret(v, SQObjectPtr());
  SQTable* t = SQTable::Create(v->_ss, 4);
  SQObjectPtr to(t);
  t->NewSlot(v->MakeString(u"func"), si.funcname ? v->MakeString(si.funcname) : v->MakeString(u"unknown"));
  t->NewSlot(v->MakeString(u"src"), si.source ? v->MakeString(si.source) : v->MakeString(u"unknown"));
  t->NewSlot(v->MakeString(u"line"), SQObjectPtr(si.line));
  SQTable* locals = SQTable::Create(v->_ss, 0);
  SQObjectPtr lo(locals);
  for (SQUnsignedInteger i = 0;; i++) {
    const SQChar* name = sq_getlocal(v, (SQUnsignedInteger)level, i);
    if (!name) break;
    locals->NewSlot(v->MakeString(name), v->Top());
    v->Pop();
  }
  t->NewSlot(v->MakeString(u"locals"), lo);
  return Ret(v, to);
}

SQInteger base_collectgarbage(SQVM* v) { return Ret(v, SQObjectPtr(v->CollectGarbage())); }

SQInteger base_callee(SQVM* v) {
  if (v->_callsstack.size() < 2) return Throw(v, u"no closure in the calls stack");
  return Ret(v, v->_callsstack[v->_callsstack.size() - 2]._closure);
}

// ------------------------------------------------------------------ shared delegate members

SQInteger obj_weakref(SQVM* v) {
  SQObjectPtr& o = Arg(v, 1);
  if (ISREFCOUNTED(o._type)) return Ret(v, SQObjectPtr(_refcounted(o)->GetWeakRef(o._type)));
  return Ret(v, o);
}

SQInteger obj_len(SQVM* v) { return Ret(v, SQObjectPtr(sq_getsize(v, 1))); }

// ------------------------------------------------------------------ numbers

SQInteger number_tointeger(SQVM* v) {
  SQObjectPtr& o = Arg(v, 1);
  if (o._type == OT_BOOL) return Ret(v, SQObjectPtr((SQInteger)(_integer(o) ? 1 : 0)));
  return Ret(v, SQObjectPtr(tointeger(o)));
}
SQInteger number_tofloat(SQVM* v) {
  SQObjectPtr& o = Arg(v, 1);
  if (o._type == OT_BOOL) return Ret(v, SQObjectPtr((SQFloat)(_integer(o) ? 1 : 0)));
  return Ret(v, SQObjectPtr(tofloat(o)));
}
SQInteger obj_tostring(SQVM* v) {
  try {
    SQObjectPtr s;
    v->ToString(Arg(v, 1), s);
    return Ret(v, s);
  } catch (SQException&) {
    return SQ_ERROR;
  }
}
SQInteger number_tochar(SQVM* v) {
  SQObjectPtr& o = Arg(v, 1);
  if (!sq_isnumeric(o)) return Throw(v, u"cannot convert to char");
  SQChar c = (SQChar)tointeger(o);
  return Ret(v, v->MakeString(&c, 1));
}

// ------------------------------------------------------------------ strings

bool ParseInteger(const SQChar* s, SQInteger len, SQInteger base, SQInteger& out) {
  SQInteger i = 0;
  while (i < len && (s[i] == ' ' || s[i] == '\t')) i++;
  bool neg = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (base == 16 && i + 1 < len && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
  uint32_t v = 0;
  SQInteger digits = 0;
  for (; i < len; i++, digits++) {
    SQChar c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else break;
    if (d >= base) break;
    v = v * (uint32_t)base + (uint32_t)d;
  }
  if (!digits) return false;
  out = (SQInteger)(neg ? 0u - v : v);
  return true;
}

bool ParseFloat(const SQChar* s, SQInteger len, SQFloat& out) {
  std::string a;
  for (SQInteger i = 0; i < len && i < 256; i++) {
    if (s[i] > 127) break;
    a.push_back((char)s[i]);
  }
  const char* b = a.c_str();
  char* end;
  double d = std::strtod(b, &end);
  if (end == b) return false;
  out = (SQFloat)d;
  return true;
}

SQInteger string_tointeger(SQVM* v) {
  SQString* s = _string(Arg(v, 1));
  SQInteger base = NArgs(v) > 1 ? tointeger(Arg(v, 2)) : 10;
  if (base < 2 || base > 36) return Throw(v, u"invalid base");
  SQInteger r;
  if (!ParseInteger(s->_val, s->_len, base, r)) {
    SQFloat f;
    if (base == 10 && ParseFloat(s->_val, s->_len, f)) return Ret(v, SQObjectPtr(sq_ftoi(f)));
    return Throw(v, u"cannot convert the string");
  }
  // A decimal text with a fraction or exponent converts through float, as a float literal would.
  if (base == 10) {
    for (SQInteger i = 0; i < s->_len; i++) {
      if (s->_val[i] == '.' || s->_val[i] == 'e' || s->_val[i] == 'E') {
        SQFloat f;
        if (ParseFloat(s->_val, s->_len, f)) return Ret(v, SQObjectPtr(sq_ftoi(f)));
        break;
      }
    }
  }
  return Ret(v, SQObjectPtr(r));
}

SQInteger string_tofloat(SQVM* v) {
  SQString* s = _string(Arg(v, 1));
  SQFloat f;
  if (!ParseFloat(s->_val, s->_len, f)) return Throw(v, u"cannot convert the string");
  return Ret(v, SQObjectPtr(f));
}

bool SliceIndexes(SQVM* v, SQInteger len, SQInteger& s, SQInteger& e) {
  s = NArgs(v) > 1 ? tointeger(Arg(v, 2)) : 0;
  e = NArgs(v) > 2 && Arg(v, 3)._type != OT_NULL ? tointeger(Arg(v, 3)) : len;
  if (s < 0) s += len;
  if (e < 0) e += len;
  if (e < s) {
    sq_throwerror(v, u"wrong indexes");
    return false;
  }
  if (e > len || s < 0) {
    sq_throwerror(v, u"slice out of range");
    return false;
  }
  return true;
}

SQInteger string_slice(SQVM* v) {
  SQString* str = _string(Arg(v, 1));
  SQInteger s, e;
  if (!SliceIndexes(v, str->_len, s, e)) return SQ_ERROR;
  return Ret(v, v->MakeString(str->_val + s, e - s));
}

SQInteger string_find(SQVM* v) {
  SQString* str = _string(Arg(v, 1));
  SQString* sub = _string(Arg(v, 2));
  SQInteger start = NArgs(v) > 2 ? tointeger(Arg(v, 3)) : 0;
  if (start < 0 || start > str->_len) return Ret(v, SQObjectPtr());
  std::u16string_view hay(str->_val, (size_t)str->_len), needle(sub->_val, (size_t)sub->_len);
  size_t pos = hay.find(needle, (size_t)start);
  if (pos == std::u16string_view::npos) return Ret(v, SQObjectPtr());
  return Ret(v, SQObjectPtr((SQInteger)pos));
}

SQChar ToLowerUnit(SQChar c) {
  if (c >= 'A' && c <= 'Z') return (SQChar)(c + 32);
  if (c >= 0x410 && c <= 0x42F) return (SQChar)(c + 32);
  if (c >= 0x400 && c <= 0x40F) return (SQChar)(c + 80);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return (SQChar)(c + 32);
  return c;
}
SQChar ToUpperUnit(SQChar c) {
  if (c >= 'a' && c <= 'z') return (SQChar)(c - 32);
  if (c >= 0x430 && c <= 0x44F) return (SQChar)(c - 32);
  if (c >= 0x450 && c <= 0x45F) return (SQChar)(c - 80);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (SQChar)(c - 32);
  return c;
}

SQInteger string_tolower(SQVM* v) {
  SQString* s = _string(Arg(v, 1));
  std::u16string r(s->_val, (size_t)s->_len);
  for (auto& c : r) c = ToLowerUnit(c);
  return Ret(v, v->MakeString(r));
}
SQInteger string_toupper(SQVM* v) {
  SQString* s = _string(Arg(v, 1));
  std::u16string r(s->_val, (size_t)s->_len);
  for (auto& c : r) c = ToUpperUnit(c);
  return Ret(v, v->MakeString(r));
}

// ------------------------------------------------------------------ tables

SQInteger table_rawget(SQVM* v) {
  SQObjectPtr r;
  if (!_table(Arg(v, 1))->Get(Arg(v, 2), r)) return Throw(v, u"the index doesn't exist");
  return Ret(v, r);
}
SQInteger table_rawset(SQVM* v) {
  if (Arg(v, 2)._type == OT_NULL) return Throw(v, u"null key");
  _table(Arg(v, 1))->NewSlot(Arg(v, 2), Arg(v, 3));
  return Ret(v, Arg(v, 1));
}
SQInteger table_rawin(SQVM* v) {
  SQObjectPtr r;
  return Ret(v, SQObjectPtr(_table(Arg(v, 1))->Get(Arg(v, 2), r)));
}
SQInteger table_rawdelete(SQVM* v) {
  SQObjectPtr r;
  if (_table(Arg(v, 1))->Get(Arg(v, 2), r)) _table(Arg(v, 1))->Remove(Arg(v, 2));
  return Ret(v, r);
}
SQInteger table_clear(SQVM* v) {
  _table(Arg(v, 1))->Clear();
  return Ret(v, Arg(v, 1));
}
SQInteger table_getdelegate(SQVM* v) {
  SQTable* d = _table(Arg(v, 1))->_delegate;
  return Ret(v, d ? SQObjectPtr(d) : SQObjectPtr());
}
SQInteger table_setdelegate(SQVM* v) {
  SQObjectPtr& d = Arg(v, 2);
  if (d._type != OT_TABLE && d._type != OT_NULL) return Throw(v, u"the delegate must be a table or null");
  if (!_table(Arg(v, 1))->SetDelegate(d._type == OT_TABLE ? _table(d) : nullptr)) return Throw(v, u"delegate cycle");
  return Ret(v, Arg(v, 1));
}

// ------------------------------------------------------------------ arrays

SQInteger array_append(SQVM* v) {
  _array(Arg(v, 1))->Append(Arg(v, 2));
  return Ret(v, Arg(v, 1));
}
// Appends the items of another array as its slots hold them (weak references stay weak).
// An array extended by itself gets its items once more.
SQInteger array_extend(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  const SQArray* src = _array(Arg(v, 2));
  size_t n = src->_values.size();
  if (a->Size() + (SQInteger)n > kSQMaxArraySize) return Throw(v, u"out of memory");
  a->_values.reserve(a->_values.size() + n);  // src may be a itself: nothing moves below
  for (size_t i = 0; i < n; i++) a->_values.push_back(src->_values[i]);
  return Ret(v, Arg(v, 1));
}
SQInteger array_pop(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  if (a->_values.empty()) return Throw(v, u"empty array");
  SQObjectPtr r = std::move(a->_values.back());
  a->_values.pop_back();
  return Ret(v, SQObjectPtr(sq_slotvalue(r)));
}
SQInteger array_top(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  if (a->_values.empty()) return Throw(v, u"empty array");
  return Ret(v, SQObjectPtr(sq_slotvalue(a->_values.back())));
}
SQInteger array_insert(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  SQInteger idx = tointeger(Arg(v, 2));
  if (idx < 0 || idx > a->Size()) return Throw(v, u"index out of range");
  a->_values.insert(a->_values.begin() + idx, Arg(v, 3));
  return Ret(v, Arg(v, 1));
}
SQInteger array_remove(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  SQInteger idx = tointeger(Arg(v, 2));
  if (idx < 0 || idx >= a->Size()) return Throw(v, u"index out of range");
  SQObjectPtr r = std::move(a->_values[(size_t)idx]);
  a->_values.erase(a->_values.begin() + idx);
  return Ret(v, SQObjectPtr(sq_slotvalue(r)));
}
SQInteger array_resize(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  SQInteger n = tointeger(Arg(v, 2));
  if (n < 0) return Throw(v, u"negative size");
  if (n > kSQMaxArraySize) return Throw(v, u"out of memory");
  SQObjectPtr fill;
  if (NArgs(v) > 2) fill = Arg(v, 3);
  a->_values.resize((size_t)n, fill);
  return Ret(v, Arg(v, 1));
}
SQInteger array_reverse(SQVM* v) {
  auto& vals = _array(Arg(v, 1))->_values;
  std::reverse(vals.begin(), vals.end());
  return Ret(v, Arg(v, 1));
}
SQInteger array_slice(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  SQInteger s, e;
  if (!SliceIndexes(v, a->Size(), s, e)) return SQ_ERROR;
  SQArray* r = SQArray::Create(v->_ss, 0);
  SQObjectPtr ro(r);
  r->_values.assign(a->_values.begin() + s, a->_values.begin() + e);
  return Ret(v, ro);
}
SQInteger array_clear(SQVM* v) {
  _array(Arg(v, 1))->_values.clear();
  return Ret(v, Arg(v, 1));
}
SQInteger array_find(SQVM* v) {
  SQArray* a = _array(Arg(v, 1));
  for (SQInteger i = 0; i < a->Size(); i++)
    if (SQVM::IsEqual(sq_slotvalue(a->_values[(size_t)i]), Arg(v, 2))) return Ret(v, SQObjectPtr(i));
  return Ret(v, SQObjectPtr());
}
SQInteger array_map(SQVM* v) {
  SQObjectPtr self = Arg(v, 1), fn = Arg(v, 2);
  SQArray* src = _array(self);
  SQArray* r = SQArray::Create(v->_ss, 0);
  SQObjectPtr ro(r);
  for (SQInteger i = 0; i < src->Size(); i++) {
    SQObjectPtr res;
    if (!CallFn(v, fn, {self, sq_slotvalue(src->_values[(size_t)i])}, res)) return SQ_ERROR;
    r->_values.push_back(res);
  }
  return Ret(v, ro);
}
SQInteger array_apply(SQVM* v) {
  SQObjectPtr self = Arg(v, 1), fn = Arg(v, 2);
  SQArray* a = _array(self);
  for (SQInteger i = 0; i < a->Size(); i++) {
    SQObjectPtr res;
    if (!CallFn(v, fn, {self, sq_slotvalue(a->_values[(size_t)i])}, res)) return SQ_ERROR;
    if (i < a->Size()) a->_values[(size_t)i] = res;
  }
  return Ret(v, self);
}
SQInteger array_reduce(SQVM* v) {
  SQObjectPtr self = Arg(v, 1), fn = Arg(v, 2);
  SQArray* a = _array(self);
  SQInteger i = 0;
  SQObjectPtr acc;
  if (NArgs(v) > 2) {
    acc = Arg(v, 3);
  } else {
    if (a->Size() == 0) return Ret(v, SQObjectPtr());
    acc = sq_slotvalue(a->_values[0]);
    i = 1;
  }
  for (; i < a->Size(); i++) {
    SQObjectPtr res;
    if (!CallFn(v, fn, {self, acc, sq_slotvalue(a->_values[(size_t)i])}, res)) return SQ_ERROR;
    acc = res;
  }
  return Ret(v, acc);
}
SQInteger array_filter(SQVM* v) {
  SQObjectPtr self = Arg(v, 1), fn = Arg(v, 2);
  SQArray* a = _array(self);
  SQArray* r = SQArray::Create(v->_ss, 0);
  SQObjectPtr ro(r);
  for (SQInteger i = 0; i < a->Size(); i++) {
    SQObjectPtr slot = a->_values[(size_t)i], res;  // the result keeps what the slot holds
    if (!CallFn(v, fn, {self, SQObjectPtr(i), sq_slotvalue(slot)}, res)) return SQ_ERROR;
    if (!sq_isfalse(res)) r->_values.push_back(slot);
  }
  return Ret(v, ro);
}

// Merge sort: stays in bounds whatever the comparison function answers. It compares what
// the slots read as and moves the slots themselves.
bool SortCompare(SQVM* v, const SQObjectPtr& fn, const SQObject& aslot, const SQObject& bslot, SQInteger& out) {
  SQObjectPtr a(sq_slotvalue(aslot)), b(sq_slotvalue(bslot));
  if (fn._type == OT_NULL) {
    try {
      out = v->ObjCmp(a, b);
    } catch (SQException&) {
      return false;
    }
    return true;
  }
  SQObjectPtr res;
  if (!CallFn(v, fn, {v->_ss->_root_table, a, b}, res)) return false;
  if (res._type != OT_INTEGER) {
    sq_throwerror(v, u"numeric value expected as return value of the compare function");
    return false;
  }
  out = _integer(res);
  return true;
}

SQInteger array_sort(SQVM* v) {
  SQObjectPtr self = Arg(v, 1);
  SQObjectPtr fn;
  if (NArgs(v) > 1) fn = Arg(v, 2);
  std::vector<SQObjectPtr> a = _array(self)->_values;
  std::vector<SQObjectPtr> tmp(a.size());
  size_t n = a.size();
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        SQInteger c;
        if (!SortCompare(v, fn, a[j], a[i], c)) return SQ_ERROR;
        tmp[k++] = c < 0 ? a[j++] : a[i++];
      }
      while (i < mid) tmp[k++] = a[i++];
      while (j < hi) tmp[k++] = a[j++];
    }
    a.swap(tmp);
  }
  _array(self)->_values = std::move(a);
  return Ret(v, self);
}

// ------------------------------------------------------------------ closures

SQInteger closure_call(SQVM* v) {
  SQObjectPtr fn = Arg(v, 1);
  SQInteger n = NArgs(v) - 1;  // env and arguments
  SQObjectPtr res;
  if (!v->Call(fn, n, v->_stackbase + 1, res, true)) return SQ_ERROR;
  return Ret(v, res);
}
SQInteger closure_pcall(SQVM* v) {
  SQObjectPtr fn = Arg(v, 1);
  SQInteger n = NArgs(v) - 1;
  SQObjectPtr res;
  if (!v->Call(fn, n, v->_stackbase + 1, res, false)) {
    v->_errorreported = true;  // a protected call does not reach the error handler
    return SQ_ERROR;
  }
  return Ret(v, res);
}
SQInteger closure_acall_impl(SQVM* v, bool raise) {
  SQObjectPtr fn = Arg(v, 1);
  SQArray* a = _array(Arg(v, 2));
  if (a->Size() == 0) return Throw(v, u"array must contain at least one element (the environment)");
  SQInteger base = v->_top;
  for (auto& e : a->_values) v->Push(sq_slotvalue(e));
  SQObjectPtr res;
  bool ok = v->Call(fn, a->Size(), base, res, raise);
  v->_top = base + a->Size();
  v->Pop(a->Size());
  if (!ok) {
    if (!raise) v->_errorreported = true;
    return SQ_ERROR;
  }
  return Ret(v, res);
}
SQInteger closure_acall(SQVM* v) { return closure_acall_impl(v, true); }
SQInteger closure_pacall(SQVM* v) { return closure_acall_impl(v, false); }
SQInteger closure_bindenv(SQVM* v) {
  if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
  return 1;
}
SQInteger closure_getinfos(SQVM* v) {
  SQObjectPtr& o = Arg(v, 1);
  SQTable* t = SQTable::Create(v->_ss, 0);
  SQObjectPtr to(t);
  if (o._type == OT_CLOSURE) {
    SQFunctionProto* f = _closure(o)->Proto();
    SQArray* params = SQArray::Create(v->_ss, 0);
    SQObjectPtr po(params);
    for (auto& lv : f->_localvarinfos)
      if (lv.pos < f->_nparameters + (f->_varparams ? 1 : 0) && lv.start_op == 0) params->Append(lv.name);
    std::sort(params->_values.begin(), params->_values.end(), [](const SQObjectPtr&, const SQObjectPtr&) { return false; });
    SQArray* defs = SQArray::Create(v->_ss, 0);
    SQObjectPtr dp(defs);
    for (auto& d : _closure(o)->_defaultparams) defs->Append(d);
    t->NewSlot(v->MakeString(u"native"), SQObjectPtr(false));
    t->NewSlot(v->MakeString(u"name"), f->_name);
    t->NewSlot(v->MakeString(u"src"), f->_sourcename);
    t->NewSlot(v->MakeString(u"parameters"), po);
    t->NewSlot(v->MakeString(u"defparams"), dp);
    t->NewSlot(v->MakeString(u"varargs"), SQObjectPtr((SQInteger)(f->_varparams ? 1 : 0)));
  } else {
    SQNativeClosure* nc = _nativeclosure(o);
    t->NewSlot(v->MakeString(u"native"), SQObjectPtr(true));
    t->NewSlot(v->MakeString(u"name"), nc->_name);
    t->NewSlot(v->MakeString(u"paramscheck"), SQObjectPtr(nc->_nparamscheck));
  }
  return Ret(v, to);
}

SQInteger generator_getstatus(SQVM* v) {
  switch (_generator(Arg(v, 1))->_state) {
    case SQGenerator::eSuspended: return Ret(v, v->MakeString(u"suspended"));
    case SQGenerator::eRunning: return Ret(v, v->MakeString(u"running"));
    default: return Ret(v, v->MakeString(u"dead"));
  }
}

// ------------------------------------------------------------------ classes and instances

SQInteger class_instance(SQVM* v) { return SQ_SUCCEEDED(sq_createinstance(v, 1)) ? 1 : SQ_ERROR; }
SQInteger class_getattributes(SQVM* v) {
  SQClass* c = _class(Arg(v, 1));
  SQObjectPtr& key = Arg(v, 2);
  if (key._type == OT_NULL) return Ret(v, c->_attributes);
  SQObjectPtr r;
  if (!c->GetAttributes(key, r)) return Throw(v, u"wrong index");
  return Ret(v, r);
}
SQInteger class_setattributes(SQVM* v) {
  SQClass* c = _class(Arg(v, 1));
  SQObjectPtr& key = Arg(v, 2);
  SQObjectPtr old;
  if (key._type == OT_NULL) {
    old = c->_attributes;
    c->_attributes = Arg(v, 3);
    return Ret(v, old);
  }
  if (!c->GetAttributes(key, old) || !c->SetAttributes(key, Arg(v, 3))) return Throw(v, u"wrong index");
  return Ret(v, old);
}
SQInteger class_rawget(SQVM* v) {
  SQObjectPtr r;
  if (!_class(Arg(v, 1))->Get(Arg(v, 2), r)) return Throw(v, u"the index doesn't exist");
  return Ret(v, r);
}
SQInteger class_rawset(SQVM* v) {
  try {
    v->NewSlotA(Arg(v, 1), Arg(v, 2), Arg(v, 3), SQObjectPtr(), false, true);
  } catch (SQException&) {
    return SQ_ERROR;
  }
  return Ret(v, Arg(v, 1));
}
SQInteger class_rawin(SQVM* v) {
  SQObjectPtr r;
  return Ret(v, SQObjectPtr(_class(Arg(v, 1))->Get(Arg(v, 2), r)));
}
SQInteger class_newmember(SQVM* v) {
  SQObjectPtr attrs;
  bool bstatic = false;
  if (NArgs(v) > 3) attrs = Arg(v, 4);
  if (NArgs(v) > 4) bstatic = !sq_isfalse(Arg(v, 5));
  try {
    v->NewSlotA(Arg(v, 1), Arg(v, 2), Arg(v, 3), attrs, bstatic, true);
  } catch (SQException&) {
    return SQ_ERROR;
  }
  return 0;
}
SQInteger class_getbase(SQVM* v) { return SQ_SUCCEEDED(sq_getbase(v, 1)) ? 1 : SQ_ERROR; }

SQInteger instance_getclass(SQVM* v) { return Ret(v, SQObjectPtr(_instance(Arg(v, 1))->_class)); }
SQInteger instance_rawget(SQVM* v) {
  SQObjectPtr r;
  if (!_instance(Arg(v, 1))->Get(Arg(v, 2), r)) return Throw(v, u"the index doesn't exist");
  return Ret(v, r);
}
SQInteger instance_rawset(SQVM* v) {
  if (!_instance(Arg(v, 1))->Set(Arg(v, 2), Arg(v, 3))) return Throw(v, u"the index doesn't exist");
  return Ret(v, Arg(v, 1));
}
SQInteger instance_rawin(SQVM* v) {
  SQObjectPtr r;
  return Ret(v, SQObjectPtr(_instance(Arg(v, 1))->Get(Arg(v, 2), r)));
}

SQInteger weakref_ref(SQVM* v) { return Ret(v, SQObjectPtr(_weakref(Arg(v, 1))->_obj)); }

struct Reg {
  const char* name;
  SQFUNCTION f;
  SQInteger nparams;
  const char* mask;
};

SQObjectPtr MakeDelegate(SQVM* v, std::initializer_list<Reg> regs) {
  SQTable* t = SQTable::Create(v->_ss, (SQInteger)regs.size());
  SQObjectPtr to(t);
  for (auto& r : regs) {
    SQNativeClosure* nc = new SQNativeClosure(v->_ss, r.f);
    SQObjectPtr nco(nc);
    nc->_name = SQObjectPtr(v->_ss->NewStringA(r.name));
    v->Push(nco);
    sq_setparamscheck(v, r.nparams, r.mask ? sq_ascii(r.mask).c_str() : nullptr);
    v->Pop();
    t->NewSlot(nc->_name, nco);
  }
  return to;
}

}  // namespace

void SQInitBaseLib(SQVM* v) {
  SQSharedState* ss = v->_ss;
  SQObjectPtr base = MakeDelegate(
      v, {{"print", base_print, 2, nullptr},
          {"error", base_error, 2, nullptr},
          {"assert", base_assert, -2, nullptr},
          {"type", base_type, 2, nullptr},
          {"getroottable", base_getroottable, 1, nullptr},
          {"setroottable", base_setroottable, 2, nullptr},
          {"getconsttable", base_getconsttable, 1, nullptr},
          {"setconsttable", base_setconsttable, 2, nullptr},
          {"compilestring", base_compilestring, -2, ".ss"},
          {"array", base_array, -2, ".n"},
          {"seterrorhandler", base_seterrorhandler, 2, ".c|o"},
          {"geterrorhandler", base_geterrorhandler, 1, nullptr},
          {"getstackinfos", base_getstackinfos, 2, ".n"},
          {"collectgarbage", base_collectgarbage, 1, nullptr},
          {"callee", base_callee, 1, nullptr}});
  SQTable* root = _table(ss->_root_table);
  SQObjectPtr k, val;
  for (SQInteger pos = 0; (pos = _table(base)->Next(pos, k, val)) >= 0;) root->NewSlot(k, val);

  ss->_number_default_delegate = MakeDelegate(
      v, {{"tointeger", number_tointeger, 1, "n|b"}, {"tofloat", number_tofloat, 1, "n|b"},
          {"tostring", obj_tostring, 1, "."}, {"tochar", number_tochar, 1, "n|b"}, {"weakref", obj_weakref, 1, nullptr}});
  ss->_string_default_delegate = MakeDelegate(
      v, {{"len", obj_len, 1, "s"}, {"tointeger", string_tointeger, -1, "sn"}, {"tofloat", string_tofloat, 1, "s"},
          {"tostring", obj_tostring, 1, "."}, {"slice", string_slice, -1, "s n  n"}, {"find", string_find, -2, "s s n"},
          {"tolower", string_tolower, 1, "s"}, {"toupper", string_toupper, 1, "s"}, {"weakref", obj_weakref, 1, nullptr}});
  ss->_table_default_delegate = MakeDelegate(
      v, {{"len", obj_len, 1, "t"}, {"rawget", table_rawget, 2, "t"}, {"rawset", table_rawset, 3, "t"},
          {"rawdelete", table_rawdelete, 2, "t"}, {"rawin", table_rawin, 2, "t"}, {"weakref", obj_weakref, 1, nullptr},
          {"tostring", obj_tostring, 1, "."}, {"clear", table_clear, 1, "."},
          {"setdelegate", table_setdelegate, 2, ".t|o"}, {"getdelegate", table_getdelegate, 1, "."}});
  ss->_array_default_delegate = MakeDelegate(
      v, {{"len", obj_len, 1, "a"}, {"append", array_append, 2, "a"}, {"push", array_append, 2, "a"},
          {"extend", array_extend, 2, "aa"}, {"pop", array_pop, 1, "a"}, {"top", array_top, 1, "a"},
          {"insert", array_insert, 3, "an"}, {"remove", array_remove, 2, "an"}, {"resize", array_resize, -2, "an"},
          {"sort", array_sort, -1, "ac"}, {"reverse", array_reverse, 1, "a"}, {"slice", array_slice, -1, "ann"},
          {"weakref", obj_weakref, 1, nullptr}, {"tostring", obj_tostring, 1, "."}, {"clear", array_clear, 1, "."},
          {"map", array_map, 2, "ac"}, {"apply", array_apply, 2, "ac"}, {"reduce", array_reduce, -2, "ac"},
          {"filter", array_filter, 2, "ac"}, {"find", array_find, 2, "a."}});
  ss->_closure_default_delegate = MakeDelegate(
      v, {{"call", closure_call, -1, "c"}, {"pcall", closure_pcall, -1, "c"}, {"acall", closure_acall, 2, "ca"},
          {"pacall", closure_pacall, 2, "ca"}, {"weakref", obj_weakref, 1, nullptr}, {"tostring", obj_tostring, 1, "."},
          {"bindenv", closure_bindenv, 2, "c x|y|t"}, {"getinfos", closure_getinfos, 1, "c"}});
  ss->_generator_default_delegate = MakeDelegate(
      v, {{"getstatus", generator_getstatus, 1, "g"}, {"weakref", obj_weakref, 1, nullptr},
          {"tostring", obj_tostring, 1, "."}});
  ss->_class_default_delegate = MakeDelegate(
      v, {{"getattributes", class_getattributes, 2, "y."}, {"setattributes", class_setattributes, 3, "y.."},
          {"rawget", class_rawget, 2, "y"}, {"rawset", class_rawset, 3, "y"}, {"rawin", class_rawin, 2, "y"},
          {"weakref", obj_weakref, 1, nullptr}, {"tostring", obj_tostring, 1, "."},
          {"instance", class_instance, 1, "y"}, {"getbase", class_getbase, 1, "y"},
          {"newmember", class_newmember, -3, "y"}});
  ss->_instance_default_delegate = MakeDelegate(
      v, {{"getclass", instance_getclass, 1, "x"}, {"rawget", instance_rawget, 2, "x"},
          {"rawset", instance_rawset, 3, "x"}, {"rawin", instance_rawin, 2, "x"},
          {"weakref", obj_weakref, 1, nullptr}, {"tostring", obj_tostring, 1, "."}});
  ss->_weakref_default_delegate = MakeDelegate(
      v, {{"ref", weakref_ref, 1, "r"}, {"weakref", obj_weakref, 1, nullptr}, {"tostring", obj_tostring, 1, "."}});
}

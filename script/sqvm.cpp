// The interpreter: value operations (get/set, arithmetic, comparison, conversion) and the
// bytecode loop. Script-to-script calls run inside one loop; native functions and
// metamethods recurse through Call(), bounded by kMaxNesting.
#include "script/sqvm.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>
#include "script/sqstdlib.h"

namespace {
// Bounds the C stack. Execute and CallNative each add one level while they run, so metamethods
// that keep calling each other end in a script error once 100 levels are active instead of
// exhausting the native stack.
constexpr SQInteger kMaxNesting = 100;       // native calls and metamethods nested in C
// Calls made by OP_CALL to script functions add a frame but no C recursion, which is why this
// limit can be so much higher than the native one.
constexpr SQInteger kMaxCallDepth = 20000;   // script frames
// StartCall, CallNative, the resume path in Execute and the fast path of OP_CALL all test for this
// margin before building a frame. Another way of entering a frame would need the same test,
// because running off the end of the stack aborts the process.
constexpr SQInteger kStackMargin = 256;      // slots kept free above a frame for native pushes
// 131072 slots; the constructor raises a smaller request to this.
constexpr SQInteger kMinStack = 1 << 17;
}  // namespace

// Out of line so its loop gets registers of its own rather than the interpreter's spills.
// Only counted values need releasing; numbers left behind in dead slots hold nothing.
// Slot 0 (`this`) is usually counted; above it four slots share one test, since most
// frames hold little but numbers there. The loop itself calls nothing: the first value
// whose count reaches zero hands the rest of the work to ClearSlotsFrom, so the common
// return saves no registers.
__attribute__((noinline)) static void ClearSlotsFrom(SQRefCounted* last, SQObjectPtr* p, SQObjectPtr* e) {
  // The slot that held this object is already null, so code run by the release cannot reach the
  // dying object through it.
  sq_release_last(last);
  for (; p < e; p++)
    if (ISREFCOUNTED(p->_type)) p->Null();
}

// Takes one count off a slot whose type must already be known to be counted. The slot is nulled
// before the count drops. An object that reaches zero is not freed here but reported through last,
// and the caller must then pass it to sq_release_last.
SQ_INLINE static bool DropSlot(SQObjectPtr& o, SQRefCounted*& last) {
  SQRefCounted* r = o._unVal.pRefCounted;
  o._type = OT_NULL;
  o._unVal.raw = 0;
  if (--r->_uiRef != 0) return false;
  last = r;
  return true;
}

__attribute__((noinline)) static void ClearSlots(SQObjectPtr* p, SQObjectPtr* e) {
  SQRefCounted* last;
  if (p < e) {
    if (ISREFCOUNTED(p->_type) && DropSlot(*p, last)) return ClearSlotsFrom(last, p + 1, e);
    p++;
  }
  for (; e - p >= 4; p += 4) {
    // ORing the tags leaves SQOBJECT_REF_COUNTED set if at least one of the four slots holds a
    // counted value. A frame of 11 slots is handled as slot 0 alone, two groups of four and two
    // single slots in the last loop.
    if (ISREFCOUNTED(p[0]._type | p[1]._type | p[2]._type | p[3]._type)) {
      for (int i = 0; i < 4; i++)
        if (ISREFCOUNTED(p[i]._type) && DropSlot(p[i], last)) return ClearSlotsFrom(last, p + i + 1, e);
    }
  }
  for (; p < e; p++)
    if (ISREFCOUNTED(p->_type) && DropSlot(*p, last)) return ClearSlotsFrom(last, p + 1, e);
}

// Widens byte by byte; going through unsigned char keeps a byte above 127 from being sign-extended
// into a wrong code unit. The input must end with a zero.
std::u16string sq_ascii(const char* s) {
  std::u16string r;
  while (*s) r.push_back((SQChar)(unsigned char)*s++);
  return r;
}
// Writes no terminator, so the returned length is the only end mark. The longest result is the 11
// characters of -2147483648, whose magnitude 2147483648 still fits the unsigned type. The do-while
// gives 0 its one digit.
SQInteger sq_formatint(SQInteger i, SQChar* buf) {
  // Digits backwards from the magnitude, which unsigned arithmetic keeps exact for INT_MIN.
  SQChar tmp[12];
  SQInteger n = 0;
  uint32_t u = i < 0 ? 0u - (uint32_t)i : (uint32_t)i;
  do {
    tmp[n++] = (SQChar)('0' + u % 10);
    u /= 10;
  } while (u);
  SQInteger len = 0;
  if (i < 0) buf[len++] = '-';
  while (n) buf[len++] = tmp[--n];
  return len;
}
// %g keeps six significant digits and drops trailing zeros: 0.5 gives 0.5, 2.0 gives 2 and
// 1234567.0 gives 1.23457e+06. A float with a whole value can therefore read like an integer. No
// terminator is written here either.
SQInteger sq_formatfloat(SQFloat f, SQChar* buf) {
  char tmp[kSQNumberTextMax];
  int n = std::snprintf(tmp, sizeof tmp, "%g", (double)f);
  if (n < 0) n = 0;
  // snprintf reports the length the full text would have had, so n is cut to what tmp really
  // holds.
  if (n >= (int)sizeof tmp) n = (int)sizeof tmp - 1;
  for (int k = 0; k < n; k++) buf[k] = (SQChar)(unsigned char)tmp[k];
  return n;
}
std::u16string sq_inttostr(SQInteger i) {
  SQChar buf[kSQNumberTextMax];
  return std::u16string(buf, (size_t)sq_formatint(i, buf));
}
std::u16string sq_floattostr(SQFloat f) {
  SQChar buf[kSQNumberTextMax];
  return std::u16string(buf, (size_t)sq_formatfloat(f, buf));
}

SQString* SQSharedState::NewStringA(const char* s) { return NewString(sq_ascii(s)); }

void SQInitBaseLib(SQVM* v);  // sqbaselib.cpp

// The order must match SQMetaMethod: the constructor stores name i under index i, and
// GetDelegateMetaMethod looks it up by enum value. A name out of place would make one operator
// call the handler of another.
static const char* const kMetaNames[MT_LAST] = {
    "_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get", "_typeof", "_nexti",
    "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

// Builds the shared state from the bottom up: the string table has to be ready before the first
// NewStringA, and the base library is set up last, when the stack, the names and the root table
// exist.
SQVM::SQVM(SQInteger stacksize) : _callsstack((size_t)kMaxCallDepth + 1) {
  _ss = new SQSharedState();
  _ss->_strings.Init(_ss);
  if (stacksize < kMinStack) stacksize = kMinStack;
  // The stack gets its full size here. Open outers point straight into this vector and the
  // interpreter keeps a pointer to its frame, so a later reallocation would leave both dangling.
  // Entering a frame therefore raises an error at the end of the stack instead of growing it.
  _stack.resize((size_t)stacksize);
  _stacksize = stacksize;
  for (int i = 0; i < MT_LAST; i++) _ss->_metamethodnames[i] = SQObjectPtr(_ss->NewStringA(kMetaNames[i]));
  _ss->_constructoridx = SQObjectPtr(_ss->NewStringA("constructor"));
  _ss->_consts = SQObjectPtr(SQTable::Create(_ss, 0));
  _ss->_registry = SQObjectPtr(SQTable::Create(_ss, 0));
  _ss->_root_table = SQObjectPtr(SQTable::Create(_ss, 0));
  SQInitBaseLib(this);
}

// Teardown starts with what running scripts use and ends with what holds the engine together:
// stack, frames and outers, references of native code, shared tables, leftover cycles, and last
// the names and the shared state itself. The shared state has to outlive the values, since the
// remaining objects are found through its list.
SQVM::~SQVM() {
  _ss->_closing = true;
  for (auto& o : _stack) o.Null();
  _callsstack.clear();
  _etraps.clear();
  CloseOuters(0);
  _lasterror.Null();
  // References held by native code
  auto refs = std::move(_ss->_refs);
  for (auto& r : refs) {
    // hold adds a count of its own, so the object outlives the loop that gives back the recorded
    // references. With a recorded count of 3 the loop releases three times, and the object can go
    // only when hold leaves scope.
    SQObjectPtr hold(r.second.first);
    for (SQUnsignedInteger i = 0; i < r.second.second; i++) sq_release_raw(r.second.first._type, r.second.first._unVal);
  }
  refs.clear();
  SQSharedState* ss = _ss;
  ss->_errorhandler.Null();
  ss->_root_table.Null();
  ss->_registry.Null();
  ss->_consts.Null();
  ss->_table_default_delegate.Null();
  ss->_array_default_delegate.Null();
  ss->_string_default_delegate.Null();
  ss->_number_default_delegate.Null();
  ss->_closure_default_delegate.Null();
  ss->_generator_default_delegate.Null();
  ss->_class_default_delegate.Null();
  ss->_instance_default_delegate.Null();
  ss->_weakref_default_delegate.Null();
  // Whatever is left lives in reference cycles: clear every object so the cycles fall
  // apart and each object (and its release hook) goes exactly once.
  std::vector<SQCollectable*> all;
  // The objects are gathered in a vector first, because finalizing and releasing them can change
  // the linked list.
  for (SQCollectable* c = ss->_gchead; c; c = c->_gcnext) all.push_back(c);
  // The extra count keeps each object in memory while Finalize drops the references between them.
  // Without it, one Finalize could free an object that the vector still points to.
  for (SQCollectable* c : all) c->_uiRef++;
  for (SQCollectable* c : all) c->Finalize();
  for (SQCollectable* c : all)
    if (--c->_uiRef == 0) c->Release();
  // Anything still alive is held from outside the engine; run the hooks it still owes.
  for (SQCollectable* c = ss->_gchead; c; c = c->_gcnext) {
    if (c->GetType() == OT_INSTANCE) static_cast<SQInstance*>(c)->CallReleaseHook();
  }
  for (int i = 0; i < MT_LAST; i++) ss->_metamethodnames[i].Null();
  ss->_constructoridx.Null();
  delete ss;
}

void SQVM::StackOverflowPush() {
  // Only natives that push far beyond their frame get here; the frame checks leave
  // kStackMargin slots free for them.
  std::fprintf(stderr, "script VM: value stack exhausted\n");
  std::abort();
}

// ------------------------------------------------------------------ errors

void SQVM::Raise(const SQObjectPtr& err) {
  // The error value travels in _lasterror; the C++ exception itself carries nothing. Clearing
  // _errorreported marks the error as new, so the error handler is called for it at most once even
  // if several nested runs see it pass.
  _lasterror = err;
  _errorreported = false;
  throw SQException();
}

// The format works on UTF-16, so %s expects a char16_t string. Control does not come back, which
// is why callers need no return or break after it.
void SQVM::RaiseStr(const SQChar* fmt, ...) {
  SQChar buf[512];
  va_list ap;
  va_start(ap, fmt);
  sqstd_vformat(buf, 512, fmt, ap);
  va_end(ap);
  Raise(MakeString(buf));
}

// Strings and numbers are shown by value, other keys by their type name. ToString is not used, so
// building the message does not run a _tostring metamethod.
static std::u16string PrintableKey(SQVM* v, const SQObject& key) {
  switch (key._type) {
    case OT_STRING: return std::u16string(_stringval(key), (size_t)_string(key)->_len);
    case OT_INTEGER: return sq_inttostr(_integer(key));
    case OT_FLOAT: return sq_floattostr(_float(key));
    default: (void)v; return GetTypeName(key);
  }
}

void SQVM::RaiseIdxError(const SQObject& key) {
  std::u16string k = PrintableKey(this, key);
  RaiseStr(u"the index '%s' does not exist", k.c_str());
}

void SQVM::RaiseCompareError(const SQObject& a, const SQObject& b) {
  RaiseStr(u"comparison between '%s' and '%s'", GetTypeName(a), GetTypeName(b));
}

// Turns a parameter mask back into words for the error message. Bit 2 stands for integer and bit 3
// for float, so the mask 12 gives "integer or float".
static std::u16string TypeMaskText(SQInteger mask) {
  static const struct {
    SQObjectType t;
    const char* n;
  } names[] = {{OT_NULL, "null"}, {OT_INTEGER, "integer"}, {OT_FLOAT, "float"}, {OT_BOOL, "bool"},
               {OT_STRING, "string"}, {OT_TABLE, "table"}, {OT_ARRAY, "array"}, {OT_USERDATA, "userdata"},
               {OT_CLOSURE, "closure"}, {OT_NATIVECLOSURE, "native closure"}, {OT_GENERATOR, "generator"},
               {OT_USERPOINTER, "userpointer"}, {OT_THREAD, "thread"}, {OT_CLASS, "class"},
               {OT_INSTANCE, "instance"}, {OT_WEAKREF, "weak reference"}};
  std::u16string s;
  for (auto& n : names) {
    if (mask & (1 << (n.t & 0xFF))) {
      if (!s.empty()) s += u" or ";
      s += sq_ascii(n.n);
    }
  }
  return s;
}

void SQVM::RaiseParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type) {
  std::u16string exp = TypeMaskText(typemask);
  RaiseStr(u"parameter %d has an invalid type '%s' ; expected: '%s'", (int)nparam,
           GetTypeName((SQObjectType)type), exp.c_str());
}

// inhandler stops an error inside the handler from starting the handler again. The error is copied
// to saved because the handler's own run may replace _lasterror, and callers pass a reference to
// that very field. The handler gets the root table as `this` and the error as its argument; its
// result is dropped.
void SQVM::CallErrorHandler(const SQObjectPtr& err) {
  SQObjectPtr h = _ss->_errorhandler;
  if (h._type != OT_CLOSURE && h._type != OT_NATIVECLOSURE) return;
  static thread_local bool inhandler = false;
  if (inhandler) return;
  inhandler = true;
  SQObjectPtr saved = err;
  Push(_ss->_root_table);
  Push(saved);
  SQObjectPtr dummy;
  Call(h, 2, _top - 2, dummy, false);
  Pop(2);
  _lasterror = saved;
  inhandler = false;
}

// ------------------------------------------------------------------ conversions

void SQVM::ToString(const SQObjectPtr& o, SQObjectPtr& res) {
  switch (o._type) {
    case OT_STRING: res = o; return;
    case OT_INTEGER: {
      SQChar buf[kSQNumberTextMax];
      res = MakeString(buf, sq_formatint(_integer(o), buf));
      return;
    }
    case OT_FLOAT: {
      SQChar buf[kSQNumberTextMax];
      res = MakeString(buf, sq_formatfloat(_float(o), buf));
      return;
    }
    case OT_BOOL: res = MakeString(_integer(o) ? u"true" : u"false"); return;
    case OT_NULL: res = MakeString(u"null"); return;
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
      SQObjectPtr mm;
      if (GetMetaMethod(o, MT_TOSTRING, mm)) {
        Push(o);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 1, r) && r._type == OT_STRING) {
          res = r;
          return;
        }
        if (r._type == OT_STRING) {
          res = r;
          return;
        }
      }
      [[fallthrough]];
    }
    default: {
      char buf[64];
      // The text is built in two passes: snprintf fills in the address and turns %%s into %s,
      // which the UTF-16 format below replaces with the type name.
      std::snprintf(buf, sizeof buf, "(%%s : 0x%p)", (void*)o._unVal.pUserPointer);
      std::u16string f = sq_ascii(buf);
      SQChar out[96];
      sqstd_sformat(out, 96, f.c_str(), GetTypeName(o));
      res = MakeString(out);
    }
  }
}

namespace {
// The text of one operand of a concatenation. Strings are used in place and numbers are
// formatted into num, so neither becomes a string object of its own.
struct CatText {
  SQObjectPtr str;  // keeps a string operand, or holds what ToString made
  SQChar num[kSQNumberTextMax];
  // May point into num of the same object, so a CatText must not be copied or moved once CatTextOf
  // has filled it.
  const SQChar* p = nullptr;
  SQInteger len = 0;
};
}  // namespace

static void CatTextOf(SQVM* v, const SQObjectPtr& o, CatText& t) {
  switch (o._type) {
    case OT_INTEGER: t.len = sq_formatint(_integer(o), t.num); t.p = t.num; return;
    case OT_FLOAT: t.len = sq_formatfloat(_float(o), t.num); t.p = t.num; return;
    case OT_STRING: t.str = o; break;
    default: v->ToString(o, t.str); break;
  }
  t.p = _stringval(t.str);
  t.len = _string(t.str)->_len;
}

// Both texts are ready before dest is written, so dest may be one of the operands. The string
// table receives the two pieces separately and no joined copy is made here: "ab" and the integer
// 12 arrive as two pieces of length 2.
void SQVM::StringCat(const SQObjectPtr& a, const SQObjectPtr& b, SQObjectPtr& dest) {
  CatText ta, tb;
  CatTextOf(this, a, ta);
  CatTextOf(this, b, tb);
  if (ta.len + tb.len > kSQMaxStringLength) RaiseStr(u"out of memory");
  dest = SQObjectPtr(_ss->_strings.Add(ta.p, ta.len, tb.p, tb.len));
}

// A _typeof metamethod supplies the result as it is, whatever its type. Without one, dest gets the
// name of the built-in type.
void SQVM::TypeOf(const SQObjectPtr& o, SQObjectPtr& dest) {
  if (o._type == OT_TABLE || o._type == OT_INSTANCE || o._type == OT_USERDATA) {
    SQObjectPtr mm;
    if (GetMetaMethod(o, MT_TYPEOF, mm)) {
      Push(o);
      CallMetaMethod(mm, 1, dest);
      return;
    }
  }
  dest = MakeString(GetTypeName(o));
}

// ------------------------------------------------------------------ metamethods

bool SQVM::GetDelegateMetaMethod(SQTable* del, SQMetaMethod mm, SQObjectPtr& out) {
  // Asks this one table only; no chain of delegates is followed here.
  return del && del->Get(_ss->_metamethodnames[mm], out);
}

// Tables and userdata find their metamethods as ordinary slots of the delegate, so a _get stored
// in the table itself is not used as a metamethod. Instances and classes read an array in the
// class, indexed by SQMetaMethod, where null means there is none.
bool SQVM::GetMetaMethod(const SQObjectPtr& o, SQMetaMethod mm, SQObjectPtr& closure) {
  switch (o._type) {
    case OT_TABLE: return GetDelegateMetaMethod(_table(o)->_delegate, mm, closure);
    case OT_USERDATA: return GetDelegateMetaMethod(_userdata(o)->_delegate, mm, closure);
    case OT_INSTANCE:
      closure = _instance(o)->_class->_metamethods[mm];
      return closure._type != OT_NULL;
    case OT_CLASS:
      closure = _class(o)->_metamethods[mm];
      return closure._type != OT_NULL;
    default: return false;
  }
}

// Calls closure with the nparams values on top of the stack and pops them; raises on error.
bool SQVM::CallMetaMethod(const SQObjectPtr& closure, SQInteger nparams, SQObjectPtr& outres) {
  // A copy, since closure may refer to storage that changes during the call. The parameters are
  // popped before the exception is thrown, which keeps the stack balanced on both paths.
  SQObjectPtr c = closure;
  bool ok = Call(c, nparams, _top - nparams, outres, true);
  Pop(nparams);
  if (!ok) throw SQException();
  return true;
}

// ------------------------------------------------------------------ get / set

enum { FALLBACK_OK, FALLBACK_NO_MATCH, FALLBACK_ERROR };

// The second stage of Get, for keys the object does not hold itself. The delegate is searched by a
// full Get, which in turn tries its own delegate and _get; only then is the _get of self called.
int SQVM::FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest) {
  SQTable* del = nullptr;
  switch (self._type) {
    case OT_TABLE: del = _table(self)->_delegate; break;
    case OT_USERDATA: del = _userdata(self)->_delegate; break;
    case OT_INSTANCE: break;
    default: return FALLBACK_NO_MATCH;
  }
  if (del) {
    // Lookups walk delegate chains recursively; a chain deeper than any real use is an
    // error rather than a native stack overflow.
    if (_delegatedepth >= 256) RaiseStr(u"delegate chain too deep");
    _delegatedepth++;
    // Gives the depth back on each way out, including an exception from the nested Get.
    struct Depth {
      SQInteger& d;
      ~Depth() { d--; }
    } depth{_delegatedepth};
    // rootfallback is false here, which leaves the root table to the outermost Get, after the
    // object's own _get has had its turn.
    if (Get(SQObjectPtr(del), key, dest, false, false)) return FALLBACK_OK;
  } else if (self._type != OT_INSTANCE) {
    return FALLBACK_NO_MATCH;
  }
  SQObjectPtr closure;
  if (GetMetaMethod(self, MT_GET, closure)) {
    Push(self);
    Push(key);
    bool ok = Call(closure, 2, _top - 2, dest, false);
    Pop(2);
    if (ok) return FALLBACK_OK;
    // A _get that throws null declares the key unknown and the search goes on. Any other thrown
    // value is passed up as it is.
    if (_lasterror._type != OT_NULL) throw SQException();  // a real error, not "not found"
  }
  return FALLBACK_NO_MATCH;
}

// Finds the built-in methods by type. It is asked after the object and its delegates, so a slot
// there hides a built-in method of the same name.
bool SQVM::InvokeDefaultDelegate(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest) {
  SQObjectPtr* ddel = nullptr;
  switch (self._type) {
    case OT_TABLE: ddel = &_ss->_table_default_delegate; break;
    case OT_ARRAY: ddel = &_ss->_array_default_delegate; break;
    case OT_STRING: ddel = &_ss->_string_default_delegate; break;
    case OT_INTEGER: case OT_FLOAT: case OT_BOOL: ddel = &_ss->_number_default_delegate; break;
    case OT_CLOSURE: case OT_NATIVECLOSURE: ddel = &_ss->_closure_default_delegate; break;
    case OT_GENERATOR: ddel = &_ss->_generator_default_delegate; break;
    case OT_CLASS: ddel = &_ss->_class_default_delegate; break;
    case OT_INSTANCE: ddel = &_ss->_instance_default_delegate; break;
    case OT_WEAKREF: ddel = &_ss->_weakref_default_delegate; break;
    default: return false;
  }
  return ddel->_type == OT_TABLE && _table(*ddel)->Get(key, dest);
}

// Tries, in order, the object itself, its delegate and _get, the built-in methods and, if asked,
// the root table. raw leaves out the middle steps. An unknown key returns false and the caller
// decides whether that is an error, but a number out of range on an array or string raises at once
// unless raw is set.
bool SQVM::Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool rootfallback) {
  switch (self._type) {
    case OT_TABLE:
      if (_table(self)->Get(key, dest)) return true;
      break;
    case OT_ARRAY:
      if (sq_isnumeric(key)) {
        if (_array(self)->Get(tointeger(key), dest)) return true;
        if (!raw) RaiseIdxError(key);
        return false;
      }
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest)) return true;
      break;
    case OT_CLASS:
      if (_class(self)->Get(key, dest)) return true;
      break;
    case OT_STRING:
      if (sq_isnumeric(key)) {
        SQInteger n = tointeger(key);
        SQString* s = _string(self);
        // Negative indexes count from the end: in a string of length 3, -1 becomes 2 and reads the
        // last character, while -4 becomes -1 and is out of range. The result is the code unit as
        // an integer, not a string.
        if (n < 0) n += s->_len;
        if (n >= 0 && n < s->_len) {
          dest = SQObjectPtr((SQInteger)s->_val[n]);
          return true;
        }
        if (!raw) RaiseIdxError(key);
        return false;
      }
      break;
    default: break;
  }
  if (!raw) {
    switch (FallBackGet(self, key, dest)) {
      case FALLBACK_OK: return true;
      default: break;
    }
    if (InvokeDefaultDelegate(self, key, dest)) return true;
  }
  if (rootfallback && _table(_ss->_root_table)->Get(key, dest)) return true;
  return false;
}

// Answers `in` without running _get, so a key that only a metamethod would supply counts as
// absent. Built-in methods are not considered either.
bool SQVM::Exists(const SQObjectPtr& self, const SQObjectPtr& key) {
  SQObjectPtr tmp;
  switch (self._type) {
    case OT_TABLE:
      for (SQTable* t = _table(self); t; t = t->_delegate)
        if (t->Get(key, tmp)) return true;
      return false;
    case OT_ARRAY:
      // The unsigned comparison rejects negative indexes as well: -1 becomes 4294967295, which no
      // array size reaches.
      return sq_isnumeric(key) && (SQUnsignedInteger)tointeger(key) < (SQUnsignedInteger)_array(self)->Size();
    case OT_STRING:
      return sq_isnumeric(key) && (SQUnsignedInteger)tointeger(key) < (SQUnsignedInteger)_string(self)->_len;
    case OT_INSTANCE: return _instance(self)->Get(key, tmp);
    case OT_CLASS: return _class(self)->Get(key, tmp);
    case OT_USERDATA:
      for (SQTable* t = _userdata(self)->_delegate; t; t = t->_delegate)
        if (t->Get(key, tmp)) return true;
      return false;
    default: return false;
  }
}

// Returns false when nothing took the value; creating slots is left to NewSlot. The order is the
// object, its immediate delegate, _set and, if asked, the root table. A write that lands in a
// delegate is seen by the other objects that share it.
bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool rootfallback) {
  switch (self._type) {
    case OT_TABLE:
      if (_table(self)->Set(key, val)) return true;
      break;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val)) return true;
      break;
    case OT_CLASS: {
      // Existing members (statics included) can be replaced through the class.
      SQObjectPtr idx;
      if (_class(self)->_members->Get(key, idx)) {
        // The members table maps a name to a packed number: SQ_MEMBER_FIELD tells which of the two
        // vectors the member is in, and SQ_MEMBER_IDX gives its position there.
        SQInteger m = _integer(idx);
        if (m & SQ_MEMBER_FIELD)
          _class(self)->_defaultvalues[(size_t)SQ_MEMBER_IDX(m)].val = val;
        else
          _class(self)->_methods[(size_t)SQ_MEMBER_IDX(m)].val = val;
        return true;
      }
      break;
    }
    case OT_ARRAY:
      if (!sq_isnumeric(key)) RaiseStr(u"indexing %s with %s", GetTypeName(self), GetTypeName(key));
      if (_array(self)->Set(tointeger(key), val)) return true;
      RaiseIdxError(key);
    default: break;
  }
  // Delegates and _set
  SQTable* del = nullptr;
  if (self._type == OT_TABLE) del = _table(self)->_delegate;
  if (self._type == OT_USERDATA) del = _userdata(self)->_delegate;
  if (del && del->Set(key, val)) return true;
  if (self._type == OT_TABLE || self._type == OT_INSTANCE || self._type == OT_USERDATA) {
    SQObjectPtr closure;
    if (GetMetaMethod(self, MT_SET, closure)) {
      Push(self);
      Push(key);
      Push(val);
      SQObjectPtr res;
      bool ok = Call(closure, 3, _top - 3, res, false);
      Pop(3);
      if (ok) return true;
      // As in FallBackGet, a _set that throws null declines the key and lets the search continue.
      if (_lasterror._type != OT_NULL) throw SQException();
    }
  }
  if (rootfallback && _table(_ss->_root_table)->Set(key, val)) return true;
  return false;
}

void SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  NewSlotA(self, key, val, SQObjectPtr(), bstatic, false);
}

// _newslot runs only for a key the table lacks, so using the operator on an existing slot just
// replaces its value. A class with _newmember hands over each new member together with its
// attributes and the static flag, and adds nothing by itself. raw skips both metamethods.
void SQVM::NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                    const SQObjectPtr& attrs, bool bstatic, bool raw) {
  if (key._type == OT_NULL) RaiseStr(u"null cannot be used as index");
  switch (self._type) {
    case OT_TABLE: {
      SQTable* t = _table(self);
      if (!raw && t->_delegate) {
        SQObjectPtr tmp, mm;
        if (!t->Get(key, tmp) && GetDelegateMetaMethod(t->_delegate, MT_NEWSLOT, mm)) {
          Push(self);
          Push(key);
          Push(val);
          CallMetaMethod(mm, 3, tmp);
          return;
        }
      }
      t->NewSlot(key, val);
      return;
    }
    case OT_CLASS: {
      SQClass* c = _class(self);
      SQObjectPtr mm = c->_metamethods[MT_NEWMEMBER];
      if (!raw && mm._type != OT_NULL) {
        Push(self);
        Push(key);
        Push(val);
        Push(attrs);
        Push(SQObjectPtr(bstatic));
        SQObjectPtr tmp;
        CallMetaMethod(mm, 5, tmp);
        return;
      }
      // The two causes of a failure are told apart afterwards: the class is locked, or else the
      // name is taken.
      if (!c->NewSlot(_ss, key, val, bstatic)) {
        if (c->_locked) RaiseStr(u"trying to modify a class that has already been instantiated");
        std::u16string k = PrintableKey(this, key);
        RaiseStr(u"the property '%s' already exists", k.c_str());
      }
      if (attrs._type != OT_NULL) c->SetAttributes(key, attrs);
      return;
    }
    case OT_INSTANCE: RaiseStr(u"class instances do not support the new slot operator");
    default: RaiseStr(u"indexing %s with %s", GetTypeName(self), GetTypeName(key));
  }
}

// _delslot takes precedence even when the key exists. Without it only tables can lose a slot. The
// value is read into t before Remove, so that it can be handed back as the result.
void SQVM::DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res) {
  switch (self._type) {
    case OT_TABLE: case OT_INSTANCE: case OT_USERDATA: {
      SQObjectPtr mm;
      if (GetMetaMethod(self, MT_DELSLOT, mm)) {
        Push(self);
        Push(key);
        CallMetaMethod(mm, 2, res);
        return;
      }
      if (self._type != OT_TABLE) RaiseStr(u"cannot delete a slot from %s", GetTypeName(self));
      SQObjectPtr t;
      if (!_table(self)->Get(key, t)) RaiseIdxError(key);
      _table(self)->Remove(key);
      res = t;
      return;
    }
    default: RaiseStr(u"attempt to delete a slot from a %s", GetTypeName(self));
  }
}

// ------------------------------------------------------------------ arithmetic

bool SQVM::ArithMetaMethod(int op, const SQObjectPtr& a, const SQObjectPtr& b, SQObjectPtr& dest) {
  SQMetaMethod mm;
  switch (op) {
    case '+': mm = MT_ADD; break;
    case '-': mm = MT_SUB; break;
    case '*': mm = MT_MUL; break;
    case '/': mm = MT_DIV; break;
    case '%': mm = MT_MODULO; break;
    default: return false;
  }
  SQObjectPtr closure;
  // A class reports the metamethods meant for its instances, so a class as left operand is turned
  // away. Only the left operand is asked: if v is an instance whose class defines _mul, v * 2
  // finds it and 2 * v does not.
  if (!GetMetaMethod(a, mm, closure) || a._type == OT_CLASS) return false;
  Push(a);
  Push(b);
  return CallMetaMethod(closure, 2, dest);
}

// Handles integers first, then mixed numbers as floats, then concatenation for +, and last the
// metamethod of a. The interpreter repeats the frequent number cases inline and comes here for the
// rest, so a change to the results must be made in both places.
void SQVM::Arith(int op, SQObjectPtr& trg, const SQObjectPtr& a, const SQObjectPtr& b) {
  if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
    // Unsigned arithmetic wraps where signed overflow would be undefined: 2147483647 + 1 gives
    // -2147483648.
    uint32_t x = (uint32_t)_integer(a), y = (uint32_t)_integer(b);
    SQInteger r;
    switch (op) {
      case '+': r = (SQInteger)(x + y); break;
      case '-': r = (SQInteger)(x - y); break;
      case '*': r = (SQInteger)(x * y); break;
      case '/':
        if (y == 0) RaiseStr(u"division by zero");
        // -1 is taken out because INT_MIN / -1 does not fit and traps on common processors.
        // Negating through unsigned gives INT_MIN back. Other quotients are cut toward zero, so -7
        // / 2 is -3.
        r = (_integer(b) == -1) ? (SQInteger)(0u - x) : _integer(a) / _integer(b);
        break;
      case '%':
        if (y == 0) RaiseStr(u"division by zero");
        r = (_integer(b) == -1) ? 0 : _integer(a) % _integer(b);
        break;
      default: r = 0;
    }
    trg = r;
    return;
  }
  if (sq_isnumeric(a) && sq_isnumeric(b)) {
    SQFloat x = tofloat(a), y = tofloat(b), r;
    switch (op) {
      case '+': r = x + y; break;
      case '-': r = x - y; break;
      case '*': r = x * y; break;
      case '/': r = x / y; break;
      // The result takes the sign of x, as the integer case does: -7.5 % 2 gives -1.5.
      case '%': r = std::fmod(x, y); break;
      default: r = 0;
    }
    trg = r;
    return;
  }
  if (op == '+' && (a._type == OT_STRING || b._type == OT_STRING)) {
    SQObjectPtr r;
    StringCat(a, b, r);
    trg = std::move(r);
    return;
  }
  SQObjectPtr r;
  if (ArithMetaMethod(op, a, b, r)) {
    trg = std::move(r);
    return;
  }
  SQChar ops[2] = {(SQChar)op, 0};
  RaiseStr(u"arith op %s on between '%s' and '%s'", ops, GetTypeName(a), GetTypeName(b));
}

// Only integers are accepted; floats are not converted and no metamethod is tried. Shift counts
// are taken modulo 32, so 1 << 33 gives 2. SHR keeps the sign and USHR fills with zeros: -8 >> 1
// is -4, while -8 >>> 1 is 2147483644.
void SQVM::BitwiseOp(int op, SQObjectPtr& trg, const SQObjectPtr& a, const SQObjectPtr& b) {
  if (a._type != OT_INTEGER || b._type != OT_INTEGER)
    RaiseStr(u"bitwise op between '%s' and '%s'", GetTypeName(a), GetTypeName(b));
  uint32_t x = (uint32_t)_integer(a), y = (uint32_t)_integer(b);
  SQInteger r;
  switch (op) {
    case OP_BITAND: r = (SQInteger)(x & y); break;
    case OP_BITOR: r = (SQInteger)(x | y); break;
    case OP_BITXOR: r = (SQInteger)(x ^ y); break;
    case OP_SHL: r = (SQInteger)(x << (y & 31)); break;
    case OP_SHR: r = _integer(a) >> (y & 31); break;
    case OP_USHR: r = (SQInteger)(x >> (y & 31)); break;
    default: r = 0;
  }
  trg = r;
}

void SQVM::Negate(SQObjectPtr& trg, const SQObjectPtr& o) {
  switch (o._type) {
    // Going through unsigned makes the negation of INT_MIN return INT_MIN instead of overflowing.
    case OT_INTEGER: trg = (SQInteger)(0u - (uint32_t)_integer(o)); return;
    case OT_FLOAT: trg = -_float(o); return;
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
      SQObjectPtr closure;
      if (GetMetaMethod(o, MT_UNM, closure)) {
        Push(o);
        SQObjectPtr r;
        CallMetaMethod(closure, 1, r);
        trg = std::move(r);
        return;
      }
      break;
    }
    default: break;
  }
  RaiseStr(u"attempt to negate a %s", GetTypeName(o));
}

// Runs no script code, so _cmp has no say in equality: objects are equal only if they are the same
// object. That is enough for strings, because equal texts share one object in the string table. 1
// == 1.0 is true through the float comparison, but 1 == true is false, since a bool lacks the
// numeric flag.
bool SQVM::IsEqual(const SQObject& a, const SQObject& b) {
  if (a._type == b._type) {
    switch (a._type) {
      case OT_NULL: return true;
      case OT_INTEGER: case OT_BOOL: return _integer(a) == _integer(b);
      case OT_FLOAT: return _float(a) == _float(b);
      default: return a._unVal.pUserPointer == b._unVal.pUserPointer;
    }
  }
  if (sq_isnumeric(a) && sq_isnumeric(b)) return tofloat(a) == tofloat(b);
  return false;
}

// Gives -1, 0 or 1. Values of different types compare only if both are numbers or one is null,
// which sorts below the other; remaining pairs raise an error. Objects of one type without _cmp
// are ordered by address, which says nothing about their content.
SQInteger SQVM::ObjCmp(const SQObjectPtr& a, const SQObjectPtr& b) {
  SQObjectType t1 = a._type, t2 = b._type;
  if (t1 == t2) {
    switch (t1) {
      case OT_INTEGER: return _integer(a) < _integer(b) ? -1 : (_integer(a) == _integer(b) ? 0 : 1);
      case OT_FLOAT: return _float(a) < _float(b) ? -1 : (_float(a) == _float(b) ? 0 : 1);
      case OT_BOOL: return _integer(a) < _integer(b) ? -1 : (_integer(a) == _integer(b) ? 0 : 1);
      case OT_NULL: return 0;
      case OT_STRING: {
        if (_string(a) == _string(b)) return 0;
        SQString *x = _string(a), *y = _string(b);
        SQInteger n = x->_len < y->_len ? x->_len : y->_len;
        // Compares UTF-16 code units, not letters in the order of a language. If one string is the
        // beginning of the other, the shorter comes first, so "ab" sorts before "abc".
        for (SQInteger i = 0; i < n; i++)
          if (x->_val[i] != y->_val[i]) return x->_val[i] < y->_val[i] ? -1 : 1;
        return x->_len < y->_len ? -1 : (x->_len == y->_len ? 0 : 1);
      }
      case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
        SQObjectPtr closure;
        if (GetMetaMethod(a, MT_CMP, closure)) {
          Push(a);
          Push(b);
          SQObjectPtr res;
          CallMetaMethod(closure, 2, res);
          if (res._type != OT_INTEGER) RaiseStr(u"_cmp must return an integer");
          return _integer(res) < 0 ? -1 : (_integer(res) > 0 ? 1 : 0);
        }
        [[fallthrough]];
      }
      default:
        if (a._unVal.pUserPointer == b._unVal.pUserPointer) return 0;
        return a._unVal.pUserPointer < b._unVal.pUserPointer ? -1 : 1;
    }
  }
  if (sq_isnumeric(a) && sq_isnumeric(b)) {
    SQFloat x = tofloat(a), y = tofloat(b);
    return x < y ? -1 : (x == y ? 0 : 1);
  }
  if (t1 == OT_NULL) return -1;
  if (t2 == OT_NULL) return 1;
  RaiseCompareError(a, b);
}

// Numbers are compared directly rather than through ObjCmp. With a NaN operand each of the four
// tests is false here, whereas the three-way answer of ObjCmp would be 1 and read as greater.
bool SQVM::Compare(int op, const SQObjectPtr& a, const SQObjectPtr& b) {
  if (sq_isnumeric(a) && sq_isnumeric(b)) {
    if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
      SQInteger x = _integer(a), y = _integer(b);
      switch (op) {
        case OP_LT: return x < y;
        case OP_LE: return x <= y;
        case OP_GT: return x > y;
        default: return x >= y;
      }
    }
    SQFloat x = tofloat(a), y = tofloat(b);
    switch (op) {
      case OP_LT: return x < y;
      case OP_LE: return x <= y;
      case OP_GT: return x > y;
      default: return x >= y;
    }
  }
  SQInteger r = ObjCmp(a, b);
  switch (op) {
    case OP_LT: return r < 0;
    case OP_LE: return r <= 0;
    case OP_GT: return r > 0;
    default: return r >= 0;
  }
}

// Copies one level: objects stored in an array or instance are shared with the original. Types
// without a case of their own give back the same object.
bool SQVM::Clone(const SQObjectPtr& self, SQObjectPtr& target) {
  switch (self._type) {
    case OT_TABLE: target = SQObjectPtr(_table(self)->Clone()); return true;
    case OT_ARRAY: {
      SQArray* a = SQArray::Create(_ss, 0);
      a->_values = _array(self)->_values;
      target = SQObjectPtr(a);
      return true;
    }
    case OT_INSTANCE: {
      SQInstance* src = _instance(self);
      SQInstance* ni = src->_class->CreateInstance();
      // Owns the new instance while _cloned runs, since that call may throw. The constructor is
      // not run for a clone; _cloned gets the new instance as `this` and the original as its
      // argument.
      SQObjectPtr nio(ni);
      ni->_values = src->_values;
      // Native data is not shared between an instance and its clone: a class with inline
      // user data gets a copy of the bytes; a native pointer is left for _cloned to set.
      if (!src->_userdata.empty()) {
        ni->_userdata = src->_userdata;
        // Must point to the copy's own bytes; with the source's pointer both instances would work
        // on one buffer.
        ni->_userpointer = ni->_userdata.data();
      } else {
        ni->_userpointer = nullptr;
        ni->_hook = nullptr;
      }
      SQObjectPtr closure;
      if (GetMetaMethod(nio, MT_CLONED, closure)) {
        Push(nio);
        Push(self);
        SQObjectPtr r;
        CallMetaMethod(closure, 2, r);
      }
      target = nio;
      return true;
    }
    default: target = self; return true;
  }
}

// ------------------------------------------------------------------ classes

void SQVM::NewClass(SQObjectPtr& dest, const SQObjectPtr* base, const SQObjectPtr* attrs) {
  SQClass* b = nullptr;
  if (base) {
    if (base->_type != OT_CLASS) RaiseStr(u"trying to inherit from a %s", GetTypeName(*base));
    b = _class(*base);
  }
  SQClass* c = new SQClass(_ss, b);
  // Owns the class before _inherited runs, so an error there releases it instead of leaking it.
  SQObjectPtr co(c);
  if (attrs) c->_attributes = *attrs;
  // The metamethod is taken from the base, not from the new class. It gets the new class as `this`
  // and the attributes, or null if there are none.
  if (b && b->_metamethods[MT_INHERITED]._type != OT_NULL) {
    Push(co);
    Push(attrs ? *attrs : SQObjectPtr());
    SQObjectPtr r;
    CallMetaMethod(b->_metamethods[MT_INHERITED], 2, r);
  }
  dest = co;
}

// Allocates the instance and finds its constructor but does not run it. That is left to Call and
// CallOther, which first put the instance into the `this` slot.
void SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
  inst = SQObjectPtr(theclass->CreateInstance());
  if (!theclass->GetConstructor(constructor)) constructor.Null();
}

// ------------------------------------------------------------------ outers

SQOuter* SQVM::FindOuter(SQInteger stackidx) {
  // The open list is sorted by falling stack index, so the search stops at the first entry not
  // above the slot. With 12, 9 and 4 open, asking for 9 returns the existing cell, which is how
  // two closures share one variable; asking for 7 inserts a new cell between 9 and 4.
  SQOuter** pp = &_openouters;
  while (*pp && (*pp)->_idx > stackidx) pp = &(*pp)->_next;
  if (*pp && (*pp)->_idx == stackidx) return *pp;
  SQOuter* o = new SQOuter(_ss, &_stack[(size_t)stackidx], stackidx);
  o->_uiRef++;  // held by the open list until closed
  o->_next = *pp;
  *pp = o;
  return o;
}

// Detaches the outers at or above fromidx from the stack; the falling order lets the loop stop at
// the first one below. It has to run before the slots are cleared or reused, because the value is
// read from the slot at this moment.
void SQVM::CloseOuters(SQInteger fromidx) {
  while (_openouters && _openouters->_idx >= fromidx) {
    SQOuter* o = _openouters;
    _openouters = o->_next;
    o->_next = nullptr;
    o->_value = *o->_valptr;
    // From here on the cell points to its own value, so closures go on using _valptr without
    // knowing whether the variable is still on the stack.
    o->_valptr = &o->_value;
    if (--o->_uiRef == 0) o->Release();
  }
}

// ------------------------------------------------------------------ calls

void SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool root) {
  SQFunctionProto* f = closure->Proto();
  // `this` sits at stackbase and is counted in both nargs and _nparameters. The checks come before
  // the frame is pushed, so an error raised here finds the caller's frame still on top.
  SQInteger paramssize = f->_nparameters;
  if ((SQInteger)_callsstack.size() >= kMaxCallDepth) RaiseStr(u"stack overflow");
  if (stackbase + f->_stacksize + kStackMargin > (SQInteger)_stack.size()) RaiseStr(u"stack overflow");
  if (nargs < paramssize) {
    SQInteger ndef = (SQInteger)closure->_defaultparams.size();
    if (paramssize - nargs > ndef) RaiseStr(u"wrong number of parameters");
    // The defaults belong to the last parameters. With 4 parameters, 2 defaults and 3 arguments
    // only i = 3 is filled, from index 2 - (4 - 3) = 1, the last default. With 2 arguments, both
    // defaults are used in order.
    for (SQInteger i = nargs; i < paramssize; i++)
      _stack[(size_t)(stackbase + i)] = closure->_defaultparams[(size_t)(ndef - (paramssize - i))];
    nargs = paramssize;
  }
  if (f->_varparams) {
    // Extra arguments move into an array that takes the slot after the declared parameters. With 2
    // parameters and 5 arguments, slots 2 to 4 are moved and slot 2 then holds the array. It is
    // created even when nothing extra was passed, so the function finds an empty array rather than
    // a stale slot.
    SQInteger nvargs = nargs - paramssize;
    SQArray* arr = SQArray::Create(_ss, nvargs);
    for (SQInteger i = 0; i < nvargs; i++) arr->_values[(size_t)i] = std::move(_stack[(size_t)(stackbase + paramssize + i)]);
    _stack[(size_t)(stackbase + paramssize)] = SQObjectPtr(arr);
    nargs = paramssize + 1;
  } else if (nargs > paramssize) {
    RaiseStr(u"wrong number of parameters");
  }
  // A bound environment replaces whatever the caller passed as `this`. It is held through a weak
  // reference, so binding alone does not keep the object alive.
  if (closure->_env._type == OT_WEAKREF) _stack[(size_t)stackbase] = _weakref(closure->_env)->_obj;
  _callsstack.emplace_back();
  SQCallInfo& ci = _callsstack.back();
  ci._ip = f->_instructions.data();
  ci._literals = f->_literals.data();
  ci._closure._type = OT_CLOSURE;
  ci._closure._unVal.raw = 0;
  // The fields are set directly and no count is taken, so the caller must keep the closure alive:
  // the function register does so for script calls, keepclosure for calls through Execute.
  ci._closure._unVal.pClosure = closure;
  ci._generator = nullptr;
  ci._prevstkbase = _stackbase;
  ci._prevtop = _top;
  ci._target = target;
  // Traps above this number belong to the new frame and are dropped with it.
  ci._ntraps = (SQInteger)_etraps.size();
  ci._root = root;
  _stackbase = stackbase;
  _top = stackbase + f->_stacksize;
}

// The order matters. Captured slots are copied into their outers before ClearSlots empties them,
// and the slots are cleared while _stackbase and _top still describe this frame. The saved values
// are read before pop_back, which ends the use of ci.
void SQVM::LeaveFrame() {
  SQCallInfo& ci = _callsstack.back();
  if (_openouters && _openouters->_idx >= _stackbase) CloseOuters(_stackbase);
  while ((SQInteger)_etraps.size() > ci._ntraps) _etraps.pop_back();
  ClearSlots(&_stack[(size_t)_stackbase], &_stack[(size_t)_top]);
  _stackbase = ci._prevstkbase;
  _top = ci._prevtop;
  _callsstack.pop_back();
}

// Runs a native function in a frame of its own and hands back one result. A failed check throws
// before the frame exists, and a negative return throws after it has been left. An exception from
// inside the function leaves the frame in place for the catching code to unwind.
void SQVM::CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval) {
  if (_nnativecalls + 1 > kMaxNesting) RaiseStr(u"native stack overflow");
  if ((SQInteger)_callsstack.size() >= kMaxCallDepth) RaiseStr(u"stack overflow");
  if (newbase + nargs + (SQInteger)nc->_outervalues.size() + kStackMargin > (SQInteger)_stack.size())
    RaiseStr(u"stack overflow");
  SQInteger check = nc->_nparamscheck;
  if ((check > 0 && check != nargs) || (check < 0 && nargs < -check)) RaiseStr(u"wrong number of parameters");
  for (size_t i = 0; i < nc->_typemask.size() && (SQInteger)i < nargs; i++) {
    uint32_t m = nc->_typemask[i];
    SQObjectType t = _stack[(size_t)newbase + i]._type;
    // Each type owns the bit given by its low tag byte, so an integer (0x02) passes if bit 2 is
    // set. A mask of all ones accepts everything, and arguments beyond the end of the mask are not
    // tested.
    if (m != 0xFFFFFFFFu && !(m & (1u << (t & 0xFF)))) RaiseParamTypeError((SQInteger)i, (SQInteger)m, t);
  }
  // The function may overwrite the slot it was called from, so a reference is needed that lasts
  // until it has returned.
  SQObjectPtr keep(nc);
  if (nc->_env._type == OT_WEAKREF) _stack[(size_t)newbase] = _weakref(nc->_env)->_obj;
  _callsstack.emplace_back();
  SQCallInfo& ci = _callsstack.back();
  ci._ip = nullptr;
  ci._literals = nullptr;
  ci._closure = keep;
  ci._generator = nullptr;
  ci._prevstkbase = _stackbase;
  ci._prevtop = _top;
  ci._target = -1;
  ci._ntraps = (SQInteger)_etraps.size();
  ci._root = false;
  _stackbase = newbase;
  _top = newbase + nargs;
  // The free variables go above the arguments, which therefore keep their positions from the base
  // of the frame.
  for (auto& o : nc->_outervalues) _stack[(size_t)_top++] = o;
  SQInteger ret;
  {
    _nnativecalls++;
    struct Nest {
      SQInteger& n;
      ~Nest() { n--; }
    } nest{_nnativecalls};
    ret = nc->_function(this);
  }
  if (ret < 0) {
    LeaveFrame();
    throw SQException();  // the native stored the error (sq_throwerror)
  }
  // The result leaves the frame by move: the frame's slots are released next anyway.
  if (ret > 0 && _top > _stackbase) retval = std::move(_stack[(size_t)_top - 1]);
  else retval.Null();
  LeaveFrame();
}

// The entry for calls made from C++: a script error comes back as false, with its value in
// _lasterror, instead of as an exception. The arguments must already lie at stackbase, beginning
// with `this`, which nparams includes. raiseerror only decides whether the error handler is told,
// and it is told only if no trap is active that might still catch the error.
bool SQVM::Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                bool raiseerror) {
  switch (closure._type) {
    case OT_CLOSURE: return Execute(closure, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE: {
      SQInteger depth = (SQInteger)_callsstack.size();
      SQInteger savedbase = _stackbase, savedtop = _top;
      try {
        CallNative(_nativeclosure(closure), nparams, stackbase, outres);
        return true;
      } catch (SQException&) {
        while ((SQInteger)_callsstack.size() > depth) LeaveFrame();
        _stackbase = savedbase;
        _top = savedtop;
        if (raiseerror && !_errorreported && _etraps.empty()) {
          _errorreported = true;
          CallErrorHandler(_lasterror);
        }
        return false;
      }
    }
    case OT_CLASS: {
      SQObjectPtr inst, ctor;
      CreateClassInstance(_class(closure), inst, ctor);
      // The new instance takes the `this` slot of the arguments already on the stack, so the
      // constructor finds them in place. What the constructor returns is ignored.
      _stack[(size_t)stackbase] = inst;
      if (ctor._type != OT_NULL) {
        SQObjectPtr r;
        if (!Call(ctor, nparams, stackbase, r, raiseerror)) return false;
      }
      outres = inst;
      return true;
    }
    default:
      _lasterror = MakeString(u"attempt to call a non-function");
      return false;
  }
}

// ------------------------------------------------------------------ generators

void SQVM::Yield(SQGenerator* gen, SQInteger) {
  // Moves the top frame into the generator and takes it off the call stack, so ci._ip must be up
  // to date beforehand. It is also called right after StartCall, to park a new generator before
  // its first instruction.
  SQCallInfo& ci = _callsstack.back();
  SQInteger size = _top - _stackbase;
  gen->_stack.resize((size_t)size);
  for (SQInteger i = 0; i < size; i++) gen->_stack[(size_t)i] = std::move(_stack[(size_t)(_stackbase + i)]);
  gen->_ip = ci._ip;
  gen->_traps.clear();
  while ((SQInteger)_etraps.size() > ci._ntraps) {
    SQExceptionTrap t = _etraps.back();
    _etraps.pop_back();
    // Positions are kept relative to the frame, because the next resume may place it elsewhere: a
    // trap with base 100 and top 120 is saved as 0 and 20, and a resume at 300 makes them 300 and
    // 320. Traps come off in reverse, so inserting at the front restores their order.
    t._stackbase -= _stackbase;
    t._stacksize -= _stackbase;
    gen->_traps.insert(gen->_traps.begin(), t);
  }
  // Outers into the frame now point into the generator's saved copy.
  SQOuter** tail = &gen->_outers;
  // The outers are not closed, so closures and the suspended function go on sharing these
  // variables. The index becomes relative as well: slot 105 of a frame at 100 is kept as 5.
  while (_openouters && _openouters->_idx >= _stackbase) {
    SQOuter* o = _openouters;
    _openouters = o->_next;
    o->_idx -= _stackbase;
    o->_valptr = &gen->_stack[(size_t)o->_idx];
    o->_next = nullptr;
    *tail = o;
    tail = &o->_next;
  }
  gen->_state = SQGenerator::eSuspended;
  _stackbase = ci._prevstkbase;
  _top = ci._prevtop;
  _callsstack.pop_back();
}

// Runs the generator up to its next yield or its end, with the frame rebuilt at the current top by
// Execute. keep holds the generator in case the script drops its last other reference meanwhile.
// The error value is already in _lasterror when Execute fails, so only the exception is thrown
// anew.
void SQVM::Resume(SQGenerator* gen, SQObjectPtr& dest) {
  if (gen->_state == SQGenerator::eDead) RaiseStr(u"resuming dead generator");
  if (gen->_state == SQGenerator::eRunning) RaiseStr(u"resuming active generator");
  SQObjectPtr keep(gen);
  SQObjectPtr r;
  if (!Execute(gen->_func, 0, _top, r, true, gen)) throw SQException();
  dest = r;
}

// ------------------------------------------------------------------ foreach

bool SQVM::ForEachNext(SQObjectPtr* regs, bool& jump) {
  // Four consecutive registers carry a loop: container, iteration state, key and value. For the
  // built-in containers a state that is not an integer counts as position 0, so no separate setup
  // step is needed.
  SQObjectPtr& o = regs[0];
  SQObjectPtr& it = regs[1];
  jump = false;
  switch (o._type) {
    case OT_TABLE: {
      SQInteger pos = it._type == OT_INTEGER ? _integer(it) : 0;
      SQInteger n = _table(o)->Next(pos, regs[2], regs[3]);
      if (n < 0) jump = true;
      else it = n;
      return true;
    }
    case OT_ARRAY: {
      SQInteger pos = it._type == OT_INTEGER ? _integer(it) : 0;
      // The size is read afresh in each round, so elements appended during the loop are visited
      // too and a shrunken array ends it early.
      if (pos >= _array(o)->Size()) {
        jump = true;
        return true;
      }
      regs[2] = pos;
      sq_readslot(regs[3], _array(o)->_values[(size_t)pos]);
      it = pos + 1;
      return true;
    }
    case OT_STRING: {
      SQInteger pos = it._type == OT_INTEGER ? _integer(it) : 0;
      if (pos >= _string(o)->_len) {
        jump = true;
        return true;
      }
      regs[2] = pos;
      regs[3] = (SQInteger)_string(o)->_val[pos];
      it = pos + 1;
      return true;
    }
    case OT_CLASS: {
      SQInteger pos = it._type == OT_INTEGER ? _integer(it) : 0;
      SQObjectPtr idx;
      SQInteger n = _class(o)->_members->Next(pos, regs[2], idx);
      if (n < 0) {
        jump = true;
        return true;
      }
      _class(o)->Get(regs[2], regs[3]);
      it = n;
      return true;
    }
    case OT_INSTANCE: case OT_USERDATA: {
      SQObjectPtr closure;
      // _nexti receives the current state and returns the next key, with null ending the loop. The
      // value is then fetched by an ordinary lookup, so _get may supply it. An instance whose
      // class lacks _nexti has its members listed instead.
      if (GetMetaMethod(o, MT_NEXTI, closure)) {
        Push(o);
        Push(it);
        SQObjectPtr key;
        CallMetaMethod(closure, 2, key);
        if (key._type == OT_NULL) {
          jump = true;
          return true;
        }
        it = key;
        SQObjectPtr val;
        GetOrRaise(o, key, val, false);
        regs[2] = key;
        regs[3] = val;
        return true;
      }
      if (o._type == OT_INSTANCE) {
        SQInteger pos = it._type == OT_INTEGER ? _integer(it) : 0;
        SQObjectPtr idx;
        SQInteger n = _instance(o)->_class->_members->Next(pos, regs[2], idx);
        if (n < 0) {
          jump = true;
          return true;
        }
        _instance(o)->Get(regs[2], regs[3]);
        it = n;
        return true;
      }
      RaiseStr(u"_nexti failed");
    }
    case OT_GENERATOR: {
      SQGenerator* g = _generator(o);
      if (g->_state == SQGenerator::eDead) {
        jump = true;
        return true;
      }
      SQObjectPtr val;
      Resume(g, val);
      // The state is tested again because the resumed run may have reached the end of the
      // function. Its return value is not part of the sequence and is dropped.
      if (g->_state == SQGenerator::eDead) {
        jump = true;
        return true;
      }
      SQInteger pos = it._type == OT_INTEGER ? _integer(it) : 0;
      regs[2] = pos;
      regs[3] = val;
      it = pos + 1;
      return true;
    }
    default: RaiseStr(u"cannot iterate %s", GetTypeName(o));
  }
}

// Slow paths of the interpreter's lookups (delegates, metamethods, default delegates,
// errors), out of its loop. Operands are copied first: a metamethod may overwrite the
// registers they live in.
void SQVM::GetOrRaiseTo(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool rootfallback) {
  SQObjectPtr s = self, k = key, tmp;
  if (!Get(s, k, tmp, false, rootfallback)) RaiseIdxError(k);
  dest = std::move(tmp);
}

void SQVM::SetOrRaise(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool rootfallback) {
  SQObjectPtr s = self, k = key, v = val;
  if (!Set(s, k, v, rootfallback)) RaiseIdxError(k);
}

// Method lookup for a call (PREPCALLK) through the generic lookup; fills the function
// register a and the this register a + 1 of the frame at stk.
void SQVM::PrepCallOther(SQObjectPtr* stk, SQInteger a, SQInteger b, SQInteger flags, const SQObjectPtr& key) {
  SQObjectPtr self = stk[b], k = key, tmp;
  if (!Get(self, k, tmp, false, flags & SQ_LOOKUP_ROOT)) RaiseIdxError(k);
  if (flags & SQ_THIS_FROM_FRAME)
    stk[a + 1] = stk[0];
  else
    stk[a + 1] = std::move(self);
  stk[a] = std::move(tmp);
}

// A native call from a script frame, its result stored in register target of that frame.
void SQVM::CallNativeTo(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, SQInteger target) {
  // The result waits in r until the native's frame is gone, because LeaveFrame clears the slots
  // from newbase up and the target register may be among them.
  SQObjectPtr r;
  CallNative(nc, nargs, newbase, r);
  _stack[(size_t)(_stackbase + target)] = std::move(r);
}

// Calls of anything but a plain closure: generators, closures needing argument fixes or an
// environment, natives, classes and objects with _call. Out of the interpreter loop so its
// values do not crowd the loop's registers. The caller reloads its frame afterwards.
void SQVM::CallOther(SQInteger fnreg, SQInteger target, SQInteger nargs) {
  SQObjectPtr* stk = &_stack[(size_t)_stackbase];
  SQObjectPtr& f = stk[fnreg];
  SQInteger newbase = _stackbase + fnreg + 1;
  switch (f._type) {
    case OT_CLOSURE: {
      SQClosure* c = _closure(f);
      if (c->Proto()->_bgenerator) {
        SQObjectPtr keep(c);
        // StartCall checks and arranges the arguments as for an ordinary call, then Yield parks
        // the frame at once. The body starts only with the first resume, and the caller receives
        // the generator object.
        SQGenerator* g = new SQGenerator(_ss, c);
        SQObjectPtr go(g);
        StartCall(c, -1, nargs, newbase, false);
        Yield(g, -1);
        _stack[(size_t)(_stackbase + target)] = go;
        return;
      }
      // This only pushes the frame; its instructions run when the caller's loop reloads ci, stk
      // and ip.
      StartCall(c, target, nargs, newbase, false);
      return;
    }
    case OT_NATIVECLOSURE: {
      SQObjectPtr r;
      CallNative(_nativeclosure(f), nargs, newbase, r);
      _stack[(size_t)(_stackbase + target)] = std::move(r);
      return;
    }
    case OT_CLASS: {
      SQObjectPtr cls = f, inst, ctor, r;
      CreateClassInstance(_class(cls), inst, ctor);
      stk[fnreg + 1] = inst;
      if (ctor._type != OT_NULL) {
        if (!Call(ctor, nargs, newbase, r, true)) throw SQException();
      }
      stk[target] = inst;
      return;
    }
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
      SQObjectPtr obj = f, closure;
      if (GetMetaMethod(obj, MT_CALL, closure)) {
        // The object becomes `this` and the original arguments follow, their own `this` included.
        // A call obj(7) arrives with nargs 2, so the metamethod is given three values.
        SQInteger base = _top;
        Push(obj);
        for (SQInteger n = 0; n < nargs; n++) Push(_stack[(size_t)(newbase + n)]);
        SQObjectPtr r;
        bool ok = Call(closure, nargs + 1, base, r, true);
        Pop(nargs + 1);
        if (!ok) throw SQException();
        stk[target] = std::move(r);
        return;
      }
      [[fallthrough]];
    }
    default: RaiseStr(u"attempt to call '%s'", GetTypeName(f));
  }
}

// ------------------------------------------------------------------ the interpreter


bool SQVM::Execute(const SQObjectPtr& closureobj, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   bool raiseerror, SQGenerator* resume) {
  // Runs one closure, or resumes a generator, until the frame entered here returns or yields;
  // script calls made on the way stay in the same loop. The result is false on an error. No try
  // block is active yet at this point, so the nesting error is recorded and reported by hand
  // rather than thrown.
  if (_nnativecalls + 1 > kMaxNesting) {
    _lasterror = MakeString(u"native stack overflow");
    _errorreported = false;
    if (raiseerror && _etraps.empty()) {
      _errorreported = true;
      CallErrorHandler(_lasterror);
    }
    return false;
  }
  _nnativecalls++;
  struct Nest {
    SQInteger& n;
    ~Nest() { n--; }
  } nest{_nnativecalls};
  // These mark what belongs to this run: frames above entrydepth are unwound here and traps above
  // entrytraps are caught here. What lies below belongs to a run further down the C stack.
  const SQInteger entrydepth = (SQInteger)_callsstack.size();
  const SQInteger entrytraps = (SQInteger)_etraps.size();
  const SQInteger savedbase = _stackbase, savedtop = _top;
  // The frame of a plain call holds its closure without a count, and closureobj may refer to a
  // slot that changes during the run.
  SQObjectPtr keepclosure = closureobj;
#if defined(__GNUC__)
  // Indexed by opcode, so the order must be that of the OP_ enumeration. If the two drift apart,
  // FAST_NEXT lands in the handler of another instruction while NEXT, going through the switch,
  // still finds the right one.
  static const void* const kLabels[OP_COUNT] = {&&L_OP_LOAD, &&L_OP_LOADINT, &&L_OP_LOADNULLS, &&L_OP_LOADBOOL, &&L_OP_LOADROOT, &&L_OP_MOVE, &&L_OP_GETK, &&L_OP_GET, &&L_OP_SET, &&L_OP_SETK, &&L_OP_NEWSLOT, &&L_OP_NEWSLOTA, &&L_OP_DELETE, &&L_OP_GETOUTER, &&L_OP_SETOUTER, &&L_OP_ADD, &&L_OP_SUB, &&L_OP_MUL, &&L_OP_DIV, &&L_OP_MOD, &&L_OP_ADDI, &&L_OP_BITAND, &&L_OP_BITOR, &&L_OP_BITXOR, &&L_OP_SHL, &&L_OP_SHR, &&L_OP_USHR, &&L_OP_EQ, &&L_OP_NE, &&L_OP_LT, &&L_OP_LE, &&L_OP_GT, &&L_OP_GE, &&L_OP_CMP3, &&L_OP_JLT, &&L_OP_JLE, &&L_OP_JGT, &&L_OP_JGE, &&L_OP_JEQ, &&L_OP_JNE, &&L_OP_JTLT, &&L_OP_JTLE, &&L_OP_JTGT, &&L_OP_JTGE, &&L_OP_JTEQ, &&L_OP_JTNE, &&L_OP_NOT, &&L_OP_NEG, &&L_OP_BNOT, &&L_OP_JMP, &&L_OP_JZ, &&L_OP_JNZ, &&L_OP_CALL, &&L_OP_PREPCALL, &&L_OP_PREPCALLK, &&L_OP_RETURN, &&L_OP_CLOSURE, &&L_OP_NEWTABLE, &&L_OP_NEWARRAY, &&L_OP_APPENDARRAY, &&L_OP_NEWCLASS, &&L_OP_GETBASE, &&L_OP_TYPEOF, &&L_OP_INSTANCEOF, &&L_OP_IN, &&L_OP_CLONE, &&L_OP_THROW, &&L_OP_PUSHTRAP, &&L_OP_POPTRAP, &&L_OP_FOREACH, &&L_OP_YIELD, &&L_OP_RESUME, &&L_OP_CLOSE, &&L_OP_INCL};
#endif
  SQCallInfo* ci = nullptr;
  SQObjectPtr* stk = nullptr;
  const SQInstruction* ip = nullptr;

#define RELOAD()                          \
  ci = &_callsstack.back();               \
  stk = &_stack[(size_t)_stackbase];      \
  ip = ci->_ip;
// Needed before anything that can raise, yield or enter a frame. The frame's copy is otherwise
// behind the local ip, and a later RELOAD would go back to an old position.
#define SAVEIP() (ci->_ip = ip)
// The instruction being run: ip has already moved past it. Handlers jump (ip += arg) or
// switch frames only after their last use of I; RELOAD of the same frame restores ip.
#define I (ip[-1])
// Handlers end with NEXT. (A computed goto would skip the destructors of the values a
// handler holds, so dispatch stays a switch.)
#define NEXT continue
#if defined(__GNUC__)
#define CASE(op) \
  case op:       \
  L_##op
// FAST_NEXT jumps straight to the next handler. Only for points where no value with a
// destructor is in scope (a computed goto would not run it).
#define FAST_NEXT           \
  {                         \
    ip++;                   \
    goto* kLabels[I.op];    \
  }
#else
#define CASE(op) case op
#define FAST_NEXT continue
#endif
// Right operands: a register, or (c == SQ_NO_REG) a literal given by arg, or by a in jumps.
// The frame's literals and closure are read through ci when needed rather than kept in
// locals of their own: the loop's registers go to ip, stk and ci.
#define lits (ci->_literals)
#define cl (_closure(ci->_closure))
#define RK_C(i) ((i).c == SQ_NO_REG ? lits[(i).arg] : stk[(i).c])
#define RK_J(i) ((i).c == SQ_NO_REG ? lits[(i).a] : stk[(i).c])

  try {
    if (resume) {
      SQClosure* gc = _closure(resume->_func);
      // The frame is rebuilt on top of the current stack, which need not be where it stood before.
      // The values, traps and outers saved by Yield are therefore relocated to newbase one after
      // the other.
      SQInteger newbase = _top;
      SQInteger size = (SQInteger)resume->_stack.size();
      if (newbase + size + kStackMargin > (SQInteger)_stack.size() || (SQInteger)_callsstack.size() >= kMaxCallDepth)
        RaiseStr(u"stack overflow");
      for (SQInteger i = 0; i < size; i++) _stack[(size_t)(newbase + i)] = std::move(resume->_stack[(size_t)i]);
      _callsstack.emplace_back();
      SQCallInfo& nci = _callsstack.back();
      nci._ip = resume->_ip;
      nci._literals = gc->Proto()->_literals.data();
      nci._closure = resume->_func;
      nci._generator = resume;
      nci._prevstkbase = _stackbase;
      nci._prevtop = _top;
      nci._target = -1;
      nci._ntraps = (SQInteger)_etraps.size();
      // As a root frame it makes OP_RETURN end this Execute and hand the value to Resume, instead
      // of storing it in a register of the frame below.
      nci._root = true;
      for (auto t : resume->_traps) {
        t._stackbase += newbase;
        t._stacksize += newbase;
        // The call depth may also differ from the previous run, and the error path uses this index
        // to find the frame that set the trap.
        t._ci = (SQInteger)_callsstack.size() - 1;
        _etraps.push_back(t);
      }
      resume->_traps.clear();
      while (resume->_outers) {
        SQOuter* o = resume->_outers;
        resume->_outers = o->_next;
        o->_idx += newbase;
        o->_valptr = &_stack[(size_t)o->_idx];
        // FindOuter and CloseOuters rely on the falling order of the list, so each outer is
        // inserted at its proper place.
        SQOuter** pp = &_openouters;
        while (*pp && (*pp)->_idx > o->_idx) pp = &(*pp)->_next;
        o->_next = *pp;
        *pp = o;
      }
      resume->_state = SQGenerator::eRunning;
      _stackbase = newbase;
      _top = newbase + size;
    } else {
      StartCall(_closure(closureobj), -1, nargs, stackbase, true);
      // Called from C++, a generator function likewise returns its generator without running an
      // instruction.
      if (_closure(closureobj)->Proto()->_bgenerator) {
        SQGenerator* g = new SQGenerator(_ss, _closure(closureobj));
        SQObjectPtr go(g);
        Yield(g, -1);
        outres = go;
        return true;
      }
    }
  } catch (SQException&) {
    while ((SQInteger)_callsstack.size() > entrydepth) LeaveFrame();
    _stackbase = savedbase;
    _top = savedtop;
    if (raiseerror && !_errorreported && _etraps.empty()) {
      _errorreported = true;
      CallErrorHandler(_lasterror);
    }
    return false;
  }

exec:
  try {
    // This is also the way back in after a caught error: the error path has set _stackbase and the
    // frame's _ip, and RELOAD picks them up.
    RELOAD();
    for (;;) {
      ip++;
      switch (I.op) {
        CASE(OP_LOAD): stk[I.a] = lits[I.arg]; FAST_NEXT;
        CASE(OP_LOADINT): stk[I.a] = (SQInteger)I.arg; FAST_NEXT;
        CASE(OP_LOADNULLS):
          for (int n = 0; n < I.b; n++) stk[I.a + n].Null();
          NEXT;
        CASE(OP_LOADBOOL): stk[I.a] = (bool)(I.b != 0); NEXT;
        CASE(OP_LOADROOT): stk[I.a] = _ss->_root_table; NEXT;
        CASE(OP_MOVE): stk[I.a] = stk[I.b]; FAST_NEXT;
        // Tables and instances answer from their own members without leaving the loop. A miss is
        // not yet an error, as GetOrRaiseTo goes on to delegates, metamethods, built-in methods
        // and, with SQ_LOOKUP_ROOT, the root table.
        CASE(OP_GETK): {
          const SQObjectPtr& self = stk[I.b];
          const SQObjectPtr& key = lits[I.arg];
          if (self._type == OT_TABLE) {
            SQTable::Node* n = _table(self)->FindString(_string(key));
            if (n) {
              sq_readslot(stk[I.a], n->val);
              FAST_NEXT;
            }
          } else if (self._type == OT_INSTANCE) {
            if (const SQObjectPtr* m = _instance(self)->Member(key)) {
              sq_readslot(stk[I.a], *m);
              FAST_NEXT;
            }
          }
          SAVEIP();
          GetOrRaiseTo(self, key, stk[I.a], I.c & SQ_LOOKUP_ROOT);
          FAST_NEXT;
        }
        CASE(OP_GET): {
          const SQObjectPtr& self = stk[I.b];
          const SQObjectPtr& key = stk[I.c];
          if (self._type == OT_ARRAY && key._type == OT_INTEGER) {
            SQArray* a = _array(self);
            // As unsigned, a negative index is huge and fails this test, so it is left to the
            // general lookup.
            if ((SQUnsignedInteger)_integer(key) < a->_values.size()) {
              sq_readslot(stk[I.a], a->_values[(size_t)_integer(key)]);
              FAST_NEXT;
            }
          } else if (self._type == OT_TABLE) {
            SQTable::Node* n = _table(self)->Find(key);
            if (n) {
              sq_readslot(stk[I.a], n->val);
              FAST_NEXT;
            }
          }
          SAVEIP();
          GetOrRaiseTo(self, key, stk[I.a], false);
          FAST_NEXT;
        }
        CASE(OP_SET): {
          const SQObjectPtr& self = stk[I.a];
          const SQObjectPtr& key = stk[I.b];
          if (self._type == OT_ARRAY && key._type == OT_INTEGER) {
            SQArray* a = _array(self);
            if ((SQUnsignedInteger)_integer(key) < a->_values.size()) {
              a->_values[(size_t)_integer(key)] = stk[I.c];
              FAST_NEXT;
            }
          } else if (self._type == OT_TABLE) {
            SQTable::Node* n = _table(self)->Find(key);
            if (n) {
              n->val = stk[I.c];
              FAST_NEXT;
            }
          }
          SAVEIP();
          SetOrRaise(self, key, stk[I.c], false);
          FAST_NEXT;
        }
        CASE(OP_SETK): {
          const SQObjectPtr& self = stk[I.a];
          const SQObjectPtr& key = lits[I.arg];
          if (self._type == OT_TABLE) {
            SQTable::Node* n = _table(self)->FindString(_string(key));
            if (n) {
              n->val = stk[I.b];
              FAST_NEXT;
            }
          } else if (self._type == OT_INSTANCE) {
            if (SQObjectPtr* field = _instance(self)->Field(key)) {
              *field = stk[I.b];
              FAST_NEXT;
            }
          }
          SAVEIP();
          SetOrRaise(self, key, stk[I.b], I.c & SQ_LOOKUP_ROOT);
          FAST_NEXT;
        }
        CASE(OP_NEWSLOT): {
          const SQObjectPtr& self = stk[I.a];
          // A delegate might define _newslot, and a null key has to raise an error, so both cases
          // leave the short path.
          if (self._type == OT_TABLE && stk[I.b]._type != OT_NULL && !_table(self)->_delegate) {
            _table(self)->NewSlot(stk[I.b], stk[I.c]);
            NEXT;
          }
          SAVEIP();
          SQObjectPtr s = self, k = stk[I.b], v = stk[I.c];
          NewSlot(s, k, v, false);
          NEXT;
        }
        CASE(OP_NEWSLOTA): {
          SAVEIP();
          SQObjectPtr s = stk[I.a], k = stk[I.b], v = stk[I.c];
          SQObjectPtr attrs;
          // arg packs three things: bit 0 marks a static member, bit 1 says that attributes
          // follow, and bits 8 to 15 name the register holding them. 0x0503 means a static member
          // with attributes in register 5.
          if (I.arg & 2) attrs = stk[(I.arg >> 8) & 0xFF];
          NewSlotA(s, k, v, attrs, (I.arg & 1) != 0, false);
          NEXT;
        }
        CASE(OP_DELETE): {
          SAVEIP();
          SQObjectPtr s = stk[I.b], k = stk[I.c], r;
          DeleteSlot(s, k, r);
          stk[I.a] = std::move(r);
          NEXT;
        }
        // Reading through _valptr works alike for a variable in a live frame, in a suspended
        // generator or in a closed outer, since Yield, Execute and CloseOuters redirect the
        // pointer.
        CASE(OP_GETOUTER): stk[I.a] = *_outer(cl->_outervalues[(size_t)I.arg])->_valptr; FAST_NEXT;
        CASE(OP_SETOUTER): *_outer(cl->_outervalues[(size_t)I.arg])->_valptr = stk[I.a]; FAST_NEXT;

// Writes out the number cases of Arith for one operator. The slow path copies both operands,
// because x and y may refer to registers that a metamethod changes, and keeps the result in r
// until the call is over. It must end with NEXT, as FAST_NEXT would skip the destructor of r.
#define ARITH_OP(OPC, CH, IEXPR, FEXPR)                                            \
  CASE(OPC): {                                                                       \
    const SQObjectPtr& x = stk[I.b];                                                \
    const SQObjectPtr& y = RK_C(I);                                                 \
    if (x._type == OT_INTEGER && y._type == OT_INTEGER) {                           \
      uint32_t a_ = (uint32_t)_integer(x), b_ = (uint32_t)_integer(y);              \
      stk[I.a] = (SQInteger)(IEXPR);                                                \
      FAST_NEXT;                                                                     \
    }                                                                               \
    if (x._type & y._type & SQOBJECT_NUMERIC) { /* both numbers, one a float */    \
      SQFloat a_ = tofloat(x), b_ = tofloat(y);                                     \
      stk[I.a] = (SQFloat)(FEXPR);                                                  \
      FAST_NEXT;                                                                     \
    }                                                                               \
    SAVEIP();                                                                       \
    SQObjectPtr r;                                                                  \
    Arith(CH, r, SQObjectPtr(x), SQObjectPtr(y));                                   \
    stk[I.a] = std::move(r);                                                        \
    NEXT;                                                                       \
  }
        ARITH_OP(OP_ADD, '+', a_ + b_, a_ + b_)
        ARITH_OP(OP_SUB, '-', a_ - b_, a_ - b_)
        ARITH_OP(OP_MUL, '*', a_ * b_, a_ * b_)
#undef ARITH_OP
        CASE(OP_DIV): CASE(OP_MOD): {
          const SQObjectPtr& x = stk[I.b];
          const SQObjectPtr& y = RK_C(I);
          // Only positive divisors are handled inline. That leaves zero, which must raise an
          // error, and -1, which can overflow, to Arith.
          if (x._type == OT_INTEGER && y._type == OT_INTEGER && _integer(y) > 0) {
            stk[I.a] = I.op == OP_DIV ? _integer(x) / _integer(y) : _integer(x) % _integer(y);
            FAST_NEXT;
          }
          if (x._type == OT_FLOAT && y._type == OT_FLOAT && I.op == OP_DIV) {
            stk[I.a] = _float(x) / _float(y);
            FAST_NEXT;
          }
          SAVEIP();
          SQObjectPtr r;
          Arith(I.op == OP_DIV ? '/' : '%', r, SQObjectPtr(x), SQObjectPtr(y));
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_ADDI): {
          const SQObjectPtr& x = stk[I.b];
          if (x._type == OT_INTEGER) {
            stk[I.a] = (SQInteger)((uint32_t)_integer(x) + (uint32_t)I.arg);
            FAST_NEXT;
          }
          if (x._type == OT_FLOAT) {
            stk[I.a] = _float(x) + (SQFloat)I.arg;
            FAST_NEXT;
          }
          SAVEIP();
          SQObjectPtr r;
          Arith('+', r, SQObjectPtr(x), SQObjectPtr((SQInteger)I.arg));
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_INCL): {
          // For an integer only the payload is changed in place, as the tag is already right. The
          // sum wraps as in OP_ADD.
          SQObjectPtr& x = stk[I.a];
          if (x._type == OT_INTEGER) {
            x._unVal.nInteger = (SQInteger)((uint32_t)x._unVal.nInteger + (uint32_t)I.arg);
            FAST_NEXT;
          }
          SAVEIP();
          SQObjectPtr r;
          Arith('+', r, SQObjectPtr(x), SQObjectPtr((SQInteger)I.arg));
          x = std::move(r);
          NEXT;
        }
        // Only AND between integers has an inline case. BitwiseOp does the others and raises the
        // error for wrong types.
        CASE(OP_BITAND): CASE(OP_BITOR): CASE(OP_BITXOR): CASE(OP_SHL): CASE(OP_SHR): CASE(OP_USHR): {
          const SQObjectPtr& x = stk[I.b];
          const SQObjectPtr& y = RK_C(I);
          if (x._type == OT_INTEGER && y._type == OT_INTEGER && I.op == OP_BITAND) {
            stk[I.a] = (SQInteger)((uint32_t)_integer(x) & (uint32_t)_integer(y));
            FAST_NEXT;
          }
          SAVEIP();
          SQObjectPtr r;
          BitwiseOp(I.op, r, SQObjectPtr(x), SQObjectPtr(y));
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_EQ): stk[I.a] = IsEqual(stk[I.b], RK_C(I)); FAST_NEXT;
        CASE(OP_NE): stk[I.a] = !IsEqual(stk[I.b], RK_C(I)); FAST_NEXT;
        CASE(OP_LT): CASE(OP_LE): CASE(OP_GT): CASE(OP_GE): {
          const SQObjectPtr& x = stk[I.b];
          const SQObjectPtr& y = RK_C(I);
          bool r;
          if (x._type == OT_INTEGER && y._type == OT_INTEGER) {
            SQInteger a = _integer(x), b = _integer(y);
            r = I.op == OP_LT ? a < b : I.op == OP_LE ? a <= b : I.op == OP_GT ? a > b : a >= b;
          } else {
            SAVEIP();
            r = Compare(I.op, SQObjectPtr(x), SQObjectPtr(y));
          }
          stk[I.a] = r;
          NEXT;
        }
        CASE(OP_CMP3): {
          SAVEIP();
          SQInteger r = ObjCmp(SQObjectPtr(stk[I.b]), SQObjectPtr(RK_C(I)));
          stk[I.a] = r;
          NEXT;
        }
// Compare-and-jump: each opcode has its own handler so the comparison is not decoded
// at run time. Integers compare inline; everything else goes through Compare.
#define CMP_JUMP(OPC, CMPOP, CMPEXPR, WHENTRUE)                        \
  CASE(OPC): {                                                         \
    const SQObjectPtr& x = stk[I.b];                                   \
    const SQObjectPtr& y = RK_J(I);                                    \
    bool r;                                                            \
    if (x._type == OT_INTEGER && y._type == OT_INTEGER) {              \
      SQInteger a = _integer(x), b = _integer(y);                      \
      r = (CMPEXPR);                                                   \
    } else {                                                           \
      SAVEIP();                                                        \
      r = Compare(CMPOP, SQObjectPtr(x), SQObjectPtr(y));              \
    }                                                                  \
    if (r == (WHENTRUE)) ip += I.arg;                                  \
    FAST_NEXT;                                                         \
  }
        // The plain forms jump when the comparison is false and the JT forms when it is true. They
        // cannot be swapped for the opposite operator: with a NaN operand JLT jumps, because a < b
        // is false, whereas JTGE does not, because a >= b is false as well.
        CMP_JUMP(OP_JLT, OP_LT, a < b, false)
        CMP_JUMP(OP_JLE, OP_LE, a <= b, false)
        CMP_JUMP(OP_JGT, OP_GT, a > b, false)
        CMP_JUMP(OP_JGE, OP_GE, a >= b, false)
        CMP_JUMP(OP_JTLT, OP_LT, a < b, true)
        CMP_JUMP(OP_JTLE, OP_LE, a <= b, true)
        CMP_JUMP(OP_JTGT, OP_GT, a > b, true)
        CMP_JUMP(OP_JTGE, OP_GE, a >= b, true)
#undef CMP_JUMP
        CASE(OP_JTEQ):
          if (IsEqual(stk[I.b], RK_J(I))) ip += I.arg;
          NEXT;
        CASE(OP_JTNE):
          if (!IsEqual(stk[I.b], RK_J(I))) ip += I.arg;
          NEXT;
        // The same convention holds for equality: JEQ and JNE jump when their condition fails,
        // JTEQ and JTNE when it holds.
        CASE(OP_JEQ):
          if (!IsEqual(stk[I.b], RK_J(I))) ip += I.arg;
          NEXT;
        CASE(OP_JNE):
          if (IsEqual(stk[I.b], RK_J(I))) ip += I.arg;
          NEXT;
        CASE(OP_NOT): stk[I.a] = sq_isfalse(stk[I.b]); NEXT;
        CASE(OP_NEG): {
          SAVEIP();
          SQObjectPtr r;
          Negate(r, SQObjectPtr(stk[I.b]));
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_BNOT):
          if (stk[I.b]._type != OT_INTEGER) {
            SAVEIP();
            RaiseStr(u"attempt to perform a bitwise op on a %s", GetTypeName(stk[I.b]));
          }
          stk[I.a] = (SQInteger)~(uint32_t)_integer(stk[I.b]);
          NEXT;
        CASE(OP_JMP): ip += I.arg; FAST_NEXT;
        CASE(OP_JZ):
          if (sq_isfalse(stk[I.a])) ip += I.arg;
          FAST_NEXT;
        CASE(OP_JNZ):
          if (!sq_isfalse(stk[I.a])) ip += I.arg;
          FAST_NEXT;
        // Looks up a method and lays out the registers for the call: the function in a and `this`
        // in a + 1, just where OP_CALL lets the new frame begin.
        CASE(OP_PREPCALLK): {
          const SQObjectPtr& self = stk[I.b];
          SQString* key = _string(lits[I.arg]);
          const SQObjectPtr* fn = nullptr;
          if (self._type == OT_TABLE) {
            SQTable::Node* n = _table(self)->FindString(key);
            if (n) fn = &n->val;
          } else if (self._type == OT_INSTANCE) {
            fn = _instance(self)->Member(lits[I.arg]);
          } else if (self._type == OT_ARRAY || self._type == OT_STRING) {
            // Methods of the built-in delegates (a.append(x), s.len()).
            SQTable::Node* n = _table(self._type == OT_ARRAY ? _ss->_array_default_delegate
                                                             : _ss->_string_default_delegate)
                                   ->FindString(key);
            if (n) fn = &n->val;
          }
          // A weak slot takes the slow path, which reads through it.
          if (fn && fn->_type != OT_WEAKREF) {
            // Both values are counted before either register is overwritten: releasing a
            // register's old value may free the object the function was found in.
            SQObject f = *fn;
            SQObject t = (I.c & SQ_THIS_FROM_FRAME) ? stk[0] : self;
            sq_addref_raw(f);
            sq_addref_raw(t);
            sq_assign_owned(stk[I.a + 1], t);
            sq_assign_owned(stk[I.a], f);
            FAST_NEXT;
          }
          SAVEIP();
          PrepCallOther(stk, I.a, I.b, I.c, lits[I.arg]);
          FAST_NEXT;
        }
        CASE(OP_PREPCALL): {
          SQObjectPtr self = stk[I.b], key = stk[I.c], tmp;
          SAVEIP();
          if (!Get(self, key, tmp, false, false)) RaiseIdxError(key);
          stk[I.a + 1] = std::move(self);
          stk[I.a] = std::move(tmp);
          NEXT;
        }
        CASE(OP_CALL): {
          SAVEIP();
          SQObjectPtr& f = stk[I.a];
          // The callee's frame starts right above the function register, so `this` and the
          // arguments are passed in place without copying. With a frame at 100 and a = 5, the new
          // base is 106.
          SQInteger newbase = _stackbase + I.a + 1;
          if (f._type == OT_CLOSURE) {
            SQClosure* c = _closure(f);
            SQFunctionProto* fp = c->Proto();
            // These conditions mirror the checks of StartCall. If one fails, control reaches
            // CallOther and StartCall, which adjusts the arguments or raises the error.
            if (I.c == fp->_plainnargs && c->_env._type == OT_NULL &&
                (SQInteger)_callsstack.size() < kMaxCallDepth &&
                newbase + fp->_stacksize + kStackMargin <= _stacksize) {
              // The common case: exact arguments, no varargs, environment or generator.
              SQCallInfo& nci = _callsstack.push_checked();
              nci._ip = fp->_instructions.data();
              nci._literals = fp->_literals.data();
              nci._closure = f;
              nci._generator = nullptr;
              nci._prevstkbase = _stackbase;
              nci._prevtop = _top;
              nci._target = I.b;
              nci._ntraps = (SQInteger)_etraps.size();
              nci._root = false;
              _stackbase = newbase;
              _top = newbase + fp->_stacksize;
              ci = &nci;
              stk = &_stack[(size_t)newbase];
              ip = nci._ip;
              FAST_NEXT;
            }
          }
          if (f._type == OT_NATIVECLOSURE) {
            CallNativeTo(_nativeclosure(f), I.c, newbase, I.b);
            stk = &_stack[(size_t)_stackbase];
            FAST_NEXT;
          }
          CallOther(I.a, I.b, I.c);
          RELOAD();
          NEXT;
        }
        CASE(OP_RETURN): {
          // The short way out requires a script caller in this same loop, no traps left over and
          // no captured slot. Other returns go through LeaveFrame below.
          if (!ci->_root && !ci->_generator && (SQInteger)_etraps.size() == ci->_ntraps &&
              (!_openouters || _openouters->_idx < _stackbase)) {
            // A return to a script caller. No outer refers to this frame, so the result can
            // leave its register without a count up and down.
            SQObject ret;
            ret._type = OT_NULL;
            ret._unVal.raw = 0;
            if (I.a != SQ_NO_REG) {
              ret = stk[I.a];
              // Emptying the register by hand keeps ClearSlots from releasing the value that ret
              // now carries.
              stk[I.a]._type = OT_NULL;
              stk[I.a]._unVal.raw = 0;
            }
            SQInteger target = ci->_target;
            ClearSlots(stk, &_stack[(size_t)_top]);
            _stackbase = ci->_prevstkbase;
            _top = ci->_prevtop;
            _callsstack.pop_back();
            ci--;  // frames are contiguous: the caller's is just below
            stk = &_stack[(size_t)_stackbase];
            ip = ci->_ip;
            // Without a target register the count carried by ret has to be given back, or the
            // value would leak.
            if (target != SQ_NO_REG && target >= 0)
              sq_assign_owned(stk[target], ret);
            else
              sq_release_raw(ret._type, ret._unVal);
            FAST_NEXT;
          }
          SQObjectPtr ret;
          if (I.a != SQ_NO_REG) ret = stk[I.a];  // a copy: the slot may still be captured
          // The generator has run to its end. Once it is dead, foreach stops and a further resume
          // raises an error.
          if (ci->_generator) ci->_generator->Kill();
          bool root = ci->_root;
          SQInteger target = ci->_target;
          LeaveFrame();
          if (root) {
            // A root frame was entered from C++, so the value leaves through outres and this run
            // ends.
            outres = std::move(ret);
            return true;
          }
          RELOAD();
          if (target != SQ_NO_REG && target >= 0) stk[target] = std::move(ret);
          NEXT;
        }
        CASE(OP_CLOSURE): {
          SQFunctionProto* fp = _funcproto(cl->Proto()->_functions[(size_t)I.arg]);
          SQClosure* nc = new SQClosure(_ss, fp);
          SQObjectPtr ncp(nc);
          nc->_outervalues.reserve(fp->_outervalues.size());
          // A captured local of the running function gets a cell in the open list, shared with
          // other closures that capture it. A variable from further out reuses the cell this
          // function already holds, so each level passes it on to the next.
          for (auto& ov : fp->_outervalues) {
            if (ov.fromlocal)
              nc->_outervalues.emplace_back(FindOuter(_stackbase + ov.index));
            else
              nc->_outervalues.push_back(cl->_outervalues[(size_t)ov.index]);
          }
          // Default values are copied when the closure is created, not at each call, so a table
          // used as a default is the same table in every call.
          for (SQInteger r : fp->_defaultparams) nc->_defaultparams.push_back(stk[r]);
          stk[I.a] = std::move(ncp);
          NEXT;
        }
        CASE(OP_NEWTABLE): stk[I.a] = SQObjectPtr(SQTable::Create(_ss, I.arg)); NEXT;
        CASE(OP_NEWARRAY): {
          SQArray* a = SQArray::Create(_ss, 0);
          // Only room is reserved and the size stays 0, because OP_APPENDARRAY adds the elements
          // one at a time.
          a->_values.reserve((size_t)I.arg);
          stk[I.a] = SQObjectPtr(a);
          NEXT;
        }
        CASE(OP_APPENDARRAY): _array(stk[I.a])->Append(stk[I.b]); NEXT;
        CASE(OP_NEWCLASS): {
          SAVEIP();
          SQObjectPtr base, attrs, r;
          if (I.b != SQ_NO_REG) base = stk[I.b];
          if (I.c != SQ_NO_REG) attrs = stk[I.c];
          NewClass(r, I.b != SQ_NO_REG ? &base : nullptr, I.c != SQ_NO_REG ? &attrs : nullptr);
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_GETBASE): stk[I.a] = cl->_base; NEXT;
        CASE(OP_TYPEOF): {
          SAVEIP();
          SQObjectPtr r;
          TypeOf(SQObjectPtr(stk[I.b]), r);
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_INSTANCEOF): {
          SAVEIP();
          const SQObjectPtr& c = stk[I.c];
          if (c._type != OT_CLASS) RaiseStr(u"cannot apply instanceof between a %s and a %s", GetTypeName(stk[I.b]), GetTypeName(c));
          bool r = stk[I.b]._type == OT_INSTANCE && _instance(stk[I.b])->InstanceOf(_class(c));
          stk[I.a] = r;
          NEXT;
        }
        CASE(OP_IN): {
          SAVEIP();
          bool r = Exists(SQObjectPtr(stk[I.c]), SQObjectPtr(stk[I.b]));
          stk[I.a] = r;
          NEXT;
        }
        CASE(OP_CLONE): {
          SAVEIP();
          SQObjectPtr r;
          Clone(SQObjectPtr(stk[I.b]), r);
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_THROW): SAVEIP(); Raise(SQObjectPtr(stk[I.a]));
        // Records what is needed to come back after an error: base and top of this frame, the
        // position of the catching code, the register for the error value and the index of the
        // frame.
        CASE(OP_PUSHTRAP):
          _etraps.push_back(SQExceptionTrap{_stackbase, _top, ip + I.arg, I.a, (SQInteger)_callsstack.size() - 1});
          NEXT;
        CASE(OP_POPTRAP):
          for (int n = 0; n < I.a; n++) _etraps.pop_back();
          NEXT;
        CASE(OP_FOREACH): {
          SAVEIP();
          bool jump;
          ForEachNext(&stk[I.a], jump);
          stk = &_stack[(size_t)_stackbase];
          if (jump) ip += I.arg;
          NEXT;
        }
        CASE(OP_YIELD): {
          SAVEIP();
          // The value is copied out of its register first, because Yield moves the whole frame
          // into the generator.
          SQObjectPtr v;
          if (I.a != SQ_NO_REG) v = stk[I.a];
          if (!ci->_generator) RaiseStr(u"trying to yield a non-generator");
          Yield(ci->_generator, -1);
          outres = std::move(v);
          return true;
        }
        CASE(OP_RESUME): {
          SAVEIP();
          if (stk[I.b]._type != OT_GENERATOR) RaiseStr(u"trying to resume a '%s',only genenerator can be resumed", GetTypeName(stk[I.b]));
          SQObjectPtr g = stk[I.b], r;
          Resume(_generator(g), r);
          stk = &_stack[(size_t)_stackbase];
          stk[I.a] = std::move(r);
          NEXT;
        }
        CASE(OP_CLOSE): CloseOuters(_stackbase + I.a); NEXT;
        default: RaiseStr(u"invalid opcode");
      }
    }
  } catch (SQException&) {
  } catch (const std::bad_alloc&) {
    // Running out of memory (a huge array or string) is a script error like any other.
    _lasterror = MakeString(u"out of memory");
    _errorreported = false;
  } catch (const std::length_error&) {
    _lasterror = MakeString(u"out of memory");
    _errorreported = false;
  }
  {
    // Only errors leave the loop this way. Every instruction that can raise saved its
    // position first (SAVEIP), so the frames' positions are current; reading the local ip
    // here would keep it out of a register.
    if ((SQInteger)_etraps.size() > entrytraps) {
      SQExceptionTrap t = _etraps.back();
      _etraps.pop_back();
      // Frames above the one that set the trap are given up. A generator among them is killed,
      // since its frame is lost and cannot be resumed.
      while ((SQInteger)_callsstack.size() - 1 > t._ci) {
        if (_callsstack.back()._generator) _callsstack.back()._generator->Kill();
        LeaveFrame();
      }
      _stackbase = t._stackbase;
      // _stacksize holds the absolute index of the frame's top, not a size, as OP_PUSHTRAP stored
      // _top there.
      _top = t._stacksize;
      _callsstack.back()._ip = t._ip;
      _stack[(size_t)(_stackbase + t._extarget)] = _lasterror;
      _errorreported = false;
      goto exec;
    }
    // The handler runs before the frames are left, so the failing call chain is still on
    // _callsstack. If a trap is active in an outer run, nothing is reported yet, since a script
    // may still catch the error.
    if (raiseerror && !_errorreported && _etraps.empty()) {
      _errorreported = true;
      CallErrorHandler(_lasterror);
    }
    while ((SQInteger)_callsstack.size() > entrydepth) {
      if (_callsstack.back()._generator) _callsstack.back()._generator->Kill();
      LeaveFrame();
    }
    _stackbase = savedbase;
    _top = savedtop;
    return false;
  }
#undef RELOAD
#undef SAVEIP
#undef RK_C
#undef lits
#undef cl
#undef RK_J
#undef I
#undef CASE
#undef NEXT
#undef FAST_NEXT
}

// ------------------------------------------------------------------ garbage

SQInteger SQVM::CollectGarbage() {
  // The roots are the stack, the frames and the tables the VM owns. Values that native
  // code of the engine holds while it calls back into scripts (the result array of map,
  // a metamethod's operands) are not among them, so the collector runs only when no such
  // code is waiting below: from the host, or from a function that the outermost script
  // run calls directly.
  if (_nnativecalls > 2) return 0;
  // The work list replaces recursion, so marking a long chain of objects does not use up the C
  // stack.
  std::vector<SQCollectable*> grey;
  for (SQCollectable* c = _ss->_gchead; c; c = c->_gcnext) c->_marked = false;
  auto mark = [&](const SQObject& o) {
    extern void SQMarkObject(const SQObject& o, std::vector<SQCollectable*>& grey);
    SQMarkObject(o, grey);
  };
  for (SQInteger i = 0; i < (SQInteger)_stack.size(); i++) {
    // Slots above _top are scanned as well, since they may still hold values; only the empty ones
    // there are skipped.
    if (i >= _top && _stack[(size_t)i]._type == OT_NULL) continue;
    mark(_stack[(size_t)i]);
  }
  for (auto& ci : _callsstack) mark(ci._closure);
  // The open list holds a count on its outers, so they are roots even if no closure refers to them
  // any more.
  for (SQOuter* o = _openouters; o; o = o->_next) {
    SQObject oo;
    oo._type = OT_OUTER;
    oo._unVal.pOuter = o;
    mark(oo);
  }
  mark(_lasterror);
  SQSharedState* ss = _ss;
  mark(ss->_root_table);
  mark(ss->_registry);
  mark(ss->_consts);
  mark(ss->_errorhandler);
  SQObjectPtr* dd[] = {&ss->_table_default_delegate, &ss->_array_default_delegate, &ss->_string_default_delegate,
                       &ss->_number_default_delegate, &ss->_closure_default_delegate,
                       &ss->_generator_default_delegate, &ss->_class_default_delegate,
                       &ss->_instance_default_delegate, &ss->_weakref_default_delegate};
  for (auto* d : dd) mark(*d);
  for (auto& r : ss->_refs) mark(r.second.first);
  while (!grey.empty()) {
    SQCollectable* c = grey.back();
    grey.pop_back();
    c->Mark(grey);
  }
  // What stayed unmarked is unreachable. Such objects are normally held by a cycle, since others
  // go as soon as their count reaches zero.
  std::vector<SQCollectable*> dead;
  for (SQCollectable* c = ss->_gchead; c; c = c->_gcnext)
    if (!c->_marked) dead.push_back(c);
  // The same steps as in the destructor: hold all, finalize all, then release. Members of a cycle
  // refer to each other, so without the extra count one Finalize could free an object still
  // waiting in dead.
  for (SQCollectable* c : dead) c->_uiRef++;
  for (SQCollectable* c : dead) c->Finalize();
  for (SQCollectable* c : dead)
    if (--c->_uiRef == 0) c->Release();
  return (SQInteger)dead.size();
}

// Collects once more than _gcbudget allocations have been counted since the last run. The next
// budget is the number of live objects but at least 8192, which keeps the cost in proportion to
// the heap: with 20000 live objects the budget is 20000, with 500 it is 8192.
void SQVM::MaybeCollect() {
  // Only between top-level calls: then every live value is reachable from the roots.
  if (!_callsstack.empty() || _nnativecalls) return;
  if (_ss->_gcallocs <= _gcbudget) return;
  CollectGarbage();
  SQInteger live = 0;
  for (SQCollectable* c = _ss->_gchead; c; c = c->_gcnext) live++;
  _gcbudget = live > 8192 ? live : 8192;
  _ss->_gcallocs = 0;
}

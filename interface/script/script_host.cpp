/*
 * Keeps one Squirrel VM for the interface in g_host, together with the vec2 and vec3 classes and
 * the calls that compile and run script text. Source is compiled to a closure, held in a
 * ScriptSlot and called from there; errors on the way reach the handlers installed at start-up.
 * The root table stays at the bottom of the VM stack, so functions here must leave the stack as
 * they found it unless they hand back a value. Slots compare their generation with the host's,
 * which lets them outlive the VM.
 */
#include "interface/script/script_host.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/archive.h"
#include "core/archive/loader.h"
#include "core/strings/tstring.h"
#include "interface/script/ui_bindings.h"
#include "platform/debug_output.h"
#include "platform/text.h"
#include "refl/DamagedInput.h"
#include "script/sqbind.h"
#include "script/sqstdlib.h"

namespace {

constexpr SQInteger kInitialStack = 1024;
// Bounds one whole message including its terminator, so a long runtime report loses its tail,
// which is where the locals of the outer calls stand.
constexpr SQInteger kOutputUnits = 4000;
// Level 0 is the error handler itself, so the locals of at most nine calls below it are listed.
constexpr int kLocalLevels = 10;

struct Host {
  HSQUIRRELVM vm = nullptr;
  // Counts the VMs made; a slot remembers the one it holds a reference of.
  std::uint32_t generation = 0;
  // Indexed by component count minus 2. Both are reset before the VM closes, since they were made
  // on it.
  std::unique_ptr<Sqrat::Class> vec[2];  // vec2, vec3
};
Host g_host;

void output(HSQUIRRELVM, const SQChar* format, va_list ap) {
  SQChar buf[kOutputUnits];
  sqstd_vformat(buf, kOutputUnits, format, ap);
  plat::outputDebugString(buf);
}

void printFunc(HSQUIRRELVM v, const SQChar* format, ...) {
  va_list ap;
  va_start(ap, format);
  output(v, format, ap);
  va_end(ap);
}

// Error reports are built as the print output is and go to the same output.
void errorFunc(HSQUIRRELVM v, const SQChar* format, ...) {
  va_list ap;
  va_start(ap, format);
  output(v, format, ap);
  va_end(ap);
}

// Set while a file of "ui/scripts" compiles: its compile error is kept here, to name the
// file as damaged data, instead of going to the error output.
std::u16string* g_fileCompileError = nullptr;

// While g_fileCompileError is set, the position and words go into that string and nothing is
// printed. Otherwise the error is printed at once.
void compileErrorHandler(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  if (g_fileCompileError) {
    const std::string where = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    *g_fileCompileError = plat::utf8ToUtf16(where) + (desc ? desc : u"");
    return;
  }
  errorFunc(v, u"\n%s(%d), column %d : %s", source ? source : u"", int(line), int(column), desc ? desc : u"");
}

// Rounds to four decimals without padding zeros: 1.123456 gives 1.1235 and 2.5 stays 2.5.
std::u16string floatText(SQFloat f) { return std::u16string(formatFloat(4, double(f)).view()); }

// The value on top of the stack as the runtime report prints it.
std::u16string reportValue(HSQUIRRELVM v) {
  switch (sq_gettype(v, -1)) {
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(v, -1, &b);
      return b ? u"true" : u"false";
    }
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(v, -1, &i);
      const std::string s = std::to_string(i);
      return std::u16string(s.begin(), s.end());
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(v, -1, &f);
      return floatText(f);
    }
    case OT_STRING: {
      const SQChar* s = nullptr;
      sq_getstring(v, -1, &s);
      return u"\"" + std::u16string(s ? s : u"") + u"\"";
    }
    default: return ScriptTypeName(sq_gettype(v, -1));
  }
}

// Called by the VM with this at index 1 and the thrown value at index 2. A thrown value that is
// not a string is reported as an unknown error. The whole report is built first and then printed
// as one message.
SQInteger runtimeErrorHandler(HSQUIRRELVM v) {
  if (sq_gettop(v) < 1) return 0;
  std::u16string text;
  const SQChar* message = nullptr;
  if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, 2, &message)))
    text = std::u16string(message) + u"\n";
  else
    text = u"Unknown error\n";
  text += u"CALLSTACK:\n";
  SQStackInfos si;
  // Starts at 1 to leave out this handler, which is level 0.
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    text += si.source ? si.source : u"unknown";
    text += u"(";
    const std::string line = std::to_string(si.line);
    text.append(line.begin(), line.end());
    text += u") function ";
    text += si.funcname ? si.funcname : u"unknown";
    text += u"()\n";
  }
  text += u"LOCALS:\n";
  for (int level = 0; level < kLocalLevels; ++level) {
    for (SQUnsignedInteger i = 0;; ++i) {
      // A name returned here means that the value was also pushed, hence the pop at the end of
      // each round. On null nothing was pushed.
      const SQChar* name = sq_getlocal(v, SQUnsignedInteger(level), i);
      if (!name) break;
      text += u"[";
      text += name;
      text += u"] ";
      text += reportValue(v);
      text += u"\n";
      sq_pop(v, 1);
    }
  }
  // Drops the last line break; the text cannot be empty here because the LOCALS heading ends in
  // one.
  text.pop_back();
  // The report goes in as an argument, not as the format, so a percent sign in a script string is
  // printed as it is.
  errorFunc(v, u"%s", text.c_str());
  return 0;
}

// ---- vec2 and vec3 ----------------------------------------------------------------------

const SQChar* const kVecNames[2] = {u"vec2", u"vec3"};
// Their type tags: the address of each name.
SQUserPointer vecTag(int n) { return const_cast<SQChar**>(&kVecNames[n - 2]); }

// The component count, the free value of every vec closure.
int freeCount(HSQUIRRELVM v) {
  SQInteger n = 2;
  sq_getinteger(v, -1, &n);
  return int(n);
}

// The type tag makes this accept only an instance of the vec with n components: a vec2 passed
// where a vec3 is wanted gives null. The failed lookup leaves an error in the VM, which is cleared
// because callers may carry on or raise their own.
float* vecData(HSQUIRRELVM v, SQInteger idx, int n) {
  SQUserPointer up = nullptr;
  if (sq_gettype(v, idx) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, idx, &up, vecTag(n)))) {
    sq_reseterror(v);
    return nullptr;
  }
  return static_cast<float*>(up);
}

bool readNumber(HSQUIRRELVM v, SQInteger idx, float& out) {
  if (sq_gettype(v, idx) != OT_INTEGER && sq_gettype(v, idx) != OT_FLOAT) return false;
  SQFloat f = 0;
  sq_getfloat(v, idx, &f);
  out = f;
  return true;
}

// A number is spread over all components, so 2 is read as 2,2 for a vec2. On failure out is left
// untouched.
bool readVec(HSQUIRRELVM v, SQInteger idx, float* out, int n) {
  float f;
  if (readNumber(v, idx, f)) {
    for (int i = 0; i < n; ++i) out[i] = f;
    return true;
  }
  const float* c = vecData(v, idx, n);
  if (!c) return false;
  for (int i = 0; i < n; ++i) out[i] = c[i];
  return true;
}

SQInteger vecConstructor(HSQUIRRELVM v) {
  const int n = freeCount(v);
  // For vec2(3) the stack is this, 3 and the free value: top is 3 and args is 1.
  const SQInteger args = sq_gettop(v) - 2;  // between this and the free value
  float* c = vecData(v, 1, n);
  if (!c) return sq_throwerror(v, u"no native object");
  if (args != 1 && args != n) return sq_throwerror(v, u"wrong number of parameters");
  for (int i = 0; i < n; ++i)
    if (!readNumber(v, 2 + (args == 1 ? 0 : i), c[i])) return sq_throwerror(v, u"number expected");
  return 0;
}

// The free value packs the class and the component as n * 4 + i. For z of a vec3 it is 14: 14 / 4
// gives 3 components and 14 % 4 gives index 2. vecSet unpacks it the same way.
SQInteger vecGet(HSQUIRRELVM v) {
  const int code = freeCount(v);
  const float* c = vecData(v, 1, code / 4);
  if (!c) return sq_throwerror(v, u"no native object");
  sq_pushfloat(v, c[code % 4]);
  return 1;
}

SQInteger vecSet(HSQUIRRELVM v) {
  const int code = freeCount(v);
  float* c = vecData(v, 1, code / 4);
  if (!c) return sq_throwerror(v, u"no native object");
  if (!readNumber(v, 2, c[code % 4])) return sq_throwerror(v, u"number expected");
  return 0;
}

// Works component by component into a new vec and leaves both operands unchanged. The left operand
// must be a vec, while the right one may also be a number. The buffers have room for the larger
// class.
template <class Op>
SQInteger vecArith(HSQUIRRELVM v, Op op) {
  const int n = freeCount(v);
  const float* a = vecData(v, 1, n);
  float b[3];
  if (!a) return sq_throwerror(v, u"no native object");
  if (!readVec(v, 2, b, n)) return sq_throwerror(v, u"vector or number expected");
  float r[3];
  for (int i = 0; i < n; ++i) r[i] = op(a[i], b[i]);
  PushScriptVec(v, r, n);
  return 1;
}
SQInteger vecAdd(HSQUIRRELVM v) { return vecArith(v, [](float x, float y) { return x + y; }); }
SQInteger vecSub(HSQUIRRELVM v) { return vecArith(v, [](float x, float y) { return x - y; }); }
SQInteger vecMul(HSQUIRRELVM v) { return vecArith(v, [](float x, float y) { return x * y; }); }
SQInteger vecDiv(HSQUIRRELVM v) { return vecArith(v, [](float x, float y) { return x / y; }); }

SQInteger vecUnm(HSQUIRRELVM v) {
  const int n = freeCount(v);
  const float* a = vecData(v, 1, n);
  if (!a) return sq_throwerror(v, u"no native object");
  float r[3];
  for (int i = 0; i < n; ++i) r[i] = -a[i];
  PushScriptVec(v, r, n);
  return 1;
}

// Compares in component order, and the first difference of at least 0.001 decides. Thus 1,2
// against 1.002,0 gives -1 from x alone, while 1 against 1.0005 counts as equal and leaves the
// decision to the next component.
SQInteger vecCmp(HSQUIRRELVM v) {
  const int n = freeCount(v);
  const float* a = vecData(v, 1, n);
  float b[3];
  if (!a) return sq_throwerror(v, u"no native object");
  if (!readVec(v, 2, b, n)) return sq_throwerror(v, u"vector or number expected");
  SQInteger r = 0;
  for (int i = 0; i < n && r == 0; ++i) {
    const float d = a[i] - b[i];
    if (d >= 0.001f) r = 1;
    else if (d <= -0.001f) r = -1;
  }
  sq_pushinteger(v, r);
  return 1;
}

SQInteger vecToString(HSQUIRRELVM v) {
  const int n = freeCount(v);
  const float* a = vecData(v, 1, n);
  if (!a) return sq_throwerror(v, u"no native object");
  std::u16string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += u',';
    s += floatText(a[i]);
  }
  sq_pushstring(v, s.c_str(), SQInteger(s.size()));
  return 1;
}

SQInteger vecTypeOf(HSQUIRRELVM v) {
  sq_pushstring(v, kVecNames[freeCount(v) - 2], -1);
  return 1;
}

// The floats live in the user data inside each instance, so no separate allocation has to be freed
// and a clone copies them. Size and tag must be set before the first instance exists, because
// Squirrel locks a class once it is instantiated.
void bindVec(HSQUIRRELVM v, int n) {
  auto cls = std::make_unique<Sqrat::Class>(v);
  sq_pushobject(v, cls->GetObject());
  sq_setclassudsize(v, -1, SQInteger(sizeof(float)) * n);
  sq_settypetag(v, -1, vecTag(n));
  sq_pop(v, 1);
  static const SQChar* const kComponents[3] = {u"x", u"y", u"z"};
  for (int i = 0; i < n; ++i) {
    // Becomes the free value of both accessors; the multiplier 4 leaves room for indices 0 to 2.
    sq_pushinteger(v, n * 4 + i);
    cls->Prop(kComponents[i], vecGet, vecSet);
  }
  const struct {
    const SQChar* name;
    SQFUNCTION f;
  } methods[] = {{u"constructor", vecConstructor}, {u"_add", vecAdd},  {u"_sub", vecSub},
                 {u"_mul", vecMul},                {u"_div", vecDiv},  {u"_unm", vecUnm},
                 {u"_cmp", vecCmp},                {u"tostring", vecToString}, {u"_tostring", vecToString},
                 {u"_typeof", vecTypeOf}};
  for (const auto& m : methods) {
    sq_pushinteger(v, n);
    cls->Func(m.name, m.f);
  }
  // Expects the root table on top of the stack, as InitUIScripts leaves it.
  cls->BindTo(-1, kVecNames[n - 2]);
  g_host.vec[n - 2] = std::move(cls);
}

// The generation is compared as well as the pointer: a slot filled under VM 1 must not release its
// object into VM 2.
bool alive(std::uint32_t generation) { return g_host.vm && generation == g_host.generation; }

// Runs every file of "ui/scripts" with the root table as this; a file that fails to
// compile or to run is skipped. One that does not compile is damaged data: named once,
// with the compiler's line, column and words, as other damaged files are.
void runScriptFiles() {
  for (DataDirIterator it("ui/scripts"); it.valid(); it.next()) {
    const SharedFileBuffer file = OpenFileBuffer(it);
    if (!file) continue;
    const std::u16string name(wstringFromAscii(it.name()).view());
    // Released at the end of each round; what the script stored in the root table stays.
    ScriptSlot code;
    std::u16string failure;
    g_fileCompileError = &failure;
    CompileScriptText(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), name, code);
    // Cleared before the script runs, so that compile errors raised during the run are printed
    // rather than written to this string.
    g_fileCompileError = nullptr;
    if (code.empty()) {
      const std::string path = std::string(it.folder().view()) + std::string(it.name().view());
      const std::string what = failure.empty() ? std::string("does not compile") : plat::utf16ToUtf8(failure);
      refl::reportDamagedFileOnce(path, (what + "; the script is not run").c_str());
      continue;
    }
    CallScript(code, nullptr);
  }
}

}  // namespace

// ---- slots ------------------------------------------------------------------------------

ScriptSlot::ScriptSlot() { sq_resetobject(&object_); }

void ScriptSlot::hold(SQInteger idx) {
  // The old reference must go first, as object_ is overwritten below. The stack keeps the new
  // value alive until sq_addref, and that reference keeps it after the caller pops it.
  release();
  if (!g_host.vm) return;
  sq_getstackobj(g_host.vm, idx, &object_);
  sq_addref(g_host.vm, &object_);
  generation_ = g_host.generation;
}

// May be called repeatedly, since the object is reset to null each time. After the VM has closed
// only that reset happens.
void ScriptSlot::release() {
  if (!sq_isnull(object_) && alive(generation_)) sq_release(g_host.vm, &object_);
  sq_resetobject(&object_);
}

bool ScriptSlot::empty() const { return sq_isnull(object_) || !alive(generation_); }

// ---- the VM -----------------------------------------------------------------------------

HSQUIRRELVM UIScriptVm() { return g_host.vm; }

void InitUIScripts() {
  if (g_host.vm) return;
  HSQUIRRELVM v = sq_open(kInitialStack);
  // Stored before the hook and the script files, which reach the VM through UIScriptVm and the
  // slots.
  g_host.vm = v;
  ++g_host.generation;
  // Runs before the libraries, the classes and the root table are in place, but early enough for
  // its bindings to be visible to the script files.
  if (g_uiScriptVmHooks.published) g_uiScriptVmHooks.published(v);
  sq_setcompilererrorhandler(v, compileErrorHandler);
  sq_newclosure(v, runtimeErrorHandler, 0);
  sq_seterrorhandler(v);
  sq_setprintfunc(v, printFunc, errorFunc);
  sq_pushroottable(v);  // stays at the bottom of the stack for the life of the VM
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  bindVec(v, 2);
  bindVec(v, 3);
  BindUIClasses();
  // Comes last because the scripts may use everything bound above.
  runScriptFiles();
}

void CloseUIScripts() {
  HSQUIRRELVM v = g_host.vm;
  if (!v) return;
  // The hook still finds an open VM through UIScriptVm.
  if (g_uiScriptVmHooks.withdrawn) g_uiScriptVmHooks.withdrawn(v);
  UnbindUIClasses();
  g_host.vec[0].reset();
  g_host.vec[1].reset();
  sq_pop(v, 1);  // the root table
  // Cleared before sq_close: destroying the remaining objects can run native destructors that
  // release slots, and alive must already be false for them.
  g_host.vm = nullptr;
  sq_close(v);
}

void CompileScriptText(std::string_view code, std::u16string_view sourceName, ScriptSlot& slot) {
  std::u16string wide(code.size(), u'\0');
  // The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (std::size_t i = 0; i < code.size(); ++i) wide[i] = static_cast<unsigned char>(code[i]);
  CompileScriptWide(wide, sourceName, slot);
}

void CompileScriptWide(std::u16string_view code, ScriptSlot& slot) { CompileScriptWide(code, u"<script>", slot); }

void CompileScriptWide(std::u16string_view code, std::u16string_view sourceName, ScriptSlot& slot) {
  slot.release();
  HSQUIRRELVM v = g_host.vm;
  if (!v) return;
  // The compiler wants a terminated name, which a string_view does not promise.
  const std::u16string name(sourceName);
  // SQTrue sends the error to the compile handler. A failure pushes nothing, so there is nothing
  // to pop.
  if (SQ_FAILED(sq_compilebuffer(v, code.data(), SQInteger(code.size()), name.c_str(), SQTrue))) return;
  slot.hold(-1);
  sq_pop(v, 1);
}

void CallScript(const ScriptSlot& slot, const HSQOBJECT* self) {
  if (slot.empty()) return;
  HSQUIRRELVM v = g_host.vm;
  sq_pushobject(v, slot.object());
  if (self)
    sq_pushobject(v, *self);
  else
    sq_pushroottable(v);
  sq_call(v, 1, SQFalse, SQTrue);
  // sq_call removes the argument but leaves the closure, which goes here.
  sq_pop(v, 1);
}

ScriptCallResult::ScriptCallResult(const ScriptSlot& slot, const HSQOBJECT* self) : vm_(g_host.vm) {
  if (!vm_) return;
  // Taken before anything is pushed, so the destructor drops closure and value together. Results
  // that overlap must therefore end in reverse order.
  top_ = sq_gettop(vm_);
  if (slot.empty()) {
    sq_pushnull(vm_);
    return;
  }
  sq_pushobject(vm_, slot.object());
  if (self)
    sq_pushobject(vm_, *self);
  else
    sq_pushroottable(vm_);
  succeeded_ = SQ_SUCCEEDED(sq_call(vm_, 1, SQTrue, SQTrue));
  if (!succeeded_) sq_pushnull(vm_);
}

ScriptCallResult::~ScriptCallResult() {
  // Skipped when the VM was closed or replaced during the lifetime of this object.
  if (vm_ && vm_ == g_host.vm) sq_settop(vm_, top_);
}

bool ScriptCallResult::isNull() const { return !vm_ || sq_gettype(vm_, -1) == OT_NULL; }

const char16_t* ScriptTypeName(SQObjectType type) {
  switch (type) {
    case OT_NULL: return u"NULL";
    case OT_INTEGER: return u"INTEGER";
    case OT_FLOAT: return u"FLOAT";
    case OT_BOOL: return u"BOOL";
    case OT_STRING: return u"STRING";
    case OT_TABLE: return u"TABLE";
    case OT_ARRAY: return u"ARRAY";
    case OT_USERDATA: return u"USERDATA";
    case OT_CLOSURE: return u"CLOSURE";
    case OT_NATIVECLOSURE: return u"NATIVECLOSURE";
    case OT_GENERATOR: return u"GENERATOR";
    case OT_USERPOINTER: return u"USERPOINTER";
    case OT_THREAD: return u"THREAD";
    case OT_CLASS: return u"CLASS";
    case OT_INSTANCE: return u"INSTANCE";
    case OT_WEAKREF: return u"WEAKREF";
    // Reached by the VM's internal types, such as function prototypes.
    default: return u"UNKNOWN";
  }
}

void SetScriptRootInteger(std::u16string_view name, SQInteger value) {
  HSQUIRRELVM v = g_host.vm;
  if (!v) return;
  sq_pushroottable(v);
  sq_pushstring(v, name.data(), SQInteger(name.size()));
  sq_pushinteger(v, value);
  // Index -3 is the table beneath key and value; sq_newslot pops those two, leaving the table for
  // the pop below.
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

// Creates the instance without running the script constructor and writes the floats directly. n
// must be 2 or 3 and the classes must be bound, as neither is checked. Only the new instance
// remains on the stack.
void PushScriptVec(HSQUIRRELVM v, const float* components, int n) {
  sq_pushobject(v, g_host.vec[n - 2]->GetObject());
  sq_createinstance(v, -1);
  sq_remove(v, -2);
  SQUserPointer up = nullptr;
  sq_getinstanceup(v, -1, &up, nullptr);
  for (int i = 0; i < n; ++i) static_cast<float*>(up)[i] = components[i];
}

bool GetScriptVec(HSQUIRRELVM v, SQInteger idx, float* components, int n) { return readVec(v, idx, components, n); }

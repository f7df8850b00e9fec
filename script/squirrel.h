// Public C API of the script engine (the Squirrel 3 language, UTF-16 build).
// The engine is single-threaded: one VM is used from one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

// Fixes how a script value is laid out and declares the calls through which native code creates,
// reads and runs such values. A value is a type tag with an eight-byte payload, and the tag
// decides which payload member may be read. Most calls take the VM first and work on its value
// stack, where an index picks the operand; HSQOBJECT carries a value outside that stack. Results
// of type SQRESULT report failure as a negative number, to be tested with SQ_FAILED or
// SQ_SUCCEEDED.
typedef int32_t SQInteger;
typedef uint32_t SQUnsignedInteger;
typedef int32_t SQInt32;
typedef uint32_t SQHash;
typedef float SQFloat;
typedef char16_t SQChar;
typedef SQInteger SQRESULT;
typedef unsigned int SQBool;
typedef void* SQUserPointer;

#define SQTrue 1u
#define SQFalse 0u
#define SQ_OK 0
#define SQ_ERROR (-1)
#define SQ_MATCHTYPEMASKSTRING (-99999)  // sq_setparamscheck: as many parameters as the mask names
// Tests the sign rather than equality with SQ_ERROR, because a successful result may be a positive
// number.
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)
#define _SC(a) u##a

// Type tags. The flag bits let the engine test families of types with one mask.
#define SQOBJECT_REF_COUNTED 0x08000000
// Two operands are both numbers exactly when this bit survives ANDing their tags, which spares the
// interpreter one test.
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000
#define SQOBJECT_CANBEFALSE 0x01000000

// The low byte numbers the type and the high byte holds its flags; OT_INTEGER, for example, is
// 0x05000002. The low byte also serves as a bit position in parameter masks, 1 << (tag & 0xFF), so
// a new type needs a number of its own below 32. A tag must carry SQOBJECT_REF_COUNTED exactly
// when its payload points to a counted object, since the code that clears stack slots decides by
// that bit alone.
enum SQObjectType : uint32_t {
  OT_NULL = 0x01 | SQOBJECT_CANBEFALSE,
  OT_INTEGER = 0x02 | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE,
  OT_FLOAT = 0x03 | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE,
  OT_BOOL = 0x04 | SQOBJECT_CANBEFALSE,
  OT_STRING = 0x05 | SQOBJECT_REF_COUNTED,
  OT_TABLE = 0x06 | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_ARRAY = 0x07 | SQOBJECT_REF_COUNTED,
  OT_USERDATA = 0x08 | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_CLOSURE = 0x09 | SQOBJECT_REF_COUNTED,
  OT_NATIVECLOSURE = 0x0A | SQOBJECT_REF_COUNTED,
  OT_GENERATOR = 0x0B | SQOBJECT_REF_COUNTED,
  OT_USERPOINTER = 0x0C,
  OT_THREAD = 0x0D | SQOBJECT_REF_COUNTED,
  OT_FUNCPROTO = 0x0E | SQOBJECT_REF_COUNTED,
  OT_CLASS = 0x0F | SQOBJECT_REF_COUNTED,
  OT_INSTANCE = 0x10 | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_WEAKREF = 0x11 | SQOBJECT_REF_COUNTED,
  OT_OUTER = 0x12 | SQOBJECT_REF_COUNTED,
};

#define sq_isnumeric(o) (((o)._type & SQOBJECT_NUMERIC) != 0)
#define sq_isstring(o) ((o)._type == OT_STRING)
#define sq_isnull(o) ((o)._type == OT_NULL)
#define sq_type(o) ((o)._type)

struct SQVM;
struct SQRefCounted;
struct SQString;
struct SQTable;
struct SQArray;
struct SQClosure;
struct SQNativeClosure;
struct SQGenerator;
struct SQClass;
struct SQInstance;
struct SQUserData;
struct SQWeakRef;
struct SQOuter;
struct SQFunctionProto;
typedef SQVM* HSQUIRRELVM;

// Only the member that matches the tag is meaningful. Integers and booleans share nInteger.
union SQObjectValue {
  SQRefCounted* pRefCounted;
  SQString* pString;
  SQTable* pTable;
  SQArray* pArray;
  SQClosure* pClosure;
  SQNativeClosure* pNativeClosure;
  SQGenerator* pGenerator;
  SQClass* pClass;
  SQInstance* pInstance;
  SQUserData* pUserData;
  SQWeakRef* pWeakRef;
  SQOuter* pOuter;
  SQFunctionProto* pFunctionProto;
  SQUserPointer pUserPointer;
  SQInteger nInteger;
  SQFloat fFloat;
  // Spans all eight bytes. Clearing through raw also wipes the half that a write to the four-byte
  // nInteger or fFloat leaves alone.
  uint64_t raw;
};

// Plain data: copying one does not touch the reference count. A copy kept longer than the stack
// slot it came from needs sq_addref, or the object can be freed under it.
struct SQObject {
  SQObjectType _type;
  SQObjectValue _unVal;
};
typedef SQObject HSQOBJECT;

struct SQStackInfos {
  const SQChar* funcname;
  const SQChar* source;
  SQInteger line;
};

// The return value tells CallNative what to do: negative means an error has been stored, zero
// gives the caller null, and a positive number takes the value on top of the stack as the result.
// Only one value is returned, so 2 has the same effect as 1.
typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM);
typedef SQInteger (*SQRELEASEHOOK)(SQUserPointer, SQInteger size);
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM, const SQChar* desc, const SQChar* source,
                                SQInteger line, SQInteger column);
// Print callbacks receive a printf-style format over UTF-16 text; see sqstd_vformat.
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM, const SQChar* format, ...);
// Compiler input: returns the next character, or 0 at the end of the input.
typedef SQInteger (*SQLEXREADFUNC)(SQUserPointer);

// VM lifetime
HSQUIRRELVM sq_open(SQInteger initialstacksize);
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);

// Compiler
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror);
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size,
                          const SQChar* sourcename, SQBool raiseerror);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);

// Stack
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
SQInteger sq_cmp(HSQUIRRELVM v);

// Object creation
void sq_newtable(HSQUIRRELVM v);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
// Free variables reach the function as extra values pushed above its arguments on each call, so
// with free variables the top of the stack at entry is the last of them, not the last argument.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
// A positive nparamscheck demands exactly that many arguments, a negative one at least its
// magnitude, and zero skips the test. `this` counts as an argument, so a function of one script
// parameter uses 2, and -2 also admits more.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_pushnull(HSQUIRRELVM v);
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);

// Reading values
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag);
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag);
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
SQBool sq_instanceof(HSQUIRRELVM v);

// Object manipulation
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
SQRESULT sq_setroottable(HSQUIRRELVM v);
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);

// Calls and errors
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err);
SQRESULT sq_throwobject(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v);
void sq_reseterror(HSQUIRRELVM v);
void sq_seterrorhandler(HSQUIRRELVM v);
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si);

// Object references held by native code
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po);
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);
// Objects referenced this way act as roots for the collector, and references still outstanding
// when the VM is destroyed are given back by its destructor.
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po);
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po);
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po);
void sq_resetobject(HSQOBJECT* po);
const SQChar* sq_objtostring(const HSQOBJECT* o);
SQInteger sq_objtointeger(const HSQOBJECT* o);
SQFloat sq_objtofloat(const HSQOBJECT* o);
SQBool sq_objtobool(const HSQOBJECT* o);

// Garbage: frees reference cycles that nothing reachable holds; returns how many objects went.
SQInteger sq_collectgarbage(HSQUIRRELVM v);

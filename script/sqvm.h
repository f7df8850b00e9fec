// The virtual machine: shared state (strings, collectables, delegates) and the interpreter.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include "script/sqobject.h"

enum SQOpcode : uint8_t {
  OP_LOAD, OP_LOADINT, OP_LOADNULLS, OP_LOADBOOL, OP_LOADROOT, OP_MOVE,
  OP_GETK, OP_GET, OP_SET, OP_SETK, OP_NEWSLOT, OP_NEWSLOTA, OP_DELETE,
  OP_GETOUTER, OP_SETOUTER,
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_ADDI,
  OP_BITAND, OP_BITOR, OP_BITXOR, OP_SHL, OP_SHR, OP_USHR,
  OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_CMP3,
  OP_JLT, OP_JLE, OP_JGT, OP_JGE, OP_JEQ, OP_JNE,  // jump when the comparison is false
  OP_JTLT, OP_JTLE, OP_JTGT, OP_JTGE, OP_JTEQ, OP_JTNE,  // jump when it is true (loop bottoms)
  OP_NOT, OP_NEG, OP_BNOT,
  OP_JMP, OP_JZ, OP_JNZ,
  OP_CALL, OP_PREPCALL, OP_PREPCALLK, OP_RETURN,
  OP_CLOSURE, OP_NEWTABLE, OP_NEWARRAY, OP_APPENDARRAY, OP_NEWCLASS, OP_GETBASE,
  OP_TYPEOF, OP_INSTANCEOF, OP_IN, OP_CLONE, OP_THROW, OP_PUSHTRAP, OP_POPTRAP,
  OP_FOREACH, OP_YIELD, OP_RESUME, OP_CLOSE, OP_INCL,
  OP_COUNT
};

// Flags of OP_GETK / OP_SETK / OP_PREPCALLK (in c).
#define SQ_LOOKUP_ROOT 1  // an identifier: fall back to the root table
#define SQ_THIS_FROM_FRAME 2  // the call's this is the caller's this (base.method())
#define SQ_NO_REG 0xFF

struct SQCallInfo {
  const SQInstruction* _ip;
  SQObjectPtr* _literals;
  // Not counted: the caller's register, the generator or the code entering the
  // interpreter holds the function for as long as its frame exists.
  SQObject _closure;
  SQGenerator* _generator;
  SQInteger _prevstkbase;
  SQInteger _prevtop;
  SQInteger _target;  // caller register receiving the result, -1 for none
  SQInteger _ntraps;
  bool _root;  // returning from this frame leaves the interpreter loop
};

// The frames of a VM: a fixed block sized for the deepest call allowed, so pushing a frame
// never moves the others (entries are filled in by whoever pushes them).
class SQCallStack {
 public:
  explicit SQCallStack(size_t capacity) : _data(new SQCallInfo[capacity]), _cap(capacity) {}
  size_t size() const { return _n; }
  bool empty() const { return _n == 0; }
  SQCallInfo& back() { return _data[_n - 1]; }
  SQCallInfo& operator[](size_t i) { return _data[i]; }
  SQ_INLINE SQCallInfo& emplace_back() {
    if (_n == _cap) std::abort();  // callers check the depth limit first
    return _data[_n++];
  }
  // For callers that have just checked size() against a limit below the capacity.
  SQ_INLINE SQCallInfo& push_checked() { return _data[_n++]; }
  void pop_back() { _n--; }
  void clear() { _n = 0; }
  SQCallInfo* begin() { return _data.get(); }
  SQCallInfo* end() { return _data.get() + _n; }

 private:
  std::unique_ptr<SQCallInfo[]> _data;
  size_t _cap;
  size_t _n = 0;
};

// A script error in flight. The error value itself is in SQVM::_lasterror.
struct SQException {};

// Sizes a script may ask for. Larger requests are script errors ("out of memory") rather
// than allocations that could take the process down.
constexpr SQInteger kSQMaxArraySize = 1 << 24;
constexpr SQInteger kSQMaxStringLength = 1 << 24;

struct SQSharedState {
  SQStringTable _strings;
  SQCollectable* _gchead = nullptr;  // list of live collectables
  SQInteger _gcallocs = 0;           // collectables made since the last collection
  SQObjectPtr _metamethodnames[MT_LAST];
  SQObjectPtr _constructoridx;  // "constructor"
  SQObjectPtr _table_default_delegate, _array_default_delegate, _string_default_delegate,
      _number_default_delegate, _closure_default_delegate, _generator_default_delegate,
      _class_default_delegate, _instance_default_delegate, _weakref_default_delegate;
  SQObjectPtr _consts;
  SQObjectPtr _registry;
  SQObjectPtr _root_table;
  SQObjectPtr _errorhandler;
  std::unordered_map<SQRefCounted*, std::pair<SQObject, SQUnsignedInteger>> _refs;
  SQCOMPILERERROR _compilererrorhandler = nullptr;
  SQPRINTFUNCTION _printfunc = nullptr;
  SQPRINTFUNCTION _errorfunc = nullptr;
  bool _debuginfo = true;
  bool _closing = false;
  std::vector<SQChar> _scratch;
  SQNodeCache _nodecache;
  SQString* NewString(const SQChar* s, SQInteger len = -1) { return _strings.Add(s, len); }
  SQString* NewString(const std::u16string& s) { return _strings.Add(s.data(), (SQInteger)s.size()); }
  SQString* NewStringA(const char* s);  // ASCII
  SQChar* GetScratch(SQInteger n) {
    if ((SQInteger)_scratch.size() < n) _scratch.resize((size_t)n);
    return _scratch.data();
  }
};

struct SQVM {
  SQSharedState* _ss;
  std::vector<SQObjectPtr> _stack;  // fixed capacity: pointers into it stay valid
  SQInteger _stacksize = 0;         // _stack.size(), kept for the call path's room check
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  SQCallStack _callsstack;
  std::vector<SQExceptionTrap> _etraps;
  SQOuter* _openouters = nullptr;
  SQObjectPtr _lasterror;
  SQInteger _nnativecalls = 0;
  SQInteger _delegatedepth = 0;  // nesting of lookups through delegates
  SQUserPointer _foreignptr = nullptr;
  bool _errorreported = false;
  SQInteger _gcbudget = 8192;

  explicit SQVM(SQInteger stacksize);
  ~SQVM();

  // Stack
  void Push(const SQObject& o) {
    if (_top >= (SQInteger)_stack.size()) StackOverflowPush();
    _stack[(size_t)_top++] = o;
  }
  void Pop() { _stack[(size_t)--_top].Null(); }
  void Pop(SQInteger n) {
    for (SQInteger i = 0; i < n; i++) Pop();
  }
  SQObjectPtr& Top() { return _stack[(size_t)_top - 1]; }
  SQObjectPtr& PopGet() { return _stack[(size_t)--_top]; }
  SQObjectPtr& GetUp(SQInteger n) { return _stack[(size_t)(_top + n)]; }
  SQObjectPtr& GetAt(SQInteger n) { return _stack[(size_t)n]; }
  void StackOverflowPush();

  // Errors (these throw SQException after storing the error value)
  [[noreturn]] void Raise(const SQObjectPtr& err);
  [[noreturn]] void RaiseStr(const SQChar* fmt, ...);
  [[noreturn]] void RaiseIdxError(const SQObject& key);
  [[noreturn]] void RaiseCompareError(const SQObject& a, const SQObject& b);
  [[noreturn]] void RaiseParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);
  void CallErrorHandler(const SQObjectPtr& err);

  // Core operations
  bool Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool rootfallback);
  void GetOrRaise(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool rootfallback) {
    if (!Get(self, key, dest, false, rootfallback)) RaiseIdxError(key);
  }
  bool Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool rootfallback);
  void NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  void NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                const SQObjectPtr& attrs, bool bstatic, bool raw);
  void DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res);
  bool InvokeDefaultDelegate(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest);
  int FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest);
  bool Exists(const SQObjectPtr& self, const SQObjectPtr& key);
  void Arith(int op, SQObjectPtr& trg, const SQObjectPtr& a, const SQObjectPtr& b);
  bool ArithMetaMethod(int op, const SQObjectPtr& a, const SQObjectPtr& b, SQObjectPtr& dest);
  void BitwiseOp(int op, SQObjectPtr& trg, const SQObjectPtr& a, const SQObjectPtr& b);
  void Negate(SQObjectPtr& trg, const SQObjectPtr& o);
  SQInteger ObjCmp(const SQObjectPtr& a, const SQObjectPtr& b);
  bool Compare(int op, const SQObjectPtr& a, const SQObjectPtr& b);
  static bool IsEqual(const SQObject& a, const SQObject& b);
  void ToString(const SQObjectPtr& o, SQObjectPtr& res);
  void StringCat(const SQObjectPtr& a, const SQObjectPtr& b, SQObjectPtr& dest);
  void TypeOf(const SQObjectPtr& o, SQObjectPtr& dest);
  bool Clone(const SQObjectPtr& self, SQObjectPtr& target);
  bool GetMetaMethod(const SQObjectPtr& o, SQMetaMethod mm, SQObjectPtr& closure);
  bool CallMetaMethod(const SQObjectPtr& closure, SQInteger nparams, SQObjectPtr& outres);
  bool GetDelegateMetaMethod(SQTable* del, SQMetaMethod mm, SQObjectPtr& out);
  void CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor);
  void NewClass(SQObjectPtr& dest, const SQObjectPtr* base, const SQObjectPtr* attrs);
  bool ForEachNext(SQObjectPtr* regs, bool& jump);

  // Calls. Call() runs any callable with nparams values (this first) at stackbase.
  bool Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
            bool raiseerror);
  bool Execute(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
               bool raiseerror, SQGenerator* resume = nullptr);
  void CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval);
  void StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool root);
  void CallOther(SQInteger fnreg, SQInteger target, SQInteger nargs);
  void GetOrRaiseTo(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool rootfallback);
  void SetOrRaise(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool rootfallback);
  void PrepCallOther(SQObjectPtr* stk, SQInteger a, SQInteger b, SQInteger flags, const SQObjectPtr& key);
  void CallNativeTo(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, SQInteger target);
  void EnterFrame(SQInteger newbase, SQInteger newtop);
  void LeaveFrame();
  void Resume(SQGenerator* gen, SQObjectPtr& dest);
  void Yield(SQGenerator* gen, SQInteger target);

  // Outers
  SQOuter* FindOuter(SQInteger stackidx);
  void CloseOuters(SQInteger fromidx);

  // Helpers
  SQObjectPtr MakeString(const SQChar* s, SQInteger len = -1) { return SQObjectPtr(_ss->NewString(s, len)); }
  SQObjectPtr MakeString(const std::u16string& s) { return SQObjectPtr(_ss->NewString(s)); }
  SQInteger CollectGarbage();
  void MaybeCollect();
};

// Number and value texts shared by the VM and the libraries. The sq_format* functions
// write into a buffer of kSQNumberTextMax characters and return the length.
constexpr int kSQNumberTextMax = 64;
SQInteger sq_formatint(SQInteger i, SQChar* buf);
SQInteger sq_formatfloat(SQFloat f, SQChar* buf);
std::u16string sq_inttostr(SQInteger i);
std::u16string sq_floattostr(SQFloat f);
std::u16string sq_ascii(const char* s);

// Internal object model of the script engine: counted values, strings, tables, arrays,
// functions, classes and instances.
//
// Memory: every heap value is reference counted, so objects (and the release hooks of
// instances and userdata) go the moment their last reference does. Objects that can hold
// other values ("collectables") are also linked into the VM's list, and the collector
// (SQVM::CollectGarbage) finds cycles that nothing reachable holds and clears them.
#pragma once
#include <cstring>
#include <string>
#include <vector>
#include "script/squirrel.h"

struct SQSharedState;

#define ISREFCOUNTED(t) ((t) & SQOBJECT_REF_COUNTED)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _userdata(o) ((o)._unVal.pUserData)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _outer(o) ((o)._unVal.pOuter)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)
#define _stringval(o) (_string(o)->_val)
#define tofloat(o) ((o)._type == OT_INTEGER ? (SQFloat)_integer(o) : _float(o))
#define tointeger(o) ((o)._type == OT_FLOAT ? sq_ftoi(_float(o)) : _integer(o))

// Float to integer as the x86 conversion does it: out of range and NaN give INT_MIN.
inline SQInteger sq_ftoi(SQFloat f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return (SQInteger)f;
}

struct SQRefCounted {
  SQUnsignedInteger _uiRef = 0;
  SQWeakRef* _weakref = nullptr;
  virtual ~SQRefCounted();
  virtual void Release() = 0;  // called when the count reaches zero
  SQWeakRef* GetWeakRef(SQObjectType type);
};

// Value copies sit in the interpreter's hot paths: keep them inlined and the release of
// the last reference out of line.
#define SQ_INLINE inline __attribute__((always_inline))
void sq_release_last(SQRefCounted* p);
SQ_INLINE void sq_addref_raw(SQObject& o) {
  if (ISREFCOUNTED(o._type)) o._unVal.pRefCounted->_uiRef++;
}
SQ_INLINE void sq_release_raw(SQObjectType t, SQObjectValue v) {
  if (ISREFCOUNTED(t) && --v.pRefCounted->_uiRef == 0) sq_release_last(v.pRefCounted);
}

struct SQObjectPtr : public SQObject {
  SQ_INLINE SQObjectPtr() {
    _type = OT_NULL;
    _unVal.raw = 0;
  }
  SQ_INLINE SQObjectPtr(const SQObjectPtr& o) {
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
  }
  SQ_INLINE SQObjectPtr(const SQObject& o) {
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
  }
  SQ_INLINE SQObjectPtr(SQObjectPtr&& o) noexcept {
    _type = o._type;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._unVal.raw = 0;
  }
#define SQ_PTR_CTOR(T, ot, field) \
  SQ_INLINE SQObjectPtr(T* x) {             \
    _unVal.raw = 0;               \
    _type = ot;                   \
    _unVal.field = x;             \
    sq_addref_raw(*this);         \
  }
  SQ_PTR_CTOR(SQString, OT_STRING, pString)
  SQ_PTR_CTOR(SQTable, OT_TABLE, pTable)
  SQ_PTR_CTOR(SQArray, OT_ARRAY, pArray)
  SQ_PTR_CTOR(SQClosure, OT_CLOSURE, pClosure)
  SQ_PTR_CTOR(SQNativeClosure, OT_NATIVECLOSURE, pNativeClosure)
  SQ_PTR_CTOR(SQGenerator, OT_GENERATOR, pGenerator)
  SQ_PTR_CTOR(SQClass, OT_CLASS, pClass)
  SQ_PTR_CTOR(SQInstance, OT_INSTANCE, pInstance)
  SQ_PTR_CTOR(SQUserData, OT_USERDATA, pUserData)
  SQ_PTR_CTOR(SQWeakRef, OT_WEAKREF, pWeakRef)
  SQ_PTR_CTOR(SQOuter, OT_OUTER, pOuter)
  SQ_PTR_CTOR(SQFunctionProto, OT_FUNCPROTO, pFunctionProto)
#undef SQ_PTR_CTOR
  SQ_INLINE explicit SQObjectPtr(SQInteger i) {
    _unVal.raw = 0;
    _type = OT_INTEGER;
    _unVal.nInteger = i;
  }
  SQ_INLINE explicit SQObjectPtr(SQFloat f) {
    _unVal.raw = 0;
    _type = OT_FLOAT;
    _unVal.fFloat = f;
  }
  SQ_INLINE explicit SQObjectPtr(bool b) {
    _unVal.raw = 0;
    _type = OT_BOOL;
    _unVal.nInteger = b ? 1 : 0;
  }
  static SQObjectPtr UserPointer(SQUserPointer p) {
    SQObjectPtr o;
    o._type = OT_USERPOINTER;
    o._unVal.pUserPointer = p;
    return o;
  }
  SQ_INLINE ~SQObjectPtr() { sq_release_raw(_type, _unVal); }
  SQ_INLINE SQObjectPtr& operator=(const SQObjectPtr& o) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
    if (this != &o) {
      SQObjectType t = _type;
      SQObjectValue v = _unVal;
      _type = o._type;
      _unVal = o._unVal;
      o._type = OT_NULL;
      o._unVal.raw = 0;
      sq_release_raw(t, v);
    }
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(const SQObject& o) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    sq_addref_raw(*this);
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(SQInteger i) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = OT_INTEGER;
    _unVal.raw = 0;
    _unVal.nInteger = i;
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(SQFloat f) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = OT_FLOAT;
    _unVal.raw = 0;
    _unVal.fFloat = f;
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(bool b) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = OT_BOOL;
    _unVal.raw = 0;
    _unVal.nInteger = b ? 1 : 0;
    sq_release_raw(t, v);
    return *this;
  }
  SQ_INLINE void Null() {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = OT_NULL;
    _unVal.raw = 0;
    sq_release_raw(t, v);
  }
};

struct SQWeakRef : public SQRefCounted {
  SQObject _obj;  // not counted; null once the object is gone
  void Release() override;
};

// What a value stored in a container (table, array, class or instance slot) reads as: a
// weak reference reads as the object it refers to, or null once that is gone. The slot
// itself keeps the weak reference, so it never keeps the object alive; locals and
// arguments are not slots and keep weak references as they are.
SQ_INLINE const SQObject& sq_slotvalue(const SQObject& o) {
  return o._type == OT_WEAKREF ? o._unVal.pWeakRef->_obj : o;
}

// sq_slotvalue with a reference taken for the caller. The weak-reference test sits inside
// the reference-count branch, so reading a number or a boolean costs nothing more; the
// interpreter's table and array reads use this.
SQ_INLINE SQObject sq_slotvalue_ref(const SQObject& slot) {
  SQObject r = slot;
  if (ISREFCOUNTED(r._type)) {
    if (r._type == OT_WEAKREF) [[unlikely]] {
      r = r._unVal.pWeakRef->_obj;
      if (ISREFCOUNTED(r._type)) r._unVal.pRefCounted->_uiRef++;
    } else {
      r._unVal.pRefCounted->_uiRef++;
    }
  }
  return r;
}

// Stores src, whose reference the caller already holds, into dst and drops dst's old
// value: the interpreter's fast paths move values without a count up and down.
SQ_INLINE void sq_assign_owned(SQObjectPtr& dst, const SQObject& src) {
  SQObjectType t = dst._type;
  SQObjectValue v = dst._unVal;
  dst._type = src._type;
  dst._unVal = src._unVal;
  sq_release_raw(t, v);
}

// dst = what the container slot reads as.
SQ_INLINE void sq_readslot(SQObjectPtr& dst, const SQObject& slot) { sq_assign_owned(dst, sq_slotvalue_ref(slot)); }

inline bool sq_isfalse(const SQObject& o) {
  switch (o._type) {
    case OT_NULL: return true;
    case OT_INTEGER:
    case OT_BOOL: return _integer(o) == 0;
    case OT_FLOAT: return _float(o) == 0.0f;
    default: return false;
  }
}

// ---------------------------------------------------------------- strings

struct SQString : public SQRefCounted {
  SQSharedState* _ss;
  SQString* _next;  // intern chain
  SQInteger _len;
  SQHash _hash;
  SQChar _val[1];
  void Release() override;
  static SQHash HashOf(const SQChar* s, SQInteger len) { return FinishHash(HashStep(kHashSeed, s, len)); }
  // The hash in parts: HashStep over each piece of the text in order, then FinishHash.
  static constexpr SQHash kHashSeed = 2166136261u;
  static SQHash HashStep(SQHash h, const SQChar* s, SQInteger len);
  static SQHash FinishHash(SQHash h) { return h ^ (h >> 15); }
};

// Interned strings: equal text is one object, so string equality and table lookup by
// string compare pointers.
struct SQStringTable {
  SQString** _buckets = nullptr;
  SQUnsignedInteger _numbuckets = 0;
  SQUnsignedInteger _count = 0;
  SQSharedState* _ss = nullptr;
  void Init(SQSharedState* ss);
  ~SQStringTable();
  SQString* Add(const SQChar* s, SQInteger len);
  // The string whose text is a followed by b (a concatenation without a buffer between).
  SQString* Add(const SQChar* a, SQInteger la, const SQChar* b, SQInteger lb);
  void Remove(SQString* s);
  void Resize(SQUnsignedInteger size);
};

// ---------------------------------------------------------------- collectables

struct SQCollectable : public SQRefCounted {
  SQCollectable* _gcnext = nullptr;
  SQCollectable* _gcprev = nullptr;
  SQSharedState* _ss = nullptr;
  bool _marked = false;
  explicit SQCollectable(SQSharedState* ss);
  ~SQCollectable() override;
  virtual void Mark(std::vector<SQCollectable*>& grey) = 0;
  virtual void Finalize() = 0;  // drops every reference the object holds
  virtual SQObjectType GetType() = 0;
};

// ---------------------------------------------------------------- table

struct SQTable : public SQCollectable {
  struct Node {
    SQObjectPtr key;
    SQObjectPtr val;
  };
  Node* _nodes = nullptr;
  SQUnsignedInteger _mask = 0;  // capacity - 1, capacity a power of two
  SQUnsignedInteger _count = 0;
  SQUnsignedInteger _used = 0;  // live entries and tombstones
  SQTable* _delegate = nullptr;

  static SQTable* Create(SQSharedState* ss, SQInteger ninitial);
  SQTable(SQSharedState* ss, SQInteger ninitial);
  ~SQTable() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_TABLE; }

  static SQHash HashKey(const SQObject& key);
  static bool IsTomb(const SQObject& k) { return k._type == OT_NULL && k._unVal.raw == 1; }
  // String keys (most lookups) probe inline; other keys out of line.
  Node* Find(const SQObject& key) const {
    return key._type == OT_STRING ? FindString(key._unVal.pString) : FindOther(key);
  }
  Node* FindOther(const SQObject& key) const;
  Node* FindString(SQString* key) const {
    if (!_nodes) return nullptr;
    SQUnsignedInteger i = key->_hash & _mask;
    for (;;) {
      Node& n = _nodes[i];
      if (n.key._type == OT_STRING && n.key._unVal.pString == key) return &n;
      if (n.key._type == OT_NULL && n.key._unVal.raw == 0) return nullptr;
      i = (i + 1) & _mask;
    }
  }
  bool Get(const SQObject& key, SQObjectPtr& val) const {
    Node* n = Find(key);
    if (!n) return false;
    sq_readslot(val, n->val);
    return true;
  }
  bool Set(const SQObject& key, const SQObject& val);  // existing keys only
  void NewSlot(const SQObject& key, const SQObject& val);
  bool Remove(const SQObject& key);
  void Clear();
  SQInteger CountUsed() const { return (SQInteger)_count; }
  // Iteration: returns the next position after refpos holding an entry, or -1.
  SQInteger Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const;
  SQTable* Clone();
  bool SetDelegate(SQTable* mt);
  void Rehash(SQUnsignedInteger newcap);

 private:
  Node* AllocNodes(SQUnsignedInteger cap);
  void FreeNodes(Node* nodes, SQUnsignedInteger cap);
};

// Node arrays of large tables (kMinShift and up: 256 KB) are mapped directly, from 2 MB
// on 2 MB aligned and offered to transparent huge pages, and a freed one is kept, emptied,
// for the next table of the same capacity. A script that builds a big table again and
// again would otherwise have the kernel fault in and clear every page of every growth
// step anew, and give them back at each free. One array per capacity is kept, kMaxKept
// bytes in all; the shared state hands them back when the VM closes.
struct SQNodeCache {
  static constexpr unsigned kMinShift = 13;
  static constexpr unsigned kShifts = 32;
  static constexpr size_t kMaxKept = size_t(32) << 20;
  SQTable::Node* _kept[kShifts] = {};
  size_t _keptbytes = 0;
  SQNodeCache() = default;
  SQNodeCache(const SQNodeCache&) = delete;
  SQNodeCache& operator=(const SQNodeCache&) = delete;
  ~SQNodeCache();
};

// ---------------------------------------------------------------- array

struct SQArray : public SQCollectable {
  std::vector<SQObjectPtr> _values;
  static SQArray* Create(SQSharedState* ss, SQInteger n);
  SQArray(SQSharedState* ss, SQInteger n);
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override { _values.clear(); }
  SQObjectType GetType() override { return OT_ARRAY; }
  SQInteger Size() const { return (SQInteger)_values.size(); }
  bool Get(SQInteger idx, SQObjectPtr& out) const {
    if ((SQUnsignedInteger)idx >= _values.size()) return false;
    sq_readslot(out, _values[(size_t)idx]);
    return true;
  }
  bool Set(SQInteger idx, const SQObject& val) {
    if ((SQUnsignedInteger)idx >= _values.size()) return false;
    _values[(size_t)idx] = val;
    return true;
  }
  void Append(const SQObject& o) { _values.emplace_back(o); }
};

// ---------------------------------------------------------------- functions

struct SQInstruction {
  uint8_t op;
  uint8_t a;
  uint8_t b;
  uint8_t c;
  int32_t arg;
};

struct SQLocalVarInfo {
  SQObjectPtr name;
  SQInteger start_op;
  SQInteger end_op;
  SQInteger pos;
};

struct SQOuterVarInfo {
  SQObjectPtr name;
  bool fromlocal;  // true: a register of the enclosing function; false: one of its outers
  SQInteger index;
};

struct SQFunctionProto : public SQRefCounted {
  std::vector<SQInstruction> _instructions;
  std::vector<SQInteger> _lines;  // one per instruction
  std::vector<SQObjectPtr> _literals;
  std::vector<SQObjectPtr> _functions;  // nested prototypes
  std::vector<SQOuterVarInfo> _outervalues;
  std::vector<SQLocalVarInfo> _localvarinfos;
  std::vector<SQInteger> _defaultparams;  // registers holding default values at creation
  SQObjectPtr _name;
  SQObjectPtr _sourcename;
  SQInteger _nparameters = 0;  // including this
  SQInteger _stacksize = 0;
  bool _varparams = false;
  bool _bgenerator = false;
  // _nparameters when a call with exactly that many arguments needs no preparation (no
  // varargs, not a generator); -1 otherwise. Set when the function is complete.
  SQInteger _plainnargs = -1;
  void Release() override { delete this; }
  SQInteger GetLine(SQInteger pc) const {
    if (_lines.empty()) return 0;
    if (pc < 0) pc = 0;
    if ((size_t)pc >= _lines.size()) pc = (SQInteger)_lines.size() - 1;
    return _lines[(size_t)pc];
  }
};

struct SQOuter : public SQCollectable {
  SQObjectPtr* _valptr;  // into the VM stack while open, at _value once closed
  SQInteger _idx;        // stack index while open
  SQObjectPtr _value;
  SQOuter* _next = nullptr;  // open list, ordered by descending stack index
  SQOuter(SQSharedState* ss, SQObjectPtr* p, SQInteger idx) : SQCollectable(ss), _valptr(p), _idx(idx) {}
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override { _value.Null(); }
  SQObjectType GetType() override { return OT_OUTER; }
};

struct SQClosure : public SQCollectable {
  SQObjectPtr _function;                 // SQFunctionProto
  std::vector<SQObjectPtr> _outervalues;  // SQOuter each
  std::vector<SQObjectPtr> _defaultparams;
  SQObjectPtr _env;   // weak reference to the bound environment, or null
  SQObjectPtr _base;  // base class of the class this method belongs to
  SQClosure(SQSharedState* ss, SQFunctionProto* f);
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_CLOSURE; }
  SQFunctionProto* Proto() const { return _funcproto(_function); }
  SQClosure* Clone();
};

struct SQNativeClosure : public SQCollectable {
  SQFUNCTION _function;
  std::vector<SQObjectPtr> _outervalues;
  std::vector<SQObjectType> _typecheck;  // 0 entries accept anything
  std::vector<uint32_t> _typemask;
  SQInteger _nparamscheck = 0;
  SQObjectPtr _name;
  SQObjectPtr _env;
  SQNativeClosure(SQSharedState* ss, SQFUNCTION f) : SQCollectable(ss), _function(f) {}
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_NATIVECLOSURE; }
  SQNativeClosure* Clone();
};

// ---------------------------------------------------------------- classes

enum SQMetaMethod {
  MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_UNM, MT_MODULO, MT_SET, MT_GET, MT_TYPEOF, MT_NEXTI,
  MT_CMP, MT_CALL, MT_CLONED, MT_NEWSLOT, MT_DELSLOT, MT_TOSTRING, MT_NEWMEMBER,
  MT_INHERITED, MT_LAST
};

struct SQClassMember {
  SQObjectPtr val;
  SQObjectPtr attrs;
};

// Member table values encode where a member lives: a field (per instance) or a method or
// static (shared by the class).
#define SQ_MEMBER_FIELD 0x40000000
#define SQ_MEMBER_METHOD 0x20000000
#define SQ_MEMBER_IDX(i) ((i) & 0x0FFFFFFF)

struct SQClass : public SQCollectable {
  SQClass* _base = nullptr;
  SQTable* _members;
  std::vector<SQClassMember> _defaultvalues;
  std::vector<SQClassMember> _methods;
  SQObjectPtr _metamethods[MT_LAST];
  SQObjectPtr _attributes;
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQInteger _udsize = 0;
  bool _locked = false;
  SQInteger _constructoridx = -1;
  SQClass(SQSharedState* ss, SQClass* base);
  ~SQClass() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_CLASS; }
  bool NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  bool Get(const SQObject& key, SQObjectPtr& val);
  bool GetConstructor(SQObjectPtr& ctor) {
    if (_constructoridx == -1) return false;
    ctor = _methods[(size_t)_constructoridx].val;
    return true;
  }
  bool SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val);
  bool GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval);
  SQInstance* CreateInstance();
};

struct SQInstance : public SQCollectable {
  SQClass* _class;
  SQUserPointer _userpointer = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQInteger _memsize = 0;
  std::vector<SQObjectPtr> _values;
  std::vector<uint8_t> _userdata;  // class user-data size, when the class asks for one
  SQInstance(SQSharedState* ss, SQClass* c);
  ~SQInstance() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_INSTANCE; }
  // The slot holding member key (a field of this instance or a method or static of the
  // class), or null. The pointer is valid until the instance or its class changes.
  SQObjectPtr* Member(const SQObject& key) {
    SQTable::Node* n = key._type == OT_STRING ? _class->_members->FindString(key._unVal.pString)
                                              : _class->_members->Find(key);
    if (!n) return nullptr;
    SQInteger m = _integer(n->val);
    if (m & SQ_MEMBER_FIELD) return &_values[(size_t)SQ_MEMBER_IDX(m)];
    return &_class->_methods[(size_t)SQ_MEMBER_IDX(m)].val;
  }
  // The field slot for key; methods and statics are not assignable through an instance.
  SQObjectPtr* Field(const SQObject& key) {
    SQTable::Node* n = key._type == OT_STRING ? _class->_members->FindString(key._unVal.pString)
                                              : _class->_members->Find(key);
    if (!n || !(_integer(n->val) & SQ_MEMBER_FIELD)) return nullptr;
    return &_values[(size_t)SQ_MEMBER_IDX(_integer(n->val))];
  }
  bool Get(const SQObject& key, SQObjectPtr& val) {
    SQObjectPtr* p = Member(key);
    if (!p) return false;
    sq_readslot(val, *p);
    return true;
  }
  bool Set(const SQObject& key, const SQObject& val) {
    SQObjectPtr* p = Field(key);
    if (!p) return false;
    *p = val;
    return true;
  }
  bool InstanceOf(SQClass* trg) const;
  void CallReleaseHook();
};

struct SQUserData : public SQCollectable {
  SQTable* _delegate = nullptr;
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQInteger _size;
  std::vector<uint8_t> _data;
  SQUserData(SQSharedState* ss, SQInteger size) : SQCollectable(ss), _size(size), _data((size_t)size) {}
  ~SQUserData() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_USERDATA; }
};

// ---------------------------------------------------------------- generators

struct SQExceptionTrap {
  SQInteger _stackbase;
  SQInteger _stacksize;
  const SQInstruction* _ip;
  SQInteger _extarget;
  SQInteger _ci;  // call frame index the trap belongs to
};

struct SQGenerator : public SQCollectable {
  enum State { eRunning, eSuspended, eDead };
  SQObjectPtr _func;
  std::vector<SQObjectPtr> _stack;
  std::vector<SQExceptionTrap> _traps;  // relative to the generator frame
  const SQInstruction* _ip = nullptr;
  SQOuter* _outers = nullptr;  // outers into _stack while suspended
  State _state = eSuspended;
  SQGenerator(SQSharedState* ss, SQClosure* closure) : SQCollectable(ss), _func(closure) {}
  ~SQGenerator() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& grey) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_GENERATOR; }
  void Kill();
};

const SQChar* GetTypeName(SQObjectType type);
const SQChar* GetTypeName(const SQObject& o);

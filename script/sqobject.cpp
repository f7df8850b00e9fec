// Object model: strings, tables, arrays, functions, classes, instances and their lifetimes.
#include "script/sqobject.h"
#include <sys/mman.h>
#include <cstdlib>
#include <new>
#include "script/sqvm.h"

// Releasing a value releases what it holds, recursively. Past a fixed depth the objects
// wait in a queue that the outermost release drains, so a long chain of nested values
// cannot exhaust the native stack.
__attribute__((noinline)) void sq_release_last(SQRefCounted* p) {
  // Both are per thread and shared by all nested calls: depth tells how many releases are running
  // on this stack, pending holds the objects whose turn was put off.
  static thread_local int depth = 0;
  static thread_local std::vector<SQRefCounted*> pending;
  if (depth >= 200) {
    pending.push_back(p);
    return;
  }
  depth++;
  p->Release();
  // Only the outermost call drains. depth stays at 1 meanwhile, so releases started by q nest from
  // 2 upwards and never drain themselves; whatever they push is picked up by this same loop.
  if (depth == 1) {
    while (!pending.empty()) {
      SQRefCounted* q = pending.back();
      pending.pop_back();
      q->Release();
    }
  }
  depth--;
}

SQRefCounted::~SQRefCounted() {
  // Holders of the weak reference may outlive the object, so its target becomes null first. That
  // also keeps SQWeakRef::Release from writing back into the object being destroyed.
  if (_weakref) {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.raw = 0;
    SQWeakRef* w = _weakref;
    _weakref = nullptr;
    if (--w->_uiRef == 0) w->Release();
  }
}

// One weak reference is made on first demand and shared by all later callers. It points at the
// object without adding to the object's count, so it does not keep it alive.
SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType type) {
  if (!_weakref) {
    _weakref = new SQWeakRef();
    _weakref->_uiRef = 1;  // held by this object until it goes
    _weakref->_obj._type = type;
    _weakref->_obj._unVal.raw = 0;
    _weakref->_obj._unVal.pRefCounted = this;
  }
  return _weakref;
}

void SQWeakRef::Release() {
  // A target that is still set would otherwise keep a pointer to the deleted weak reference.
  if (_obj._type != OT_NULL) _obj._unVal.pRefCounted->_weakref = nullptr;
  delete this;
}

// ---------------------------------------------------------------- strings

SQHash SQString::HashStep(SQHash h, const SQChar* s, SQInteger len) {
  // FNV-1a over the UTF-16 units, four per round to spend less on the loop itself.
  SQInteger i = 0;
  // The result depends only on h and the units, not on how they are split, so hashing "ab" and
  // then "cd" from the returned h equals hashing "abcd". SQStringTable::Add relies on this for
  // two-part strings.
  for (; i + 4 <= len; i += 4) {
    h = (h ^ (SQHash)s[i]) * 16777619u;
    h = (h ^ (SQHash)s[i + 1]) * 16777619u;
    h = (h ^ (SQHash)s[i + 2]) * 16777619u;
    h = (h ^ (SQHash)s[i + 3]) * 16777619u;
  }
  for (; i < len; i++) h = (h ^ (SQHash)s[i]) * 16777619u;
  return h;
}

void SQString::Release() {
  // The string must leave its chain while _hash and _next are still readable. The memory came from
  // malloc in SQStringTable::Add, hence the explicit destructor and free.
  _ss->_strings.Remove(this);
  this->~SQString();
  std::free(this);
}

void SQStringTable::Init(SQSharedState* ss) {
  _ss = ss;
  Resize(256);
}

SQStringTable::~SQStringTable() {
  // Strings still present are freed whatever their count. _weakref is cleared first so that the
  // base destructor does not touch a weak reference at this point.
  for (SQUnsignedInteger i = 0; i < _numbuckets; i++) {
    SQString* s = _buckets[i];
    while (s) {
      SQString* n = s->_next;
      s->_weakref = nullptr;
      s->~SQString();
      std::free(s);
      s = n;
    }
  }
  std::free(_buckets);
}

// size must be a power of two, since buckets are picked with size - 1 as a mask. The new array is
// obtained before anything changes, so a failed allocation leaves the table as it was.
void SQStringTable::Resize(SQUnsignedInteger size) {
  SQString** nb = (SQString**)std::calloc(size, sizeof(SQString*));
  if (!nb) throw std::bad_alloc();
  for (SQUnsignedInteger i = 0; i < _numbuckets; i++) {
    SQString* s = _buckets[i];
    while (s) {
      SQString* n = s->_next;
      // The stored hash is reused, so no text is read again. A hash of 300 sits in bucket 44 of
      // 256 and moves to bucket 300 of 512.
      SQUnsignedInteger b = s->_hash & (size - 1);
      s->_next = nb[b];
      nb[b] = s;
      s = n;
    }
  }
  std::free(_buckets);
  _buckets = nb;
  _numbuckets = size;
}

SQString* SQStringTable::Add(const SQChar* s, SQInteger len) {
  // A negative length means the text is zero-terminated.
  if (len < 0) {
    len = 0;
    while (s[len]) len++;
  }
  return Add(s, len, nullptr, 0);
}

// Interns the concatenation of a and b without building it first. Equal text always yields the
// same SQString, which lets the rest of the code compare strings by pointer. No reference is taken
// here for the caller.
SQString* SQStringTable::Add(const SQChar* a, SQInteger la, const SQChar* b, SQInteger lb) {
  SQInteger len = la + lb;
  SQHash h = SQString::FinishHash(SQString::HashStep(SQString::HashStep(SQString::kHashSeed, a, la), b, lb));
  SQUnsignedInteger bucket = h & (_numbuckets - 1);
  for (SQString* p = _buckets[bucket]; p; p = p->_next) {
    // Length and hash weed out nearly all mismatches before the text is compared. Empty parts are
    // skipped, so b may be null when lb is 0.
    if (p->_len == len && p->_hash == h && (la == 0 || std::memcmp(p->_val, a, (size_t)la * sizeof(SQChar)) == 0) &&
        (lb == 0 || std::memcmp(p->_val + la, b, (size_t)lb * sizeof(SQChar)) == 0))
      return p;
  }
  void* mem = std::malloc(sizeof(SQString) + (size_t)len * sizeof(SQChar));
  if (!mem) throw std::bad_alloc();
  SQString* t = new (mem) SQString();
  t->_ss = _ss;
  t->_len = len;
  t->_hash = h;
  if (la) std::memcpy(t->_val, a, (size_t)la * sizeof(SQChar));
  if (lb) std::memcpy(t->_val + la, b, (size_t)lb * sizeof(SQChar));
  t->_val[len] = 0;
  t->_next = _buckets[bucket];
  _buckets[bucket] = t;
  // The table doubles once there are more strings than buckets: the 257th string takes 256 buckets
  // to 512. The new string is already linked, so Resize moves it along with the others.
  if (++_count > _numbuckets) Resize(_numbuckets * 2);
  return t;
}

// Finds the string by identity in the chain its hash selects. pp points at the link itself, so
// removing the first entry needs no special case.
void SQStringTable::Remove(SQString* s) {
  SQString** pp = &_buckets[s->_hash & (_numbuckets - 1)];
  while (*pp) {
    if (*pp == s) {
      *pp = s->_next;
      _count--;
      return;
    }
    pp = &(*pp)->_next;
  }
}

// ---------------------------------------------------------------- collectables

SQCollectable::SQCollectable(SQSharedState* ss) : _ss(ss) {
  // New objects go to the head of the shared state's doubly linked list, which lets the destructor
  // unlink any of them without a search.
  ss->_gcallocs++;
  _gcnext = ss->_gchead;
  if (_gcnext) _gcnext->_gcprev = this;
  ss->_gchead = this;
}

SQCollectable::~SQCollectable() {
  // Without a predecessor the object is the head, so the list head itself must move on.
  if (_gcprev)
    _gcprev->_gcnext = _gcnext;
  else
    _ss->_gchead = _gcnext;
  if (_gcnext) _gcnext->_gcprev = _gcprev;
}

static inline void MarkObj(const SQObject& o, std::vector<SQCollectable*>& grey) {
  switch (o._type) {
    case OT_TABLE: case OT_ARRAY: case OT_USERDATA: case OT_CLOSURE: case OT_NATIVECLOSURE:
    case OT_GENERATOR: case OT_CLASS: case OT_INSTANCE: case OT_OUTER: {
      SQCollectable* c = static_cast<SQCollectable*>(o._unVal.pRefCounted);
      // The mark is set when the object is queued, not when it is scanned, so each object enters
      // grey at most once and cycles come to an end.
      if (!c->_marked) {
        c->_marked = true;
        grey.push_back(c);
      }
      break;
    }
    case OT_FUNCPROTO: {
      // Prototypes are not queued or marked themselves; what they hold is walked at once, nested
      // functions included.
      SQFunctionProto* f = o._unVal.pFunctionProto;
      for (auto& l : f->_literals) MarkObj(l, grey);  // enum tables are literals
      for (auto& l : f->_functions) MarkObj(l, grey);
      break;
    }
    default: break;
  }
}
void SQMarkObject(const SQObject& o, std::vector<SQCollectable*>& grey) { MarkObj(o, grey); }

// ---------------------------------------------------------------- table

SQTable* SQTable::Create(SQSharedState* ss, SQInteger ninitial) { return new SQTable(ss, ninitial); }

SQTable::SQTable(SQSharedState* ss, SQInteger ninitial) : SQCollectable(ss) {
  if (ninitial > 0) {
    // Picks the smallest power of two that holds ninitial entries at no more than three quarters
    // full: 3 entries fit in 4 slots, 10 need 16 because 8 * 3 is below 40. With ninitial 0 no
    // array exists until the first insert.
    SQUnsignedInteger cap = 4;
    while (cap * 3 < (SQUnsignedInteger)ninitial * 4) cap <<= 1;
    _nodes = AllocNodes(cap);
    _mask = cap - 1;
  }
}

// An empty slot: null key and value, no tombstone mark.
static SQ_INLINE void SetEmpty(SQTable::Node& n) {
  // The raw copy runs no assignment and so releases nothing. It is meant for fresh memory or for
  // slots whose references have been moved elsewhere; on a live slot the references would be lost.
  SQObject e;
  std::memset(&e, 0, sizeof e);
  e._type = OT_NULL;
  std::memcpy(static_cast<void*>(&n.key), &e, sizeof e);
  std::memcpy(static_cast<void*>(&n.val), &e, sizeof e);
}

// Releases what the slots hold, last slot first and a value before its key (the order
// the release hooks of held objects have always run in), and leaves every slot empty.
static void ReleaseNodes(SQTable::Node* n, SQUnsignedInteger cap) {
  for (SQUnsignedInteger i = cap; i-- > 0;) {
    n[i].val.Null();
    n[i].key.Null();
  }
}

static SQTable::Node* MapNodes(size_t bytes) {
  const size_t huge = size_t(2) << 20;
  // Mappings of 2 MiB or more ask for 2 MiB extra so that an aligned start can be cut out of them.
  // For 4 MiB starting 1 MiB past a boundary, 6 MiB are mapped and 1 MiB is given back at each
  // end.
  size_t extra = bytes >= huge ? huge : 0;
  void* m = mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  char* p = static_cast<char*>(m);
  if (extra) {
    char* a = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(uintptr_t)(huge - 1));
    if (a != p) munmap(p, (size_t)(a - p));
    if (a + bytes != p + bytes + extra) munmap(a + bytes, (size_t)(p + extra - a));
    madvise(a, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the array works the same
    p = a;
  }
  return reinterpret_cast<SQTable::Node*>(p);
}

// cap must be a power of two: its shift decides between malloc and mmap and is the index into the
// node cache. FreeNodes makes the same choice from the same cap, so both must use the same
// threshold.
SQTable::Node* SQTable::AllocNodes(SQUnsignedInteger cap) {
  unsigned shift = (unsigned)__builtin_ctz(cap);
  size_t bytes = (size_t)cap * sizeof(Node);
  Node* n;
  if (shift < SQNodeCache::kMinShift) {
    n = static_cast<Node*>(std::malloc(bytes));
    if (!n) throw std::bad_alloc();
  } else {
    SQNodeCache& c = _ss->_nodecache;
    // FreeNodes only accepts emptied arrays, so a kept one can be handed out without the filling
    // loop below.
    if ((n = c._kept[shift])) {  // kept empty
      c._kept[shift] = nullptr;
      c._keptbytes -= bytes;
      return n;
    }
    n = MapNodes(bytes);
  }
  for (SQUnsignedInteger i = 0; i < cap; i++) SetEmpty(n[i]);
  return n;
}

// The slots hold no references and are all empty.
void SQTable::FreeNodes(Node* nodes, SQUnsignedInteger cap) {
  unsigned shift = (unsigned)__builtin_ctz(cap);
  size_t bytes = (size_t)cap * sizeof(Node);
  if (shift < SQNodeCache::kMinShift) {
    std::free(nodes);
    return;
  }
  SQNodeCache& c = _ss->_nodecache;
  // At most one array per size is kept, and all kept arrays together stay within kMaxKept bytes.
  // Anything beyond that goes back to the system.
  if (!c._kept[shift] && c._keptbytes + bytes <= SQNodeCache::kMaxKept) {
    c._kept[shift] = nodes;
    c._keptbytes += bytes;
    return;
  }
  munmap(nodes, bytes);
}

SQNodeCache::~SQNodeCache() {
  for (unsigned s = kMinShift; s < kShifts; s++)
    if (_kept[s]) munmap(_kept[s], sizeof(SQTable::Node) << s);
}

SQTable::~SQTable() {
  // The pointer is cleared before the count drops, so code run by the release does not find a
  // delegate that is going away. Going through sq_release_last bounds the native stack for long
  // delegate chains.
  if (_delegate) {
    SQTable* d = _delegate;
    _delegate = nullptr;
    if (--d->_uiRef == 0) sq_release_last(d);
  }
  Clear();
}

void SQTable::Release() { delete this; }

void SQTable::Mark(std::vector<SQCollectable*>& grey) {
  if (_delegate) {
    // A plain SQObject wraps the raw pointer for MarkObj without changing the reference count.
    SQObject d;
    d._type = OT_TABLE;
    d._unVal.pTable = _delegate;
    MarkObj(d, grey);
  }
  if (!_nodes) return;
  for (SQUnsignedInteger i = 0; i <= _mask; i++) {
    MarkObj(_nodes[i].key, grey);
    MarkObj(_nodes[i].val, grey);
  }
}

// Drops what the table refers to while the table itself lives on, which is what breaks reference
// cycles. The other Finalize methods do the same for their types.
void SQTable::Finalize() {
  SetDelegate(nullptr);
  Clear();
}

SQHash SQTable::HashKey(const SQObject& key) {
  uint64_t x;
  switch (key._type) {
    case OT_STRING: return key._unVal.pString->_hash;
    case OT_INTEGER:
    case OT_BOOL: x = (uint32_t)key._unVal.nInteger; break;
    case OT_FLOAT: {
      uint32_t b;
      std::memcpy(&b, &key._unVal.fFloat, 4);
      x = b;
      break;
    }
    default: x = (uint64_t)(uintptr_t)key._unVal.pUserPointer; break;
  }
  // Callers keep only the low bits of the hash, so the upper half of the product is returned,
  // where all key bits have mixed. In the lower half a pointer that is a multiple of 16 would
  // still end in four zero bits and reach only one slot in 16.
  x *= 0x9E3779B97F4A7C15ull;
  return (SQHash)(x >> 32);
}

static inline bool KeyEq(const SQObject& a, const SQObject& b) {
  // Types must match first, so integer 1 and float 1.0 are different keys. Strings fall to the
  // pointer comparison, which is enough because they are interned. Null matches nothing, not even
  // null.
  if (a._type != b._type) return false;
  switch (a._type) {
    case OT_INTEGER:
    case OT_BOOL: return a._unVal.nInteger == b._unVal.nInteger;
    case OT_FLOAT: return a._unVal.fFloat == b._unVal.fFloat;
    case OT_NULL: return false;
    default: return a._unVal.pUserPointer == b._unVal.pUserPointer;
  }
}

// Linear probing: the search steps over tombstones, since the key may have been placed beyond
// them, and stops at a truly empty slot. It ends because NewSlot keeps at least a quarter of the
// slots empty.
SQTable::Node* SQTable::FindOther(const SQObject& key) const {
  if (!_nodes) return nullptr;
  SQUnsignedInteger i = HashKey(key) & _mask;
  for (;;) {
    Node& n = _nodes[i];
    if (n.key._type == OT_NULL) {
      if (n.key._unVal.raw == 0) return nullptr;
    } else if (KeyEq(n.key, key)) {
      return &n;
    }
    i = (i + 1) & _mask;
  }
}

// Replaces the value of an existing key only; adding one is left to NewSlot.
bool SQTable::Set(const SQObject& key, const SQObject& val) {
  Node* n = Find(key);
  if (!n) return false;
  n->val = val;
  return true;
}

// newcap must be a power of two greater than _count. Allocation comes first, so a throw leaves the
// table unchanged.
void SQTable::Rehash(SQUnsignedInteger newcap) {
  Node* old = _nodes;
  SQUnsignedInteger oldcap = _nodes ? _mask + 1 : 0;
  Node* nodes = AllocNodes(newcap);
  SQUnsignedInteger mask = newcap - 1;
  // The entries move bit for bit, references and all, so no count changes hands; the
  // old slots are left empty for FreeNodes.
  for (SQUnsignedInteger i = 0; i < oldcap; i++) {
    Node& o = old[i];
    if (o.key._type == OT_NULL) {
      // Clearing the mark makes the old slot count as empty, which the node cache depends on when
      // it hands the array out again.
      o.key._unVal.raw = 0;  // a tombstone
      continue;
    }
    // All keys are already distinct, so the first free slot will do and no keys are compared.
    SQUnsignedInteger j = HashKey(o.key) & mask;
    while (nodes[j].key._type != OT_NULL) j = (j + 1) & mask;
    std::memcpy(static_cast<void*>(&nodes[j]), &o, sizeof(Node));
    SetEmpty(o);
  }
  _nodes = nodes;
  _mask = mask;
  // Tombstones were left behind, so only live entries are in use now.
  _used = _count;
  if (old) FreeNodes(old, oldcap);
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
  // _used counts tombstones as well as live entries, so probe chains stay short even after many
  // removals. With 8 slots, the sixth used slot still fits (24 > 24 is false) and a seventh forces
  // a rehash (28 > 24).
  if (!_nodes || (_used + 1) * 4 > (_mask + 1) * 3) {
    if (Node* n = Find(key)) {  // replacing needs no room
      n->val = val;
      return;
    }
    // The new size follows live entries only. With 6 of them, 14 slots are wanted and 16 taken;
    // with 2, 8 are enough, so a table full of tombstones may keep its size or shrink.
    SQUnsignedInteger cap = 4;
    while (cap < (_count + 1) * 2) cap <<= 1;
    Rehash(cap);
  }
  // One probe: the existing entry, or the first free place (a tombstone before an empty slot).
  SQUnsignedInteger i = HashKey(key) & _mask;
  Node* tomb = nullptr;
  for (;;) {
    Node& n = _nodes[i];
    if (n.key._type == OT_NULL) {
      if (n.key._unVal.raw == 0) {
        // A reused tombstone was already counted in _used, so only a truly empty slot raises it.
        // The reuse has to wait until the probe ends, as the key might still follow further on.
        Node* at = tomb ? tomb : &n;
        if (!tomb) _used++;
        at->key = key;
        at->val = val;
        _count++;
        return;
      }
      if (!tomb) tomb = &n;
    } else if (KeyEq(n.key, key)) {
      n.val = val;
      return;
    }
    i = (i + 1) & _mask;
  }
}

bool SQTable::Remove(const SQObject& key) {
  Node* n = Find(key);
  if (!n) return false;
  // Key and value move into locals and are released on return, when the slot and _count are
  // already up to date; release hooks may run script that looks at this table. The value goes
  // first, as locals are destroyed in reverse order.
  SQObjectPtr k = std::move(n->key);
  SQObjectPtr v = std::move(n->val);
  // An empty slot here would cut the probe chain and hide keys placed after it. _used stays as it
  // is, because the slot still takes part in probing.
  n->key._unVal.raw = 1;  // tombstone
  _count--;
  return true;
}

void SQTable::Clear() {
  if (!_nodes) return;
  // The array is detached before any value is released, so code run by those releases sees an
  // empty table and can even insert into it without disturbing this loop.
  Node* old = _nodes;
  SQUnsignedInteger cap = _mask + 1;
  _nodes = nullptr;
  _mask = 0;
  _count = 0;
  _used = 0;
  ReleaseNodes(old, cap);
  FreeNodes(old, cap);
}

// refpos is the slot to start from, 0 for a new walk, and the result is the position to pass next:
// an entry in slot 5 returns 6. It returns -1 at the end. A rehash between calls reorders the
// slots, so positions do not survive it.
SQInteger SQTable::Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const {
  if (!_nodes) return -1;
  for (SQUnsignedInteger i = (SQUnsignedInteger)refpos; i <= _mask; i++) {
    if (_nodes[i].key._type != OT_NULL) {
      outkey = _nodes[i].key;
      sq_readslot(outval, _nodes[i].val);
      return (SQInteger)i + 1;
    }
  }
  return -1;
}

// A shallow copy: keys and values are shared, tombstones are dropped, and the delegate is the same
// one. The caller takes the first reference.
SQTable* SQTable::Clone() {
  SQTable* nt = Create(_ss, (SQInteger)_count);
  if (_nodes) {
    for (SQUnsignedInteger i = 0; i <= _mask; i++)
      if (_nodes[i].key._type != OT_NULL) nt->NewSlot(_nodes[i].key, _nodes[i].val);
  }
  nt->SetDelegate(_delegate);
  return nt;
}

bool SQTable::SetDelegate(SQTable* mt) {
  for (SQTable* t = mt; t; t = t->_delegate)
    if (t == this) return false;  // would loop
  // The new delegate is counted before the old one is let go, so setting the same delegate again
  // cannot destroy it in between.
  if (mt) mt->_uiRef++;
  SQTable* old = _delegate;
  _delegate = mt;
  if (old && --old->_uiRef == 0) sq_release_last(old);
  return true;
}

// ---------------------------------------------------------------- array

SQArray* SQArray::Create(SQSharedState* ss, SQInteger n) { return new SQArray(ss, n); }
SQArray::SQArray(SQSharedState* ss, SQInteger n) : SQCollectable(ss), _values((size_t)(n > 0 ? n : 0)) {}
void SQArray::Release() { delete this; }
void SQArray::Mark(std::vector<SQCollectable*>& grey) {
  for (auto& v : _values) MarkObj(v, grey);
}

// ---------------------------------------------------------------- closures

void SQOuter::Release() { delete this; }
// _valptr leads to the variable's current home, either a live frame slot or the outer's own
// _value, so marking through it covers both.
void SQOuter::Mark(std::vector<SQCollectable*>& grey) { MarkObj(*_valptr, grey); }

SQClosure::SQClosure(SQSharedState* ss, SQFunctionProto* f) : SQCollectable(ss), _function(f) {}
void SQClosure::Release() { delete this; }
void SQClosure::Mark(std::vector<SQCollectable*>& grey) {
  MarkObj(_function, grey);
  for (auto& o : _outervalues) MarkObj(o, grey);
  for (auto& o : _defaultparams) MarkObj(o, grey);
  MarkObj(_base, grey);
}
void SQClosure::Finalize() {
  // _function is kept; only the links that can lead back to this closure are cut.
  _outervalues.clear();
  _defaultparams.clear();
  _base.Null();
  _env.Null();
}
// The copy refers to the same outer objects, so both closures see changes to a captured variable.
// SQClass::NewSlot uses this to give a method its own _base.
SQClosure* SQClosure::Clone() {
  SQClosure* c = new SQClosure(_ss, Proto());
  c->_outervalues = _outervalues;
  c->_defaultparams = _defaultparams;
  c->_env = _env;
  c->_base = _base;
  return c;
}

void SQNativeClosure::Release() { delete this; }
void SQNativeClosure::Mark(std::vector<SQCollectable*>& grey) {
  for (auto& o : _outervalues) MarkObj(o, grey);
}
void SQNativeClosure::Finalize() {
  _outervalues.clear();
  _env.Null();
}
SQNativeClosure* SQNativeClosure::Clone() {
  SQNativeClosure* c = new SQNativeClosure(_ss, _function);
  c->_outervalues = _outervalues;
  c->_typecheck = _typecheck;
  c->_typemask = _typemask;
  c->_nparamscheck = _nparamscheck;
  c->_name = _name;
  c->_env = _env;
  return c;
}

// ---------------------------------------------------------------- classes

SQClass::SQClass(SQSharedState* ss, SQClass* base) : SQCollectable(ss) {
  _members = SQTable::Create(ss, 0);
  _members->_uiRef++;
  if (base) {
    _base = base;
    base->_uiRef++;
    // The derived class starts from copies of the base's tables, so later additions to either do
    // not show in the other. Member indices carry over unchanged, and new members are appended
    // after the inherited ones.
    SQTable* m = base->_members->Clone();
    m->_uiRef++;
    if (--_members->_uiRef == 0) _members->Release();
    _members = m;
    _defaultvalues = base->_defaultvalues;
    _methods = base->_methods;
    for (int i = 0; i < MT_LAST; i++) _metamethods[i] = base->_metamethods[i];
    _constructoridx = base->_constructoridx;
    _udsize = base->_udsize;
    _hook = base->_hook;
  }
}

SQClass::~SQClass() {
  if (_members && --_members->_uiRef == 0) _members->Release();
  _members = nullptr;
  if (_base) {
    SQClass* b = _base;
    _base = nullptr;
    if (--b->_uiRef == 0) sq_release_last(b);
  }
}

void SQClass::Release() { delete this; }

void SQClass::Mark(std::vector<SQCollectable*>& grey) {
  if (_base) {
    SQObject b;
    b._type = OT_CLASS;
    b._unVal.pClass = _base;
    MarkObj(b, grey);
  }
  if (_members) {
    SQObject m;
    m._type = OT_TABLE;
    m._unVal.pTable = _members;
    MarkObj(m, grey);
  }
  for (auto& m : _defaultvalues) {
    MarkObj(m.val, grey);
    MarkObj(m.attrs, grey);
  }
  for (auto& m : _methods) {
    MarkObj(m.val, grey);
    MarkObj(m.attrs, grey);
  }
  for (auto& m : _metamethods) MarkObj(m, grey);
  MarkObj(_attributes, grey);
}

void SQClass::Finalize() {
  _attributes.Null();
  _defaultvalues.clear();
  _methods.clear();
  for (auto& m : _metamethods) m.Null();
  // The name table holds indices into the two vectors cleared above, so it must be emptied with
  // them. Lookups then fail instead of indexing past the end.
  if (_members) _members->Clear();
  _constructoridx = -1;
  if (_base) {
    SQClass* b = _base;
    _base = nullptr;
    if (--b->_uiRef == 0) sq_release_last(b);
  }
}

static int MetaMethodIndex(SQSharedState* ss, const SQObject& key) {
  if (key._type != OT_STRING) return -1;
  // Interned names make this a pointer comparison. The position found is also the index into
  // _metamethods.
  for (int i = 0; i < MT_LAST; i++)
    if (_string(ss->_metamethodnames[i]) == _string(key)) return i;
  return -1;
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  bool isfunc = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE;
  bool methodlike = isfunc || bstatic;
  // Instances copy field defaults by index when created, so no field may be added or changed by
  // plain value after the first one exists. Functions and statics live in the class and are still
  // accepted.
  if (_locked && !methodlike) return false;
  SQObjectPtr theval = val;
  if (val._type == OT_CLOSURE) {
    SQClosure* c = _closure(val);
    if (c->_base._type != OT_NULL || _base) {
      // A closure already bound to a class is cloned before _base changes, so the earlier owner's
      // method keeps its own base. An unbound closure is adjusted in place.
      if (c->_base._type != OT_NULL) {
        c = c->Clone();
        theval = SQObjectPtr(c);
      }
      if (_base) c->_base = SQObjectPtr(_base);
      else c->_base.Null();
    }
  }
  SQObjectPtr temp;
  if (_members->Get(key, temp)) {
    // The stored integer combines a field or method flag with an index into the matching vector.
    SQInteger m = _integer(temp);
    if (m & SQ_MEMBER_FIELD) {
      // A static that reuses a field's name does not overwrite the default; it falls through and
      // the name is redirected to a new method entry.
      if (!bstatic) {
        _defaultvalues[(size_t)SQ_MEMBER_IDX(m)].val = theval;
        return true;
      }
    } else {
      _methods[(size_t)SQ_MEMBER_IDX(m)].val = theval;
      // _metamethods mirrors the method vector for direct access by index, so each write to a
      // method must update it too.
      int mm = MetaMethodIndex(ss, key);
      if (mm >= 0) _metamethods[mm] = theval;
      return true;
    }
  }
  if (methodlike) {
    SQInteger idx = (SQInteger)_methods.size();
    _methods.push_back(SQClassMember{theval, SQObjectPtr()});
    _members->NewSlot(key, SQObjectPtr((SQInteger)(SQ_MEMBER_METHOD | idx)));
    if (key._type == OT_STRING && _string(key) == _string(ss->_constructoridx)) _constructoridx = idx;
    int mm = MetaMethodIndex(ss, key);
    if (mm >= 0) _metamethods[mm] = theval;
  } else {
    SQInteger idx = (SQInteger)_defaultvalues.size();
    _defaultvalues.push_back(SQClassMember{theval, SQObjectPtr()});
    _members->NewSlot(key, SQObjectPtr((SQInteger)(SQ_MEMBER_FIELD | idx)));
  }
  return true;
}

bool SQClass::Get(const SQObject& key, SQObjectPtr& val) {
  SQObjectPtr idx;
  if (!_members->Get(key, idx)) return false;
  SQInteger m = _integer(idx);
  sq_readslot(val, (m & SQ_MEMBER_FIELD) ? _defaultvalues[(size_t)SQ_MEMBER_IDX(m)].val
                                         : _methods[(size_t)SQ_MEMBER_IDX(m)].val);
  return true;
}

bool SQClass::SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val) {
  SQObjectPtr idx;
  if (!_members->Get(key, idx)) return false;
  SQInteger m = _integer(idx);
  if (m & SQ_MEMBER_FIELD)
    _defaultvalues[(size_t)SQ_MEMBER_IDX(m)].attrs = val;
  else
    _methods[(size_t)SQ_MEMBER_IDX(m)].attrs = val;
  return true;
}

bool SQClass::GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval) {
  SQObjectPtr idx;
  if (!_members->Get(key, idx)) return false;
  SQInteger m = _integer(idx);
  outval = (m & SQ_MEMBER_FIELD) ? _defaultvalues[(size_t)SQ_MEMBER_IDX(m)].attrs
                                 : _methods[(size_t)SQ_MEMBER_IDX(m)].attrs;
  return true;
}

SQInstance* SQClass::CreateInstance() {
  // From here on the field layout is fixed, as NewSlot checks.
  _locked = true;
  return new SQInstance(_ss, this);
}

SQInstance::SQInstance(SQSharedState* ss, SQClass* c) : SQCollectable(ss) {
  _class = c;
  c->_uiRef++;
  _values.reserve(c->_defaultvalues.size());
  // Values line up with _defaultvalues, so a member index from the class works on the instance
  // too. A table or array used as default is the same object in each instance, not a copy.
  for (auto& m : c->_defaultvalues) _values.push_back(m.val);
  _hook = c->_hook;
  if (c->_udsize > 0) {
    _userdata.resize((size_t)c->_udsize);
    // The pointer leads into the vector's storage, so _userdata must not be resized afterwards.
    _userpointer = _userdata.data();
    _memsize = c->_udsize;
  }
}

void SQInstance::CallReleaseHook() {
  if (_hook) {
    // Clearing the hook before the call makes it run at most once, although both Release and the
    // destructor come here.
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    h(_userpointer, _memsize);
  }
}

SQInstance::~SQInstance() {
  CallReleaseHook();
  _values.clear();
  if (_class) {
    SQClass* c = _class;
    _class = nullptr;
    if (--c->_uiRef == 0) sq_release_last(c);
  }
}

void SQInstance::Release() {
  // The hook runs while the instance is still whole; it must not resurrect the instance.
  _uiRef++;
  CallReleaseHook();
  _uiRef--;
  delete this;
}

void SQInstance::Mark(std::vector<SQCollectable*>& grey) {
  if (_class) {
    SQObject c;
    c._type = OT_CLASS;
    c._unVal.pClass = _class;
    MarkObj(c, grey);
  }
  for (auto& v : _values) MarkObj(v, grey);
}

// The class and the release hook stay in place, so the hook can still run when the instance is
// destroyed.
void SQInstance::Finalize() { _values.clear(); }

// Walks from the instance's own class up through its bases, so the class itself counts as a match.
bool SQInstance::InstanceOf(SQClass* trg) const {
  for (SQClass* p = _class; p; p = p->_base)
    if (p == trg) return true;
  return false;
}

SQUserData::~SQUserData() {
  // The hook gets the data while the block still exists; the delegate is let go only afterwards.
  if (_hook) {
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    h(_data.data(), _size);
  }
  if (_delegate) {
    SQTable* d = _delegate;
    _delegate = nullptr;
    if (--d->_uiRef == 0) sq_release_last(d);
  }
}
void SQUserData::Release() { delete this; }
void SQUserData::Mark(std::vector<SQCollectable*>& grey) {
  if (_delegate) {
    SQObject d;
    d._type = OT_TABLE;
    d._unVal.pTable = _delegate;
    MarkObj(d, grey);
  }
}
void SQUserData::Finalize() {
  if (_delegate) {
    SQTable* d = _delegate;
    _delegate = nullptr;
    if (--d->_uiRef == 0) sq_release_last(d);
  }
}

// ---------------------------------------------------------------- generators

SQGenerator::~SQGenerator() { Kill(); }
void SQGenerator::Release() { delete this; }
void SQGenerator::Mark(std::vector<SQCollectable*>& grey) {
  MarkObj(_func, grey);
  for (auto& o : _stack) MarkObj(o, grey);
}
void SQGenerator::Kill() {
  // Outers still pointing into the saved frame keep the value they have now.
  while (_outers) {
    // The value is copied before _stack is cleared, because _valptr still points into the saved
    // frame. Redirecting _valptr to _value then lets closures go on using the variable. The list's
    // own reference is dropped last, when o is no longer needed.
    SQOuter* o = _outers;
    _outers = o->_next;
    o->_value = *o->_valptr;
    o->_valptr = &o->_value;
    o->_next = nullptr;
    if (--o->_uiRef == 0) sq_release_last(o);
  }
  _state = eDead;
  _stack.clear();
  _traps.clear();
}
void SQGenerator::Finalize() {
  Kill();
  _func.Null();
}

// ---------------------------------------------------------------- type names

const SQChar* GetTypeName(SQObjectType type) {
  // Closures, native closures and prototypes share one name, so scripts cannot tell them apart by
  // it. The results are string literals, which the caller must not free.
  switch (type) {
    case OT_NULL: return u"null";
    case OT_INTEGER: return u"integer";
    case OT_FLOAT: return u"float";
    case OT_BOOL: return u"bool";
    case OT_STRING: return u"string";
    case OT_TABLE: return u"table";
    case OT_ARRAY: return u"array";
    case OT_USERDATA: return u"userdata";
    case OT_CLOSURE: return u"function";
    case OT_NATIVECLOSURE: return u"function";
    case OT_GENERATOR: return u"generator";
    case OT_USERPOINTER: return u"userpointer";
    case OT_THREAD: return u"thread";
    case OT_FUNCPROTO: return u"function";
    case OT_CLASS: return u"class";
    case OT_INSTANCE: return u"instance";
    case OT_WEAKREF: return u"weakref";
    case OT_OUTER: return u"outer";
  }
  return u"unknown";
}
const SQChar* GetTypeName(const SQObject& o) { return GetTypeName(o._type); }

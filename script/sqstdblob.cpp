// The blob library: a growable byte buffer with a cursor, typed reads and writes
// (little-endian, as on the machines the scripts were written for) and byte indexing.
#include <cstring>
#include <vector>
#include "script/sqstdlib.h"
#include "script/sqvm.h"

namespace {

// Gives scripts a byte buffer class plus a few free functions that reinterpret or byte-swap
// numbers. Registration builds the class from a table of natives and stores it in the caller's
// table and in the registry, where readblob finds it to make its result. The constructor or
// _cloned attaches a heap Blob to the script instance, and a release hook deletes it. Methods that
// touch the buffer fetch the Blob from the instance by its tag. Typed access goes through Read and
// Write, which advance the shared cursor pos; it has to stay between 0 and the data size.
struct Blob {
  std::vector<uint8_t> data;
  SQInteger pos = 0;
};

// The pointer itself is the tag, not the text behind it, so setting and checking must both use
// this constant.
const SQChar* const kBlobTag = u"blob";

SQInteger blob_release(SQUserPointer p, SQInteger) {
  delete (Blob*)p;
  return 1;
}

Blob* GetBlob(HSQUIRRELVM v, SQInteger idx = 1) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, (SQUserPointer)kBlobTag))) return nullptr;
  return (Blob*)p;
}

#define SETUP_BLOB(v)                                          \
  Blob* b = GetBlob(v);                                        \
  if (!b) return sq_throwerror(v, u"invalid type tag");

SQInteger blob_constructor(HSQUIRRELVM v) {
  SQInteger size = 0;
  if (sq_gettop(v) > 1) sq_getinteger(v, 2, &size);
  if (size < 0) return sq_throwerror(v, u"cannot create blob with negative size");
  if (size > kSQMaxStringLength) return sq_throwerror(v, u"out of memory");
  Blob* b = new Blob();
  b->data.resize((size_t)size);
  sq_setinstanceup(v, 1, b);
  // The instance now owns the Blob; without the hook nothing would delete it when the instance
  // dies.
  sq_setreleasehook(v, 1, blob_release);
  return 0;
}

SQInteger blob_len(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  sq_pushinteger(v, (SQInteger)b->data.size());
  return 1;
}
SQInteger blob_tell(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  sq_pushinteger(v, b->pos);
  return 1;
}
SQInteger blob_eos(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  sq_pushbool(v, b->pos >= (SQInteger)b->data.size());
  return 1;
}
SQInteger blob_flush(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  return 0;
}
SQInteger blob_seek(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger off = 0, origin = 'b';
  sq_getinteger(v, 2, &off);
  if (sq_gettop(v) > 2) sq_getinteger(v, 3, &origin);
  SQInteger base;
  switch (origin) {
    case 'b': base = 0; break;
    case 'c': base = b->pos; break;
    case 'e': base = (SQInteger)b->data.size(); break;
    default: return sq_throwerror(v, u"invalid origin");
  }
  SQInteger np = base + off;
  // The size itself is allowed, as the place where appending starts. With 10 bytes, origin 'e' and
  // offset -4 give 6, offset 0 gives 10, and offset 1 fails with pos unchanged.
  if (np < 0 || np > (SQInteger)b->data.size()) return sq_throwerror(v, u"seek failed");
  b->pos = np;
  return 0;
}
SQInteger blob_resize(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  if (n < 0) return sq_throwerror(v, u"negative size");
  if (n > kSQMaxStringLength) return sq_throwerror(v, u"out of memory");
  b->data.resize((size_t)n);
  // Pulls the cursor back after a cut, since readblob takes size minus pos as the bytes left and
  // would get a negative count.
  if (b->pos > n) b->pos = n;
  return 0;
}
SQInteger blob_swap(HSQUIRRELVM v, int width) {
  SETUP_BLOB(v);
  // Reverses whole groups and leaves a short tail alone. With width 4 and 10 bytes, the groups at
  // 0 and 4 are turned by swapping their bytes 0 and 3, then 1 and 2, while bytes 8 and 9 stay.
  for (size_t i = 0; i + (size_t)width <= b->data.size(); i += (size_t)width)
    for (int k = 0; k < width / 2; k++) std::swap(b->data[i + (size_t)k], b->data[i + (size_t)width - 1 - (size_t)k]);
  return 0;
}
SQInteger blob_swap2(HSQUIRRELVM v) { return blob_swap(v, 2); }
SQInteger blob_swap4(HSQUIRRELVM v) { return blob_swap(v, 4); }

void Write(Blob* b, const void* src, size_t n) {
  // Grows just by what sticks out: 4 bytes at pos 6 of an 8-byte blob extend it to 10. The resize
  // may move the storage, so src must not point into this blob.
  if ((size_t)b->pos + n > b->data.size()) b->data.resize((size_t)b->pos + n);
  std::memcpy(b->data.data() + b->pos, src, n);
  b->pos += (SQInteger)n;
}
bool Read(Blob* b, void* dst, size_t n) {
  // A short read takes nothing: pos and dst stay as they were.
  if ((size_t)b->pos + n > b->data.size()) return false;
  std::memcpy(dst, b->data.data() + b->pos, n);
  b->pos += (SQInteger)n;
  return true;
}

SQInteger blob_writen(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger type = 0, i = 0;
  SQFloat f = 0;
  sq_getinteger(v, 3, &type);
  sq_getinteger(v, 2, &i);
  sq_getfloat(v, 2, &f);
  switch (type) {
    case 'l': {
      int64_t x = i;
      Write(b, &x, 8);
      break;
    }
    case 'i': {
      int32_t x = i;
      Write(b, &x, 4);
      break;
    }
    case 's': case 'w': {
      // Signed and unsigned codes share a case because truncation gives the same bytes: -1 is
      // stored as FF FF. The sign matters in blob_readn, where 's' gives -1 and 'w' gives 65535.
      uint16_t x = (uint16_t)i;
      Write(b, &x, 2);
      break;
    }
    case 'c': case 'b': {
      uint8_t x = (uint8_t)i;
      Write(b, &x, 1);
      break;
    }
    case 'f': Write(b, &f, 4); break;
    case 'd': {
      double d = f;
      Write(b, &d, 8);
      break;
    }
    default: return sq_throwerror(v, u"invalid format");
  }
  return 0;
}

SQInteger blob_readn(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger type = 0;
  sq_getinteger(v, 2, &type);
  bool ok;
  switch (type) {
    case 'l': {
      int64_t x = 0;
      ok = Read(b, &x, 8);
      sq_pushinteger(v, (SQInteger)x);
      break;
    }
    case 'i': {
      int32_t x = 0;
      ok = Read(b, &x, 4);
      sq_pushinteger(v, x);
      break;
    }
    case 's': {
      int16_t x = 0;
      ok = Read(b, &x, 2);
      sq_pushinteger(v, x);
      break;
    }
    case 'w': {
      uint16_t x = 0;
      ok = Read(b, &x, 2);
      sq_pushinteger(v, x);
      break;
    }
    case 'c': {
      int8_t x = 0;
      ok = Read(b, &x, 1);
      sq_pushinteger(v, x);
      break;
    }
    case 'b': {
      uint8_t x = 0;
      ok = Read(b, &x, 1);
      sq_pushinteger(v, x);
      break;
    }
    case 'f': {
      float x = 0;
      ok = Read(b, &x, 4);
      sq_pushfloat(v, x);
      break;
    }
    case 'd': {
      double x = 0;
      ok = Read(b, &x, 8);
      sq_pushfloat(v, (SQFloat)x);
      break;
    }
    default: return sq_throwerror(v, u"invalid format");
  }
  if (!ok) return sq_throwerror(v, u"io error");
  return 1;
}

// Calls the script class, so the new instance gets its Blob and release hook from the constructor.
// That also sizes the buffer to n, which the final copy relies on.
SQInteger NewBlobFrom(HSQUIRRELVM v, const uint8_t* data, size_t n) {
  sq_pushregistrytable(v);
  sq_pushstring(v, u"std_blob", -1);
  if (SQ_FAILED(sq_get(v, -2))) return sq_throwerror(v, u"blob class missing");
  sq_remove(v, -2);  // the registry
  // The root table fills the receiver slot, so the argument count of 2 covers it and the size.
  sq_pushroottable(v);
  sq_pushinteger(v, (SQInteger)n);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return SQ_ERROR;
  sq_remove(v, -2);  // the class
  Blob* nb = GetBlob(v, -1);
  if (!nb) return sq_throwerror(v, u"blob class missing");
  if (n) std::memcpy(nb->data.data(), data, n);
  return 1;
}

SQInteger blob_readblob(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  if (n < 0) return sq_throwerror(v, u"negative size");
  SQInteger avail = (SQInteger)b->data.size() - b->pos;
  // A request past the end is cut, not refused: size 10, pos 7 and n 5 give 3 bytes.
  if (n > avail) n = avail;
  std::vector<uint8_t> tmp(b->data.begin() + b->pos, b->data.begin() + b->pos + n);
  b->pos += n;
  return NewBlobFrom(v, tmp.data(), tmp.size());
}

SQInteger blob_writeblob(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  Blob* src = GetBlob(v, 2);
  if (!src) return sq_throwerror(v, u"blob expected");
  // The copy matters when a blob is written into itself, since Write may reallocate the storage it
  // would be reading.
  std::vector<uint8_t> tmp = src->data;
  if (!tmp.empty()) Write(b, tmp.data(), tmp.size());
  return 0;
}

SQInteger blob__get(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger idx;
  if (sq_gettype(v, 2) != OT_INTEGER) {
    sq_reseterror(v);  // not ours: clean "not found"
    return SQ_ERROR;
  }
  sq_getinteger(v, 2, &idx);
  if (idx < 0 || idx >= (SQInteger)b->data.size()) return sq_throwerror(v, u"index out of range");
  sq_pushinteger(v, b->data[(size_t)idx]);
  return 1;
}

SQInteger blob__set(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger idx, val;
  if (sq_gettype(v, 2) != OT_INTEGER) {
    sq_reseterror(v);
    return SQ_ERROR;
  }
  sq_getinteger(v, 2, &idx);
  sq_getinteger(v, 3, &val);
  if (idx < 0 || idx >= (SQInteger)b->data.size()) return sq_throwerror(v, u"index out of range");
  // Keeps the low 8 bits, yet the result pushed is the value as passed: assigning 300 stores 44
  // and yields 300.
  b->data[(size_t)idx] = (uint8_t)val;
  sq_push(v, 3);
  return 1;
}

SQInteger blob__nexti(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  // Null asks for the first index, and a null answer ends the loop: three bytes give 0, 1, 2, then
  // null.
  if (sq_gettype(v, 2) == OT_NULL) {
    if (b->data.empty()) sq_pushnull(v);
    else sq_pushinteger(v, 0);
    return 1;
  }
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  if (i + 1 < (SQInteger)b->data.size()) sq_pushinteger(v, i + 1);
  else sq_pushnull(v);
  return 1;
}

SQInteger blob__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, u"blob", -1);
  return 1;
}

SQInteger blob__cloned(HSQUIRRELVM v) {
  Blob* src = GetBlob(v, 2);
  if (!src) return sq_throwerror(v, u"invalid type tag");
  // Copies bytes and cursor into a separate Blob. With a shared pointer, both release hooks would
  // delete it.
  Blob* b = new Blob(*src);
  sq_setinstanceup(v, 1, b);
  sq_setreleasehook(v, 1, blob_release);
  return 0;
}

SQInteger blob_tostring(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  // Widens byte by byte with no decoding, so 0xE9 becomes U+00E9.
  std::u16string s(b->data.begin(), b->data.end());
  sq_pushstring(v, s.data(), (SQInteger)s.size());
  return 1;
}

SQInteger g_castf2i(HSQUIRRELVM v) {
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  SQInteger i;
  // Copies the bit pattern instead of converting the value: 1.0 gives 0x3F800000, or 1065353216.
  std::memcpy(&i, &f, 4);
  sq_pushinteger(v, i);
  return 1;
}
SQInteger g_casti2f(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  SQFloat f;
  std::memcpy(&f, &i, 4);
  sq_pushfloat(v, f);
  return 1;
}
SQInteger g_swap2(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  uint16_t s = (uint16_t)i;
  // The cast through int16_t sign-extends the result: 0x1234 gives 0x3412, but 0x0080 gives 0x8000
  // and so -32768.
  sq_pushinteger(v, (SQInteger)(int16_t)(uint16_t)((s >> 8) | (s << 8)));
  return 1;
}
SQInteger g_swap4(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  uint32_t u = (uint32_t)i;
  u = (u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24);
  sq_pushinteger(v, (SQInteger)u);
  return 1;
}
SQInteger g_swapfloat(HSQUIRRELVM v) {
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  uint32_t u;
  std::memcpy(&u, &f, 4);
  u = (u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24);
  std::memcpy(&f, &u, 4);
  sq_pushfloat(v, f);
  return 1;
}

// nparams counts the receiver in slot 1, and a negative number means at least that many. mask has
// one type letter per slot: x for an instance, n for a number, a dot for anything.
struct Fn {
  const SQChar* name;
  SQFUNCTION f;
  SQInteger nparams;
  const SQChar* mask;
};

const Fn kMembers[] = {
    {u"constructor", blob_constructor, -1, u"xn"}, {u"resize", blob_resize, 2, u"xn"},
    {u"swap2", blob_swap2, 1, u"x"}, {u"swap4", blob_swap4, 1, u"x"}, {u"len", blob_len, 1, u"x"},
    {u"tell", blob_tell, 1, u"x"}, {u"eos", blob_eos, 1, u"x"}, {u"flush", blob_flush, 1, u"x"},
    {u"seek", blob_seek, -2, u"xnn"}, {u"writen", blob_writen, 3, u"xnn"}, {u"readn", blob_readn, 2, u"xn"},
    {u"readblob", blob_readblob, 2, u"xn"}, {u"writeblob", blob_writeblob, 2, u"xx"},
    {u"_set", blob__set, 3, u"x.n"}, {u"_get", blob__get, 2, u"x."}, {u"_typeof", blob__typeof, 1, u"x"},
    {u"_nexti", blob__nexti, 2, u"x."}, {u"_cloned", blob__cloned, 2, u"xx"}, {u"tostring", blob_tostring, 1, u"x"},
};

const Fn kGlobals[] = {
    {u"castf2i", g_castf2i, 2, u".n"}, {u"casti2f", g_casti2f, 2, u".n"},
    {u"swap2", g_swap2, 2, u".n"}, {u"swap4", g_swap4, 2, u".n"}, {u"swapfloat", g_swapfloat, 2, u".n"},
};

// Expects the target table or class on top of the stack and leaves it there; name and closure
// above it put it at -3.
void AddFn(HSQUIRRELVM v, const Fn& f) {
  sq_pushstring(v, f.name, -1);
  sq_newclosure(v, f.f, 0);
  sq_setparamscheck(v, f.nparams, f.mask);
  sq_setnativeclosurename(v, -1, f.name);
  sq_newslot(v, -3, SQFalse);
}

}  // namespace

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
  sq_pushstring(v, u"blob", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, (SQUserPointer)kBlobTag);
  for (const Fn& f : kMembers) AddFn(v, f);
  // Keep the class where blob-returning functions find it even if the script rebinds "blob".
  sq_pushregistrytable(v);
  sq_pushstring(v, u"std_blob", -1);
  // Index -3 is the class here, beneath the registry and the key. After the pop, the name and
  // class are on top again for the last newslot into the caller's table.
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  sq_newslot(v, -3, SQFalse);
  for (const Fn& f : kGlobals) AddFn(v, f);
  return SQ_OK;
}

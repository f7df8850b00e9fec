// The script compiler on arbitrary source text: it must report errors, never crash.
// Only compiles: running arbitrary programs could loop forever by design.
#include <cstddef>
#include <cstdint>
#include <string>
#include "script/squirrel.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// One byte per character, as the host feeds script files.
SQInteger ReadByte(SQUserPointer p) {
  Reader* r = static_cast<Reader*>(p);
  if (r->pos >= r->size) return 0;
  return r->data[r->pos++];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HSQUIRRELVM v = sq_open(1024);
  Reader r{data, size, 0};
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_compile(v, ReadByte, &r, u"fuzz", SQFalse))) sq_pop(v, 1);
  // The same bytes as UTF-16 units.
  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back((char16_t)(data[i] | (data[i + 1] << 8)));
  if (SQ_SUCCEEDED(sq_compilebuffer(v, wide.data(), (SQInteger)wide.size(), u"fuzz16", SQFalse))) sq_pop(v, 1);
  sq_settop(v, top);
  return 0;
}

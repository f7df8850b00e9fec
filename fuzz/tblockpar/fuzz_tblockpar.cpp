// The block-parameter parser over arbitrary bytes, both ways readers use it (entry by
// entry from a cursor, and one whole block), then every getter on every entry of the
// tree it built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interface/blockpar/tblockpar.h"

namespace {

void readAll(const TBlockPar& b, int depth) {
  if (depth > TBlockPar::kMaxNesting + 1) __builtin_trap();
  for (const TBlockPar::Entry* e = b.firstEntry(); e; e = e->next) {
    const std::string_view name = e->name.view();
    const TBlockPar* found = b.find(name);
    if (!found) __builtin_trap();  // every name finds its last entry
    b.getString(name, AString("d"));
    b.getNumber(name, 1.0);
    b.getFloat(name, 1.0f);
    b.getInt(name, 1);
    b.getVec2s(name, {1, 2});
    b.getVec4s(name, {1, 2, 3, 4});
    std::string_view parts[3];
    SplitText(e->block.text().view(), ',', parts, 3);
    for (const std::string_view& p : parts) TBlockPar::parseNumber(p);
    readAll(e->block, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  TBlockPar root;
  for (TBlockPar::Cursor c = root.parse(text, length); c.next();) {
  }
  readAll(root, 0);
  TBlockPar whole;
  const char* after = TBlockPar::parseBlock(whole, text, text + length);
  if (after && (after < text || after > text + length)) __builtin_trap();
  readAll(whole, 0);
  TBlockPar::parseNumber(std::string_view(text, size));
  return 0;
}

/*
 * Holds every shader row in one global table, fills the rows from file records, and turns option
 * values into a bound shader and its constant registers. Loading checks a whole record before
 * copying from it, then packs each variant as a shader pointer followed by its register bytes. A
 * caller passes the reference from GetShaderVariant to BindShader; register lookups then use the
 * reference last bound for that stage. BindShader also skips repeats by it, so it must be
 * forgotten when the device's shaders are cleared elsewhere.
 */
#include "render/shaders/shader_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/archive/loader.h"
#include "core/memory/small_alloc.h"
#include "platform/gfx/reference_device.h"
#include "refl/DamagedInput.h"
#include "render/device/render_device.h"

namespace gfx = plat::gfx;

namespace {

// Bytes of a record before its options: recordSize, constantIndex[36], K, V, N.
constexpr size_t kRecordHeader = 160;
constexpr size_t kOptionBytes = sizeof(ShaderOption);

constexpr bool isVertexRow(int32_t row) {
  constexpr int32_t kVertexRows[] = {0, 1, 2, 5, 7, 9, 11, 12, 16, 18, 20, 34, 36, 37, 39};
  for (int32_t r : kVertexRows)
    if (r == row) return true;
  return false;
}

struct ShaderTable {
  ShaderRow rows[kShaderRows];
  // A default of zero would name position 0 of the register table, so every constant starts at -1,
  // which constRegister reads as unused.
  constexpr ShaderTable() {
    for (int32_t i = 0; i < kShaderRows; ++i) {
      rows[i].kind = isVertexRow(i) ? kVertexShaderKind : kPixelShaderKind;
      for (int32_t& c : rows[i].constantIndex) c = -1;
    }
  }
};

constinit ShaderTable g_table;
constinit ShaderVariantRef g_boundVertex{};
constinit ShaderVariantRef g_boundPixel{};
// Rows whose program running past the budget was reported (until they are loaded again).
constinit bool g_pastBudgetTold[kShaderRows] = {};

// "<file>, row <n>": where a row's faults are reported.
std::string rowPlace(const char* name, int32_t row) {
  return std::string(name ? name : "") + ", row " + std::to_string(row);
}

// Copies bytes because a field need not be aligned: after K = 3 register bytes, a code size starts
// at an odd offset.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Entries are packed without padding, so the pointer is copied as bytes. With 8-byte pointers and
// K = 5 an entry takes 13 bytes, and variant 2 starts at byte 26.
void setShaderOf(ShaderRow& row, uint32_t variant, gfx::Object* shader) {
  std::memcpy(row.variants + variant * row.variantEntrySize(), &shader, sizeof shader);
}

// Walks the entries by the row's current registerTableSize and variantCount, so it must run before
// either changes. Released pointers become null, so a second call, as when a failed load goes on
// to emptyRow, releases nothing twice.
void releaseVariantShaders(ShaderRow& row) {
  if (!row.variants) return;
  for (uint32_t v = 0; v < row.variantCount; ++v) {
    if (gfx::Object* s = row.shaderOf(v)) {
      s->Release();
      setShaderOf(row, v, nullptr);
    }
  }
}

// Releases the row's shaders and frees its storage: the row reads as empty.
void emptyRow(ShaderRow& row) {
  releaseVariantShaders(row);
  ::operator delete(row.variants);
  row.variants = nullptr;
  row.options = Array<ShaderOption>();
  row.registerTableSize = 0;
  row.variantCount = 0;
  for (int32_t& c : row.constantIndex) c = -1;
}

// Whether the record fits in `available` bytes with every count and size it holds.
bool recordFits(const uint8_t* record, size_t available) {
  if (available < kRecordHeader) return false;
  const size_t recordSize = readU32(record);
  if (recordSize < kRecordHeader || recordSize > available) return false;
  const uint64_t k = readU32(record + 148);
  const uint64_t v = readU32(record + 152);
  const uint64_t n = readU32(record + 156);
  // From here left counts the record's unclaimed bytes. K = 3, V = 2, N = 1 with codes of 10 and 0
  // bytes need 160 + 140 + 17 + 7 = 324 bytes; a larger recordSize passes too, and its spare bytes
  // are ignored.
  size_t left = recordSize - kRecordHeader;
  if (n > left / kOptionBytes) return false;
  left -= static_cast<size_t>(n) * kOptionBytes;
  // Every variant takes at least its K register bytes and its code size.
  if (v != 0 && (k + 4) > left / v) return false;
  const uint8_t* p = record + kRecordHeader + n * kOptionBytes;
  for (uint64_t i = 0; i < v; ++i) {
    // The test before the loop assumed variants without code. Earlier code bytes may have used up
    // the room, so it is checked again before the size is read.
    if (left < k + 4) return false;
    p += k;
    left -= static_cast<size_t>(k);
    const uint32_t b = readU32(p);
    p += 4;
    left -= 4;
    if (b > left) return false;
    p += b;
    left -= b;
  }
  return true;
}

// The result never exceeds UINT32_MAX. For 65536 * 65536, kCap / b is 65535, which a exceeds, so
// the cap is returned without multiplying.
uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
  constexpr uint64_t kCap = UINT32_MAX;
  if (a == 0 || b == 0) return 0;
  if (a > kCap / b) return kCap;
  return a * b;
}

}  // namespace

gfx::Object* ShaderRow::shaderOf(uint32_t variant) const {
  gfx::Object* shader;
  std::memcpy(&shader, variants + variant * variantEntrySize(), sizeof shader);
  return shader;
}

ShaderRow* ShaderRows() { return g_table.rows; }

int32_t ShaderRowKind(int32_t row) { return isVertexRow(row) ? kVertexShaderKind : kPixelShaderKind; }

bool LoadCompiledShaderRecord(int32_t rowIndex, const uint8_t* record, size_t available, const char* name) {
  if (rowIndex < 0 || rowIndex >= kShaderRows) return false;
  ShaderRow& row = g_table.rows[rowIndex];
  releaseVariantShaders(row);
  g_pastBudgetTold[rowIndex] = false;
  if (!recordFits(record, available)) {
    emptyRow(row);
    return false;
  }
  std::memcpy(row.constantIndex, record + 4, sizeof row.constantIndex);
  const uint32_t k = readU32(record + 148);
  const uint32_t v = readU32(record + 152);
  const uint32_t n = readU32(record + 156);
  row.registerTableSize = k;
  // The new K is set while the old entries are still in place. A count of 0 keeps emptyRow, on the
  // failure paths below, from reading pointers at wrong offsets.
  row.variantCount = 0;
  row.options.clear();
  if (n > static_cast<uint32_t>(row.options.capacity()) && !row.options.grow(static_cast<int>(n))) {
    emptyRow(row);
    return false;
  }
  const uint8_t* p = record + kRecordHeader;
  for (uint32_t i = 0; i < n; ++i, p += kOptionBytes) {
    ShaderOption option;
    std::memcpy(&option, p, kOptionBytes);
    row.options.push(option);
  }
  // The entry holds a pointer, so its size follows from this build's pointers.
  const size_t need = static_cast<size_t>(v) * row.variantEntrySize();
  if (need > 0 && (!row.variants || MemBlockSize(row.variants) < need)) {
    ::operator delete(row.variants);
    row.variants = static_cast<uint8_t*>(::operator new(need, std::nothrow));
    if (!row.variants) {
      emptyRow(row);
      return false;
    }
  }
  // Set only once the storage can hold v entries. The loop below must write every pointer, null
  // included, because new memory has no defined content.
  row.variantCount = v;
  // The variants the device refuses: one report for the row, naming the first.
  refl::DamagedFileScope refused(rowPlace(name, rowIndex));
  for (uint32_t i = 0; i < v; ++i) {
    std::memcpy(row.variants + i * row.variantEntrySize() + sizeof(void*), p, k);
    p += k;
    const uint32_t b = readU32(p);
    p += 4;
    gfx::Object* shader = nullptr;
    // Empty code or a missing device leaves the pointer null, yet the register bytes are stored
    // and p still moves past the code.
    if (b != 0 && g_device) {
      gfx::HResult made;
      if (row.kind == kVertexShaderKind) {
        gfx::VertexShader* vs = nullptr;
        made = g_device->CreateVertexShader(p, b, &vs);
        shader = vs;
      } else {
        gfx::PixelShader* ps = nullptr;
        made = g_device->CreatePixelShader(p, b, &ps);
        shader = ps;
      }
      if (gfx::failed(made)) {
        shader = nullptr;
        const std::string& why = gfx::lastShaderRefusal();
        refl::reportDamagedInput(("variant " + std::to_string(i)).c_str(),
                                 why.empty() ? "the device refuses its code" : why.c_str());
      }
    }
    setShaderOf(row, i, shader);
    p += b;
  }
  return true;
}

bool LoadCompiledShadersFromBytes(const uint8_t* data, size_t size, const char* name, std::string* fault) {
  size_t pos = 0;
  for (int32_t row = 0; row < kShaderRows; ++row) {
    if (!LoadCompiledShaderRecord(row, data + pos, size - pos, name)) {
      if (fault) {
        *fault = "row " + std::to_string(row) +
                 (pos + kRecordHeader > size ? " is missing or cut short" : " does not fit its record");
      }
      // The walk stops here, so later rows are emptied instead of keeping what an earlier load put
      // in them.
      for (int32_t later = row + 1; later < kShaderRows; ++later) emptyRow(g_table.rows[later]);
      return false;
    }
    // The record has passed recordFits, so this size is at least 160 and at most size - pos: pos
    // always advances and never passes the end.
    pos += readU32(data + pos);
  }
  return true;
}

bool LoadCompiledShaders() {
  const SharedFileBuffer file = LoadFileSync(kCompiledShadersFile);
  std::string fault = "not found or not readable";
  if (file && LoadCompiledShadersFromBytes(file.data(), file.size(), kCompiledShadersFile, &fault)) return true;
  // Every renderer draws through the table: without it the world would stay black.
  for (ShaderRow& row : g_table.rows) emptyRow(row);
  refl::reportFatalDataFile(kCompiledShadersFile, (fault + ": nothing can be drawn without the shader table").c_str());
  return false;
}

void ReportShadersPastBudget() {
  for (int32_t r = 0; r < kShaderRows; ++r) {
    const ShaderRow& row = g_table.rows[r];
    if (g_pastBudgetTold[r] || !row.variants) continue;
    for (uint32_t v = 0; v < row.variantCount; ++v) {
      gfx::Object* s = row.shaderOf(v);
      if (!s) continue;
      const bool past = row.kind == kVertexShaderKind ? gfx::shaderRanPastBudget(static_cast<gfx::VertexShader*>(s))
                                                      : gfx::shaderRanPastBudget(static_cast<gfx::PixelShader*>(s));
      if (!past) continue;
      g_pastBudgetTold[r] = true;
      refl::reportDamagedInput(rowPlace(kCompiledShadersFile, r).c_str(),
                               ("variant " + std::to_string(v) +
                                ": runs past the device's instruction budget; its draws are skipped")
                                   .c_str());
      // One variant is enough: the flag keeps this row out of later calls until
      // LoadCompiledShaderRecord clears it.
      break;
    }
  }
}

void ReleaseCompiledShaders() {
  if (g_device) {
    // The device holds what is bound to it; unbinding lets the shaders go now.
    g_device->SetVertexShader(nullptr);
    g_device->SetPixelShader(nullptr);
  }
  // Otherwise BindShader could find an equal reference after a reload and return without binding
  // the new shader.
  ForgetBoundShaderVariants();
  for (ShaderRow& row : g_table.rows) emptyRow(row);
}

// Unlike emptyRow, this frees the entries without calling Release on their shaders. constantIndex
// keeps its values, but a registerTableSize of 0 makes constRegister answer -1.
void FreeShaderRowStorage() {
  for (ShaderRow& row : g_table.rows) {
    ::operator delete(row.variants);
    row.variants = nullptr;
    row.variantCount = 0;
    row.registerTableSize = 0;
    row.options = Array<ShaderOption>();
  }
}

// The first option is the fastest-changing digit. With value counts 2 and 3 and digits 1 and 2,
// the index becomes 1 * 1 = 1, then 1 + 2 * 2 = 5, the last of six variants. A row without options
// gives 0.
uint32_t ComputeShaderVariantIndex(const Array<ShaderOption>& options, const int32_t* values) {
  uint64_t index = 0;
  uint64_t multiplier = 1;
  for (int i = 0; i < options.count(); ++i) {
    const ShaderOption& o = options[i];
    const int32_t value = i < kShaderOptionArgs ? values[i] : kShaderOptionUnset;
    uint32_t digit;
    if (value == -1) {
      digit = o.digitOfMinusOne;
    } else if (value >= 0 && value < kShaderOptionValues) {
      digit = o.digit[value];
    } else {
      digit = o.digit[0];  // the unset marker and every value outside -1 .. 32
    }
    // Both terms are at most UINT32_MAX, so the 64-bit sum cannot wrap before it is capped.
    index = std::min<uint64_t>(index + saturatingMultiply(multiplier, digit), UINT32_MAX);
    multiplier = saturatingMultiply(multiplier, o.valueCount);
  }
  return static_cast<uint32_t>(index);
}

ShaderVariantRef GetShaderVariant(int32_t row, int32_t v0, int32_t v1, int32_t v2, int32_t v3,
                                  int32_t v4, int32_t v5, int32_t v6, int32_t v7) {
  if (row < 0 || row >= kShaderRows) return {};
  const ShaderRow& r = g_table.rows[row];
  const int32_t values[kShaderOptionArgs] = {v0, v1, v2, v3, v4, v5, v6, v7};
  const uint32_t index = ComputeShaderVariantIndex(r.options, values);
  // A saturated index is never below a 32-bit count, so it ends here too. Keeping the row lets
  // BindShader clear that row's stage, whereas the {} for a bad row number makes it do nothing.
  if (index >= r.variantCount) return {row, -1};
  return {row, static_cast<int32_t>(index)};
}

void BindShader(const ShaderVariantRef& ref) {
  if (ref.row < 0 || ref.row >= kShaderRows) return;
  const ShaderRow& row = g_table.rows[ref.row];
  ShaderVariantRef& bound = row.kind == kVertexShaderKind ? g_boundVertex : g_boundPixel;
  if (bound == ref) return;
  bound = ref;
  gfx::Object* shader = nullptr;
  if (ref.variant >= 0 && static_cast<uint32_t>(ref.variant) < row.variantCount) {
    shader = row.shaderOf(static_cast<uint32_t>(ref.variant));
  }
  if (row.kind == kVertexShaderKind) {
    g_device->SetVertexShader(static_cast<gfx::VertexShader*>(shader));
  } else {
    g_device->SetPixelShader(static_cast<gfx::PixelShader*>(shader));
  }
}

void BindNoVertexShader() {
  g_device->SetVertexShader(nullptr);
  g_boundVertex = ShaderVariantRef{};
}

ShaderVariantRef BoundVertexShader() { return g_boundVertex; }
ShaderVariantRef BoundPixelShader() { return g_boundPixel; }

void ForgetBoundShaderVariants() {
  g_boundVertex = ShaderVariantRef{};
  g_boundPixel = ShaderVariantRef{};
}

namespace {
int32_t constRegister(const ShaderVariantRef& bound, int32_t constant) {
  if (bound.row < 0 || bound.variant < 0 || constant < 0 || constant >= kShaderConstants) {
    return -1;
  }
  const ShaderRow& row = g_table.rows[bound.row];
  // The lookup takes two steps. If constantIndex[5] is 2, constant 5 uses byte 2 of the bound
  // variant's register bytes, or no register when that byte is 255.
  const int32_t position = row.constantIndex[constant];
  if (position < 0 || static_cast<uint32_t>(position) >= row.registerTableSize ||
      static_cast<uint32_t>(bound.variant) >= row.variantCount) {
    return -1;
  }
  const uint8_t reg = row.registersOf(static_cast<uint32_t>(bound.variant))[position];
  return reg == 255 ? -1 : reg;
}
}  // namespace

int32_t ShaderConstRegisterVS(int32_t constant) { return constRegister(g_boundVertex, constant); }
int32_t ShaderConstRegisterPS(int32_t constant) { return constRegister(g_boundPixel, constant); }

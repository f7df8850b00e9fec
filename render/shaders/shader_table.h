// The compiled shader table: 44 fixed rows, each holding every variant of one vertex or
// pixel shader (one variant per combination of the row's options), read from
// "compiled_shaders.bin" when the device is created. A renderer picks a row by number,
// the variant by its option values, binds it, and finds the register of a named
// constant (0 to 35) in the bound variant.
//
// The file comes from outside: every count and size in it is checked against the bytes
// that hold it. A record that does not fit leaves its row and every later row empty (an
// empty row binds no shader and has no constants). Without a whole table the game has
// nothing to draw with: the device's creation says so in a box naming the file and
// fails. Code the device refuses leaves its variant empty and is reported once for its
// row as damaged input of the file, with the device's reason; so is a variant whose
// program runs past the device's instruction budget (its draws are skipped). Main
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/strings/array.h"
#include "platform/gfx/gfx.h"

inline constexpr int32_t kShaderRows = 44;
inline constexpr int32_t kShaderConstants = 36;
inline constexpr int32_t kShaderOptionValues = 33;  // option values 0 to 32
inline constexpr int32_t kShaderOptionArgs = 8;      // option values a caller passes
// The value a caller passes for an option it leaves unset: it reads as value 0.
inline constexpr int32_t kShaderOptionUnset = INT32_MIN;
inline constexpr const char* kCompiledShadersFile = "compiled_shaders.bin";

enum ShaderKind : int32_t { kVertexShaderKind = 0, kPixelShaderKind = 1 };

// One option of a row as stored in the file: its number of values, the digit of value
// -1, and the digit of each value 0 to 32.
struct ShaderOption {
  uint32_t valueCount;
  uint32_t digitOfMinusOne;
  uint32_t digit[kShaderOptionValues];
};
static_assert(sizeof(ShaderOption) == 140, "the option record of the file");

struct ShaderRow {
  int32_t kind = kVertexShaderKind;  // fixed by the program, never read from the file
  int32_t constantIndex[kShaderConstants] = {};  // table position of each constant; -1 unused
  uint32_t registerTableSize = 0;                // K
  uint32_t variantCount = 0;                     // V
  // V entries of variantEntrySize() bytes: the shader object (null: empty variant), then
  // K register bytes (255: not used).
  uint8_t* variants = nullptr;
  Array<ShaderOption> options;

  size_t variantEntrySize() const { return sizeof(void*) + registerTableSize; }
  // The shader object of a variant (a vertex or pixel shader by the row's kind); null
  // when the variant is empty.
  plat::gfx::Object* shaderOf(uint32_t variant) const;
  const uint8_t* registersOf(uint32_t variant) const {
    return variants + variant * variantEntrySize() + sizeof(void*);
  }
};

// What renderers hold: a row and a variant of it; variant -1 is the empty variant.
struct ShaderVariantRef {
  int32_t row = -1;
  int32_t variant = -1;
  friend bool operator==(const ShaderVariantRef&, const ShaderVariantRef&) = default;
};

// The table; rows keep their fixed kinds from process start.
ShaderRow* ShaderRows();
int32_t ShaderRowKind(int32_t row);

// Reads the file through the synchronous load and loads every row. False, after an
// error box naming the file and the fault, with every row empty, when the file is
// missing or a record does not fit.
bool LoadCompiledShaders();
// The reader itself: loads rows 0 to 43 from the bytes, stepping by each record's size.
// False when a record does not fit; `fault` (when given) then names the row and what is
// wrong. Rows whose code the device refuses are reported as damaged input of `name`.
bool LoadCompiledShadersFromBytes(const uint8_t* data, size_t size, const char* name,
                                  std::string* fault = nullptr);
// Loads one row from its record, of which `available` bytes can be read. False, with
// the row emptied, when the record does not fit. Variants whose code the device refuses
// stay empty and are reported, once for the row, as damaged input of `name`.
bool LoadCompiledShaderRecord(int32_t row, const uint8_t* record, size_t available,
                              const char* name = kCompiledShadersFile);
// Reports, once for each row until it is loaded again, a variant whose program ran past
// the device's instruction budget (the device skips its draws from then on), as damaged
// input of the file. Called once a frame.
void ReportShadersPastBudget();
// Releases every variant's shader object and unbinds the device's shaders; frees the
// variants and options of every row and resets the counts.
void ReleaseCompiledShaders();
// Frees what the rows still hold without touching the device: the exit-time clean-up.
void FreeShaderRowStorage();

// The mixed-radix index over the options: value -1 takes the option's digit of -1,
// values 0 to 32 their digits, every other value (the unset marker among them) the
// digit of value 0. Options past the eighth read as unset. An index that cannot be
// held in 32 bits saturates to UINT32_MAX.
uint32_t ComputeShaderVariantIndex(const Array<ShaderOption>& options, const int32_t* values);
// The variant of the option values (unset ones as kShaderOptionUnset); the empty
// variant when the index is beyond the row's variants.
ShaderVariantRef GetShaderVariant(int32_t row, int32_t v0 = kShaderOptionUnset,
                                  int32_t v1 = kShaderOptionUnset,
                                  int32_t v2 = kShaderOptionUnset,
                                  int32_t v3 = kShaderOptionUnset,
                                  int32_t v4 = kShaderOptionUnset,
                                  int32_t v5 = kShaderOptionUnset,
                                  int32_t v6 = kShaderOptionUnset,
                                  int32_t v7 = kShaderOptionUnset);
// Binds the variant as the vertex or pixel shader, by its row's kind, unless it is
// bound already. The empty variant binds no shader.
void BindShader(const ShaderVariantRef& ref);
// Binds no vertex shader (pretransformed or fixed-function vertices); the next bind of a
// vertex variant calls the device again.
void BindNoVertexShader();
// The variants bound now; {-1, -1} when none is known.
ShaderVariantRef BoundVertexShader();
ShaderVariantRef BoundPixelShader();
// After the device's shaders were cleared: the next bind calls the device again.
void ForgetBoundShaderVariants();

// The register of a named constant in the bound vertex or pixel variant; -1 when the
// variant does not use it.
int32_t ShaderConstRegisterVS(int32_t constant);
int32_t ShaderConstRegisterPS(int32_t constant);

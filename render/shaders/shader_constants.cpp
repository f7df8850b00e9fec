/*
 * Gives access to the six constant caches and routes writes to them, either by constant number
 * through the bound variant's register lookup or straight to a register. Writes only change a
 * cache's pending copy; a flush sends them to the device.
 */
#include "render/shaders/shader_constants.h"

#include "core/strings/static_object.h"
#include "render/shaders/shader_table.h"

// Each accessor holds a function-local static, constructed on the first call.
VSConstantsF& VSConstF() {
  static StaticObject<VSConstantsF> object;
  return object.get();
}
VSConstantsI& VSConstI() {
  static StaticObject<VSConstantsI> object;
  return object.get();
}
VSConstantsB& VSConstB() {
  static StaticObject<VSConstantsB> object;
  return object.get();
}
PSConstantsF& PSConstF() {
  static StaticObject<PSConstantsF> object;
  return object.get();
}
PSConstantsI& PSConstI() {
  static StaticObject<PSConstantsI> object;
  return object.get();
}
PSConstantsB& PSConstB() {
  static StaticObject<PSConstantsB> object;
  return object.get();
}

void SetVSFloat4(int32_t constant, const float* value) {
  SetVSFloat4ArrayById(constant, value, 1);
}
void SetPSFloat4(int32_t constant, const float* value) {
  SetPSFloat4ArrayById(constant, value, 1);
}

void SetVSFloat4ArrayById(int32_t constant, const float* values, int32_t count) {
  const int32_t reg = ShaderConstRegisterVS(constant);
  // The test is needed because set clips a negative start instead of refusing it: register -1 with
  // count 3 would write registers 0 and 1.
  if (reg >= 0) VSConstF().set(reg, count, values);
}
void SetPSFloat4ArrayById(int32_t constant, const float* values, int32_t count) {
  const int32_t reg = ShaderConstRegisterPS(constant);
  if (reg >= 0) PSConstF().set(reg, count, values);
}

void SetVSFloat4Register(int32_t reg, const float* value) { VSConstF().set(reg, 1, value); }
void SetPSFloat4Register(int32_t reg, const float* value) { PSConstF().set(reg, 1, value); }
void SetPSFloat4RegisterScalar(int32_t reg, float x) {
  // The cache copies whole registers, so the scalar is widened to four floats first.
  const float value[4] = {x, x, x, x};
  PSConstF().set(reg, 1, value);
}

void FlushVSConstantsF() { VSConstF().flush(); }
void FlushVSConstantsI() { VSConstI().flush(); }
void FlushVSConstantsB() { VSConstB().flush(); }
void FlushPSConstantsF() { PSConstF().flush(); }
void FlushPSConstantsI() { PSConstI().flush(); }
void FlushPSConstantsB() { PSConstB().flush(); }

void FlushShaderConstants() {
  FlushVSConstantsF();
  FlushPSConstantsF();
  FlushVSConstantsI();
  FlushPSConstantsI();
  FlushVSConstantsB();
  FlushPSConstantsB();
}

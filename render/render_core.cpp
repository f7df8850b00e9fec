/*
 * Start-up calls each accessor only for its side effect of constructing the object, so the call
 * order fixes the construction order.
 */
#include "render/render_core.h"

#include <cstdlib>

#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/draw/render_queue.h"
#include "render/device/render_hooks.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"

namespace {
void freeAtExit() {
  FreeShaderRowStorage();
  FreeRenderOps();
}
}  // namespace

void RenderCoreStaticStartup() {
  GetImmediateMode();
  VSConstF();
  VSConstI();
  VSConstB();
  PSConstF();
  PSConstI();
  PSConstB();
  PostEffectsStaticStartup();
  if (g_renderHooks.buildWorldStaticObjects) g_renderHooks.buildWorldStaticObjects();
  // Registered last, so at exit it runs before the destructors of function-local statics
  // constructed above.
  std::atexit(&freeAtExit);
}

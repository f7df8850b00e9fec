/*
 * Forwards the queue's draw call to RenderEmitter; both arguments go unused.
 */
#include "effects/draw/emitter_drawing.h"
#include "effects/emitter/emitter.h"

void Emitter::render(uintptr_t argument, uint32_t flags) {
  (void)argument, (void)flags;
  RenderEmitter(*this);
}

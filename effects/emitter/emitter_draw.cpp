#include "effects/emitter/emitter.h"

// Nothing is drawn until the emitter drawing lands here.
void Emitter::render(uintptr_t argument, uint32_t flags) { (void)argument, (void)flags; }

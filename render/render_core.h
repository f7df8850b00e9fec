// The render core's start-up step: builds its static objects in a fixed order (the
// immediate-mode instance, the six shader-constant caches and the post passes' objects,
// each linked into the static-object list and, where it holds device resources, the
// notifier list), then the world's through the hook buildWorldStaticObjects, and
// installs the exit-time freeing of what the shader rows and the render-op array still
// hold. The shell's explicit start-up calls it once; later parts of the renderer add
// their objects here.
#pragma once

void RenderCoreStaticStartup();

// What the entities' per-frame update reads besides the entity itself.
#pragma once
#include "core/strings/safe_ptr.h"
#include "net/session/ports.h"

// The entity under the mouse cursor (set by the player's cursor pick; empty when none):
// its name label shows while the hovered-name option is on.
SafePtr<SessionEntity>& HoveredEntity();

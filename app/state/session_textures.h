// Interface textures cached while in the game: a subsystem that keeps such a cache
// registers its release here, and the session releases them all when it ends.
#pragma once

using session_texture_release_fn = void (*)();

// Adds a release (once per function; registering it again does nothing).
void RegisterSessionTextureCache(session_texture_release_fn release);
void UnregisterSessionTextureCache(session_texture_release_fn release);
// Runs every registered release, in registration order.
void ReleaseSessionTextures();

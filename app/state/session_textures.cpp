/*
 * Keeps one shared list of functions, without nulls or duplicates, and runs them on request.
 */
#include "app/state/session_textures.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<session_texture_release_fn>& releases() {
  static std::vector<session_texture_release_fn> list;
  return list;
}
}  // namespace

void RegisterSessionTextureCache(session_texture_release_fn release) {
  auto& list = releases();
  if (release && std::find(list.begin(), list.end(), release) == list.end()) list.push_back(release);
}

void UnregisterSessionTextureCache(session_texture_release_fn release) { std::erase(releases(), release); }

void ReleaseSessionTextures() {
  // Runs over a copy, so a release may register or unregister without upsetting the loop.
  const std::vector<session_texture_release_fn> list = releases();
  for (session_texture_release_fn release : list) release();
}

/*
 * Defines the hook table and shared render values, and returns the key's own text when no
 * localizer is installed.
 */
#include "render/device/render_hooks.h"

constinit RenderHooks g_renderHooks{};
constinit Vect3f g_soundListenerPosition{};
constinit bool g_shadowMapReady = true;
constinit RenderSettings g_renderSettings{};

std::u16string LocalizeKeyText(std::string_view key) {
  if (g_renderHooks.localizeKey) return g_renderHooks.localizeKey(key);
  // Keys are ASCII.
  return std::u16string(key.begin(), key.end());
}

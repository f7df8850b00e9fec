// Links from the settings and parameter records to the modules that read or apply them.
//
// The records are plain data; what they push into the input module, the render device,
// the interface and the camera goes through the function pointers below, which the
// owning modules install at start-up (the input module's are there from the start). A
// null entry means the module does not exist (yet)
// and the step is skipped, the way a missing device or sound system is skipped.
#pragma once
#include <cstdint>


namespace plat::gfx {
class Device;
}

struct ConfigLinks {
  // Input module: the binding of an action in slot 0 or 1; false when unbound.
  bool (*getBinding)(int slot, int action, int& scan, int& mod1, int& mod2, int& mod3) = nullptr;
  void (*setBinding)(int scan, int action, int slot, int mod1, int mod2, int mod3) = nullptr;
  // Input module: the name of an action 0..53.
  const char* (*actionName)(int action) = nullptr;

  // Render core: the device when one exists.
  plat::gfx::Device* (*device)() = nullptr;
  // Render core: applies a texture quality; true when it changed (shared textures were
  // reloaded), so the location's texture object is re-created as well.
  bool (*setTextureQuality)(int quality) = nullptr;
  void (*recreateLocationTexture)() = nullptr;

  // Main window: client-area size in pixels.
  void (*clientSize)(int& width, int& height) = nullptr;
  // Interface root: takes the scale percent and lays out again.
  void (*setUiScale)(int percent) = nullptr;
  // Interface: lays the on-screen info texts out again after a scale change.
  void (*resetScreenInfoTexts)() = nullptr;

  // Camera module: a cameraPrm block was read; fov in radians; the projection is
  // marked for rebuilding.
  void (*cameraFovRead)(float fovRadians) = nullptr;

  // Sound system: whether a sound device exists, and the volume (0..1) of channel
  // group g: 0 positional sounds, 1 music, 2 interface sounds, 3 ambient sounds.
  bool (*soundDeviceExists)() = nullptr;
  void (*setSoundGroupVolume)(int group, float volume) = nullptr;

  // Effects: the dispatcher runs and draws its effects only while switched on.
  void (*setEffectsEnabled)(bool on) = nullptr;
};

// The links in use; the input entries start wired to the input module.
ConfigLinks& configLinks();
// Back to the start-up links.
void ResetConfigLinks();

// The interface's drawing of radar and map icons: textures by name through the shared
// texture cache, animated icons through animated pictures, drawn with DrawImage. The
// map and minimap coordinates of a world position come
// from the sources their owners install ((0, 0) without one).
#pragma once
#include <memory>
#include <vector>

#include "app/config/prm_records.h"
#include "core/archive/loader.h"
#include "interface/skin/anim_picture.h"

class InterfaceIconRenderer final : public IconRenderer {
 public:
  // What the icons hold: a shared texture, or the current frame of an animated picture.
  struct Image {
    SharedRef<SharedTexture> shared;
    SharedRef<AnimPicture> animation;
    plat::gfx::BaseTexture* texture() const;
  };

  void* loadTexture(const char* path) override;
  void releaseTexture(void* texture) override;
  void* loadAnimation(const char* path) override;
  void* animationFrame(void* player) override;
  void resetAnimation(void* player) override;
  void worldToMapUV(const float world[3], const void* mapTransform, float& u, float& v) override;
  void miniMapUV(const float world[3], float& u, float& v) override;
  int scalePercent() override;
  using MiniMapSource = void (*)(const float world[3], float& u, float& v);
  void setMiniMapSource(MiniMapSource source) { miniMapSource_ = source; }
  using MapSource = void (*)(const float world[3], const void* mapTransform, float& u, float& v);
  void setMapSource(MapSource source) { mapSource_ = source; }
  // Draws the quad's frame of the picture; an animated icon advances (at most once per
  // frame) as it is drawn.
  void drawImage(const Quad& quad) override;

 private:
  std::vector<std::unique_ptr<Image>> animations_;  // players live as long as the renderer
  MiniMapSource miniMapSource_ = nullptr;
  MapSource mapSource_ = nullptr;
};

/*
 * Hands out opaque handles for icon pictures and draws quads that carry them. A handle points to
 * an Image, holding either a shared texture or an animated picture. Handles from loadTexture
 * belong to the caller until releaseTexture, while those from loadAnimation stay owned by the
 * renderer.
 */
#include "interface/skin/icon_renderer.h"

#include "interface/core/ui.h"
#include "interface/skin/draw_image.h"

plat::gfx::BaseTexture* InterfaceIconRenderer::Image::texture() const {
  if (shared) return shared->texture;
  return animation ? animation->currentTexture() : nullptr;
}

void* InterfaceIconRenderer::loadTexture(const char* path) {
  auto* image = new Image;
  SetTextureByName(path, false, image->shared);
  return image;
}

// Takes only handles from loadTexture: one from loadAnimation is owned by animations_ and would be
// deleted twice.
void InterfaceIconRenderer::releaseTexture(void* texture) { delete static_cast<Image*>(texture); }

void* InterfaceIconRenderer::loadAnimation(const char* path) {
  auto image = std::make_unique<Image>();
  image->animation = new AnimPicture(0);
  image->animation->request(path);
  animations_.push_back(std::move(image));
  return animations_.back().get();
}

void* InterfaceIconRenderer::animationFrame(void* player) {
  auto* image = static_cast<Image*>(player);
  // The player itself serves as the frame handle, and null means there is no texture yet;
  // drawImage looks up the current texture when it draws.
  return image && image->texture() ? image : nullptr;
}

void InterfaceIconRenderer::resetAnimation(void* player) {
  if (auto* image = static_cast<Image*>(player); image && image->animation) image->animation->restart();
}

void InterfaceIconRenderer::worldToMapUV(const float world[3], const void* mapTransform, float& u, float& v) {
  u = v = 0;
  if (mapSource_) mapSource_(world, mapTransform, u, v);
}
void InterfaceIconRenderer::miniMapUV(const float world[3], float& u, float& v) {
  u = v = 0;
  if (miniMapSource_) miniMapSource_(world, u, v);
}

int InterfaceIconRenderer::scalePercent() { return ui().scale; }

void InterfaceIconRenderer::drawImage(const Quad& quad) {
  auto* image = static_cast<Image*>(quad.texture);
  if (!image) return;
  // Advanced before the texture is fetched, so the quad shows the frame that is current now.
  if (image->animation) image->animation->advance();
  plat::gfx::BaseTexture* texture = image->texture();
  if (!texture) return;
  const short cell[4] = {quad.frame.column, quad.frame.row, quad.frame.columns, quad.frame.rows};
  const float rect[4] = {quad.left, quad.top, quad.right, quad.bottom};
  DrawImage(rect, texture, quad.fade, quad.rotation, cell, quad.color.r, quad.color.g, quad.color.b, quad.color.a);
}

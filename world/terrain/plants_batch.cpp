// A tile's plant batch: one plant per planted cell, chosen and placed by the cell hash,
// baked into one vertex and one index buffer; drawn near the view focus with its fade,
// its sway clock and the transparency mode of the settings.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/config/applied_settings.h"
#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh.h"
#include "render/mesh/vertex_declaration.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "world/data/terrain_records.h"
#include "world/scene/shadows.h"
#include "world/scene/static_geometry.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/terrain/plants.h"
#include "world/terrain/terrain_geometry.h"

namespace gfx = plat::gfx;

namespace {

struct PlantDeclaration : MultiVertexDeclaration {
  PlantDeclaration()
      : MultiVertexDeclaration(Streams::PerSlot,
                               {Slot{{{gfx::decltype_::Float3, gfx::declusage::Position, 0, 0},
                                      {gfx::decltype_::Short2, gfx::declusage::TexCoord, 0, 0},
                                      {gfx::decltype_::Short4, gfx::declusage::Normal, 0, 0},
                                      {gfx::decltype_::Short2, gfx::declusage::TexCoord, 1, 0}}},
                                Slot{}, Slot{}, Slot{}, Slot{}}) {}
};
struct PlantDeclarationTag;
struct PlantsFocusTag;

// The vertex positions of a plant mesh, in the order of its decoded vertices.
void MeshPositions(const Mesh& mesh, std::vector<Vect3f>& out) {
  out.clear();
  for (const auto& sub : mesh.subMeshes) {
    if (sub->vertexStride < 20) continue;
    for (std::uint32_t i = 0; i < sub->vertexCount; ++i) out.push_back(StaticMeshPosition(*sub, i));
  }
}

Vect3f Lerp(const Vect3f& a, const Vect3f& b, float t) { return a + (b - a) * t; }

}  // namespace

Vect3f& PlantsFocusPoint() { return staticObject<PlantsFocusTag, Vect3f>(); }

int ChoosePlant(const PlantsGroup& group, std::uint32_t h1) {
  if (group.plants.empty()) return -1;
  float total = 0;
  for (const PlantsGroup::Plant& p : group.plants) total += p.weight;
  float r = float(h1 & 65535u) * total / 65535.0f;
  for (std::size_t i = 0; i < group.plants.size(); ++i) {
    r -= group.plants[i].weight;
    if (r <= 0.0f) return int(i);
  }
  return int(group.plants.size()) - 1;
}

void PlantsBatch::buildGeometry(std::vector<PBVert>& vertices, std::vector<std::uint16_t>& indices) {
  vertices.clear();
  indices.clear();
  animated = twoSided = transparent = false;
  shadowVertices = shadowTriangles = 0;
  shadowSway = 0;
  if (!tile || !tile->terrain) return;
  const Terrain& terrain = *tile->terrain;
  std::vector<PBVert> lists[2];
  std::vector<std::uint16_t> listIndices[2];
  std::vector<Vect3f> positions;
  int stored = 0;
  for (int row = 0; row < Terrain::kTileCells; ++row) {
    for (int column = 0; column < Terrain::kTileCells; ++column) {
      const std::uint8_t plantByte = tile->plantBytes[row * Terrain::kTileCells + column];
      if (plantByte == 255) continue;
      // A byte the map does not name, or naming no group: nothing grows there.
      const PlantsGroup* group = terrain.plantGroupOf(plantByte);
      if (!group) continue;
      std::uint32_t h1 = 0, h2 = 0;
      const std::uint32_t a = std::uint32_t(tile->tx * Terrain::kTileCells + column);
      const std::uint32_t b = std::uint32_t(tile->ty * Terrain::kTileCells + row);
      PlantCellHash(a, b, h1, h2);
      const int chosen = ChoosePlant(*group, h1);
      if (chosen < 0) continue;
      const PlantsGroup::Plant& plant = group->plants[std::size_t(chosen)];
      if (!plant.mesh) continue;
      MeshPositions(*plant.mesh, positions);
      const std::size_t count = std::min(positions.size(), plant.vertices.size());
      const int list = plant.castShadows ? 0 : 1;
      // Both lists share one 16-bit index range.
      if (lists[0].size() + lists[1].size() + count > 65536) continue;
      animated = animated || plant.amplitude != 0.0f;
      twoSided = twoSided || plant.twoSided;
      transparent = transparent || plant.transparent;
      // Triangles, offset by the list's vertex count and the sub-mesh's first vertex.
      const auto base = std::uint32_t(lists[list].size());
      std::uint32_t first = 0;
      for (const auto& sub : plant.mesh->subMeshes) {
        if (sub->vertexStride < 20) continue;
        for (std::uint16_t index : sub->triangles) {
          if (first + index < count) listIndices[list].push_back(std::uint16_t(base + first + index));
        }
        first += sub->vertexCount;
      }
      listIndices[list].resize(listIndices[list].size() / 3 * 3);
      // The ground point: bilinear over the cell's corners by the jitter.
      const float jx = float(h2 & 255u) / 256.0f, jy = float((h2 >> 8) & 255u) / 256.0f;
      Vect3f corner[2][2];
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          Vect3f p = terrain.vertexPosition(tile->tx * Terrain::kTileCells + column + dx,
                                            tile->ty * Terrain::kTileCells + row + dy);
          p.z = terrain.vertexHeight(*tile, row + dy, column + dx);
          corner[dy][dx] = p;
        }
      }
      Vect3f ground = Lerp(Lerp(corner[0][0], corner[0][1], jx), Lerp(corner[1][0], corner[1][1], jx), jy);
      if (tile->objectGrid[row * Terrain::kTileCells + column] >= 0 && stored < heights.count()) {
        ground.z = heights.data()[stored++];
      }
      const float angle = float((h2 >> 16) & 255u) * 0.024543693f;
      const float c = std::cos(angle), s = std::sin(angle);
      const float scale = plant.scale[0] + (plant.scale[1] - plant.scale[0]) * float((h2 >> 24) & 255u) / 255.0f;
      const auto phase = std::int16_t(std::uint16_t(h1 >> 16));
      const auto speed = std::int16_t(FloatToIntTrunc(plant.animSpeed * 3276.7f));
      for (std::size_t i = 0; i < count; ++i) {
        const Vect3f& m = positions[i];
        const PlantsGroup::Vertex& v = plant.vertices[i];
        PBVert out;
        out.position[0] = (m.x * c - m.y * s) * scale + ground.x;
        out.position[1] = (m.x * s + m.y * c) * scale + ground.y;
        out.position[2] = m.z * scale + ground.z;
        out.uv[0] = v.u;
        out.uv[1] = v.v;
        out.normal[0] = std::int16_t(FloatToIntTrunc((v.nx * c - v.ny * s) * 32767.0f));
        out.normal[1] = std::int16_t(FloatToIntTrunc((v.nx * s + v.ny * c) * 32767.0f));
        out.normal[2] = std::int16_t(FloatToIntTrunc(v.nz * 32767.0f));
        out.normal[3] = std::int16_t(FloatToIntTrunc(plant.amplitude * std::max(m.z, 0.0f) * 3276.7f));
        out.phase[0] = phase;
        out.phase[1] = speed;
        lists[list].push_back(out);
      }
    }
  }
  vertices = lists[0];
  vertices.insert(vertices.end(), lists[1].begin(), lists[1].end());
  indices = listIndices[0];
  const auto offset = std::uint16_t(lists[0].size());
  for (std::uint16_t i : listIndices[1]) indices.push_back(std::uint16_t(i + offset));
  shadowVertices = int(lists[0].size());
  shadowTriangles = int(listIndices[0].size() / 3);
  int largest = 0;
  for (const PBVert& v : lists[0]) largest = std::max(largest, std::abs(int(v.normal[3])));
  shadowSway = float(largest) / 3276.7f;
}

void PlantsBatch::build() {
  std::vector<PBVert> vertices;
  std::vector<std::uint16_t> indices;
  buildGeometry(vertices, indices);
  built = true;
  totalVertices = int(vertices.size());
  totalTriangles = int(indices.size() / 3);
  if (totalTriangles == 0) return;
  const bool made =
      VertexBuffer::createAndFill(vertexBuffer, std::uint32_t(vertices.size() * sizeof(PBVert)), vertices.data()) &&
      IndexBuffer::createAndFill(indexBuffer, std::uint32_t(indices.size() * 2), indices.data());
  // A buffer the device refuses leaves the batch empty for this build.
  if (!made) release(), built = true, totalVertices = totalTriangles = shadowVertices = shadowTriangles = 0;
}

void PlantsBatch::release() {
  vertexBuffer.onLost();
  indexBuffer.onLost();
  built = false;
}

float PlantsBatch::tileOffset() const {
  return owner ? owner->levelOffsetAt(bounds.sphere.centre.x, bounds.sphere.centre.y) : 0.0f;
}

void PlantsBatch::submit() {
  if (!(appliedSettings().renderFeatures & kFeaturePlants)) return;
  const float level = tileOffset();
  Vect3f centre = bounds.sphere.centre;
  centre.z += level;
  const float grassDistance = appliedSettings().grassFadeFar / 1.1f;
  if (!((centre - PlantsFocusPoint()).length() < 1.1f * grassDistance + bounds.sphere.radius)) return;
  // Buffers lost with the device are made again.
  if (built && totalTriangles > 0 && (!vertexBuffer.buffer || !indexBuffer.buffer)) built = false;
  if (!built) build();
  if (totalTriangles == 0) return;
  if ((g_renderDevice.passFlags & kPassShadowMap) && shadowTriangles == 0) return;
  // The shadow map sees the batch where render draws it: raised by its tile's level,
  // and, while its shadow part sways, as far as the sway can carry a vertex on any axis
  // (the plant shaders move a vertex by at most its sway weight times the largest value
  // of the sway table). A swaying shadow, or one on a level that oscillates, changes
  // from frame to frame: the batch counts as a caster that moves.
  Aabb caster = box;
  caster.min.z += level;
  caster.max.z += level;
  const bool sways = shadowSway > 0.0f;
  if (sways) {
    float largest = 0;
    for (float v : PlantsConfig::animation()) largest = std::max(largest, std::fabs(v));
    const float reach = shadowSway * largest;
    caster.min -= Vect3f(reach, reach, reach);
    caster.max += Vect3f(reach, reach, reach);
  }
  if (sways || (owner && owner->levelMovesAt(bounds.sphere.centre.x, bounds.sphere.centre.y))) {
    GetShadows().addMovingCasterBox(caster);
  } else {
    GetShadows().addCasterBox(caster);
  }
  Array<RenderOp>& ops = RenderOps();
  const float key = float(ops.count());
  NewRenderOp(ops) = RenderOp{4, 0, key, this, g_renderDevice.passFlags};
}

void PlantsBatch::render(std::uintptr_t /*argument*/, std::uint32_t /*flags*/) {
  if (!vertexBuffer.buffer || !indexBuffer.buffer || totalTriangles == 0) return;
  Terrain* terrain = tile ? tile->terrain : nullptr;
  // 1. The sway clock runs while the batch is drawn frame after frame; a second draw in
  // the same frame (the shadow map, then the scene) keeps it.
  const std::uint32_t frame = g_renderDevice.frameCounter;
  if (lastFrame != frame) {
    if (lastFrame + 1 == frame) {
      animationTime += g_renderDevice.frameDt;
      if (animationTime > 1000.0f) animationTime = 0;
    } else {
      animationTime = 0;
    }
    lastFrame = frame;
  }
  // 2. Declaration, stream and indices.
  ResetStateRequests();
  g_device->SetVertexDeclaration(staticObject<PlantDeclarationTag, PlantDeclaration>().get({0, 0, 0, 0, 0}));
  g_device->SetStreamSource(0, vertexBuffer.buffer, 0, sizeof(PBVert));
  g_device->SetIndices(indexBuffer.buffer);
  // 3. Focus, fade and level; the sway table.
  const Vect3f& focus = PlantsFocusPoint();
  const float h = tileOffset();
  const float far = appliedSettings().grassFadeFar, near = appliedSettings().grassFadeNear;
  const float c0[4] = {focus.x, focus.y, focus.z, animationTime};
  const float c1[4] = {-1.0f / (far - near), far / (far - near), h, 0};
  SetVSFloat4Register(0, c0);
  SetVSFloat4Register(1, c1);
  if (animated) {
    const std::vector<float>& table = PlantsConfig::animation();
    for (int i = 0; i < PlantsConfig::kMaxAnimValues; ++i) {
      const float value[4] = {std::size_t(i) < table.size() ? table[std::size_t(i)] : 0.0f, 0, 0, 0};
      SetVSFloat4Register(2 + i, value);
    }
  }
  // The view-projection goes to the register the bound vertex shader keeps it at, so it
  // is set after each plant vertex shader is bound (before, it reached the register of
  // whichever shader was bound last). The shadow map's is the casters' light matrix.
  const bool shadowMap = (g_renderDevice.passFlags & kPassShadowMap) != 0;
  const auto setViewProjection = [shadowMap] {
    const Mat4f& vp = shadowMap ? SceneViewProjection() : g_renderView.viewProjection;
    SetVSFloat4ArrayById(kConstStaticViewProjection, &vp.m[0][0], 4);
  };
  const bool atlas = terrain && terrain->ensurePlantsAtlas();
  gfx::BaseTexture* atlasTexture = atlas ? terrain->plantAtlas.texture : nullptr;

  // 4. The shadow map: the shadow part only.
  if (shadowMap) {
    BindShader(GetShaderVariant(kPlantShadowVertexRow, transparent ? 1 : 0));
    setViewProjection();
    BindShader(ShadowMapPixelVariant(transparent));
    g_device->SetTexture(0, transparent ? atlasTexture : nullptr);
    const float one[4] = {1, 1, 1, 1};
    SetPSFloat4Register(0, one);
    if (twoSided) SetRenderState(gfx::rs::CullMode, gfx::val::CullNone);
    FlushStateRequests();
    FlushShaderConstants();
    g_device->DrawIndexedPrimitive(gfx::prim::TriangleList, 0, 0, std::uint32_t(shadowVertices), 0,
                                   std::uint32_t(shadowTriangles));
    return;
  }

  // 5. The scene: the atlas, the lights and the plant shaders.
  g_device->SetTexture(0, atlasTexture);
  SetSamplerFilter(0, appliedSettings().textureFilter);
  PointLight* lights[Terrain::kMaxLights];
  const int lightCount = terrain ? terrain->lightsInBox(bounds.sphere, box, lights) : 0;
  const bool selfShadowing = (appliedSettings().renderFeatures & kFeatureShadows) && appliedSettings().selfShadowing;
  BindShader(GetShaderVariant(kPlantVertexRow, selfShadowing ? 1 : 0, animated ? 1 : 0, lightCount));
  setViewProjection();
  const SceneLighting& l = sceneLighting();
  // White material colours: the constants multiply in the scene light themselves.
  const Vect3f whiteMaterial(1, 1, 1);
  SetLightingShaderConstants(bounds.sphere.centre, whiteMaterial, whiteMaterial, Vect3f(0, 0, 0), 1.0f,
                             whiteMaterial, Vec4f{l.inc.x, l.inc.y, l.inc.z, 0});
  if (lightCount > 0) {
    const float white[3] = {1, 1, 1};
    SetPointLightConstants(white, lightCount, lights);
  }
  if (twoSided) SetRenderState(gfx::rs::CullMode, gfx::val::CullNone);
  auto draw = [&] {
    FlushStateRequests();
    FlushShaderConstants();
    g_device->DrawIndexedPrimitive(gfx::prim::TriangleList, 0, 0, std::uint32_t(totalVertices), 0,
                                   std::uint32_t(totalTriangles));
  };
  const int quality = appliedSettings().ptransparencyQuality;
  if (transparent && quality != 0 && !(quality == 2 && IsAlphaToCoverageUsable())) {
    // Two passes: depth through the texture's alpha, then colour blended over it.
    g_device->SetPixelShader(nullptr);
    ForgetBoundShaderVariants();
    BindShader(GetShaderVariant(kPlantVertexRow, selfShadowing ? 1 : 0, animated ? 1 : 0, lightCount));
    SetRenderState(gfx::rs::ColorWriteEnable, 0);
    SetRenderState(gfx::rs::AlphaTestEnable, 1);
    SetRenderState(gfx::rs::AlphaRef, 230);
    SetRenderState(gfx::rs::AlphaFunc, gfx::val::CmpGreaterEqual);
    SetTextureStageState(0, gfx::tss::AlphaOp, gfx::val::TopSelectArg1);
    SetTextureStageState(0, gfx::tss::AlphaArg1, gfx::val::TaTexture);
    draw();
    SetRenderState(gfx::rs::ColorWriteEnable, 0xF);
    SetRenderState(gfx::rs::AlphaTestEnable, 0);
    SetRenderState(gfx::rs::ZWriteEnable, 0);
    SetRenderState(gfx::rs::AlphaBlendEnable, 1);
    SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendSrcAlpha);
    SetRenderState(gfx::rs::DestBlend, gfx::val::BlendInvSrcAlpha);
    BindShader(GetShaderVariant(kPlantPixelRow, SceneShadowMode()));
    draw();
    return;
  }
  if (transparent && quality == 0) {
    SetRenderState(gfx::rs::AlphaTestEnable, 1);
    SetRenderState(gfx::rs::AlphaRef, 200);
    SetRenderState(gfx::rs::AlphaFunc, gfx::val::CmpGreaterEqual);
  } else if (transparent) {
    EnableAlphaToCoverage();
  }
  BindShader(GetShaderVariant(kPlantPixelRow, SceneShadowMode()));
  draw();
}

/*
 * Runs a scene's per-frame state and answers position queries through maps holding one byte per
 * terrain tile. The update advances water, haze phase and height levels before it moves the lights
 * that follow a level, because those read the offsets just computed. Height and bridge queries
 * turn a position into a tile and look its byte up, where kNoEntry means nothing is there. The
 * World walks its light list without owning the lights, and its destructor withdraws the pointers
 * it lent to the render core.
 */
#include "world/scene/world.h"

#include <cmath>
#include <cstring>

#include "render/device/render_device.h"
#include "render/draw/post_effects.h"
#include "world/terrain/terrain.h"

const Frustum* g_worldCullFrustum = nullptr;

Array<PointLight*>& VisibleLights() {
  static Array<PointLight*> lights;
  return lights;
}

void HeatHaze::release() {
  SharedTextureRef::clear(first);
  SharedTextureRef::clear(second);
}

void HeatHaze::fillOverlay(ScreenOverlay& overlay) const {
  overlay.textures[0] = first;
  overlay.textures[1] = second;
  overlay.rect[0] = x;
  overlay.rect[1] = y0;
  overlay.rect[2] = y1;
  overlay.factors[0] = t;
  overlay.factors[1] = d;
  overlay.factors[2] = phase;
  overlay.count = a;
}

std::int32_t WorldTileIndexOf(const Vect3f& p) { return Terrain::tileIndexAt(p.x, p.y); }

namespace {

constexpr float kNoHeight = -3.4028235e38f;

// Floor rounds down, so a phase that runs backwards wraps as well: -0.25 gives -0.25 - (-1) =
// 0.75.
float Fraction(float x) { return x - std::floor(x); }

// Lets every member of a list go without touching the World again.
void ReleaseMembers(WorldObject* head) {
  while (head) {
    WorldObject* next = head->next;
    head->previous = head->next = nullptr;
    head->owner = nullptr;
    head = next;
  }
}

// Wraps at 256 on its own: only the low eight bits seed a light's flicker.
std::uint8_t g_lightSequence = 0;

}  // namespace

std::uint8_t NextPointLightSequence() { return g_lightSequence++; }
void ResetPointLightSequence() { g_lightSequence = 0; }

void PointLight::link(World& world) {
  PointLight** at = &world.lights;
  while (*at) {
    // A light already listed keeps its place; linking it twice would cut the list short or close
    // it into a loop.
    if (*at == this) return;
    at = &(*at)->next;
  }
  next = nullptr;
  *at = this;
}

void PointLight::unlink(World& world) {
  for (PointLight** at = &world.lights; *at; at = &(*at)->next) {
    if (*at == this) {
      *at = next;
      next = nullptr;
      return;
    }
  }
}

World::World() {
  // Each map entry is one byte, so memset can write kNoEntry. A zero fill would instead assign
  // record 0 to every tile.
  std::memset(fogZoneMap, kNoEntry, sizeof fogZoneMap);
  std::memset(heightLevelMap, kNoEntry, sizeof heightLevelMap);
  std::memset(bridgeMap, kNoEntry, sizeof bridgeMap);
  defaultWaterQuad.params = &defaultWater;
  skyMeshLoadCallback.world = this;
}

void World::onSkyMeshLoaded() {
  skyMaterials.deleteAll();
  if (!skyMesh) return;
  for (const MeshTexturePair& record : skyMesh->texturePairs) {
    auto* material = new MeshMaterial();
    material->diffuseMap.name = record.textureName.c_str();
    material->diffuseMap.load(3);
    material->kind = MeshMaterial::kSkyKind;
    skyMaterials.push(material);
  }
}

World::~World() {
  // The render core must not keep reading this World's fog zones and water.
  SceneLighting& l = sceneLighting();
  // Another World may have installed its own tables since, so the pointers are cleared only while
  // they are still this World's.
  if (l.tileFogZones == fogZoneMap) {
    l.tileFogZones = nullptr;
    l.tileCount = 0;
    l.fogZones = nullptr;
    l.fogZoneCount = 0;
  }
  if (visibleWater().locationWater == &defaultWaterQuad) visibleWater().locationWater = nullptr;
  ScreenOverlay& overlay = screenOverlay();
  if (overlay.textures[0] == heatHaze.first && overlay.textures[1] == heatHaze.second) overlay = ScreenOverlay{};
  planeLayers.deleteAll();
  delete terrain;
  terrain = nullptr;
  skyMaterials.deleteAll();
  tree.release();
  // Objects and lights belong to others: they are let go, and an object destroyed later
  // finds no World to leave.
  ReleaseMembers(staticHead);
  ReleaseMembers(looseHead);
  staticHead = staticTail = nullptr;
  looseHead = looseTail = nullptr;
  lights = nullptr;
}

float World::levelOffsetAt(float x, float y) const {
  const std::uint8_t level = heightLevelMap[Terrain::tileIndexAt(x, y)];
  // The bound check stops a map byte without a matching record from indexing past heightLevels;
  // such a tile gets offset 0.
  if (level == kNoEntry || level >= heightLevels.count()) return 0.0f;
  return heightLevels[level].offset;
}

bool World::levelMovesAt(float x, float y) const {
  const std::uint8_t level = heightLevelMap[Terrain::tileIndexAt(x, y)];
  if (level == kNoEntry || level >= heightLevels.count()) return false;
  const HeightLevel& l = heightLevels[level];
  // Without a period the phase stands (update does not divide by zero), so does the offset.
  return l.amplitude != 0.0f && l.period != 0.0f;
}

void World::update() {
  const float dt = g_renderDevice.frameDt;
  if (hasDefaultWater) defaultWater.advance(dt);
  if (heatHaze.first && heatHaze.second && heatHaze.first->loaded() && heatHaze.second->loaded() &&
      heatHaze.a > 0.0f)
    heatHaze.phase = Fraction(heatHaze.phase + heatHaze.s * dt);
  heatHaze.fillOverlay(screenOverlay());
  if (terrain && g_terrainUpdateHook) g_terrainUpdateHook(*terrain);
  for (HeightLevel& level : heightLevels) {
    // A level without a period keeps its phase instead of dividing by zero.
    if (level.period != 0.0f) level.phase = Fraction(level.phase + dt / level.period);
    // With base 2 and amplitude 0.5, phase 0.25 gives a sine of 1 and offset 2.5, and phase 0.75
    // gives 1.5.
    level.offset = std::sin(level.phase * 6.2831855f) * level.amplitude + level.base;
  }
  if (!heightLevels.empty()) {
    for (PointLight* light = lights; light; light = light->next) {
      // The height is rebuilt from baseHeight, which stays as it was, so offsets do not add up
      // from frame to frame.
      if (light->followsLevel)
        light->centre.z = light->baseHeight + levelOffsetAt(light->centre.x, light->centre.y);
    }
  }
}

WorldBridge* World::bridgeAt(int index) const {
  if (!terrain || index < 0 || index >= terrain->bridges.count()) return nullptr;
  return terrain->bridges[index];
}

float World::bridgeHeightAt(float x, float y, float defaultHeight) {
  const std::int32_t tile = Terrain::tileIndexAt(x, y);
  const std::uint8_t entry = bridgeMap[tile];
  if (entry != kNoEntry) {
    // The byte holds one bridge index or kSeveralBridges, which names no single bridge and makes
    // the loop try the whole list. Entry 5 gives the range 5 to 6, entry 254 gives 0 to the bridge
    // count.
    const int first = entry == kSeveralBridges ? 0 : entry;
    const int last = entry == kSeveralBridges ? (terrain ? terrain->bridges.count() : 0) : entry + 1;
    for (int i = first; i < last; ++i) {
      WorldBridge* bridge = bridgeAt(i);
      if (!bridge) continue;
      const auto& m = bridge->inversePlacement().m;
      const float u = x * m[0][0] + y * m[1][0] + m[3][0];
      const float v = x * m[0][1] + y * m[1][1] + m[3][1];
      const float h = bridge->surfaceHeightAt(u, v);
      // The first deck in list order that covers the point wins, even if a later one is higher.
      if (h != kNoHeight) return h;
    }
  }
  if (!heightLevels.empty() && heightLevelMap[tile] != kNoEntry) return defaultHeight + levelOffsetAt(x, y);
  return defaultHeight;
}

void World::applyBridgeLoad(const Vect3f& point) {
  const std::uint8_t entry = bridgeMap[Terrain::tileIndexAt(point.x, point.y)];
  if (entry == kNoEntry) return;
  const int first = entry == kSeveralBridges ? 0 : entry;
  const int last = entry == kSeveralBridges ? (terrain ? terrain->bridges.count() : 0) : entry + 1;
  for (int i = first; i < last; ++i) {
    // There is no deck test here, so a bridge can receive a point beside its surface.
    if (WorldBridge* bridge = bridgeAt(i)) bridge->addLoad(point);
  }
}

float World::waterLevelAt(float x, float y) const {
  for (const WaterQuad& q : waterQuads) {
    // Compares doubled distances from the centre, which avoids halving. For x0 = 10, x1 = 30 and x
    // = 12, |40 - 24| = 16 is within 20, so x is inside; x = 31 gives 22 and is outside. Edges
    // count as inside.
    if (std::fabs(q.x0 + q.x1 - 2.0f * x) <= q.x1 - q.x0 && std::fabs(q.y0 + q.y1 - 2.0f * y) <= q.y1 - q.y0)
      return q.level;
  }
  return hasDefaultWater ? defaultWaterQuad.level : kNoHeight;
}

void World::collectVisibleLights() {
  Array<PointLight*>& visible = VisibleLights();
  visible.clear();
  // The list is already empty here, so without a frustum readers find no lights rather than
  // pointers from an earlier call.
  if (!g_worldCullFrustum) return;
  for (PointLight* light = lights; light; light = light->next) {
    // The negated comparison skips a NaN radius as well as zero and negative ones.
    if (!(light->radius > 0.0f)) continue;
    if (!(std::fabs(light->colour[0]) >= 0.001f || std::fabs(light->colour[1]) >= 0.001f ||
          std::fabs(light->colour[2]) >= 0.001f))
      continue;
    BoundingSphere sphere;
    sphere.centre = light->centre;
    sphere.radius = light->radius;
    if (g_worldCullFrustum->testSphere(sphere)) continue;
    visible.push(light);
  }
}

void World::installRenderState() {
  SceneLighting& l = sceneLighting();
  l.tileFogZones = fogZoneMap;
  l.tileCount = kTileMapSize;
  // Pointer and count are a snapshot: after the fog zones are reloaded or hasDefaultWater changes,
  // this has to run again.
  l.fogZones = fogZones.data();
  l.fogZoneCount = fogZones.count();
  visibleWater().locationWater = hasDefaultWater ? &defaultWaterQuad : nullptr;
}

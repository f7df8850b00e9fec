/*
 * Fills the scenery records of a terrain from their stored form, one nested chunked block per
 * record. Each readBlock opens its block in the outer reader, looks chunks up by number and reads
 * straight into the fields, so a missing chunk leaves a field's earlier value. The small readers
 * at the top cut stored counts down to what the chunk can still hold. Work that depends on several
 * fields, such as binding a mesh, fetching textures or checking indices, follows the reads it
 * needs.
 */
#include "world/data/terrain_records.h"

#include <algorithm>
#include <cmath>

#include "render/chunked/chunked_block.h"
#include "render/mesh/block_reading.h"
#include "world/water/water_surface.h"

namespace {

using mesh_reading::remaining;

// A stored count followed by that many records of width bytes: never more records than
// the chunk still holds.
void ReadArray(ChunkedBlock& b, size_t width, size_t floatsPer, std::vector<float>& out) {
  std::uint32_t n = 0;
  b.read(n);
  // A count of 1000 with 40 bytes left and a width of 16 gives 2 records. The width must equal
  // four times floatsPer, because the bytes are read straight into the floats sized from it.
  const size_t count = std::min<size_t>(n, remaining(b) / width);
  out.assign(count * floatsPer, 0.0f);
  if (count) b.read(out.data(), count * width);
}

void ReadString(ChunkedBlock& b, TString<char>& out) {
  std::string_view s;
  // An exhausted chunk leaves the caller's string as it was.
  if (!b.readable()) return;
  b.readString(s);
  if (s.data()) out = TString<char>(s.data(), int(s.size()));
}

void ReadFloats(ChunkedBlock& b, float* out, int n) {
  // Reading one float at a time lets a short chunk fill the leading values and leave the rest at
  // their defaults.
  for (int i = 0; i < n; ++i) b.read(out[i]);
}

// Six floats: min x, y, z, max x, y, z.
void ReadBox(ChunkedBlock& b, Aabb& box) {
  ReadFloats(b, &box.min.x, 3);
  ReadFloats(b, &box.max.x, 3);
}

}  // namespace

void ReadTerrainBounds(ChunkedBlock& block, TerrainBounds& bounds, bool withSphere) {
  ReadBox(block, bounds.box);
  // The flag must match the stored layout: a sphere left unread would shift whatever follows in
  // the same chunk by 16 bytes.
  if (withSphere) {
    ReadFloats(block, &bounds.sphere.centre.x, 3);
    block.read(bounds.sphere.radius);
  }
}

// ---- InTerObject --------------------------------------------------------------------------

void InTerObject::readBlock(ChunkedBlock& outer) {
  ChunkedBlock b;
  b.openIn(outer);
  if (b.findChunk(1)) ReadTerrainBounds(b, bounds, true);
  box = bounds.box;
  if (b.findChunk(2)) {
    b.read(rotation);
    b.read(value);
    // Seeded from the current setting, so a chunk that ends before the flag leaves conforming
    // unchanged.
    std::uint8_t flag = conforming ? 1 : 0;
    b.read(flag);
    conforming = flag != 0;
  }
  if (b.findChunk(3)) {
    b.read(cellStep);
    for (std::int16_t& v : cellRect) b.read(v);
    b.read(heightOffset);
  }
  if (b.findChunk(4)) {
    ReadString(b, name);
    ReadString(b, meshName);
  }
  // Runs after the names are read, and also without chunk 4, then with whatever meshName already
  // holds.
  MeshHandle::bind(meshHandle, meshName.c_str());
}

// ---- Decal ----------------------------------------------------------------------------------


bool Decal::readBlock(ChunkedBlock& outer) {
  ChunkedBlock b;
  b.openIn(outer);
  if (b.findChunk(1)) ReadBox(b, box);
  std::uint8_t flag = 0;
  if (b.findChunk(2)) {
    b.read(flag);
    onObjects = flag != 0;
  }
  if (b.findChunk(-2)) {
    // Cleared again so that the value read from chunk 2 cannot pass into additive when this chunk
    // is empty.
    flag = 0;
    b.read(flag);
    additive = flag != 0;
  }
  if (b.findChunk(3)) ReadString(b, textureName);
  // The corners are required: a decal without all 32 bytes of them has no quad.
  if (!b.findChunk(4) || remaining(b) < sizeof corners) return false;
  b.read(corners, sizeof corners);
  if (b.findChunk(5)) b.read(alpha);
  if (b.findChunk(6)) {
    ReadFloats(b, colourA, 3);
    ReadFloats(b, colourB, 3);
  }
  // Comes after the corner check, so a dropped decal never asks for a texture.
  fetchTexture();
  return true;
}

// ---- Road -------------------------------------------------------------------------------------

Road::Segment::Segment(Road& road) : StaticWorldObject(road.scene), road(road) {}

void Road::Segment::readBlock(ChunkedBlock& outer) {
  ChunkedBlock b;
  b.openIn(outer);
  if (b.findChunk(1)) ReadTerrainBounds(b, bounds, true);
  box = bounds.box;
  if (b.findChunk(2)) b.read(distance);
  if (b.findChunk(3)) ReadArray(b, 24, 6, vertices);
  if (b.findChunk(4)) {
    std::uint32_t n = 0;
    b.read(n);
    const size_t count = std::min<size_t>(n, remaining(b) / 2);
    indices.assign(count, 0);
    if (count) b.read(indices.data(), count * 2);
  }
  // A triangle naming a vertex the segment does not hold would be drawn from outside its
  // buffer: such a segment keeps no triangles.
  const size_t vertexCount = vertices.size() / 6;
  // Six floats make one vertex, so 24 floats allow indices 0 to 3 and a single 4 clears the whole
  // list. Without any vertices, any index does. The check has to follow both chunks.
  if (std::any_of(indices.begin(), indices.end(), [vertexCount](std::uint16_t i) { return i >= vertexCount; }))
    indices.clear();
}

void Road::readBlock(ChunkedBlock& outer) {
  ChunkedBlock b;
  b.openIn(outer);
  if (b.findChunk(1)) {
    // Both arrays and the value lie back to back in one chunk, so their reading order is the
    // stored order.
    ReadArray(b, 16, 4, controlPoints);
    ReadArray(b, 8, 2, pointPairs);
    b.read(value);
  }
  if (b.findChunk(2)) b.read(secondValue);
  if (b.findChunk(3)) {
    b.read(lengthScale);
    b.read(widthScale);
  }
  if (b.findChunk(4)) b.read(repeat);
  if (b.findChunk(5)) ReadString(b, textureName);
  if (b.findChunk(6)) {
    ReadFloats(b, colour1, 3);
    ReadFloats(b, colour2, 3);
  }
  if (b.findChunk(-5)) ReadString(b, detailTextureName);
  if (b.findChunk(-6)) ReadFloats(b, detail, 4);
  if (b.findChunk(7)) {
    std::uint32_t n = 0;
    b.read(n);
    // Every segment block takes at least its 8-byte header.
    const size_t count = std::min<size_t>(n, remaining(b) / 8);
    // A road read again holds only the new segments.
    segments.deleteAll();
    for (size_t i = 0; i < count; ++i) {
      // The segment keeps a reference to this road and takes its scene from it, so the road must
      // outlive its segments and stay at the same address.
      auto* segment = new Segment(*this);
      segment->readBlock(b);
      segments.push(segment);
    }
  }
  // Without chunk 8 the mapping offset stays 0 rather than unset.
  if (b.findChunk(8)) b.read(mappingOffset);
  // Both names must be in place by now, since the textures are looked up by them.
  fetchTextures();
}

// ---- WaterRoad --------------------------------------------------------------------------------

WaterRoad::WaterRoad(World* scene) : StaticWorldObject(scene) {}

WaterRoad::~WaterRoad() = default;

void WaterRoad::readBlock(ChunkedBlock& outer) {
  ChunkedBlock b;
  b.openIn(outer);
  if (b.findChunk(1)) ReadBox(b, box);
  if (b.findChunk(2)) {
    ReadArray(b, 16, 4, edgePoints);
    ReadArray(b, 8, 2, centrePoints);
    b.read(halfWidth);
    b.read(tension);
  }
  if (b.findChunk(3)) {
    b.read(fadeIn);
    b.read(fadeOut);
    b.read(detailScale);
  }
  if (b.findChunk(4)) b.read(lengthPerRepeat);
  if (b.findChunk(5)) b.read(surfaceHeight);
  if (b.findChunk(6)) {
    ReadFloats(b, colour, 4);
    ReadFloats(b, specular, 4);
    b.read(blendA);
    b.read(blendB);
  }
  if (b.findChunk(7)) {
    for (TextureSequence& s : sequences) {
      std::uint32_t frames = 0;
      b.read(frames);
      // The limit is applied while the count is still unsigned; a stored 0xFFFFFFFF cast first
      // would become -1 and slip under it.
      s.frameCount = std::int32_t(std::min<std::uint32_t>(frames, kMaxTextureSequenceFrames));
      ReadString(b, s.firstName);
    }
    loadTextureSequence(sequences[0], 4);
    loadTextureSequence(sequences[1], 2);
  }
  if (b.findChunk(8)) ReadFloats(b, speeds, 2);
  if (b.findChunk(-8)) {
    ReadFloats(b, startFrames, 2);
    for (int i = 0; i < 2; ++i) {
      // Chunk 7 has to be read before this one, as the frame counts come from there. A start frame
      // of 3 in a sequence of 12 gives phase 0.25; the lower bound of 1 avoids dividing by zero
      // for an empty sequence.
      const float frames = float(std::max<std::int32_t>(1, sequences[i].frameCount));
      phases[i] = startFrames[i] / frames;
    }
  }
  if (b.findChunk(9)) {
    ReadFloats(b, flowSpeeds, 4);
    ReadFloats(b, flowScales, 4);
  }
}

// ---- PBridge ----------------------------------------------------------------------------------

PBridge::PBridge(World* scene) : StaticWorldObject(scene) {
  localFromWorld.setUniform(1);
  worldMatrix.setUniform(1);
}

void PBridge::readBlock(ChunkedBlock& outer) {
  ChunkedBlock b;
  b.openIn(outer);
  if (b.findChunk(1)) ReadBox(b, box);
  if (b.findChunk(2)) {
    ReadFloats(b, startPoint, 2);
    ReadFloats(b, endPoint, 2);
    b.read(anchorInset);
  }
  if (b.findChunk(3)) b.read(slack);
  if (b.findChunk(4)) b.read(modelRef);
  if (b.findChunk(5)) b.read(widthOverride);
  // Set even without chunk 5, so footprint has a width to work with before the bridge is built.
  // With an override of 0 it reports no footprint until a plank width is known.
  plankWidth = widthOverride;
}

bool PBridge::footprint(float corners[4][2]) const {
  const float dx = endPoint[0] - startPoint[0], dy = endPoint[1] - startPoint[1];
  const float length = std::sqrt(dx * dx + dy * dy);
  // Written as negated comparisons so that a NaN length or width is refused along with zero, which
  // also keeps the division below valid.
  if (!(length > 0.0f) || !(plankWidth > 0.0f)) return false;
  // Across the span, half the plank width to either side.
  const float h = plankWidth * 0.5f;
  // The span's direction turned by a quarter and scaled to h. From (0, 0) to (10, 0) with width 2,
  // h is 1 and the offset is (0, 1), giving the corners (0, 1), (10, 1), (10, -1) and (0, -1), in
  // order around the rectangle.
  const float nx = -dy / length * h, ny = dx / length * h;
  const float c[4][2] = {{startPoint[0] + nx, startPoint[1] + ny},
                         {endPoint[0] + nx, endPoint[1] + ny},
                         {endPoint[0] - nx, endPoint[1] - ny},
                         {startPoint[0] - nx, startPoint[1] - ny}};
  for (int i = 0; i < 4; ++i) {
    corners[i][0] = c[i][0];
    corners[i][1] = c[i][1];
  }
  return true;
}

// ---- PlantsBatch ------------------------------------------------------------------------------

PlantsBatch::PlantsBatch(World* scene) : StaticWorldObject(scene) {}

PlantsBatch::~PlantsBatch() = default;

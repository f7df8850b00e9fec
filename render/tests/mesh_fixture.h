// A writer of mesh files and mesh-set blocks for the mesh tests, fuzz seeds and
// benchmark: every chunk of a mesh and of its sub-meshes is optional, and stored
// collision trees are written from a node tree, each node followed by its children.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/tests/block_writer.h"

namespace render_test {

inline Bytes floatsOf(const std::vector<float>& values) {
  Bytes out;
  for (float v : values) put(out, v);
  return out;
}

struct BoneFixture {
  std::string name;
  std::array<float, 6> box = {-1, -1, -1, 1, 1, 1};
};

struct SubMeshFixture {
  std::optional<std::pair<uint32_t, uint32_t>> header;  // material index, flags
  std::optional<std::vector<float>> box;                // 6 floats
  std::optional<std::vector<float>> sphere;             // 4 floats
  bool geometry = true;                                 // chunk 2
  uint32_t vertexCount = 0;
  uint32_t stride = 20;
  Bytes vertices;                   // vertexCount x stride bytes
  std::vector<uint16_t> triangles;  // three indices a triangle
  std::optional<std::vector<BoneFixture>> bones;  // chunk 4
  uint32_t maxInfluences = 0;

  // Vertices at the positions (3 floats each), each padded to the stride with bytes
  // that follow the vertex index.
  void setPositions(const std::vector<float>& xyz) {
    vertexCount = static_cast<uint32_t>(xyz.size() / 3);
    vertices.clear();
    for (uint32_t i = 0; i < vertexCount; ++i) {
      for (int k = 0; k < 3; ++k) put(vertices, xyz[i * 3 + k]);
      for (uint32_t b = 12; b < stride; ++b) vertices.push_back(static_cast<uint8_t>(i * 7 + b));
    }
  }
};

// A stored collision-tree node: its box, its own triangle references and children.
struct TreeNodeFixture {
  std::array<float, 6> box = {0, 0, 0, 1, 1, 1};
  std::vector<uint32_t> refs;
  std::vector<TreeNodeFixture> children;
};

// Appends the node and then each child's subtree; child offsets are counted from the
// node's triangle count.
inline void writeTreeNode(Bytes& out, const TreeNodeFixture& node) {
  put(out, node.box.data(), 24);
  put(out, static_cast<uint32_t>(node.children.size()));
  const size_t table = out.size();
  out.resize(out.size() + 4 * node.children.size());
  const size_t countAt = out.size();
  put(out, static_cast<uint32_t>(node.refs.size()));
  for (uint32_t r : node.refs) put(out, r);
  for (size_t i = 0; i < node.children.size(); ++i) {
    const uint32_t offset = static_cast<uint32_t>(out.size() - countAt);
    std::memcpy(out.data() + table + 4 * i, &offset, 4);
    writeTreeNode(out, node.children[i]);
  }
}

inline uint32_t treeReferences(const TreeNodeFixture& node) {
  uint32_t n = static_cast<uint32_t>(node.refs.size());
  for (const TreeNodeFixture& c : node.children) n += treeReferences(c);
  return n;
}

// The stored tree: the reference count, then the root.
inline Bytes storedTree(const TreeNodeFixture& root) {
  Bytes out;
  put(out, treeReferences(root));
  writeTreeNode(out, root);
  return out;
}

inline Bytes subMeshBytes(const SubMeshFixture& s) {
  std::vector<std::pair<int32_t, Bytes>> chunks;
  if (s.header) chunks.push_back({0, u32s({0xAAAAAAAAu, s.header->first, s.header->second})});
  if (s.box) chunks.push_back({1, floatsOf(*s.box)});
  if (s.sphere) chunks.push_back({-1, floatsOf(*s.sphere)});
  if (s.geometry) {
    Bytes g = u32s({s.vertexCount, s.stride});
    append(g, s.vertices);
    put(g, static_cast<uint32_t>(s.triangles.size() / 3));
    put(g, s.triangles.data(), s.triangles.size() * 2);
    chunks.push_back({2, g});
  }
  if (s.bones) {
    Bytes b;
    put(b, static_cast<uint32_t>(s.bones->size()));
    for (const BoneFixture& bone : *s.bones) {
      append(b, text(bone.name.c_str()));
      put(b, bone.box.data(), 24);
    }
    put(b, s.maxInfluences);
    chunks.push_back({4, b});
  }
  return block(chunks);
}

struct MeshFixture {
  std::optional<uint32_t> value;
  std::optional<std::vector<float>> box;
  std::optional<std::vector<float>> sphere;
  struct Pair {
    std::u16string name;
    std::string texture;
  };
  std::optional<std::vector<Pair>> pairs;
  std::optional<Bytes> pairFlags;
  std::optional<std::vector<SubMeshFixture>> subMeshes;
  std::optional<std::string> skeleton;
  std::optional<std::vector<float>> points;  // 3 floats a point
  std::vector<uint16_t> collisionTriangles;  // with points
  std::optional<Bytes> tree;                 // chunk 5's bytes after the byte count
  bool emptyTreeChunk = false;               // chunk 5 present with no bytes at all

  Bytes bytes() const {
    std::vector<std::pair<int32_t, Bytes>> chunks;
    if (value) chunks.push_back({0, u32s({0xBBBBBBBBu, *value})});
    if (box) chunks.push_back({1, floatsOf(*box)});
    if (sphere) chunks.push_back({-1, floatsOf(*sphere)});
    if (pairs) {
      Bytes p;
      put(p, static_cast<uint32_t>(pairs->size()));
      for (const Pair& pair : *pairs) {
        put(p, pair.name.data(), pair.name.size() * 2);
        put(p, char16_t{0});
        append(p, text(pair.texture.c_str()));
      }
      chunks.push_back({2, p});
    }
    if (pairFlags) chunks.push_back({-2, *pairFlags});
    if (subMeshes) {
      Bytes s;
      put(s, static_cast<uint32_t>(subMeshes->size()));
      for (const SubMeshFixture& sub : *subMeshes) append(s, subMeshBytes(sub));
      chunks.push_back({3, s});
    }
    if (skeleton) chunks.push_back({6, text(skeleton->c_str())});
    if (points) {
      Bytes c;
      put(c, static_cast<uint32_t>(points->size() / 3));
      append(c, floatsOf(*points));
      put(c, static_cast<uint32_t>(collisionTriangles.size() / 3));
      put(c, collisionTriangles.data(), collisionTriangles.size() * 2);
      chunks.push_back({4, c});
    }
    if (tree) {
      Bytes t;
      put(t, static_cast<uint32_t>(tree->size()));
      append(t, *tree);
      chunks.push_back({5, t});
    } else if (emptyTreeChunk) {
      chunks.push_back({5, Bytes{}});
    }
    return block(chunks);
  }
};

// A static sub-mesh of n triangles over a strip of vertices (stride 20).
inline SubMeshFixture stripSubMesh(uint32_t triangles, uint32_t material = 0) {
  SubMeshFixture s;
  s.header = {{material, 0}};
  std::vector<float> xyz;
  for (uint32_t i = 0; i < triangles + 2; ++i) {
    xyz.insert(xyz.end(), {static_cast<float>(i / 2), static_cast<float>(i % 2), 0});
  }
  s.setPositions(xyz);
  for (uint32_t t = 0; t < triangles; ++t) {
    s.triangles.insert(s.triangles.end(), {static_cast<uint16_t>(t), static_cast<uint16_t>(t + 1),
                                           static_cast<uint16_t>(t + 2)});
  }
  return s;
}

// A skinned sub-mesh of one triangle over three vertices of 28 bytes (room for four
// bone indices and four weights).
inline SubMeshFixture skinnedSubMesh(std::vector<BoneFixture> bones, uint32_t influences) {
  SubMeshFixture s = stripSubMesh(1);
  s.stride = 28;
  s.setPositions({0, 0, 0, 1, 0, 0, 0, 1, 0});
  s.bones = std::move(bones);
  s.maxInfluences = influences;
  return s;
}

// A stored tree of one node holding the references.
inline Bytes leafTree(std::vector<uint32_t> refs) {
  TreeNodeFixture root;
  root.refs = std::move(refs);
  return storedTree(root);
}

// A mesh-set part: value, mesh name, matrix and material list, each optional.
struct PartFixture {
  std::optional<uint32_t> value;
  std::optional<std::string> mesh;
  std::optional<std::vector<float>> matrix;  // 16 floats
  std::optional<Bytes> materials;            // a whole material list
  std::optional<Bytes> raw;                  // written instead of the chunks above
  Bytes bytes() const {
    if (raw) return *raw;
    std::vector<std::pair<int32_t, Bytes>> chunks;
    if (value) chunks.push_back({0, u32s({0xCCCCCCCCu, *value})});
    if (mesh) chunks.push_back({1, text(mesh->c_str())});
    if (matrix) chunks.push_back({2, floatsOf(*matrix)});
    if (materials) chunks.push_back({3, *materials});
    return block(chunks);
  }
};

struct MeshSetFixture {
  std::optional<uint32_t> value;
  std::optional<std::vector<float>> box;
  std::vector<PartFixture> parts;
  std::optional<std::string> collisionMesh;
  std::optional<uint32_t> partCount;  // written instead of the number of parts
  Bytes bytes() const {
    std::vector<std::pair<int32_t, Bytes>> chunks;
    if (value) chunks.push_back({0, u32s({0xDDDDDDDDu, *value})});
    if (box) chunks.push_back({1, floatsOf(*box)});
    Bytes p;
    put(p, partCount ? *partCount : static_cast<uint32_t>(parts.size()));
    for (const PartFixture& part : parts) append(p, part.bytes());
    chunks.push_back({2, p});
    if (collisionMesh) chunks.push_back({3, text(collisionMesh->c_str())});
    return block(chunks);
  }
};

}  // namespace render_test

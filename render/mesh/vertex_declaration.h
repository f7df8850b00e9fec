// Vertex declarations chosen from alternative element blocks: a set has five slots,
// each a list of blocks of which a vertex format takes one, and holds one device
// declaration per combination. The table is built whole on the first lookup (after
// start-up or after a reset), the last slot varying fastest; a slot without blocks
// counts as one empty block. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"

// One element of a block: declaration type, usage, usage index and method.
struct VertEl {
  uint8_t type;
  uint8_t usage;
  uint8_t usageIndex;
  uint8_t method;
};

class MultiVertexDeclaration {
 public:
  static constexpr int kSlots = 5;
  using Block = std::vector<VertEl>;
  using Slot = std::vector<Block>;
  // How slots map to streams: slot i is stream i with its offsets starting at 0, or
  // every slot lies in stream 0 with the offsets running on in slot order.
  enum class Streams { PerSlot, Stream0 };

  MultiVertexDeclaration(Streams streams, std::array<Slot, kSlots> slots);
  ~MultiVertexDeclaration() { release(); }
  MultiVertexDeclaration(const MultiVertexDeclaration&) = delete;
  MultiVertexDeclaration& operator=(const MultiVertexDeclaration&) = delete;

  // The declaration of the combination (one block index per slot), building the table
  // first when it is empty. Null when an index lies outside its slot (reported), when
  // there is no device yet (nothing is built) or the device refused that declaration.
  plat::gfx::VertexDeclaration* get(const std::array<int32_t, kSlots>& blocks);
  // The vertex size of the combination in a stream: for a stream-0 set the sum of the
  // chosen blocks, otherwise the chosen block of that stream's slot. A block index
  // outside its slot reports "Block Index Out Of Range" and counts 0 bytes.
  uint32_t stride(const std::array<int32_t, kSlots>& blocks, uint32_t stream = 0) const;
  // The table position of a combination; -1 when an index lies outside its slot.
  int32_t index(const std::array<int32_t, kSlots>& blocks) const;
  // The elements of the combination as created (end marker excluded), for the table
  // and for tests.
  std::vector<plat::gfx::VertexElement> elements(const std::array<int32_t, kSlots>& blocks) const;

  // Releases every declaration and empties the table.
  void release();
  const std::vector<plat::gfx::VertexDeclaration*>& table() const { return table_; }
  int32_t combinations() const;

 private:
  void build();
  uint32_t blockSize(int slot, int32_t block) const;

  Streams streams_;
  std::array<Slot, kSlots> slots_;
  std::vector<plat::gfx::VertexDeclaration*> table_;
};

// The bone class of a sub-mesh: 0 below 2 bones, 1 when the maximum influences is
// below 3, else 2.
int32_t MeshBoneClass(uint32_t boneCount, uint32_t maxInfluences);

// The six mesh vertex formats (position and packed texture coordinate; normal, or
// normal and tangent; no bone data, one bone element, or bone indices and weights), all
// in stream 0. Index = tangents x 3 + bone class.
MultiVertexDeclaration& MeshVertexDeclarations();
// Builds the six declarations when they do not exist.
void CreateMeshVertexDeclarations();
// The declaration of a mesh vertex format (bone class 0 to 2).
plat::gfx::VertexDeclaration* GetMeshVertexDeclaration(bool tangents, int32_t boneClass);
// Its vertex size in bytes: 20, 24, 28 without tangents, 28, 32, 36 with them.
uint32_t MeshVertexSize(bool tangents, int32_t boneClass);

/*
 * Turns a choice of one element block per slot into a vertex layout, and keeps one device
 * declaration for every such choice in a flat table. A lookup checks the block indices and
 * converts them to a table position; the first lookup that finds the table empty and a device
 * present fills it whole. Sizes and offsets come from the same element size table, so the stride
 * agrees with the created layout. The mesh functions at the end wrap one shared set and translate
 * a tangent flag and a bone class into block indices.
 */
#include "render/mesh/vertex_declaration.h"

#include <utility>

#include "core/strings/static_object.h"
#include "core/util/messages.h"
#include "render/device/render_device.h"
#include "render/device/resources.h"

namespace gfx = plat::gfx;

namespace {

// The declaration type value indexes the table directly, so the order of the entries matters. A
// type past the end counts 0 bytes.
uint32_t elementSize(uint8_t type) {
  // FLOAT1..4, COLOR, UBYTE4, SHORT2, SHORT4, UBYTE4N, SHORT2N, SHORT4N, USHORT2N,
  // USHORT4N, UDEC3, DEC3N, FLOAT16_2, FLOAT16_4.
  static constexpr uint8_t kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < sizeof kSizes ? kSizes[type] : 0;
}

void reportBadBlock() { ErrorMessage("Block Index Out Of Range"); }

}  // namespace

MultiVertexDeclaration::MultiVertexDeclaration(Streams streams, std::array<Slot, kSlots> slots)
    : streams_(streams), slots_(std::move(slots)) {}

int32_t MultiVertexDeclaration::combinations() const {
  int32_t n = 1;
  // A slot without blocks counts as 1, since a factor of 0 would leave the table without entries.
  for (const Slot& s : slots_) n *= s.empty() ? 1 : static_cast<int32_t>(s.size());
  return n;
}

int32_t MultiVertexDeclaration::index(const std::array<int32_t, kSlots>& blocks) const {
  int32_t at = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    const int32_t n = slots_[slot].empty() ? 1 : static_cast<int32_t>(slots_[slot].size());
    if (blocks[slot] < 0 || blocks[slot] >= n) return -1;
    // Mixed-radix step: with slot sizes 1, 2, 3, 0, 0 the blocks {0, 1, 2, 0, 0} give 0, 1, 1 x 3
    // + 2 = 5, and the two empty slots keep 5.
    at = at * n + blocks[slot];
  }
  return at;
}

uint32_t MultiVertexDeclaration::blockSize(int slot, int32_t block) const {
  const Slot& s = slots_[slot];
  if (block < 0 || block >= (s.empty() ? 1 : static_cast<int32_t>(s.size()))) {
    reportBadBlock();
    return 0;
  }
  uint32_t size = 0;
  // An empty slot accepts block index 0 but has no block to read, so it adds nothing.
  if (!s.empty()) {
    for (const VertEl& e : s[static_cast<size_t>(block)]) size += elementSize(e.type);
  }
  return size;
}

uint32_t MultiVertexDeclaration::stride(const std::array<int32_t, kSlots>& blocks,
                                        uint32_t stream) const {
  if (streams_ == Streams::PerSlot) {
    return stream < kSlots ? blockSize(static_cast<int>(stream), blocks[stream]) : 0;
  }
  if (stream != 0) return 0;
  uint32_t size = 0;
  for (int slot = 0; slot < kSlots; ++slot) size += blockSize(slot, blocks[slot]);
  return size;
}

std::vector<gfx::VertexElement> MultiVertexDeclaration::elements(
    const std::array<int32_t, kSlots>& blocks) const {
  std::vector<gfx::VertexElement> out;
  uint32_t offset = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    const Slot& s = slots_[slot];
    // Unlike blockSize, an index outside its slot is skipped here without a report.
    if (s.empty() || blocks[slot] < 0 || blocks[slot] >= static_cast<int32_t>(s.size())) continue;
    if (streams_ == Streams::PerSlot) offset = 0;
    const uint16_t stream = streams_ == Streams::PerSlot ? static_cast<uint16_t>(slot) : 0;
    for (const VertEl& e : s[static_cast<size_t>(blocks[slot])]) {
      // Mesh format with tangents and bone class 2: the offsets are 0, 12, 16, 20, 28 and 32, and
      // the stride is 36.
      out.push_back({stream, static_cast<uint16_t>(offset), e.type, e.method, e.usage, e.usageIndex});
      offset += elementSize(e.type);
    }
  }
  return out;
}

void MultiVertexDeclaration::build() {
  const int32_t n = combinations();
  // Entries start as null, and the table is no longer empty even if a creation fails, so get does
  // not try again until release has run.
  table_.assign(static_cast<size_t>(n), nullptr);
  gfx::VertexDeclaration** cursor = table_.data();
  for (int32_t i = 0; i < n; ++i) {
    // Slot 4 varies fastest: the index's mixed-radix digits from the right.
    std::array<int32_t, kSlots> blocks{};
    int32_t rest = i;
    for (int slot = kSlots - 1; slot >= 0; --slot) {
      const int32_t radix = slots_[slot].empty() ? 1 : static_cast<int32_t>(slots_[slot].size());
      // Inverse of index: with slot sizes 1, 2, 3, 0, 0, position 5 gives 5 % 3 = 2 for slot 2,
      // then 1 % 2 = 1 for slot 1.
      blocks[slot] = rest % radix;
      rest /= radix;
    }
    std::vector<gfx::VertexElement> list = elements(blocks);
    list.push_back(gfx::kDeclEnd);
    CreateVertexDeclarationFromElements(list.data(), list.data() + list.size() - 1, cursor);
  }
}

gfx::VertexDeclaration* MultiVertexDeclaration::get(const std::array<int32_t, kSlots>& blocks) {
  const int32_t at = index(blocks);
  if (at < 0) {
    reportBadBlock();
    return nullptr;
  }
  if (table_.empty()) {
    if (g_device == nullptr) return nullptr;  // nothing to create them on yet
    build();
  }
  return table_[static_cast<size_t>(at)];
}

void MultiVertexDeclaration::release() {
  for (gfx::VertexDeclaration*& d : table_) {
    if (d) d->Release();
    d = nullptr;
  }
  // The empty table is what makes the next get build the declarations again.
  table_.clear();
}

int32_t MeshBoneClass(uint32_t boneCount, uint32_t maxInfluences) {
  // The bone count is tested first, so a single bone gives class 0 whatever the influences are.
  if (boneCount < 2) return 0;
  return maxInfluences < 3 ? 1 : 2;
}

namespace {

using namespace gfx::decltype_;
namespace usage = gfx::declusage;

// The order of the blocks is the meaning of the indices in meshBlocks: the second slot is chosen
// by tangents, the third by bone class, whose first block is empty.
struct MeshDeclarations : MultiVertexDeclaration {
  MeshDeclarations()
      : MultiVertexDeclaration(
            Streams::Stream0,
            {Slot{{{Float3, usage::Position, 0, 0}, {Short2, usage::TexCoord, 0, 0}}},
             Slot{{{Short2, usage::Normal, 0, 0}},
                  {{Short2, usage::Normal, 0, 0}, {Short4, usage::Tangent, 0, 0}}},
             Slot{{},
                  {{Color, usage::TexCoord, 1, 0}},
                  {{Color, usage::TexCoord, 1, 0}, {Color, usage::TexCoord, 2, 0}}},
             Slot{}, Slot{}}) {}
};
struct MeshDeclarationsTag;

std::array<int32_t, MultiVertexDeclaration::kSlots> meshBlocks(bool tangents, int32_t boneClass) {
  return {0, tangents ? 1 : 0, boneClass, 0, 0};
}

}  // namespace

MultiVertexDeclaration& MeshVertexDeclarations() {
  return staticObject<MeshDeclarationsTag, MeshDeclarations>();
}

void CreateMeshVertexDeclarations() {
  MultiVertexDeclaration& set = MeshVertexDeclarations();
  // Any valid combination will do, because one lookup builds the whole table.
  if (set.table().empty()) set.get(meshBlocks(false, 0));
}

gfx::VertexDeclaration* GetMeshVertexDeclaration(bool tangents, int32_t boneClass) {
  return MeshVertexDeclarations().get(meshBlocks(tangents, boneClass));
}

uint32_t MeshVertexSize(bool tangents, int32_t boneClass) {
  return MeshVertexDeclarations().stride(meshBlocks(tangents, boneClass));
}

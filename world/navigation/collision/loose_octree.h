// The split rule shared by the collision tree and the World's spatial tree: a loose
// octree node over items with boxes, split in two along every axis at least 0.625 of the
// longest one, with large items kept by the node and sparse octants folded back.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "render/geometry/bounds.h"
#include "world/navigation/collision/byte_arena.h"

// Items per node below which a node never splits.
inline constexpr std::size_t kLooseLeafItems = 15;

// The box enclosing every item's box; false for no items.
template <class Item, class BoxOf>
bool LooseEnclosingBox(const std::vector<Item>& items, BoxOf&& boxOf, Aabb& out) {
  if (items.empty()) return false;
  out = boxOf(items[0]);
  for (std::size_t i = 1; i < items.size(); ++i) out.merge(boxOf(items[i]));
  return true;
}

// Splits the items of a node with enclosing box b. Returns false when the node is a leaf
// (fewer than 15 items, or a longest side of 0.625 x m below 0.001 or not finite): every
// item is then
// in own. Otherwise own holds the items whose overhang past their octant exceeds a
// quarter of the smallest cell side, followed by those of octants that received 1 or 2
// items (in octant order), and children the remaining non-empty octants; an emptied
// octant's place is taken by the last one.
template <class Item, class BoxOf>
bool SplitLooseNode(const std::vector<Item>& items, const Aabb& b, BoxOf&& boxOf,
                    std::vector<Item>& own, std::vector<std::vector<Item>>& children) {
  own.clear();
  children.clear();
  const float size[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
  const float longest = 0.625f * std::max({size[0], size[1], size[2]});
  // A box of infinite extent cannot be halved: splitting it again would hand every item
  // to one octant with the same box, for ever.
  if (items.size() < kLooseLeafItems || !(std::abs(longest) >= 0.001f) || !std::isfinite(longest)) {
    own = items;
    return false;
  }
  float cell[3];
  for (int i = 0; i < 3; ++i) cell[i] = size[i] > longest ? size[i] * 0.5f : size[i];
  const float split[3] = {b.min.x + cell[0], b.min.y + cell[1], b.min.z + cell[2]};
  const float threshold = 0.25f * std::min({cell[0], cell[1], cell[2]});
  std::vector<Item> lists[8];
  for (const Item& item : items) {
    const Aabb box = boxOf(item);
    const float mid[3] = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                          (box.min.z + box.max.z) * 0.5f};
    int k = 0;
    for (int i = 0; i < 3; ++i)
      if (mid[i] > split[i]) k |= 1 << i;
    float overhang = -3.4028235e38f;
    for (int i = 0; i < 3; ++i) {
      const float cmin = b.at(i) + ((k >> i) & 1) * cell[i];
      const float cmax = cmin + cell[i];
      overhang = std::max({overhang, cmin - box.at(i), box.at(i + 3) - cmax});
    }
    if (overhang > threshold)
      own.push_back(item);
    else
      lists[k].push_back(item);
  }
  int n = 8;
  std::vector<Item>* order[8];
  for (int k = 0; k < 8; ++k) {
    order[k] = &lists[k];
    if (lists[k].size() <= 2) {
      own.insert(own.end(), lists[k].begin(), lists[k].end());
      lists[k].clear();
    }
  }
  for (int i = 0; i < n;) {
    if (order[i]->empty()) {
      order[i] = order[n - 1];
      --n;
    } else {
      ++i;
    }
  }
  children.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) children.push_back(std::move(*order[i]));
  return true;
}

// Writes the node over items at the end of out, then its children, depth first: box (min
// x, y, z, max x, y, z), u32 child count, one u32 offset per child (the child's start
// minus the position of the item count), u32 item count and each own item through
// write(out, item). A node left with a single child and no items of its own is replaced
// by that child; no items write nothing.
template <class Item, class BoxOf, class Write>
void WriteLooseNode(ByteArena& out, std::vector<Item> items, BoxOf&& boxOf, Write&& write) {
  std::vector<Item> own;
  std::vector<std::vector<Item>> children;
  Aabb box;
  for (;;) {
    if (!LooseEnclosingBox(items, boxOf, box)) return;
    SplitLooseNode(items, box, boxOf, own, children);
    if (children.size() != 1 || !own.empty()) break;
    items = std::move(children[0]);
  }
  for (int i = 0; i < 6; ++i) out.append(box.at(i));
  out.append(std::uint32_t(children.size()));
  const std::size_t table = out.size();
  out.alloc(4 * children.size());
  const std::size_t count = out.size();
  out.append(std::uint32_t(own.size()));
  for (const Item& item : own) write(out, item);
  for (std::size_t c = 0; c < children.size(); ++c) {
    ArenaWrite(out.data() + table + 4 * c, std::uint32_t(out.size() - count));
    WriteLooseNode(out, std::move(children[c]), boxOf, write);
  }
}

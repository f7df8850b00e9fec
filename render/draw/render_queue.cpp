/*
 * Queues objects for drawing in an array of ops or a depth-ordered list, as the device's
 * sortedSubmission selects at each submission. The list links the objects' own nodes, so inserting
 * allocates nothing. Insertion and removal both rely on the listed bit matching the links.
 */
#include "render/draw/render_queue.h"

#include "core/strings/static_object.h"
#include "render/device/render_device.h"

constinit RenderQueueNode* g_renderListHead = nullptr;
constinit RenderQueueNode* g_renderListTail = nullptr;

namespace {
constinit Array<RenderOp> g_renderOps;
}  // namespace

Array<RenderOp>& RenderOps() { return g_renderOps; }

void FreeRenderOps() { g_renderOps = Array<RenderOp>(); }

RenderOp& NewRenderOp(Array<RenderOp>& array) {
  if (array.push(RenderOp{})) return array[array.count() - 1];
  static StaticObject<RenderOp> spare;  // built when first needed
  return spare.get();
}

void RenderObject::removeFromRenderQueue() { RemoveFromRenderQueue(queueNode); }

void RemoveFromRenderQueue(RenderQueueNode& n) {
  // An unlisted node has null links, so going on would clear both head and tail and lose the whole
  // list.
  if (!(n.flags & kRenderQueueListed)) return;
  if (n.prev) {
    n.prev->next = n.next;
  } else {
    g_renderListHead = n.next;
  }
  if (n.next) {
    n.next->prev = n.prev;
  } else {
    g_renderListTail = n.prev;
  }
  n.next = n.prev = nullptr;
  n.flags &= ~kRenderQueueListed;
}

void SubmitRenderOp(RenderQueueNode& node, uint32_t flags) {
  if (!g_renderDevice.sortedSubmission) {
    RenderOp& op = NewRenderOp(g_renderOps);
    op = RenderOp{kRenderOpObject, node.argument, -node.depth, node.object, flags};
    return;
  }
  if (!(node.flags & kRenderQueueListed)) {
    RenderQueueNode* after = g_renderListHead;  // the first node deeper than this one
    while (after && after->depth <= node.depth) after = after->next;
    node.next = after;
    node.prev = after ? after->prev : g_renderListTail;
    if (node.prev) {
      node.prev->next = &node;
    } else {
      g_renderListHead = &node;
    }
    if (after) {
      after->prev = &node;
    } else {
      g_renderListTail = &node;
    }
  }
  // A node already listed keeps its place even if its depth changed.
  node.flags = flags | kRenderQueueListed;
  node.frameStamp = g_renderDevice.frameCounter;
}

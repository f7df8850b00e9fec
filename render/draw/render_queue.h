// The render-op queue: scene objects submit themselves for drawing, either as render
// ops appended to one global array or into one list ordered by depth, which the world
// renderer walks and empties. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec.h"
#include "core/strings/array.h"

class RenderObject;

// In the depth-ordered list.
inline constexpr uint32_t kRenderQueueListed = 0x40000000u;
// The kind SubmitRenderOp writes.
inline constexpr int32_t kRenderOpObject = 7;

// The queue fields of a render object.
struct RenderQueueNode {
  RenderQueueNode* next = nullptr;  // towards the larger depths
  RenderQueueNode* prev = nullptr;
  RenderObject* object = nullptr;   // what the queue draws
  uintptr_t argument = 0;           // handed back to the object's render (may hold a pointer)
  uint32_t frameStamp = 0;          // the device's frame counter at the last submission
  float depth = 0;
  uint32_t flags = 0;  // the pass word; kRenderQueueListed while in the list
  Rect16 screenRect;   // where the object draws; the world renderer's reordering reads it
};

// A drawable object: one operation, render, called with the argument and the flags it
// was submitted with.
class RenderObject {
 public:
  RenderObject() noexcept { queueNode.object = this; }
  RenderObject(const RenderObject&) = delete;
  RenderObject& operator=(const RenderObject&) = delete;
  // An object that goes away leaves the depth-ordered list.
  virtual ~RenderObject() { removeFromRenderQueue(); }

  virtual void render(uintptr_t argument, uint32_t flags) = 0;

  // Unlinks the node from the depth-ordered list and clears its listed bit.
  void removeFromRenderQueue();

  RenderQueueNode queueNode;
};

struct RenderOp {
  int32_t kind;
  uintptr_t argument;
  float sortKey;  // for kind 7 the negated depth
  RenderObject* object;
  uint32_t flags;
};

// Unlinks a node from the depth-ordered list and clears its listed bit; a node that is
// not listed is left as it is.
void RemoveFromRenderQueue(RenderQueueNode& node);

// The render ops of the frame.
Array<RenderOp>& RenderOps();
// The depth-ordered list, smallest depth at the head.
extern RenderQueueNode* g_renderListHead;
extern RenderQueueNode* g_renderListTail;

// The next element of the array (growing it); when the array cannot grow, a static
// spare, so the op is written but lost.
RenderOp& NewRenderOp(Array<RenderOp>& array);

// Sorted submission (the device record's sortedSubmission): links the node after every
// node of its depth or less unless it is listed already; sets flags | listed and the
// frame stamp. Otherwise appends {7, argument, -depth, object, flags} to RenderOps()
// and leaves the node as it is.
void SubmitRenderOp(RenderQueueNode& node, uint32_t flags);

// Frees the array's storage (the exit-time clean-up).
void FreeRenderOps();

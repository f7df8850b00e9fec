/*
 * Submits small stub objects to the render queue and inspects what each submission leaves behind.
 * With sortedSubmission on, an object's own node is linked into a list ordered by depth; otherwise
 * a RenderOp is appended and the node stays untouched. Both paths work on globals, so the fixture
 * empties the list and the ops and resets the render device after each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/device/render_device.h"
#include "render/draw/render_queue.h"

namespace {

struct Drawn final : RenderObject {
  explicit Drawn(float depth, uint32_t argument = 0) {
    queueNode.depth = depth;
    queueNode.argument = argument;
  }
  void render(uintptr_t, uint32_t) override {}
};

// Walks from the head through next, so an expected vector checks order and membership together.
std::vector<RenderQueueNode*> listed() {
  std::vector<RenderQueueNode*> out;
  for (RenderQueueNode* n = g_renderListHead; n; n = n->next) out.push_back(n);
  return out;
}

class RenderQueueTest : public ::testing::Test {
 public:
  void TearDown() override {
    while (g_renderListHead) g_renderListHead->object->removeFromRenderQueue();
    RenderOps().clear();
    g_renderDevice = RenderDevice{};
  }
};

TEST_F(RenderQueueTest, SortedSubmissionKeepsDepthOrder) {
  g_renderDevice.sortedSubmission = true;
  g_renderDevice.frameCounter = 41;
  Drawn a(5), b(2), c(5), d(9), e(1);
  // Depths go in as 5, 2, 5, 9, 1 and must come out as 1, 2, 5, 5, 9. The two equal depths keep
  // their submission order, a before c.
  for (Drawn* o : {&a, &b, &c, &d, &e}) SubmitRenderOp(o->queueNode, 0x3);
  EXPECT_EQ(listed(), (std::vector<RenderQueueNode*>{&e.queueNode, &b.queueNode, &a.queueNode,
                                                     &c.queueNode, &d.queueNode}));
  EXPECT_EQ(g_renderListTail, &d.queueNode);
  EXPECT_EQ(a.queueNode.flags, 0x3u | kRenderQueueListed);
  EXPECT_EQ(a.queueNode.frameStamp, 41u);
  EXPECT_EQ(a.queueNode.object, &a);
  // The same node again links once and takes the flags of the second call.
  g_renderDevice.frameCounter = 42;
  SubmitRenderOp(a.queueNode, 0x10);
  EXPECT_EQ(listed().size(), 5u);
  EXPECT_EQ(a.queueNode.flags, 0x10u | kRenderQueueListed);
  EXPECT_EQ(a.queueNode.frameStamp, 42u);
  // Leaving the list: from the middle, the head and the tail, and by going away.
  a.removeFromRenderQueue();
  e.removeFromRenderQueue();
  d.removeFromRenderQueue();
  d.removeFromRenderQueue();  // not in the list: nothing changes
  // Removal clears the listed bit alone; the caller's 0x10 stays.
  EXPECT_EQ(a.queueNode.flags, 0x10u);
  EXPECT_EQ(listed(), (std::vector<RenderQueueNode*>{&b.queueNode, &c.queueNode}));
  EXPECT_EQ(g_renderListTail, &c.queueNode);
  {
    // Depth 3 links between b and c. Leaving the scope destroys f, which must unlink itself or the
    // list would keep a pointer to a dead stack object.
    Drawn f(3);
    SubmitRenderOp(f.queueNode, 0);
    EXPECT_EQ(listed().size(), 3u);
  }
  EXPECT_EQ(listed(), (std::vector<RenderQueueNode*>{&b.queueNode, &c.queueNode}));
  EXPECT_TRUE(RenderOps().empty());
}

TEST_F(RenderQueueTest, UnsortedSubmissionAppendsARenderOp) {
  Drawn a(7.5f, 99);
  a.queueNode.flags = 0x5;
  a.queueNode.frameStamp = 3;
  g_renderDevice.frameCounter = 10;
  SubmitRenderOp(a.queueNode, 0x20);
  // Unlike the sorted path, a second submission of the same node is not merged: it gives a second
  // op with its own flags.
  SubmitRenderOp(a.queueNode, 0x21);
  ASSERT_EQ(RenderOps().count(), 2);
  const RenderOp& op = RenderOps()[1];
  EXPECT_EQ(op.kind, kRenderOpObject);
  EXPECT_EQ(op.argument, 99u);
  // The key is the negated depth, so larger depths get smaller keys.
  EXPECT_EQ(op.sortKey, -7.5f);
  EXPECT_EQ(op.object, &a);
  EXPECT_EQ(op.flags, 0x21u);
  // The node is left as it was.
  EXPECT_EQ(a.queueNode.flags, 0x5u);
  EXPECT_EQ(a.queueNode.frameStamp, 3u);
  EXPECT_EQ(g_renderListHead, nullptr);
  // NewRenderOp hands out the next element.
  RenderOp& next = NewRenderOp(RenderOps());
  EXPECT_EQ(&next, &RenderOps()[2]);
}

}  // namespace

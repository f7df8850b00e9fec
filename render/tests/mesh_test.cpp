/*
 * Builds mesh files in memory, has a mesh read them, and checks what the mesh holds afterwards. A
 * MeshFixture describes the file, bytes() turns it into chunks, and deliverBytes or load passes
 * those bytes to a DeliveredMesh. In a stored collision tree a triangle is a 4-byte reference,
 * which loading replaces with a 44-byte record, so many expected sizes and offsets come from 40
 * extra bytes a triangle. The damage tests change a value in a good file, or cut it short, and
 * expect the mesh to end loaded but empty. The device tests run on a reference device and check
 * vertex declarations and buffers, and the last test covers the callbacks that wait for a load.
 */
#include "render/mesh/mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/strings/static_object.h"
#include "refl/DamagedInput.h"
#include "platform/gfx/reference_resources.h"
#include "render/mesh/vertex_declaration.h"
#include "render/tests/mesh_fakes.h"
#include "render/tests/mesh_fixture.h"
#include "render/tests/render_core_fixture.h"
#include "world/navigation/collision/collision_tree.h"

namespace render_test {
namespace {

// Copies through memcpy because the offset need not be aligned for a uint32_t. There is no bounds
// check: the caller must have made sure that at + 4 is within the vector, as the tests do by
// asserting the size first.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

Vect3f v3(float x, float y, float z) { return Vect3f{x, y, z}; }

// Compares within a few units in the last place for each component, so a failure names the axis
// that differs.
void expectVec(const Vect3f& a, const Vect3f& b) {
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_FLOAT_EQ(a.z, b.z);
}

// The converted tree holds at `at` the collision tree's record of p, q, r with tag.
void expectRecord(const std::vector<uint8_t>& tree, size_t at, const Vect3f& p, const Vect3f& q,
                  const Vect3f& r, int32_t tag) {
  // A failed ASSERT leaves only this helper, not the test that called it. It keeps the memcmp
  // below from reading past the end of the tree, and the calling test then goes on to its next
  // record.
  ASSERT_LE(at + sizeof(CollisionTriangle), tree.size());
  // The wanted record comes from the collision tree's own makeTriangle, so the byte comparison
  // covers whatever that function derives from the corners as well as the corners and the tag.
  const CollisionTriangle want = CollisionTree::makeTriangle(p, q, r, tag);
  EXPECT_EQ(std::memcmp(tree.data() + at, &want, sizeof want), 0) << "record at " << at;
}

// Ray::prepare takes the output between its two inputs; this wrapper returns the ray by value so
// that it can be written inside a call. The direction's length matters: a hit is reported as a
// fraction of it, so the ray acts as a segment from origin to origin + direction.
Ray preparedSegment(const Vect3f& origin, const Vect3f& direction) {
  Ray r;
  Ray::prepare(origin, r, direction);
  return r;
}

// Two sub-meshes (a rigid one with tangents and one bone, a two-bone one), name pairs
// with flags, collision points with two triangles and a one-node tree over them.
MeshFixture fullMesh() {
  // The values differ from field to field so that a swapped or skipped read shows up. Other tests
  // start from this mesh and alter one part, and they rely on its counts: 3 and 4 vertices, 1 and
  // 2 triangles, 4 collision points, 2 collision triangles and 2 tree references.
  MeshFixture f;
  f.value = 7;
  f.box = {{-1, -2, -3, 4, 5, 6}};
  f.sphere = {{0.5f, 1.5f, 2.5f, 9}};
  f.pairs = {{{u"stone", "rock_d"}, {u"moss", "moss_d"}}};
  f.pairFlags = Bytes{0, 1};
  SubMeshFixture a;
  a.header = {{2, SubMesh::kTangents | SubMesh::kWrap}};
  a.box = {{0, 0, 0, 1, 1, 1}};
  a.sphere = {{0.5f, 0.5f, 0.5f, 0.9f}};
  // 28 bytes is the smallest stride for tangents with bone class 0: 12 for the position, 4 for the
  // texture coordinate, 4 for the normal and 8 for the tangent.
  a.stride = 28;
  a.setPositions({0, 0, 0, 1, 0, 0, 0, 1, 0});
  a.triangles = {0, 1, 2};
  a.bones = {{{"spine", {-1, -2, -3, 1, 2, 3}}}};
  a.maxInfluences = 1;
  SubMeshFixture b;
  b.header = {{1, 0}};
  // No tangents, but two bones with two influences make bone class 1, whose format takes 24 bytes:
  // the 20 of the plain format and 4 more for the added colour element.
  b.stride = 24;
  b.setPositions({0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1});
  b.triangles = {0, 1, 2, 2, 1, 3};
  b.bones = {{{"hip"}, {"knee"}}};
  b.maxInfluences = 2;
  f.subMeshes = {{a, b}};
  f.points = {{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}};
  f.collisionTriangles = {0, 1, 2, 1, 3, 2};
  // One leaf with references 0 and 1. These name the two collision triangles set just above, since
  // the mesh has both points and triangles of its own.
  f.tree = leafTree({0, 1});
  return f;
}

// The mesh ends loaded, and empty as a refused one is.
void expectRefused(const Mesh& m) {
  // A refused mesh still counts as loaded, so loaded() alone can't tell success from refusal. The
  // empty lists and the null animBlock are what show it.
  EXPECT_TRUE(m.loaded());
  EXPECT_TRUE(m.subMeshes.empty());
  EXPECT_TRUE(m.collisionTree().empty());
  EXPECT_TRUE(m.texturePairs.empty());
  EXPECT_EQ(m.animBlock, nullptr);
}

TEST(MeshFile, ReadsEveryChunkOfTheMeshAndItsSubMeshes) {
  SeamFakes fakes;
  const MeshFixture f = fullMesh();
  DeliveredMesh m;
  m.deliverBytes(f.bytes());
  EXPECT_TRUE(m.ready());  // no skeleton: ready once its data is read
  EXPECT_EQ(m.animBlock, nullptr);
  // The file names no skeleton, so reading it must not ask for one.
  EXPECT_EQ(fakes.requests, 0);
  EXPECT_EQ(m.meshValue, 7u);
  expectVec(m.box.min, v3(-1, -2, -3));
  expectVec(m.box.max, v3(4, 5, 6));
  expectVec(m.sphere.centre, v3(0.5f, 1.5f, 2.5f));
  EXPECT_FLOAT_EQ(m.sphere.radius, 9);
  ASSERT_EQ(m.texturePairs.size(), 2u);
  EXPECT_EQ(m.texturePairs[0].name, u"stone");
  EXPECT_EQ(m.texturePairs[0].textureName, "rock_d");
  EXPECT_EQ(m.texturePairs[0].flags, 0);
  EXPECT_EQ(m.texturePairs[1].name, u"moss");
  EXPECT_EQ(m.texturePairs[1].textureName, "moss_d");
  EXPECT_EQ(m.texturePairs[1].flags, 1);

  ASSERT_EQ(m.subMeshes.size(), 2u);
  const SubMesh& a = *m.subMeshes[0];
  EXPECT_EQ(a.owner, &m);
  EXPECT_EQ(a.materialIndex, 2u);
  // 6 is kTangents and kWrap together, the two flags the fixture sets, which shows the flag word
  // is kept whole.
  EXPECT_EQ(a.flags, 6u);
  EXPECT_TRUE(a.tangents());
  expectVec(a.box.max, v3(1, 1, 1));
  EXPECT_FLOAT_EQ(a.sphere.radius, 0.9f);
  EXPECT_EQ(a.vertexCount, 3u);
  EXPECT_EQ(a.vertexStride, 28u);
  EXPECT_EQ(a.vertexData, (*f.subMeshes)[0].vertices);
  EXPECT_EQ(a.triangleCount, 1u);
  EXPECT_EQ(a.triangles, (std::vector<uint16_t>{0, 1, 2}));
  ASSERT_EQ(a.bones.size(), 1u);
  EXPECT_EQ(a.bones[0].name, "spine");
  expectVec(a.bones[0].box.min, v3(-1, -2, -3));
  expectVec(a.bones[0].box.max, v3(1, 2, 3));
  EXPECT_EQ(a.maxInfluences, 1u);
  // One bone gives class 0, the same as no bones, whatever the number of influences.
  EXPECT_EQ(a.boneClass, 0);
  EXPECT_FALSE(a.empty());
  const SubMesh& b = *m.subMeshes[1];
  EXPECT_EQ(b.materialIndex, 1u);
  EXPECT_FALSE(b.tangents());
  EXPECT_EQ(b.triangleCount, 2u);
  EXPECT_EQ(b.boneClass, 1);
  ASSERT_EQ(b.bones.size(), 2u);
  EXPECT_EQ(b.bones[1].name, "knee");
  EXPECT_TRUE(b.boneMap.empty());  // no skeleton to map them to

  ASSERT_EQ(m.collisionPoints.size(), 4u);
  expectVec(m.collisionPoints[3], v3(1, 1, 0));
  EXPECT_EQ(m.collisionTriangles, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ(m.serializedTree, *f.tree);
  // serializedTree keeps the stored bytes, while collisionTree() holds the converted copy. Each of
  // the two references grows from 4 to 44 bytes, so the copy is 2 * 40 bytes longer.
  EXPECT_EQ(m.collisionTree().size(), f.tree->size() + 2 * 40);
}

TEST(MeshFile, AbsentChunksKeepTheDefaults) {
  MeshFixture f;
  SubMeshFixture bare;
  // The sub-mesh is still counted in the file but carries no geometry, so it must appear in the
  // list with zero counts instead of being dropped.
  bare.geometry = false;
  f.subMeshes = {{bare}};
  DeliveredMesh m;
  m.deliverBytes(f.bytes());
  EXPECT_TRUE(m.ready());
  EXPECT_EQ(m.meshValue, 0u);
  expectVec(m.box.max, v3(0, 0, 0));
  EXPECT_TRUE(m.texturePairs.empty());
  EXPECT_TRUE(m.skeletonName.empty());
  EXPECT_TRUE(m.collisionPoints.empty());
  EXPECT_TRUE(m.collisionTree().empty());
  ASSERT_EQ(m.subMeshes.size(), 1u);
  const SubMesh& s = *m.subMeshes[0];
  EXPECT_EQ(s.materialIndex, 0u);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(s.vertexCount, 0u);
  EXPECT_TRUE(s.bones.empty());
  EXPECT_EQ(s.boneClass, 0);
  EXPECT_TRUE(s.empty());

  // A file with no chunks set is valid too: the mesh becomes ready with no sub-meshes, unlike a
  // damaged file, which is reported.
  DeliveredMesh none;
  none.deliverBytes(MeshFixture{}.bytes());
  EXPECT_TRUE(none.ready());
  EXPECT_TRUE(none.subMeshes.empty());
}

TEST(MeshVertexFormat, BoneClassFollowsBonesAndInfluences) {
  struct Case {
    uint32_t bones, influences;
    int32_t boneClass;
  } cases[] = {{0, 0, 0}, {1, 4, 0}, {2, 2, 1}, {2, 3, 2}, {5, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bones << " bones, " << c.influences << " influences");
    EXPECT_EQ(MeshBoneClass(c.bones, c.influences), c.boneClass);
  }
}

// ---- Skeletons ---------------------------------------------------------------------------

MeshFixture skinnedMesh(std::vector<std::string> boneNames) {
  // The same sub-mesh goes in twice, so a test can tell whether mapping reaches each sub-mesh and
  // can count the look-ups: three names make 2 * 3 = 6.
  MeshFixture f;
  std::vector<BoneFixture> bones;
  for (const std::string& n : boneNames) bones.push_back({n});
  const SubMeshFixture s = skinnedSubMesh(bones, 4);
  f.subMeshes = {{s, s}};
  f.skeleton = "body.skel";
  return f;
}

TEST(MeshSkeleton, BonesAreMappedOnceWhenTheSkeletonLoads) {
  // Declared before the mesh and so destroyed after it, which keeps the skeleton block alive for
  // as long as the mesh points to it.
  SeamFakes fakes;
  DeliveredMesh m;
  m.deliverBytes(skinnedMesh({"hip", "tail", "root"}).bytes());
  FakeAnimBlock* skeleton = fakes.block("body.skel");
  ASSERT_NE(skeleton, nullptr);
  EXPECT_EQ(m.animBlock, skeleton);
  EXPECT_EQ(m.skeletonName, "body.skel");
  // Loaded and ready part ways here: the mesh's own data has been read, but the skeleton it names
  // has not, so the bone maps stay empty.
  EXPECT_TRUE(m.loaded());
  EXPECT_FALSE(m.ready());
  EXPECT_TRUE(m.subMeshes[0]->boneMap.empty());

  // The names must be in place before markLoaded, because the mesh maps its bones from within that
  // call. The map holds skeleton indices in the sub-mesh's bone order: "hip" is at 2, "tail" is
  // not found and gets 0, and "root" is at 0.
  skeleton->bones = {"root", "spine", "hip"};
  skeleton->markLoaded();
  EXPECT_TRUE(m.ready());
  for (const auto& s : m.subMeshes) {
    EXPECT_EQ(s->boneMap, (std::vector<uint16_t>{2, 0, 0}));  // "tail" is unknown: bone 0
  }
  // Three bones in each of two sub-meshes make 6 look-ups. The count is kept so that the next call
  // can be shown to add none.
  const int32_t lookups = skeleton->lookups;
  EXPECT_EQ(lookups, 6);
  m.subMeshes[0]->mapBones(*skeleton);  // mapped already: no second look-up
  EXPECT_EQ(skeleton->lookups, lookups);

  // A loaded skeleton maps a new mesh at once.
  DeliveredMesh later;
  later.deliverBytes(skinnedMesh({"spine"}).bytes());
  EXPECT_TRUE(later.ready());
  EXPECT_EQ(later.subMeshes[1]->boneMap, (std::vector<uint16_t>{1}));
}

TEST(MeshSkeleton, AMeshReleasedBeforeItsSkeletonLoadsIsNotCalledBack) {
  SeamFakes fakes;  // keeps the skeleton alive after the mesh has gone
  // Made on the heap and held by a reference of its own, because the release below has to end the
  // mesh's life in the middle of the test, which a local object would not allow.
  auto* m = new DeliveredMesh();
  m->addRef();
  m->deliverBytes(skinnedMesh({"hip"}).bytes());
  FakeAnimBlock* skeleton = fakes.block("body.skel");
  ASSERT_NE(skeleton, nullptr);
  // One reference is the fakes' and one is the mesh's. Dropping to 1 after the release shows that
  // the mesh gave its reference back.
  EXPECT_EQ(skeleton->refCount(), 2);
  m->release();
  EXPECT_EQ(skeleton->refCount(), 1);
  skeleton->markLoaded();  // the sanitizers watch for a call into the freed mesh
  // A mesh called back after its release would look up "hip", so a count of 0 shows that its
  // callback was taken off the list in time.
  EXPECT_EQ(skeleton->lookups, 0);
}

TEST(MeshSkeleton, TheDefaultSkeletonNeverLoads) {
  // No SeamFakes here, so the skeleton request is answered by the default. That gives a block
  // which is not null but stays unloaded, and the mesh therefore never becomes ready in this test.
  DeliveredMesh m;
  m.deliverBytes(skinnedMesh({"hip"}).bytes());
  ASSERT_NE(m.animBlock, nullptr);
  EXPECT_FALSE(m.animBlock->loaded());
  EXPECT_FALSE(m.ready());
}

// ---- Collision trees ---------------------------------------------------------------------

TEST(MeshCollisionTree, TwoLevelTreeBecomesTheRunTimeLayout) {
  // The root holds one triangle and two children: a leaf of one and a leaf of two.
  TreeNodeFixture root;
  // Boxes are stored as the three minima followed by the three maxima. The three nodes have
  // different boxes, so each can be recognised at its place in the converted tree.
  root.box = {0, 0, 0, 8, 8, 8};
  root.refs = {0};
  TreeNodeFixture a, b;
  a.box = {0, 0, 0, 4, 4, 4};
  a.refs = {1};
  b.box = {4, 4, 4, 8, 8, 8};
  b.refs = {2, 3};
  root.children = {a, b};

  struct Case {
    const char* what;
    bool ownTriangles;
  } cases[] = {{"corners from the collision points", true},
               {"corners from the sub-meshes' vertices", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshFixture f;
    // Two triangles over four vertices. It goes second, behind a sub-mesh with a single triangle,
    // so that references into sub-mesh 1 and sub-mesh 0 both occur.
    SubMeshFixture s = stripSubMesh(2);  // vertices (i / 2, i % 2, 0)
    f.subMeshes = {{stripSubMesh(1), s}};
    TreeNodeFixture tree = root;
    if (c.ownTriangles) {
      // The points lie in the plane z = 5 and the strips in z = 0, so corners taken from the wrong
      // source would show in the records and in the ray test.
      f.points = {{0, 0, 5, 1, 0, 5, 0, 1, 5, 1, 1, 5}};
      f.collisionTriangles = {0, 1, 2, 1, 3, 2, 0, 1, 3, 3, 2, 0};
    } else {
      f.points = {{9, 9, 9}};  // points without triangles are not used
      // Without triangles of its own the mesh reads a reference as two halves: the high 16 bits
      // give the sub-mesh and the low 16 bits the triangle in it. 0x00010001 is triangle 1 of
      // sub-mesh 1.
      tree.refs = {0x00010000};
      tree.children[0].refs = {0x00010001};
      tree.children[1].refs = {0x00000000, 0x00010000};
    }
    f.tree = storedTree(tree);
    // 4 bytes of count, then a box of 24, a child count of 4 and a triangle count of 4 for each
    // node, plus 4 for each child offset and each reference: 4 + 44 + 36 + 40 = 124.
    ASSERT_EQ(f.tree->size(), 124u);
    DeliveredMesh m;
    m.deliverBytes(f.bytes());
    const std::vector<uint8_t>& t = m.collisionTree();
    // The four references become records. The offset checks below can index the tree freely
    // because this assertion stops the test on a shorter one.
    ASSERT_EQ(t.size(), 124u + 4 * 40);
    EXPECT_EQ(u32At(t, 0), 4u);
    // Root at 4: box, 2 children, the table (counted from its end at 40), 1 triangle.
    float box[6];
    std::memcpy(box, t.data() + 4, 24);
    EXPECT_EQ(box[4], 8);
    EXPECT_EQ(u32At(t, 28), 2u);
    // Child offsets have to be rewritten, since the records push the children further back. The
    // first child now starts at 4 + 24 + 4 + 8 + 4 + 44 = 88, and the second at 88 + 32 + 44 =
    // 164.
    EXPECT_EQ(u32At(t, 32), 88u - 40);
    EXPECT_EQ(u32At(t, 36), 164u - 40);
    EXPECT_EQ(u32At(t, 40), 1u);
    // A record is 44 bytes with its tag in the last 4, so the tag of a record at 44 is read at 84.
    // It holds the stored reference unchanged, both halves included.
    EXPECT_EQ(u32At(t, 44 + 40), tree.refs[0]);  // the record's trailing reference
    // First child at 88: no children, one triangle.
    std::memcpy(box, t.data() + 88, 24);
    EXPECT_EQ(box[3], 4);
    EXPECT_EQ(u32At(t, 112), 0u);
    EXPECT_EQ(u32At(t, 116), 1u);
    EXPECT_EQ(u32At(t, 120 + 40), tree.children[0].refs[0]);
    // Second child at 164: two triangles.
    std::memcpy(box, t.data() + 164, 24);
    EXPECT_EQ(box[0], 4);
    EXPECT_EQ(u32At(t, 188), 0u);
    EXPECT_EQ(u32At(t, 192), 2u);
    EXPECT_EQ(u32At(t, 196 + 40), tree.children[1].refs[0]);
    // The second record of this node follows the first at once: 196 + 44 = 240.
    EXPECT_EQ(u32At(t, 240 + 40), tree.children[1].refs[1]);

    // Converted in depth-first order, with the corners of each reference.
    const Vect3f z5[] = {v3(0, 0, 5), v3(1, 0, 5), v3(0, 1, 5), v3(1, 1, 5)};
    // The strip's vertex i is (i / 2, i % 2, 0) in whole-number division, so vertex 1 is (0, 1, 0)
    // and vertex 2 is (1, 0, 0). The order differs from z5, where point 1 lies along x.
    const Vect3f strip[] = {v3(0, 0, 0), v3(0, 1, 0), v3(1, 0, 0), v3(1, 1, 0)};
    struct Record {
      size_t at;
      Vect3f p, q, r;
      int32_t tag;
    };
    const std::vector<Record> records =
        c.ownTriangles
            ? std::vector<Record>{{44, z5[0], z5[1], z5[2], 0},
                                  {120, z5[1], z5[3], z5[2], 1},
                                  {196, z5[0], z5[1], z5[3], 2},
                                  {240, z5[3], z5[2], z5[0], 3}}
            // Sub-mesh 1's triangles are vertices 0, 1, 2 and 1, 2, 3; sub-mesh 0's the first.
            : std::vector<Record>{{44, strip[0], strip[1], strip[2], 0x00010000},
                                  {120, strip[1], strip[2], strip[3], 0x00010001},
                                  {196, strip[0], strip[1], strip[2], 0x00000000},
                                  {240, strip[0], strip[1], strip[2], 0x00010000}};
    for (const Record& r : records) expectRecord(t, r.at, r.p, r.q, r.r, r.tag);

    // The converted tree answers rays: straight down onto the root's triangle.
    const float plane = c.ownTriangles ? 5 : 0;
    float hit = 0;
    // The last hit is shared static state. Clearing it first means that the triangle found below
    // comes from this ray and not from an earlier one.
    CollisionTree::clearLastHit();
    // The ray starts 1 above the plane and runs 4 downwards, so it meets the triangle at 1 / 4 =
    // 0.25 of its length.
    ASSERT_TRUE(CollisionTree::intersectRay(t.data(), t.size(), preparedSegment(v3(0.25f, 0.25f, plane + 1), v3(0, 0, -4)), hit));
    EXPECT_FLOAT_EQ(hit, 0.25f);
    ASSERT_NE(CollisionTree::lastHitTriangle(), nullptr);
    EXPECT_EQ(CollisionTree::lastHitTriangle()->tag, static_cast<int32_t>(tree.refs[0]));
    // This ray points away from the plane, so it misses, and the miss sets the fraction to 1, the
    // full length, instead of leaving the 0.25 of the earlier hit.
    EXPECT_FALSE(CollisionTree::intersectRay(t.data(), t.size(), preparedSegment(v3(0.25f, 0.25f, plane + 1), v3(0, 0, 0.5f)), hit));
    EXPECT_EQ(hit, 1);
  }
}

TEST(MeshCollisionTree, EmptyTreeChunkGivesAnEmptyTree) {
  MeshFixture f = fullMesh();
  // The tree chunk is present but its tree is empty. That is accepted, and the rest of the mesh is
  // kept.
  f.tree = Bytes{};
  DeliveredMesh m;
  m.deliverBytes(f.bytes());
  EXPECT_FALSE(m.subMeshes.empty());
  EXPECT_TRUE(m.collisionTree().empty());
  float t = 0;
  // The ray is left unprepared on purpose: an empty tree has to answer a miss and a fraction of 1
  // whatever the ray is.
  Ray ray;
  EXPECT_FALSE(CollisionTree::intersectRay(m.collisionTree().data(), m.collisionTree().size(), ray, t));
  EXPECT_EQ(t, 1);
}

// A chunk 5 of no bytes, not even the byte count, is no tree: the mesh loads without one.
TEST(MeshCollisionTree, ChunkOfNoBytesLoadsTheMeshWithoutATree) {
  MeshFixture whole = fullMesh();
  whole.tree.reset();
  // The tree is reset and the flag set, so the writer puts out chunk 5 with nothing in it. This
  // differs from the test above, where the tree is set to an empty byte list.
  whole.emptyTreeChunk = true;
  MeshFixture geometryOnly = whole;
  geometryOnly.points.reset();
  geometryOnly.collisionTriangles.clear();
  struct Case {
    const char* what;
    Bytes bytes;
    size_t subMeshes;
  } cases[] = {
      {"a block of one empty chunk 5", u32s({16, 1, 5, 16}), 0},
      {"with sub-meshes and collision points", whole.bytes(), 2},
      {"with sub-meshes only", geometryOnly.bytes(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveredMesh m;
    refl::forgetNamedDamagedFiles();  // a refused file is named once a process: each case as the first
    testing::internal::CaptureStderr();
    // Calls load directly to get its result, which deliverBytes is not used for here. An empty
    // error stream shows that the file was taken without any damage report.
    const bool loaded = m.load(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(m.subMeshes.size(), c.subMeshes);
    EXPECT_TRUE(m.serializedTree.empty());
    EXPECT_TRUE(m.collisionTree().empty());
  }
}

// The stored form of a built tree: the same nodes, each triangle as its tag.
TreeNodeFixture storedNode(const uint8_t* stream, size_t at) {
  // Reads one node of a built stream and calls itself for the children, so the depth is that of
  // the tree. The caller passes the position of a node, which is 4 for the root, behind the
  // leading count.
  TreeNodeFixture node;
  std::memcpy(node.box.data(), stream + at, 24);
  uint32_t children, own;
  std::memcpy(&children, stream + at + 24, 4);
  // The triangle count comes after the variable-length offset table. Its position is also the base
  // that the child offsets are counted from, so it serves twice: to find this node's triangles
  // and, further down, its children.
  const size_t countAt = at + 28 + size_t{4} * children;
  std::memcpy(&own, stream + countAt, 4);
  for (uint32_t i = 0; i < own; ++i) {
    CollisionTree::TriVForBuild tri;
    std::memcpy(&tri, stream + countAt + 4 + sizeof tri * i, sizeof tri);
    // Only the tag is kept, as the stored form needs nothing else. For this to lead back to the
    // same triangle, each tag must equal that triangle's index in the mesh's collision list.
    node.refs.push_back(static_cast<uint32_t>(tri.tag));
  }
  for (uint32_t c = 0; c < children; ++c) {
    uint32_t offset;
    std::memcpy(&offset, stream + at + 28 + size_t{4} * c, 4);
    node.children.push_back(storedNode(stream, countAt + offset));
  }
  return node;
}

TEST(MeshCollisionTree, ReadTreeAndBuiltTreeAnswerTheSameRays) {
  // The seed is fixed, so triangles and rays come out the same on each run with the same library
  // and a failing ray number can be looked at again.
  std::mt19937 rng(51);
  std::uniform_real_distribution<float> world(-10, 10), step(-2, 2);
  constexpr int kTriangles = 300;
  MeshFixture f;
  f.subMeshes = {{stripSubMesh(1)}};
  std::vector<float> points;
  std::vector<CollisionTree::TriVForBuild> build(kTriangles);
  for (int i = 0; i < kTriangles; ++i) {
    const Vect3f p{world(rng), world(rng), world(rng)};
    Vect3f corners[3] = {p, p + Vect3f{step(rng), step(rng), step(rng)}, p + Vect3f{step(rng), step(rng), step(rng)}};
    build[i] = CollisionTree::TriVForBuild{};
    // Triangle i gets tag i and the points 3 * i to 3 * i + 2, so the tag used as a reference
    // finds the same three corners in the mesh. With 300 triangles the highest index is 899, well
    // within uint16_t.
    build[i].tag = i;
    build[i].p = corners[0];
    build[i].q = corners[1];
    build[i].r = corners[2];
    for (const Vect3f& c : corners) points.insert(points.end(), {c.x, c.y, c.z});
    for (int k = 0; k < 3; ++k) f.collisionTriangles.push_back(static_cast<uint16_t>(3 * i + k));
  }
  f.points = points;
  // The mesh stores the nodes the build makes; build fills the boxes it needs first.
  ByteArena stream;
  CollisionTree::buildStream(stream, kTriangles, build.data());
  // The built stream is taken back to its stored form and then read by the mesh. The loader has to
  // undo exactly what was stripped, which the byte comparison below checks.
  f.tree = storedTree(storedNode(stream.data(), 4));
  CollisionTree built;
  built.build(kTriangles, build.data());
  DeliveredMesh m;
  m.deliverBytes(f.bytes());
  // Sizes are compared first because the memcmp after it reads the length of the built buffer from
  // both.
  ASSERT_EQ(m.collisionTree().size(), built.buffer().size());
  EXPECT_EQ(std::memcmp(m.collisionTree().data(), built.buffer().data(), built.buffer().size()), 0);

  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    const Ray ray = preparedSegment(Vect3f{world(rng), world(rng), world(rng)}, Vect3f{world(rng), world(rng), world(rng)});
    float fromMesh = 0, fromBuild = 0;
    const bool meshHit = CollisionTree::intersectRay(m.collisionTree().data(), m.collisionTree().size(), ray, fromMesh);
    // Asserts instead of expecting: once the two trees disagree on a hit, the fractions no longer
    // have to match, so the test stops at the first such ray.
    ASSERT_EQ(meshHit, built.intersectRay(ray, fromBuild)) << "ray " << i;
    EXPECT_NEAR(fromMesh, fromBuild, 0.001f) << "ray " << i;
    // Adds 1 for a hit and 0 for a miss.
    hits += meshHit;
  }
  EXPECT_GT(hits, 100);  // the rays reach the triangles often enough to mean something
}

// ---- The mended reader -------------------------------------------------------------------

TEST(MeshFileDamage, EveryTruncationIsRefusedAndReportedWithTheFileName) {
  MeshFixture f = fullMesh();
  f.skeleton = "body.skel";
  const Bytes whole = f.bytes();
  {
    // The uncut file must load first. Otherwise the refusals below could come from a bad fixture
    // and not from the cut.
    DeliveredMesh m;
    m.deliverBytes(whole);
    ASSERT_EQ(m.subMeshes.size(), 2u);
  }
  // Runs from the empty file up to one byte short of the whole, so the cut falls inside each
  // chunk, count and header in turn.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    DeliveredMesh m("models/cut.mesh");
    refl::forgetNamedDamagedFiles();  // a refused file is named once a process: each case as the first
    testing::internal::CaptureStderr();
    // The mesh gets a copy that really ends at byte n, so a memory checker can catch a read past
    // the cut.
    m.deliverBytes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
    const std::string err = testing::internal::GetCapturedStderr();
    expectRefused(m);
    EXPECT_NE(err.find("models/cut.mesh"), std::string::npos);
    // The first newline has to be the last character. An empty report would pass this too, since
    // npos equals a size of 0 minus 1; the search for the file name above rules that out.
    EXPECT_EQ(err.find('\n'), err.size() - 1);  // one line
  }
}

// Writes a u32 into the bytes of the first chunk of that id of a block.
void patchU32(Bytes& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// A root holding triangle 0 with one child holding triangle 1, the child's offset
// replaced.
Bytes withChildOffset(uint32_t offset) {
  // Root at 4, its child count at 28, the child's offset at 32, its triangle count at 36 and its
  // reference at 40, so the child starts at 44. Offsets count from 36, which makes the right one
  // 8. An offset of 4 lands on the reference at 40, and 0x100 lands at 292 in a tree of 80 bytes.
  TreeNodeFixture root, leaf;
  leaf.refs = {1};
  root.refs = {0};
  root.children = {leaf};
  Bytes tree = storedTree(root);
  patchU32(tree, 32, offset);
  return tree;
}

TEST(MeshFileDamage, ValuesOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    std::function<void(MeshFixture&)> edit;
  };
  // Indexes the list without a check: i must be 0 or 1, the sub-meshes of fullMesh().
  auto sub = [](MeshFixture& f, size_t i) -> SubMeshFixture& { return (*f.subMeshes)[i]; };
  // The bad values sit just over their limits where they can: index 4 with 4 vertices, point 4
  // with 4 points, 5 influences with 4 allowed. The large vertex count is chosen for its product:
  // 0x40000000 * 28 is 7 * 2^32, which is 0 in 32 bits, so a size worked out in 32 bits would seem
  // to fit the chunk.
  const Case cases[] = {
      {"a triangle index at the vertex count", [&](MeshFixture& f) { sub(f, 1).triangles[5] = 4; }},
      {"a stride below the format's 20 bytes",
       [&](MeshFixture& f) {
         SubMeshFixture& s = sub(f, 1);
         // Without bones and tangents the plain format applies, so the limit is 20. With the bones
         // left in, 24 would be the limit and this case would check the same rule as a later one.
         s.bones.reset();
         s.stride = 16;
         s.setPositions({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
       }},
      {"a stride below the tangent format's 28 bytes",
       [&](MeshFixture& f) {
         SubMeshFixture& s = sub(f, 0);
         s.stride = 24;
         s.setPositions({0, 0, 0, 1, 0, 0, 0, 1, 0});
       }},
      {"a stride below the bone format's 24 bytes",
       [&](MeshFixture& f) {
         SubMeshFixture& s = sub(f, 1);
         s.stride = 20;
         s.setPositions({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
       }},
      {"five influences", [&](MeshFixture& f) { sub(f, 1).maxInfluences = 5; }},
      {"influences that would spill into the light bits",
       [&](MeshFixture& f) { sub(f, 1).maxInfluences = 16; }},
      {"a vertex count past the chunk", [&](MeshFixture& f) { sub(f, 0).vertexCount = 0x40000000; }},
      {"a collision triangle naming a missing point",
       [&](MeshFixture& f) { f.collisionTriangles[4] = 4; }},
      {"a tree reference naming a missing collision triangle",
       [&](MeshFixture& f) {
         // The mesh has two collision triangles, 0 and 1, so 2 is the first missing one. The other
         // reference stays valid.
         f.tree = leafTree({0, 2});
       }},
      {"a tree reference naming a missing sub-mesh",
       [&](MeshFixture& f) {
         f.points.reset();
         // The high half is 2, one past the mesh's sub-meshes 0 and 1. The points are removed
         // first so that the reference is taken as sub-mesh and triangle.
         f.tree = leafTree({0x00020000});
       }},
      {"a tree reference naming a missing sub-mesh triangle",
       [&](MeshFixture& f) {
         f.points.reset();
         // Sub-mesh 1 exists but has only triangles 0 and 1, so the low half is one past its end.
         f.tree = leafTree({0x00010002});
       }},
      {"a tree count that disagrees with its references",
       [&](MeshFixture& f) { patchU32(*f.tree, 0, 1); }},
      {"a tree count larger than its bytes could hold",
       [&](MeshFixture& f) { patchU32(*f.tree, 0, 0xFFFFFFF0u); }},
      {"a tree node's triangle count past the tree", [&](MeshFixture& f) { patchU32(*f.tree, 32, 3); }},
      {"a tree node's child count past the tree", [&](MeshFixture& f) { patchU32(*f.tree, 28, 2); }},
      {"a tree shorter than a node", [&](MeshFixture& f) { f.tree = u32s({0, 0, 0}); }},
      {"a child offset past the tree",
       [&](MeshFixture& f) { f.tree = withChildOffset(0x100); }},
      {"a child offset inside its parent's triangles",
       [&](MeshFixture& f) { f.tree = withChildOffset(4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a fresh copy each time, so one case's edit can't carry over and each refusal has
    // a single cause.
    MeshFixture f = fullMesh();
    c.edit(f);
    DeliveredMesh m;
    refl::forgetNamedDamagedFiles();  // a refused file is named once a process: each case as the first
    testing::internal::CaptureStderr();
    m.deliverBytes(f.bytes());
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    expectRefused(m);
  }
}

// Index and reference lists long enough to be checked several at a time: a value at its
// limit is refused wherever it stands in the list, the value below the limit is taken.
TEST(MeshFileDamage, LongIndexListsAreCheckedAtEveryPosition) {
  constexpr uint32_t kTriangles = 13;  // 39 indices over 15 vertices; 13 references
  std::vector<uint32_t> refs(kTriangles);
  // Reference t names triangle t, in the sub-mesh for one fixture and in the mesh's own list for
  // the other. The high half is 0, so the same list suits both.
  for (uint32_t t = 0; t < kTriangles; ++t) refs[t] = t;
  MeshFixture bySubMesh;
  bySubMesh.subMeshes = {{stripSubMesh(kTriangles)}};
  bySubMesh.tree = leafTree(refs);
  MeshFixture byOwn;
  byOwn.subMeshes = {{stripSubMesh(1)}};
  std::vector<float> points;
  // Gives the same points as the strip's vertices, which lets the strip's indices be reused as the
  // collision triangles. 13 triangles of a strip need 13 + 2 = 15 points.
  for (uint32_t i = 0; i < kTriangles + 2; ++i) points.insert(points.end(), {float(i / 2), float(i % 2), 0});
  byOwn.points = points;
  byOwn.collisionTriangles = (*bySubMesh.subMeshes)[0].triangles;
  byOwn.tree = leafTree(refs);

  // Returns whether the file was taken, judged by whether anything was reported. It also checks
  // that a report and an empty mesh go together, so neither a silent refusal nor a reported
  // success gets by.
  auto loads = [](const MeshFixture& f) {
    DeliveredMesh m;
    refl::forgetNamedDamagedFiles();  // a refused file is named once a process: each case as the first
    testing::internal::CaptureStderr();
    m.deliverBytes(f.bytes());
    const bool refused = !testing::internal::GetCapturedStderr().empty();
    EXPECT_EQ(refused, m.subMeshes.empty());
    return !refused;
  };
  const uint16_t vertices = kTriangles + 2;
  // 15 is the first index past the 15 vertices and 14 is the last good one. Both are tried at each
  // of the 39 places, in a copy where only place k is changed, so a check that skips the end of a
  // batch would be noticed.
  for (size_t k = 0; k < 3 * kTriangles; ++k) {
    SCOPED_TRACE(k);
    MeshFixture f = bySubMesh;
    (*f.subMeshes)[0].triangles[k] = vertices;
    EXPECT_FALSE(loads(f));
    (*f.subMeshes)[0].triangles[k] = vertices - 1;
    EXPECT_TRUE(loads(f));
    f = byOwn;
    f.collisionTriangles[k] = vertices;
    EXPECT_FALSE(loads(f));
    f.collisionTriangles[k] = vertices - 1;
    EXPECT_TRUE(loads(f));
  }
  for (size_t k = 0; k < kTriangles; ++k) {
    SCOPED_TRACE(k);
    struct Ref {
      const MeshFixture* base;
      uint32_t ref;
      bool taken;
    } const cases[] = {
        {&bySubMesh, kTriangles, false},          // past the sub-mesh's triangles
        {&bySubMesh, kTriangles - 1, true},
        {&bySubMesh, 0x00010000u, false},         // sub-mesh 1 of one
        {&byOwn, kTriangles, false},              // past the mesh's own triangles
        {&byOwn, 0x00050000u | 3u, true},         // the high half names no sub-mesh here
    };
    for (const Ref& c : cases) {
      // Replaces one reference and leaves the number at 13, so the tree's count still agrees and
      // only the reference itself can be the reason for a refusal.
      std::vector<uint32_t> edited = refs;
      edited[k] = c.ref;
      MeshFixture f = *c.base;
      f.tree = leafTree(edited);
      EXPECT_EQ(loads(f), c.taken) << std::hex << c.ref;
    }
  }
}

// Counts and sizes written over a valid file, each past what its chunk holds.
TEST(MeshFileDamage, CountsPastTheirChunksAreRefused) {
  MeshFixture f = fullMesh();
  const Bytes whole = f.bytes();
  // The positions of the counts in the file, found by their values after the chunk
  // headers the writer lays out.
  const uint32_t chunkTable = 8;
  // Walks the chunk table: the count is at 4, and from 8 on come entries of 8 bytes, an id
  // followed by the chunk's offset. An absent id gives 0, which no chunk can start at because the
  // header is there; the loop over the cases asserts against it.
  auto chunkAt = [&](int32_t id) {
    const uint32_t count = u32At(whole, 4);
    for (uint32_t i = 0; i < count; ++i) {
      int32_t entry;
      std::memcpy(&entry, whole.data() + chunkTable + 8 * i, 4);
      if (entry == id) return u32At(whole, chunkTable + 8 * i + 4);
    }
    return 0u;
  };
  const uint32_t subMeshes = chunkAt(3);
  // The sub-mesh chunk starts with its count, and the blocks follow. A block begins with its own
  // size, counted from that field, so adding the size to the start of the first block gives the
  // start of the second.
  const uint32_t firstSub = subMeshes + 4;
  const uint32_t secondSub = firstSub + u32At(whole, firstSub);
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
  } cases[] = {
      {"name pair count", chunkAt(2), 1000},
      {"sub-mesh count", subMeshes, 3},
      {"sub-mesh count far past the chunk", subMeshes, 0xFFFFFFFFu},
      {"a sub-mesh block size past its chunk", secondSub, 0x10000},
      {"collision point count", chunkAt(4), 0x20000000},
      {"tree byte count", chunkAt(5), 0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops if a chunk was not found, as the patch would otherwise overwrite the start of the file
    // and the refusal would prove nothing about the count.
    ASSERT_NE(c.at, 0u);
    Bytes bytes = whole;
    patchU32(bytes, c.at, c.value);
    DeliveredMesh m;
    refl::forgetNamedDamagedFiles();  // a refused file is named once a process: each case as the first
    testing::internal::CaptureStderr();
    m.deliverBytes(bytes);
    // The text is not looked at, but the capture has to be ended: the test library allows only one
    // stderr capture at a time, and the next case starts another.
    testing::internal::GetCapturedStderr();
    expectRefused(m);
  }
}

// A chain of nodes, each the only child of the one before, the last holding triangle 0.
Bytes chainTree(uint32_t depth) {
  Bytes out;
  // The leading count is the number of triangles in the whole tree, which is 1 however long the
  // chain is.
  put(out, uint32_t{1});
  for (uint32_t i = 0; i < depth; ++i) {
    append(out, floats({0, 0, 0, 1, 1, 1}));
    // Each node takes 36 bytes: an inner one has a child offset and no reference, the last one a
    // reference and no child. A depth of 30,000 therefore gives 4 + 36 * 30,000 = 1,080,004 bytes.
    const bool last = i + 1 == depth;
    put(out, last ? 0u : 1u);
    if (!last) put(out, uint32_t{4});  // right behind this node's triangle count
    put(out, last ? 1u : 0u);
    if (last) put(out, uint32_t{0});
  }
  return out;
}

TEST(MeshFileDamage, HostileTreesAreRefusedOrConvertedWithoutRecursion) {
  TreeNodeFixture leaf;
  leaf.refs = {0};
  TreeNodeFixture root;
  root.children = {leaf};
  // The root's child offset wraps round to the root itself in 32-bit arithmetic.
  Bytes cyclic = storedTree(root);
  // The root is at 4 and its offset is counted from 36. Adding 0 - 32 in 32 bits gives 4 again, so
  // a reader that only checked the sum against the tree's size would go round for ever.
  patchU32(cyclic, 32, static_cast<uint32_t>(0u - 32u));
  // Two children naming one subtree.
  root.children = {leaf, leaf};
  Bytes shared = storedTree(root);
  // The second offset at 36 is given the value of the first, so both children name the leaf at 44.
  // The total is set to 2, the number of triangles a walk would meet by visiting that leaf twice,
  // so the count gives no reason for the refusal.
  patchU32(shared, 32 + 4, u32At(shared, 32));
  patchU32(shared, 0, 2);
  struct Case {
    const char* what;
    Bytes tree;
    bool accepted;
  } cases[] = {
      {"a child offset that wraps back to its ancestor", cyclic, false},
      {"two children naming one subtree", shared, false},
      {"a chain 30,000 nodes deep", chainTree(30000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's own tree is replaced, but its points and triangles stay, so reference 0 is
    // valid in all three trees.
    MeshFixture f = fullMesh();
    f.tree = c.tree;
    DeliveredMesh m;
    refl::forgetNamedDamagedFiles();  // a refused file is named once a process: each case as the first
    testing::internal::CaptureStderr();
    m.deliverBytes(f.bytes());
    testing::internal::GetCapturedStderr();
    if (c.accepted) {
      EXPECT_EQ(m.subMeshes.size(), 2u);
      EXPECT_EQ(m.collisionTree().size(), c.tree.size() + 40);  // exactly the reservation
      // Equal capacity and size show that the output was reserved once at its final length and did
      // not grow while the records were added. The chain has one triangle, hence 40 bytes more
      // than stored.
      EXPECT_EQ(m.collisionTree().capacity(), c.tree.size() + 40);
    } else {
      expectRefused(m);
    }
  }
}

TEST(MeshFileDamage, EmptySubMeshesKeepTheirPlaces) {
  MeshFixture f;
  SubMeshFixture noVertices;
  // A stride of 0 with no vertices must be accepted: the minimum stride of a format doesn't apply
  // to a sub-mesh that has no vertex data.
  noVertices.stride = 0;
  SubMeshFixture noTriangles = stripSubMesh(3);
  noTriangles.triangles.clear();
  f.subMeshes = {{noVertices, noTriangles, stripSubMesh(2)}};
  // References name sub-meshes by position. If the two empty ones were dropped, the strip would
  // move to 0 and this reference would name nothing.
  f.tree = leafTree({0x00020001});  // sub-mesh 2's second triangle
  DeliveredMesh m;
  m.deliverBytes(f.bytes());
  ASSERT_EQ(m.subMeshes.size(), 3u);
  EXPECT_TRUE(m.subMeshes[0]->empty());
  EXPECT_TRUE(m.subMeshes[1]->empty());
  // Having no triangles is enough to count as empty, yet the vertices are kept: a strip of 3
  // triangles has 3 + 2 = 5.
  EXPECT_EQ(m.subMeshes[1]->vertexCount, 5u);
  EXPECT_FALSE(m.subMeshes[2]->empty());
  // One leaf: the record follows the count, the box, the child count and its own count.
  ASSERT_EQ(m.collisionTree().size(), 36u + 44);
  // Triangle 1 of the strip uses vertices 1, 2 and 3, which are (0, 1, 0), (1, 0, 0) and (1, 1,
  // 0).
  expectRecord(m.collisionTree(), 36, v3(0, 1, 0), v3(1, 0, 0), v3(1, 1, 0), 0x00020001);
}

// ---- Device objects ----------------------------------------------------------------------

class MeshDeviceTest : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
  }
  // Asks twice: with a null array GetDeclaration only gives the number of elements, and the second
  // call fills a vector of that length. The end marker is counted too, so the lists compared with
  // this one must finish with kDeclEnd.
  std::vector<VertexElement> elementsOf(VertexDeclaration* d) {
    uint32_t n = 0;
    d->GetDeclaration(nullptr, &n);
    std::vector<VertexElement> out(n);
    d->GetDeclaration(out.data(), &n);
    return out;
  }
};

bool sameElement(const VertexElement& a, const VertexElement& b) {
  return a.stream == b.stream && a.offset == b.offset && a.type == b.type && a.method == b.method &&
         a.usage == b.usage && a.usageIndex == b.usageIndex;
}

TEST_F(MeshDeviceTest, SixDeclarationsInTableOrderMadeOnceAndReleasedByTheReset) {
  using namespace plat::gfx::decltype_;
  namespace u = plat::gfx::declusage;
  const VertexElement position{0, 0, Float3, 0, u::Position, 0};
  const VertexElement uv{0, 12, Short2, 0, u::TexCoord, 0};
  // Taken before the declarations exist, so the later checks count only what this test adds and
  // don't depend on what the fixture made.
  const uint32_t before = ref->liveResourceCount();
  struct Case {
    bool tangents;
    int32_t boneClass;
    uint32_t size;
    std::vector<VertexElement> rest;  // after position and texture coordinate
  } cases[] = {
      {false, 0, 20, {{0, 16, Short2, 0, u::Normal, 0}}},
      {false, 1, 24, {{0, 16, Short2, 0, u::Normal, 0}, {0, 20, Color, 0, u::TexCoord, 1}}},
      {false, 2, 28,
       {{0, 16, Short2, 0, u::Normal, 0}, {0, 20, Color, 0, u::TexCoord, 1},
        {0, 24, Color, 0, u::TexCoord, 2}}},
      {true, 0, 28, {{0, 16, Short2, 0, u::Normal, 0}, {0, 20, Short4, 0, u::Tangent, 0}}},
      {true, 1, 32,
       {{0, 16, Short2, 0, u::Normal, 0}, {0, 20, Short4, 0, u::Tangent, 0},
        {0, 28, Color, 0, u::TexCoord, 1}}},
      {true, 2, 36,
       {{0, 16, Short2, 0, u::Normal, 0}, {0, 20, Short4, 0, u::Tangent, 0},
        {0, 28, Color, 0, u::TexCoord, 1}, {0, 32, Color, 0, u::TexCoord, 2}}},
  };
  // The table is ordered by tangents first and bone class second, so entry i is 3 * tangents +
  // boneClass: tangents with class 1 is entry 4. The cases above are listed in that order and are
  // compared by index.
  CreateMeshVertexDeclarations();
  const auto& table = MeshVertexDeclarations().table();
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(ref->liveResourceCount(), before + 6);
  for (size_t i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    VertexDeclaration* d = GetMeshVertexDeclaration(c.tangents, c.boneClass);
    // Compares pointers: the look-up must return the table's own declaration and not make another,
    // which the resource count would also show.
    EXPECT_EQ(d, table[i]);
    EXPECT_EQ(MeshVertexSize(c.tangents, c.boneClass), c.size);
    std::vector<VertexElement> expected{position, uv};
    expected.insert(expected.end(), c.rest.begin(), c.rest.end());
    expected.push_back(plat::gfx::kDeclEnd);
    const std::vector<VertexElement> got = elementsOf(d);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t e = 0; e < got.size(); ++e) EXPECT_TRUE(sameElement(got[e], expected[e])) << e;
  }
  CreateMeshVertexDeclarations();  // made once
  EXPECT_EQ(ref->liveResourceCount(), before + 6);

  // Resets the registered static objects, among them the declaration set. The live count has to
  // return to its starting value, which shows that the six declarations were released.
  StaticObjectBase::resetAll();
  EXPECT_TRUE(MeshVertexDeclarations().table().empty());
  EXPECT_EQ(ref->liveResourceCount(), before);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MeshDeviceTest, BlockIndexOutOfRangeIsReportedAndCountsNoBytes) {
  MultiVertexDeclaration& set = MeshVertexDeclarations();
  // Block 0 in each slot gives 20 bytes. Slot 1 supplies 4 of them, so with its index out of range
  // 16 are left.
  EXPECT_EQ(set.stride({0, 2, 0, 0, 0}), 16u);  // slot 1 has no block 2: it counts 0
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(u"Block Index Out Of Range"), std::u16string::npos);
  // A stride can leave out a bad slot, but a declaration can't be picked with one, so get returns
  // null. Each of the three calls in this test adds one message, which is why the count goes 1, 2,
  // 3.
  EXPECT_EQ(set.get({0, 0, 3, 0, 0}), nullptr);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(set.stride({0, 0, 0, 1, 0}), 20u);  // an empty slot has block 0 only
  EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(MeshDeviceTest, PerSlotStreamsStartEachSlotAtOffsetZero) {
  using namespace plat::gfx::decltype_;
  namespace u = plat::gfx::declusage;
  using Slot = MultiVertexDeclaration::Slot;
  MultiVertexDeclaration terrain(
      MultiVertexDeclaration::Streams::PerSlot,
      {Slot{{}, {{Float1, u::Position, 0, 0}, {Short2, u::Normal, 0, 0}},
            {{Float3, u::Position, 0, 0}, {Short2, u::Normal, 0, 0}}},
       Slot{{{Short2, u::TexCoord, 0, 0}, {Float2, u::TexCoord, 1, 0}}}, Slot{}, Slot{}, Slot{}});
  // The product of the block counts: 3 in slot 0, 1 in slot 1, and an empty slot counts as 1. The
  // empty first block of slot 0 counts as a block as well.
  EXPECT_EQ(terrain.combinations(), 3);
  // The second argument picks the stream. Block 2 of slot 0 is a Float3 and a Short2, 12 + 4 = 16
  // bytes, and slot 1 is a Short2 and a Float2, 4 + 8 = 12.
  EXPECT_EQ(terrain.stride({2, 0, 0, 0, 0}, 0), 16u);
  EXPECT_EQ(terrain.stride({2, 0, 0, 0, 0}, 1), 12u);
  VertexDeclaration* d = terrain.get({1, 0, 0, 0, 0});
  ASSERT_NE(d, nullptr);
  // The first get makes all three combinations, not only the one asked for.
  EXPECT_EQ(terrain.table().size(), 3u);
  const std::vector<VertexElement> got = elementsOf(d);
  // Offsets start again at 0 when the stream number changes. In a single stream the first texture
  // coordinate would come at 8, after the Float1 and the Short2.
  const VertexElement expected[] = {{0, 0, Float1, 0, u::Position, 0},
                                    {0, 4, Short2, 0, u::Normal, 0},
                                    {1, 0, Short2, 0, u::TexCoord, 0},
                                    {1, 4, Float2, 0, u::TexCoord, 1},
                                    plat::gfx::kDeclEnd};
  ASSERT_EQ(got.size(), 5u);
  for (size_t e = 0; e < got.size(); ++e) EXPECT_TRUE(sameElement(got[e], expected[e])) << e;
  terrain.release();
  EXPECT_TRUE(terrain.table().empty());
}

TEST_F(MeshDeviceTest, CreateAndFillMakesWriteOnlyDefaultPoolBuffers) {
  const Bytes vertices = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<uint16_t> indices = {0, 1, 2};
  ::VertexBuffer vb;
  ::IndexBuffer ib;
  // The second round uses the same two objects after a device reset, which shows that an emptied
  // buffer can be filled again without being set up anew.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "after a device reset");
    ASSERT_TRUE(::VertexBuffer::createAndFill(vb, 12, vertices.data()));
    ASSERT_TRUE(::IndexBuffer::createAndFill(ib, 6, indices.data()));
    BufferDesc vd{}, id{};
    vb.buffer->GetDesc(&vd);
    ib.buffer->GetDesc(&id);
    EXPECT_EQ(vd.pool, pool::Default);
    EXPECT_EQ(vd.usage, usage::WriteOnly);
    EXPECT_EQ(vd.size, 12u);
    EXPECT_EQ(id.pool, pool::Default);
    EXPECT_EQ(id.usage, usage::WriteOnly);
    EXPECT_EQ(id.format, fmt::Index16);
    EXPECT_EQ(plat::gfx::bufferBytes(vb.buffer), vertices);
    // The three 16-bit indices as bytes, low byte first, 6 in all, which is the size passed to
    // createAndFill.
    EXPECT_EQ(plat::gfx::bufferBytes(ib.buffer), Bytes({0, 0, 1, 0, 2, 0}));
    ref->loseDevice();
    // A reset must fail while the device is still lost. Only after regainDevice can it succeed,
    // and by then the default-pool buffers have to be released, because such resources block a
    // reset.
    EXPECT_FALSE(g_renderDevice.reset());
    ref->regainDevice();
    ASSERT_TRUE(g_renderDevice.reset());
    EXPECT_EQ(vb.buffer, nullptr);  // released with the device: made again on next use
    EXPECT_EQ(ib.buffer, nullptr);
  }
  // Two failures, one for each call below. A failed creation must return false and leave the
  // pointer null, so that a caller can't take it for a filled buffer.
  device->failCreations = 2;
  EXPECT_FALSE(::VertexBuffer::createAndFill(vb, 12, vertices.data()));
  EXPECT_FALSE(::IndexBuffer::createAndFill(ib, 6, indices.data()));
  EXPECT_EQ(vb.buffer, nullptr);
  EXPECT_EQ(ib.buffer, nullptr);
  EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
}

TEST_F(MeshDeviceTest, LoadedSubMeshesTakeTheirDeclarations) {
  DeliveredMesh m;
  m.deliverBytes(fullMesh().bytes());
  ASSERT_EQ(m.subMeshes.size(), 2u);
  EXPECT_EQ(m.subMeshes[0]->declaration, GetMeshVertexDeclaration(true, 0));
  EXPECT_EQ(m.subMeshes[1]->declaration, GetMeshVertexDeclaration(false, 1));
  // The comparisons above would also hold if both sides were null, so this makes sure that a
  // declaration was really there.
  EXPECT_NE(m.subMeshes[1]->declaration, nullptr);
}

}  // namespace
}  // namespace render_test

// The list of load callbacks: waiters listed before the file is read are each called
// once after it (with the mesh's data in place), one that waits on a read mesh is called
// at once, one cancelled or gone before the read is not called, and a mesh that goes
// first lets its waiters go.
TEST(MeshLoadCallbacks, RunOnceWhenTheFileHasBeenRead) {
  // Notes the number of pairs at each call. The length of the list tells how often it was called,
  // and a value of 2 tells that the mesh's data was already in place at that moment.
  struct Recorder final : MeshLoadWaiter {
    std::vector<size_t> seen;  // the mesh's pair count at each call
    void onMeshLoaded(Mesh& mesh) override { seen.push_back(mesh.texturePairs.size()); }
  };
  render_test::MeshFixture f;
  f.pairs = std::vector<render_test::MeshFixture::Pair>{{u"a", "ta"}, {u"b", "tb"}};
  auto m = std::make_unique<render_test::DeliveredMesh>();
  Recorder first, second, cancelled, late;
  {
    // Goes out of scope while still on the list, so its destruction has to take it off. Otherwise
    // the delivery below would call an object that no longer exists.
    Recorder gone;
    m->wait(gone);
  }
  m->wait(first);
  m->wait(second);
  m->wait(cancelled);
  m->wait(second);  // waiting again keeps one entry
  cancelled.cancel();
  // Checked before and after the delivery: a waiter is waiting from wait() until its call has been
  // made.
  EXPECT_TRUE(first.waiting());
  m->deliverBytes(f.bytes());
  EXPECT_EQ(first.seen, std::vector<size_t>{2});
  EXPECT_EQ(second.seen, std::vector<size_t>{2});
  EXPECT_TRUE(cancelled.seen.empty());
  EXPECT_FALSE(first.waiting());
  m->wait(late);
  // The call comes from within wait() itself, since nothing is delivered afterwards. The waiter is
  // not put on the list, so it is not waiting when wait() returns.
  EXPECT_EQ(late.seen, std::vector<size_t>{2});
  EXPECT_FALSE(late.waiting());

  auto unread = std::make_unique<render_test::DeliveredMesh>();
  // A waiter that has been called can be used again on another mesh. This one is destroyed unread,
  // so the waiter must be let go without a call: its list still has the one entry from the first
  // mesh.
  unread->wait(first);
  unread.reset();
  EXPECT_FALSE(first.waiting());
  EXPECT_EQ(first.seen.size(), 1u);
}

/*
 * Checks attach points, their attachments and the model instance calls that reach them, using a
 * recording attachment kind in place of the real sound, capsule and model kinds. The fixture
 * registers creators for that kind in its factory and a global hook that finds the instance a
 * model attachment holds. Tests then load records or build points by hand, drive the owner, and
 * read back the call counts, the last pose and the list membership. Later tests cover capsule ray
 * hits, radius handlers and copied shading on the same owner, and the drawer's list without the
 * fixture.
 */
#include "models/attach/attachment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/msgbox.h"

namespace {

using servlib::storage_file_c;
using servlib::storage_folder_c;
using Bytes = std::vector<uint8_t>;

// The least a model instance needs here: it belongs to no scene, and its carrier matrix is a plain
// field a test can set, so pose results depend only on the numbers in the test.
class test_instance_c final : public model_instance_c {
 public:
  location_c* location() override { return nullptr; }
  location_c* set_location(location_c*) override { return nullptr; }
  Mat4f carrier_matrix() const override { return carrier; }
  Mat4f carrier = Translation(0, 0, 0);

  // Matrices keep the translation in row 3, so points are row vectors and a local matrix is
  // applied before the placement.
  static Mat4f Translation(float x, float y, float z) {
    Mat4f m;
    m.setUniform(1);
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
  }
};

// A kind of its own that records what the set asks of it; its letter is chosen per slot.
class rec_attachment_c final : public attachment_c {
 public:
  rec_attachment_c(attach_point_c* p, const char* letter) : attachment_c(p), letter(letter) {}
  // The comma operator counts the call and then returns the configured answer. With the default of
  // 3 the attachment goes on being updated after a start, which the updatablesHead checks rely on.
  uint32_t start() override { return ++starts, startAnswer; }
  // Keeps the pose the base class worked out, so a test can compare what update() hands on with
  // what world_pose() returns.
  uint32_t update_pose(const Mat4f& pose) override { return lastPose = pose, 3; }
  uint32_t bind() override { return ++binds, bindAnswer; }
  uint32_t stop() override { return ++stops, 1; }
  const char* type_letter() const override { return letter; }

  const char* letter;
  uint32_t startAnswer = 3;
  uint32_t bindAnswer = 1;
  int starts = 0, stops = 0, binds = 0;
  Mat4f lastPose;
  // Owned by the attachment, so pointers taken with child.get() are valid only as long as the
  // attachment lives.
  std::unique_ptr<test_instance_c> child;  // 'm': the instance it holds
};

// The unchecked cast holds because the creators installed in SetUp make only rec_attachment_c,
// whichever of the three letters is asked for.
rec_attachment_c* Rec(attachment_c* a) { return static_cast<rec_attachment_c*>(a); }

// The serialised bytes of an item, which lets two whole trees be compared with one equality check.
Bytes Write(const servlib::storage_item_base_c& item) {
  servlib::stream_output_memory_c out;
  EXPECT_TRUE(item.write(out, 0));
  return Bytes(out.data(), out.data() + out.size());
}

// The folder is added while still empty and filled afterwards through the returned pointer, which
// is how the nested records below are built from the outside in.
storage_folder_c* Folder(storage_folder_c& parent, const char* name) {
  auto* f = new storage_folder_c(name);
  parent.add(f);
  return f;
}

// The size is passed separately from the data so that a record can be cut short on purpose, as the
// 60-byte matrix in Description is.
void Blob(storage_folder_c& parent, const char* name, const void* bytes, uint32_t n) {
  auto* f = new storage_file_c();
  f->name = name;
  f->set(bytes, n);
  parent.add(f);
}

// A single-entry condition on logic field 5. It serves both as a record to save and load and as
// the guard that the switching test opens by setting that field to 2.
condition_s FieldFiveEquals(uint32_t value) {
  condition_s c;
  c.append({condition_s::kPass, condition_s::kDefault, value, 5, 0});
  return c;
}

class Attachments : public ::testing::Test {
 protected:
  // The factory belongs to the fixture, but AttachmentHooks() is shared by the whole process,
  // which is why TearDown has to undo that part.
  void SetUp() override {
    fabrika_c& f = fabrika;
    f.set_attachment_creator(fabrika_c::sound, [](attach_point_c* p) -> attachment_c* {
      return new rec_attachment_c(p, "s");
    });
    f.set_attachment_creator(fabrika_c::collision_capsule, [](attach_point_c* p) -> attachment_c* {
      return new rec_attachment_c(p, "k");
    });
    f.set_attachment_creator(fabrika_c::model, [](attach_point_c* p) -> attachment_c* {
      auto* a = new rec_attachment_c(p, "m");
      a->child = std::make_unique<test_instance_c>();
      return a;
    });
    // Only the 'm' creator fills child, so the hook answers null for sounds and capsules.
    AttachmentHooks().model_instance = [](const attachment_c& a) -> model_instance_c* {
      return static_cast<const rec_attachment_c&>(a).child.get();
    };
  }
  // Also drops a holder hook installed inside a test. It runs before the fixture's members are
  // destroyed, so the owner goes away with the default hooks in place.
  void TearDown() override { AttachmentHooks() = attachment_hooks_s{}; }

  // A model attachment made at run time on the point.
  rec_attachment_c* AddModel(attach_point_c& p, uint32_t label = 0) {
    // The record carries no "flg", so the attachment starts with kOptionDefault set; tests that
    // need exact flags overwrite them afterwards.
    storage_folder_c record("m");
    attachment_c* a = fabrika.create_attachment(&record, &p);
    a->label = label;
    p.append(a);
    return Rec(a);
  }

  fabrika_c fabrika;
  test_instance_c owner;
};

// ---- records -------------------------------------------------------------------------------

// The description of two points: an 'm' point with a recorded attachment (run-time flag
// bits in its record), an unknown letter, an unnamed folder, a value item and a capsule
// without "flg"; an 'a' point with a stored type outside the table; and a point of an
// unknown letter.
storage_folder_c* Description(storage_folder_c& attchs) {
  // "ats" under "m0" gets six items: "s", "zz", an unnamed folder, the value "sx", "k" and a
  // second "s". Three of them are loadable, and of the three points "x" is dropped, which gives
  // the sizes 3 and 2 in the test.
  storage_folder_c* pts = Folder(attchs, "pts");
  storage_folder_c* m = Folder(*pts, "m0");
  m->add_uint("uid", 1);
  Mat4f mat = test_instance_c::Translation(1, 2, 3);
  Blob(*m, "mat", mat.m, 64);
  storage_folder_c* ats = Folder(*m, "ats");
  storage_folder_c* s = Folder(*ats, "s");
  s->add_uint("uid", 10);
  s->add_uint("lbl", 4);
  // Bits 8 to 15 are all set here and must be masked on load: 0x1FF05 becomes 0x10005, leaving the
  // stored bits on both sides of that range.
  s->add_uint("flg", 0x1FF05);
  Blob(*s, "atr", mat.m, 64);
  condition_s cnd = FieldFiveEquals(2);
  cnd.save(*Folder(*s, "cnd"));
  Folder(*ats, "zz")->add_uint("uid", 11);
  Folder(*ats, "");
  ats->add_uint("sx", 12);
  Folder(*ats, "k")->add_uint("uid", 13);
  storage_folder_c* sb = Folder(*ats, "s");
  sb->add_uint("uid", 14);
  Blob(*sb, "atr", mat.m, 60);  // not 64 bytes: no relative matrix
  m->add_uint("typ", 3);
  storage_folder_c* a = Folder(*pts, "a");
  a->add_uint("uid", 2);
  Folder(*a, "ats");
  a->add_uint("typ", 40);
  a->add_str("bnd", "body");
  Folder(*pts, "x")->add_uint("uid", 3);
  return pts;
}

// Each point saves into a folder created without a name and names it itself, so a point loaded
// from "m0" comes back as "m".
storage_folder_c* SaveSet(attachments_c& set, storage_folder_c& attchs) {
  storage_folder_c* pts = Folder(attchs, "pts");
  for (attach_point_c* p : set.points) p->save(*Folder(*pts, ""));
  return pts;
}

// The reference for the byte comparison is the first save, not Description: loading drops unknown
// items and masks flags, so only a save of what was loaded can be reproduced exactly.
TEST_F(Attachments, RecordsLoadSkippingUnknownLettersAndSaveBackTheSameBytes) {
  storage_folder_c attchs;
  Description(attchs);
  attachments_c set(&owner);
  set.load_points(attchs);
  ASSERT_EQ(set.points.size(), 2u);
  attach_point_c& m = *set.points[0];
  EXPECT_NE(dynamic_cast<attach_point_model_c*>(&m), nullptr);
  EXPECT_NE(dynamic_cast<attach_point_ab_c*>(set.points[1]), nullptr);
  EXPECT_EQ(m.uid, 1u);
  EXPECT_EQ(m.type, 3);
  EXPECT_EQ(m.mat.m[3][2], 3.0f);
  EXPECT_EQ(set.points[1]->type, 40);  // kept as stored
  EXPECT_STREQ(static_cast<attach_point_ab_c*>(set.points[1])->bnd.c_str(), "body");
  ASSERT_EQ(m.attachments.size(), 3u);
  attachment_c& s = *m.attachments[0];
  EXPECT_EQ(s.uid, 10u);
  EXPECT_EQ(s.label, 4u);
  EXPECT_EQ(s.flags, 0x10005u);  // bits 8-15 of the record ignored
  ASSERT_TRUE(s.atr);
  ASSERT_TRUE(s.cnd);
  EXPECT_EQ(s.cnd->bytes, FieldFiveEquals(2).bytes);
  EXPECT_EQ(m.attachments[1]->uid, 13u);
  EXPECT_EQ(m.attachments[1]->flags, attachment_c::kOptionDefault);  // 'k' without "flg"
  EXPECT_EQ(m.attachments[2]->flags, 0u);                             // 's' without "flg"
  EXPECT_FALSE(m.attachments[2]->atr);

  // Run-time bits survive a reload of the record and are never saved; an attachment
  // added at run time is left out.
  s.flags |= attachment_c::kShown | attachment_c::kRunning;
  // Makes four attachments on the point, of which the saved "ats" must hold three.
  AddModel(m)->flags |= attachment_c::kRunTime;
  storage_folder_c first;
  SaveSet(set, first);
  storage_folder_c* savedS = first.get_folder("pts")->get_folder("m")->get_folder("ats");
  ASSERT_NE(savedS, nullptr);
  EXPECT_EQ(savedS->count(), 3u);
  EXPECT_EQ(savedS->get_folder("s")->child(uint32_t(savedS->get_folder("s")->find("flg")))->get_uint(), 0x10005u);
  // The load replaces the stored bits and leaves the run-time ones, so kShown and kRunning set
  // above are still there beside 0x10005.
  s.load(*savedS->get_folder("s"));
  EXPECT_EQ(s.flags, 0x10005u | attachment_c::kShown | attachment_c::kRunning);

  attachments_c again(&owner);
  again.load_points(first);
  storage_folder_c second;
  SaveSet(again, second);
  EXPECT_EQ(Write(first), Write(second));
}

TEST_F(Attachments, ModelKindWithoutFlagsGetsTheOptionDefault) {
  attach_point_model_c p(&owner);
  EXPECT_EQ(AddModel(p)->flags, attachment_c::kOptionDefault);
}

// b and c share uid 7 on the second point, and b wins because it was appended first. A uid nobody
// has gives null.
TEST_F(Attachments, FindByUidReturnsTheFirstMatchInPointOrder) {
  attachments_c set(&owner);
  set.points.push_back(new attach_point_model_c(&owner));
  set.points.push_back(new attach_point_model_c(&owner));
  rec_attachment_c* a = AddModel(*set.points[0]);
  rec_attachment_c* b = AddModel(*set.points[1]);
  rec_attachment_c* c = AddModel(*set.points[1]);
  a->uid = 5, b->uid = 7, c->uid = 7;
  EXPECT_EQ(set.find_by_uid(7), b);
  EXPECT_EQ(set.find_by_uid(5), a);
  EXPECT_EQ(set.find_by_uid(9), nullptr);
}

// ---- poses ---------------------------------------------------------------------------------

Mat4f Rows(std::initializer_list<std::initializer_list<float>> rows) {
  // Values go straight to m.m[r][c], so callers must pass no more than four rows of four.
  Mat4f m;
  int r = 0;
  for (auto row : rows) {
    int c = 0;
    for (float v : row) m.m[r][c++] = v;
    ++r;
  }
  return m;
}

// The label names the table case in a failure, as one loop runs them all.
void ExpectNear(const Mat4f& got, const Mat4f& want, const std::string& label) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.m[r][c], want.m[r][c], 1e-5f) << label << " [" << r << "][" << c << "]";
}

TEST_F(Attachments, WorldPosesFollowTheMatrixFormsAndFlags) {
  // The owner is scaled by 2 and placed at (1, 2, 3).
  const Mat4f placed = Rows({{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}});
  owner.set_placement_matrix(placed);
  // Set for all cases, yet only the one with kCarrier may show it: its x is 1 + 10 = 11, while the
  // others ignore the carrier.
  owner.carrier = test_instance_c::Translation(10, 0, 0);
  const Mat4f identity = test_instance_c::Translation(0, 0, 0);
  const Mat4f up = test_instance_c::Translation(0, 0, 1);
  // A quarter turn about Z: x goes to y.
  const Mat4f turn = Rows({{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 1}});
  // Axis-scale: x of length 3, y and z of length 1, position (1, 0, 0).
  const Mat4f axes = Rows({{1, 0, 0, 3}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 0, -1}});
  // A default matrix on a point means it has no local matrix, so the pose is the placement itself.
  const Mat4f none = Mat4f{};
  // Positions go through the owner's scale: offset (0, 0, 1) gives z = 3 + 2 x 1 = 5, and (1, 0,
  // 0) gives x = 1 + 2 x 1 = 3. Axes differ by form: an ordinary matrix takes the scale and its
  // rows get length 2, while axis-scale keeps its stored lengths 3, 1, 1. That form holds the
  // lengths in the fourth column and is marked by -1 in the corner. Own orientation drops the
  // placement's scale from the axes but still uses it for the position.
  struct Case {
    const char* label;
    Mat4f pointMat;
    bool hasAtr;
    Mat4f atr;
    uint32_t flags;
    Mat4f want;
  } cases[] = {
      {"no atr: the point's pose", identity, false, {}, 0, placed},
      {"point without local matrix", none, false, {}, 0, placed},
      {"ordinary point matrix", up, false, {}, 0, Rows({{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 5, 1}})},
      {"axis-scale point keeps its lengths", axes, false, {}, 0,
       Rows({{3, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, 2, 3, 1}})},
      {"ordinary atr", identity, true, turn, 0, Rows({{0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 2, 0}, {1, 2, 5, 1}})},
      {"own orientation", identity, true, turn, attachment_c::kOwnOrientation,
       Rows({{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 5, 1}})},
      {"axis-scale atr keeps its lengths", identity, true, axes, 0,
       Rows({{3, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, 2, 3, 1}})},
      {"carrier", identity, true, up, attachment_c::kCarrier,
       Rows({{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {11, 2, 5, 1}})},
  };
  for (const Case& c : cases) {
    attach_point_model_c p(&owner);
    p.mat = c.pointMat;
    rec_attachment_c* a = AddModel(p);
    // Replaces the option default from AddModel, so only the case's own flags shape the pose.
    a->flags = c.flags;
    if (c.hasAtr) a->atr = std::make_unique<Mat4f>(c.atr);
    ExpectNear(a->world_pose(0), c.want, c.label);
    // The same pose must arrive by both routes: asked for directly, and through the frame update
    // that ends in update_pose.
    EXPECT_TRUE(a->update(owner)) << c.label;
    ExpectNear(a->lastPose, c.want, c.label);
  }
}

// A point already in axis-scale form converts what it is given: row (0, 4, 0) is stored as
// direction (0, 1, 0) with length 4, row (2, 0, 0) as (1, 0, 0) with length 2, and the corner
// stays -1. Only clear_matrix leaves the form.
TEST_F(Attachments, AxisScaleFormIsStickyUnderSetMatrix) {
  attach_point_model_c p(&owner);
  p.mat = Rows({{1, 0, 0, 3}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, -1}});
  p.set_matrix(Rows({{0, 4, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}));
  ExpectNear(p.mat, Rows({{0, 1, 0, 4}, {1, 0, 0, 2}, {0, 0, 1, 1}, {5, 6, 7, -1}}), "sticky");
  p.clear_matrix();
  EXPECT_EQ(MatrixForm(p.mat), matrix_form_e::none);
}

// "body" is a real part of the model, so the lookup fails only for want of the '?' that separates
// part and bone. The point then follows the placement, and the failure is remembered in source
// until set_matrix resets it.
TEST_F(Attachments, BonePathWithoutQuestionMarkStaysUnresolved) {
  auto* m = new model_c(7);
  // Gives the owner a reference to the new model in exchange for the one released with its old
  // model below.
  m->addRef();
  m->core.parts.resize(1);
  m->core.parts[0].meshName = "body";
  m->core.loaded = true;
  owner.model->release();
  owner.model = m;
  // Must follow the swap, so that the instance's parts are those of the new model.
  owner.refresh_parts();
  owner.set_placement_matrix(test_instance_c::Translation(4, 5, 6));
  attach_point_ab_c p(&owner);
  p.bnd = "body";
  Mat4f pose;
  p.pose(pose, 0);
  EXPECT_EQ(p.source, attach_point_ab_c::kNotFound);
  EXPECT_EQ(p.bone, -1);
  ExpectNear(pose, test_instance_c::Translation(4, 5, 6), "follows the placement");
  EXPECT_EQ(p.sample_bone(300), 0);
  p.set_matrix(test_instance_c::Translation(0, 0, 0));
  EXPECT_EQ(p.source, 0);  // resolved again on the next pose
}

// ---- switching -----------------------------------------------------------------------------

TEST_F(Attachments, ConditionsShowAndHideAttachments) {
  attachments_c* set = new attachments_c(&owner);
  // The set has to hang on the owner, because the later logic change reaches the attachments
  // through the owner's listeners.
  owner.attachments = set;
  set->points.push_back(new attach_point_model_c(&owner));
  rec_attachment_c* plain = AddModel(*set->points[0]);
  rec_attachment_c* guarded = AddModel(*set->points[0]);
  guarded->cnd = std::make_unique<condition_s>(FieldFiveEquals(2));
  set->update_conditions();
  // Only the attachment with a condition listens for logic changes. Field 5 is not yet 2, so it is
  // stopped rather than started, while the unconditional one is shown at once.
  EXPECT_EQ(owner.logicListeners, std::vector<void*>{guarded});
  EXPECT_EQ(guarded->starts, 0);
  EXPECT_GE(guarded->stops, 1);
  EXPECT_TRUE(plain->flags & attachment_c::kShown);

  // A changed logic value re-evaluates the listeners.
  owner.logic_.set(5, 2);
  owner.logic_.changed(5);
  EXPECT_EQ(guarded->starts, 1);
  // Tests membership of the owner's update list. A single entry has neither neighbour, so being
  // the head has to count as well.
  EXPECT_TRUE(guarded->prev || guarded->next || owner.updatablesHead == guarded);

  set->hide_everything();
  EXPECT_TRUE(owner.logicListeners.empty());
  EXPECT_FALSE(guarded->flags & attachment_c::kShown);
}

// Label 5 is on an attachment and on another inside the model it carries. Hiding stops the outer
// one alone, showing starts both, and label 6 stays untouched.
TEST_F(Attachments, LabelsSwitchAndAHiddenLabelDoesNotDescend) {
  attach_point_c* p = owner.get_attach_point(APT_HELMET, true);
  rec_attachment_c* carried = AddModel(*p, 5);
  rec_attachment_c* other = AddModel(*p, 6);
  attach_point_c* inner = carried->child->get_attach_point(APT_MASK, true);
  rec_attachment_c* deep = AddModel(*inner, 5);

  owner.set_label_visible(5, false);
  EXPECT_EQ(carried->stops, 1);
  EXPECT_EQ(deep->stops, 0);
  EXPECT_EQ(other->stops, 0);

  owner.set_label_visible(5, true);
  EXPECT_EQ(carried->starts, 1);
  EXPECT_EQ(deep->starts, 1);
  EXPECT_EQ(other->starts, 0);
  // start answered 3, so the attachment was put on its owner's update list.
  EXPECT_EQ(owner.updatablesHead, carried);  // started kinds keep updating
}

// The bone point an attached model hangs from, found through the chain of holders.
TEST_F(Attachments, BoneAttachPointIsTheFirstBonePointUpTheHolders) {
  // Static so that the hook's lambda can use it without a capture, and cleared first because it
  // outlives a run of the test and would keep pointers to destroyed instances.
  static std::map<const model_instance_c*, attachment_c*> holders;
  holders.clear();
  AttachmentHooks().holder = [](const model_instance_c& i) -> attachment_c* {
    auto it = holders.find(&i);
    return it == holders.end() ? nullptr : it->second;
  };
  attach_point_c* onModel = owner.get_attach_point(APT_HELMET, true);
  rec_attachment_c* first = AddModel(*onModel);  // owner -> first child, on a model point
  holders[first->child.get()] = first;
  auto* bone = new attach_point_ab_c(first->child.get());
  first->child->add_attach_point(bone);
  rec_attachment_c* second = AddModel(*bone);  // first child -> second, on a bone point
  holders[second->child.get()] = second;
  attach_point_c* inner = second->child->get_attach_point(APT_MASK, true);
  rec_attachment_c* third = AddModel(*inner);  // second -> third, on a model point
  holders[third->child.get()] = third;

  // third hangs from a model point, so the search climbs to its holder's instance, second's child,
  // which hangs from the bone point. first's child climbs to the owner, which has no holder, and
  // ends with null.
  EXPECT_EQ(find_bone_attach_point(*third->child), bone);
  EXPECT_EQ(find_bone_attach_point(*second->child), bone);
  EXPECT_EQ(find_bone_attach_point(*first->child), nullptr) << "up to a plain instance";
  EXPECT_EQ(find_bone_attach_point(owner), nullptr);
}

// Frame actions switch one attachment by uid: the first match point by point.
TEST_F(Attachments, SwitchingByUidStartsAndStopsTheFirstMatch) {
  // With no attachment set at all, starting reports false and stopping does nothing; neither may
  // need a set to exist.
  EXPECT_FALSE(owner.start_attachment(7)) << "an instance without attachments";
  owner.stop_attachment(7);
  attach_point_c* p = owner.get_attach_point(APT_HELMET, true);
  attach_point_c* q = owner.get_attach_point(APT_MASK, true);
  rec_attachment_c* first = AddModel(*p);
  rec_attachment_c* second = AddModel(*q);
  first->uid = 7, second->uid = 7;

  EXPECT_TRUE(owner.start_attachment(7));
  EXPECT_EQ(first->starts, 1);
  EXPECT_EQ(second->starts, 0);
  // A start by uid also puts the attachment on the update list, as its answer of 3 asks.
  EXPECT_EQ(owner.updatablesHead, first);
  owner.stop_attachment(7);
  EXPECT_EQ(first->stops, 1);
  EXPECT_EQ(second->stops, 0);
  EXPECT_FALSE(owner.start_attachment(8));
}

TEST_F(Attachments, AttachPointsAndAttachedModels) {
  // Passing false only looks: nothing is found and no attachment set is created as a side effect.
  // Passing true below creates both, and later calls return that same point.
  EXPECT_EQ(owner.get_attach_point(APT_HELMET, false), nullptr);
  EXPECT_EQ(owner.attachments, nullptr);
  attach_point_c* p = owner.get_attach_point(APT_HELMET, true);
  ASSERT_NE(owner.attachments, nullptr);
  EXPECT_EQ(p->type, APT_HELMET);
  EXPECT_NE(dynamic_cast<attach_point_model_c*>(p), nullptr);
  EXPECT_EQ(owner.get_attach_point(APT_HELMET, false), p);

  rec_attachment_c* first = AddModel(*p);
  rec_attachment_c* second = AddModel(*p);
  // With two models on one point, the one appended last is found.
  EXPECT_EQ(owner.find_attached_model(APT_HELMET, 0), second->child.get());

  // Hiding reaches the attached models, and their own.
  rec_attachment_c* deep = AddModel(*second->child->get_attach_point(APT_MASK, true));
  // The flag is set on the owner itself and passed down through each level: owner, second's model,
  // then the model attached to that one.
  owner.setAttachmentsVisible(false);
  EXPECT_TRUE(owner.flags & model_instance_c::kHidden);
  EXPECT_TRUE(deep->child->flags & model_instance_c::kHidden);
  owner.setAttachmentsVisible(true);
  EXPECT_FALSE(deep->child->flags & model_instance_c::kHidden);

  // Finished models leave; an emptied run-time point goes with them.
  attach_point_c* hits = owner.get_attach_point(attach_point_c::kUnnamedKind, true);
  rec_attachment_c* hit = AddModel(*hits);
  // This bit on the attached instance is what removeFinishedAttachedModels looks for. second's
  // model does not carry it and so stays on the point.
  hit->child->flags |= 0x200000;
  first->child->flags |= 0x200000;
  owner.removeFinishedAttachedModels();
  EXPECT_EQ(p->attachments, std::vector<attachment_c*>{second});
  EXPECT_EQ(owner.get_attach_point(attach_point_c::kUnnamedKind, false), nullptr);

  owner.detach_model_instance(second->child.get());
  EXPECT_TRUE(p->attachments.empty());
  EXPECT_EQ(owner.get_attach_point(APT_HELMET, false), p);  // a named point stays
}

TEST_F(Attachments, ZeroUidAttachModelShowsTheErrorBoxAndChangesNothing) {
  std::vector<std::u16string> boxes;
  // The handler captures a local, so the previous one is put back before the first ASSERT, which
  // could leave the test early.
  auto before = plat::setMessageBoxHandler([&](const plat::MessageBoxRequest& r) {
    boxes.emplace_back(r.text);
    return plat::MsgAnswer::Ok;
  });
  attach_point_c* p = owner.get_attach_point(APT_HELMET, true);
  EXPECT_EQ(owner.attach_model(0, p, -1, false), nullptr);
  EXPECT_EQ(owner.attachModelAt(APT_HELMET, 0, -1, false), nullptr);
  plat::setMessageBoxHandler(before);
  // Both calls return null, but one box is expected for the two together.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"zero uid attach model"), std::u16string::npos);
  EXPECT_TRUE(p->attachments.empty());
}

// ---- capsules, handlers, shading -------------------------------------------------------------

struct rec_capsule_c final : ray_capsule_c {
  rec_capsule_c(bool hits, float t) : hits(hits), t(t) {}
  // Writes out only on a hit, so a miss cannot disturb the caller's value, and records the
  // direction to show which capsules were asked and with what length.
  bool intersect_ray(const Vect3f& o, const Vect3f& d, float& out) override {
    asked.push_back(d);
    (void)o;
    if (hits) out = t;
    return hits;
  }
  bool hits;
  float t;
  std::vector<Vect3f> asked;
};

// Capsules are asked in the order registered: miss, far, near. far answers first with distance 4
// along the unit direction, and 4 divided by the length 2 of (0, 2, 0) gives t = 2. near would
// have given 0.5 but is never asked.
TEST_F(Attachments, CapsuleRayTestTakesTheFirstHitInDirectionLengths) {
  rec_capsule_c miss(false, 0), near(true, 1), far(true, 4);
  owner.register_capsule(&miss, true);
  owner.register_capsule(&far, true);
  owner.register_capsule(&near, true);
  owner.register_capsule(&far, true);  // once only
  EXPECT_EQ(owner.capsules.size(), 3u);
  EXPECT_TRUE(owner.flags & model_instance_c::kHadCapsules);

  float t = -1;
  EXPECT_TRUE(owner.intersect_capsules(t, {0, 0, 0}, {0, 2, 0}));
  EXPECT_FLOAT_EQ(t, 2.0f);  // the first hit, not the nearest, in lengths of (0, 2, 0)
  ASSERT_EQ(far.asked.size(), 1u);
  EXPECT_FLOAT_EQ(far.asked[0].y, 1.0f);
  EXPECT_TRUE(near.asked.empty());

  far.asked.clear();
  t = -1;
  // A zero direction cannot be normalised: the answer is false, t is left alone and no capsule is
  // asked.
  EXPECT_FALSE(owner.intersect_capsules(t, {0, 0, 0}, {0, 0, 0}));
  EXPECT_EQ(t, -1.0f);
  EXPECT_TRUE(far.asked.empty());

  // Removal fills the gap with the last entry: {miss, far, near} becomes {near, far}. The order
  // changes, and with it which capsule is asked first.
  owner.register_capsule(&miss, false);  // the last one takes its place
  EXPECT_EQ(owner.capsules, (std::vector<ray_capsule_c*>{&near, &far}));
}

// Absolute radii are 3, 8 and 5, so the order is a, c, b; the sign of b's radius plays no part in
// it.
TEST_F(Attachments, InRadiusHandlersSortByAbsoluteRadius) {
  evhandler_inradius_c a, b, c;
  a.r = 3, b.r = -8, c.r = 5;
  for (evhandler_inradius_c* h : {&a, &b, &c}) owner.add_inradius_handler(h);
  ASSERT_EQ(owner.inradiusHandlers.size(), 3u);
  EXPECT_EQ(owner.inradiusHandlers[0].handler, &a);
  EXPECT_EQ(owner.inradiusHandlers[1].handler, &c);
  EXPECT_EQ(owner.inradiusHandlers[2].handler, &b);
  EXPECT_TRUE(owner.updateReasons & model_instance_c::kReasonInRadius);
  owner.inradiusHandlers[1].state = 7;
  // Adding a handler that is already listed makes no second entry but sets its state back to -1,
  // here from 7.
  owner.add_inradius_handler(&c);
  EXPECT_EQ(owner.inradiusHandlers.size(), 3u);
  EXPECT_EQ(owner.inradiusHandlers[1].state, -1);
}

TEST_F(Attachments, ColourAndCopiedLook) {
  const float rgb[3] = {1.0f, 0.5f, 0.0f};
  test_instance_c other;
  other.set_colour(rgb, true);
  // Each channel is scaled by 255 and cut to an integer, with red highest: 1.0 gives FF, 0.5 gives
  // 127.5 and so 7F, 0 gives 00.
  EXPECT_EQ(other.packedColour, 0x00FF7F00u);
  EXPECT_TRUE(other.flags & model_instance_c::kColourEnabled);
  mi_shading_params_s look;
  for (int i = 0; i < 3; ++i) look.e[i] = 2, look.m[i] = 3, look.a[i] = 4, look.s[i] = 5, look.c[i] = 6;
  look.cm[1][3] = 9;
  other.set_shading_params(&look);
  // Written past the setter; values[] starts at field 5, so index 2 is field 7 and index 1 is
  // field 6.
  other.logic_.f.values[2] = 8;  // field 7
  other.logic_.f.values[1] = 4;  // field 6

  const float add[3] = {0.25f, 0.25f, 0.25f};
  owner.set_shading_add(add);
  owner.copy_look(other);
  // s, c and cm come from the other instance. e keeps the 0.25 set by set_shading_add, and m and a
  // keep their defaults of 1 and 0.
  const mi_shading_params_s& got = owner.shading_params();
  EXPECT_EQ(got.e[0], 0.25f);  // e, m and a stay
  EXPECT_EQ(got.m[0], 1.0f);
  EXPECT_EQ(got.a[0], 0.0f);
  EXPECT_EQ(got.s[2], 5.0f);
  EXPECT_EQ(got.c[1], 6.0f);
  EXPECT_EQ(got.cm[1][3], 9.0f);
  EXPECT_EQ(owner.packedColour, 0x00FF7F00u);
  const uint32_t want = model_instance_c::kColourEnabled | model_instance_c::kShadingChanged |
                        model_instance_c::kLoaded | model_instance_c::kLoadSeen;
  EXPECT_EQ(owner.flags & want, want);
  // Of the two logic fields, 6 is copied and 7 is not, though the other instance holds 8 there.
  EXPECT_EQ(owner.logic_.get(6), 4);
  EXPECT_EQ(owner.logic_.get(7), 0);

  // Null drops the instance's own parameters, after which shading_params() answers with the shared
  // defaults.
  owner.set_shading_params(nullptr);
  EXPECT_EQ(owner.shading, nullptr);
  EXPECT_EQ(owner.shading_params(), mi_shading_params_s::defaults());
}

// ---- drawer --------------------------------------------------------------------------------

struct rec_drawable_c final : drawable_c {
  void draw(location_c&) override { ++draws; }
  void removed() override { ++removals; }
  int draws = 0, removals = 0;
};

// Adding a twice keeps it in its first place and draws it once. Removing it twice calls removed()
// once, so a drawable may be removed again without being told again.
TEST(Drawer, ListsEachDrawableOnceAndTellsItWhenRemoved) {
  drawer_c drawer;
  EXPECT_EQ(drawer_c::instance(), &drawer);
  rec_drawable_c a, b;
  drawer.add(&a);
  drawer.add(&b);
  drawer.add(&a);
  EXPECT_EQ(drawer.first, &a);
  EXPECT_EQ(drawer.last, &b);
  // rec_drawable_c ignores the location; a drawable that reads it would need a real one here.
  drawer.draw_all(*reinterpret_cast<location_c*>(&drawer));
  EXPECT_EQ(a.draws, 1);
  drawer.remove(&a);
  drawer.remove(&a);
  EXPECT_EQ(a.removals, 1);
  EXPECT_EQ(drawer.first, &b);
  // Taking out the last entry has to clear both ends of the list.
  drawer.remove(&b);
  EXPECT_EQ(drawer.first, nullptr);
  EXPECT_EQ(drawer.last, nullptr);
}

}  // namespace

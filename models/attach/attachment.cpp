/*
 * Turns stored records into attach points and attachments, computes where each attachment sits in
 * the world, and switches attachments on and off by their conditions. A factory reads the first
 * letter of a record's name, creates the object and has it load itself; saving writes the same
 * letter back. For a pose, a point combines its local matrix with its owner's placement or a bone,
 * and the attachment then applies its own offset. Answers from starting, stopping, showing and
 * binding pass through enrol(), whose bit test decides whether the owner keeps updating the
 * attachment. The owner instance must outlive its set, because attachment destructors unregister
 * from it.
 */
#include "models/attach/attachment.h"

#include <cmath>
#include <cstring>

#include "models/attach/attach_kinds.h"
#include "models/attach/model_attachment.h"
#include "render/geometry/dual_quat.h"

namespace {
// Set by the constructors and cleared by the destructors only if they still point at the dying
// object, so a newer instance stays reachable.
fabrika_c* g_fabrika = nullptr;
drawer_c* g_drawer = nullptr;

constexpr uint32_t kKeep = attachment_c::kKeepUpdating;

Mat4f Identity() {
  Mat4f m;
  m.setUniform(1);
  return m;
}

// A 64-byte blob as a matrix; false for any other item or size.
bool ReadMatrix(const servlib::storage_item_base_c* item, Mat4f& out) {
  // The cast gives null for a missing item too, so callers can pass the result of Find()
  // unchecked. On failure out is left untouched.
  const auto* f = dynamic_cast<const servlib::storage_file_c*>(item);
  if (!f || f->size != sizeof(out.m)) return false;
  std::memcpy(out.m, f->data, sizeof(out.m));
  return true;
}

void AddMatrix(servlib::storage_folder_c& folder, const char* key, const Mat4f& m) {
  auto* f = new servlib::storage_file_c();
  f->name = key;
  f->set(m.m, sizeof(m.m));
  folder.add(f);
}

// Keys are looked up from the position after the previous one, wrapping once.
const servlib::storage_item_base_c* Find(servlib::storage_cursor_s& c, const char* key) {
  const int i = c.folder->find_from(key, c.hint);
  if (i < 0) return nullptr;
  // Reading keys in the order they were saved finds each one at the hint. A missing key leaves the
  // hint where it was, so the next lookup still starts at the right place.
  c.hint = i + 1;
  return c.folder->child(static_cast<uint32_t>(i));
}
}  // namespace

Mat4f ThenMatrix(const Mat4f& first, const Mat4f& second) {
  Mat4f out;
  // multiply() takes the later transform before the earlier one, hence the swapped arguments.
  // Going through this helper keeps call sites in reading order.
  Mat4f::multiply(out, second, first);
  return out;
}

Mat4f ExpandAxisScale(const Mat4f& m) {
  Mat4f l;
  for (int r = 0; r < 3; ++r) {
    // The fourth element of the row is the axis length: a row (0, 1, 0, 2.5) becomes (0, 2.5, 0,
    // 0).
    for (int c = 0; c < 3; ++c) l.m[r][c] = m.m[r][c] * m.m[r][3];
    l.m[r][3] = 0;
  }
  for (int c = 0; c < 3; ++c) l.m[3][c] = m.m[3][c];
  l.m[3][3] = 1;
  return l;
}

void RescaleAxes(Mat4f& m, const Mat4f& form) {
  for (int r = 0; r < 3; ++r) {
    // Drops whatever scale a product brought into the axis and puts the stored length back. With a
    // stored length of 2 and a base scaled by 3, the axis arrives 6 long and leaves 2 long. Row 3
    // is not touched, so the position does keep the base's scale.
    const Vect3f axis = Vect3f{m.m[r][0], m.m[r][1], m.m[r][2]}.normalize() * form.m[r][3];
    m.m[r][0] = axis.x, m.m[r][1] = axis.y, m.m[r][2] = axis.z;
  }
}

// ---- attachment_c ---------------------------------------------------------------------------

attachment_c::~attachment_c() {
  // Both lists hold plain pointers to this object, so it has to leave them before its memory goes.
  // This reads point->owner, so the point must still exist here.
  if (model_instance_c* o = owner()) {
    o->set_logic_listener(this, false);
    o->attach_updatable(this, false);
  }
}

model_instance_c* attachment_c::owner() const { return point ? point->owner : nullptr; }

bool attachment_c::update(model_instance_c& owner) {
  (void)owner;
  // The kind's own update_pose() decides by its answer whether true is returned, that is, whether
  // bit 1 is set.
  return (update_pose(world_pose(0)) & kKeep) != 0;
}

Mat4f attachment_c::world_pose(int32_t sample) const {
  Mat4f p = Identity();
  if (point) point->pose(p, sample);
  // Without an offset the point's pose is final, and the carrier step below is not reached.
  if (!atr) return p;
  Mat4f m;
  // An offset in ordinary form is multiplied in directly. With kOwnOrientation its first three
  // rows then replace those of the product, so the attachment follows the point's position but not
  // its rotation.
  if (MatrixForm(*atr) != matrix_form_e::axis_scale) {
    m = ThenMatrix(*atr, p);
    if (flags & kOwnOrientation)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = atr->m[r][c];
  } else {
    const Mat4f l = ExpandAxisScale(*atr);
    m = ThenMatrix(l, p);
    for (int r = 0; r < 3; ++r) {
      // The axes come from the offset alone or from the product, by kOwnOrientation, and get the
      // stored length either way. The position row always comes from the product.
      const Mat4f& from = (flags & kOwnOrientation) ? l : m;
      const Vect3f axis = Vect3f{from.m[r][0], from.m[r][1], from.m[r][2]}.normalize() * atr->m[r][3];
      m.m[r][0] = axis.x, m.m[r][1] = axis.y, m.m[r][2] = axis.z;
    }
  }
  // The carrier matrix comes last so that it moves the finished pose, position included.
  if ((flags & kCarrier) && owner()) m = ThenMatrix(m, owner()->carrier_matrix());
  return m;
}

uint32_t attachment_c::show(bool on) {
  if (on) flags |= kShown;
  else flags &= ~kShown;
  if (model_instance_c* o = owner()) {
    // Only a shown attachment with a condition listens for logic changes; without "cnd" there is
    // nothing to evaluate again, so it is taken off the listeners.
    const bool add = on && cnd;
    o->set_logic_listener(this, add);
    if (add) reevaluate();
  }
  // Bit 1 is clear in this answer, so passing it to enrol() takes the attachment off the
  // updatables list, even if reevaluate() has just put it on.
  return 1;
}

uint32_t attachment_c::try_start() {
  model_instance_c* o = owner();
  // The second condition is tested first. It reads the owner's logic_ directly unless
  // kSecondOnInstanceState selects logic_params(), which "cnd" uses in both places. A result other
  // than kPass gives 0, and enrol() then removes the attachment from updating.
  if (scd) {
    const logic_params_c* state = nullptr;
    if (o) state = (flags & kSecondOnInstanceState) ? &o->logic_params() : &o->logic_;
    if (scd->evaluate(state, condition_s::kDefault) != condition_s::kPass) return 0;
  }
  if (cnd && cnd->evaluate(o ? &o->logic_params() : nullptr, condition_s::kDefault) != condition_s::kPass)
    return 0;
  return start();
}

void attachment_c::reevaluate() {
  model_instance_c* o = owner();
  const bool pass = !cnd || cnd->evaluate(o ? &o->logic_params() : nullptr, condition_s::kDefault) ==
                                condition_s::kPass;
  // A failing "cnd" stops the attachment. A failing "scd" only makes try_start() return 0: stop()
  // is not called, so that condition guards the start and does not end a running effect by itself.
  enrol(pass ? try_start() : stop());
}

void attachment_c::enrol(uint32_t answer) {
  // Only bit 1 counts: an answer of 2 or 3 enrols, 0 or 1 removes.
  if (model_instance_c* o = owner()) o->attach_updatable(this, (answer & kKeep) != 0);
}

void attachment_c::load(const servlib::storage_folder_c& folder) {
  servlib::storage_cursor_s c{&folder};
  if (const auto* i = Find(c, "uid")) uid = i->get_uint();
  if (const auto* i = Find(c, "lbl")) label = i->get_uint();
  // Bits 8-15 describe the live object, so they survive a load and are masked out of the stored
  // value. Live flags 0x400 with a stored 0x301 give 0x401.
  const uint32_t kept = flags & kRunTimeMask;
  if (const auto* i = Find(c, "flg")) {
    flags = kept | (i->get_uint() & ~kRunTimeMask);
  } else {
    // A record without "flg" gets kOptionDefault for letters k and m and no stored flags for the
    // rest. The letter is virtual, so load() has to run after construction.
    const char l = type_letter()[0];
    flags = kept | ((l == 'k' || l == 'm') ? kOptionDefault : 0);
  }
  Mat4f m;
  if (ReadMatrix(Find(c, "atr"), m)) atr = std::make_unique<Mat4f>(m);
  else atr.reset();
  LoadCondition(Find(c, "cnd"), cnd);
  LoadCondition(Find(c, "scd"), scd);
}

void attachment_c::save(servlib::storage_folder_c& folder) {
  // The keys go in the order load() asks for them, which keeps its lookups direct. The folder's
  // name is the letter create_attachment() later chooses the kind by.
  folder.clear();
  folder.add_uint("uid", uid);
  folder.add_uint("lbl", label);
  folder.add_uint("flg", flags & ~kRunTimeMask);
  if (atr) AddMatrix(folder, "atr", *atr);
  SaveCondition(cnd, "cnd", folder);
  SaveCondition(scd, "scd", folder);
  folder.name = type_letter();
}

// ---- attach points --------------------------------------------------------------------------

attach_point_c::attach_point_c(model_instance_c* owner) : owner(owner) { mat.setUniform(1); }

attach_point_c::~attach_point_c() {
  // The point's members are still alive in this body, so each attachment's destructor can reach
  // the owner through it.
  for (size_t i = attachments.size(); i-- > 0;) delete attachments[i];
  attachments.clear();
}

void attach_point_c::set_matrix(const Mat4f& matrix) {
  // The old form has to be read before mat is overwritten. Only an ordinary matrix replacing an
  // axis-scale one is converted; a matrix of form none or axis-scale is stored as given.
  const bool wasAxisScale = MatrixForm(mat) == matrix_form_e::axis_scale;
  mat = matrix;
  if (!wasAxisScale || MatrixForm(matrix) != matrix_form_e::ordinary) return;
  // Once in axis-scale form, a point stays in it.
  for (int r = 0; r < 3; ++r) {
    const Vect3f axis{matrix.m[r][0], matrix.m[r][1], matrix.m[r][2]};
    const float length = axis.length();
    const Vect3f unit = axis.normalize();
    // A row (0, 3, 0) is stored as (0, 1, 0) with length 3. The position row was already copied
    // with the whole matrix, and the last element set below marks the form.
    mat.m[r][0] = unit.x, mat.m[r][1] = unit.y, mat.m[r][2] = unit.z, mat.m[r][3] = length;
  }
  mat.m[3][3] = -1.0f;
}

void attach_point_c::clear_matrix() { mat = Mat4f{}; }

void attach_point_c::show_all() {
  // The size is read again on each round, so an attachment appended by one of these calls is
  // visited as well.
  for (size_t i = 0; i < attachments.size(); ++i) attachments[i]->enrol(attachments[i]->show(true));
}

void attach_point_c::hide_all() {
  for (size_t i = 0; i < attachments.size(); ++i) attachments[i]->enrol(attachments[i]->show(false));
}

void attach_point_c::bind_all() {
  for (size_t i = 0; i < attachments.size(); ++i) attachments[i]->enrol(attachments[i]->bind());
}

void attach_point_c::remove_attachment(size_t index) {
  // The index must be below the size; it is not checked. The pointer leaves the vector and the
  // owner's list before the delete, so neither still holds it while the destructor runs.
  attachment_c* a = attachments[index];
  attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
  if (owner) owner->attach_updatable(a, false);
  delete a;
}

void attach_point_c::detachAll() {
  while (!attachments.empty()) remove_attachment(attachments.size() - 1);
}

Mat4f attach_point_c::base_pose(int32_t sample) const {
  if (!owner) return Identity();
  // For a sample above 0 the holder's world_pose() asks its own point, which comes back here for
  // the next instance up, so a chain of attached models is sampled at the same moment. Sample 0
  // uses the placement the owner already has.
  if (sample > 0 && AttachmentHooks().holder)
    if (attachment_c* holder = AttachmentHooks().holder(*owner)) return holder->world_pose(sample);
  return owner->placementMatrix();
}

Mat4f attach_point_c::apply_local(const Mat4f& base) const {
  switch (MatrixForm(mat)) {
    case matrix_form_e::none: return base;
    case matrix_form_e::ordinary: return ThenMatrix(mat, base);
    case matrix_form_e::axis_scale: break;
  }
  Mat4f m = ThenMatrix(ExpandAxisScale(mat), base);
  // The base may carry scale, so the stored axis lengths are restored after the product.
  RescaleAxes(m, mat);
  return m;
}

void attach_point_c::load(const servlib::storage_folder_c& folder) {
  servlib::storage_cursor_s c{&folder};
  if (const auto* i = Find(c, "uid")) uid = i->get_uint();
  // A missing or wrongly sized matrix becomes identity, which has the ordinary form, so
  // apply_local() still multiplies it in.
  if (!ReadMatrix(Find(c, "mat"), mat)) mat = Identity();
  const auto* ats = dynamic_cast<const servlib::storage_folder_c*>(Find(c, "ats"));
  // The old attachments go even when the record has no "ats" or no factory exists; the point is
  // then empty.
  for (size_t i = attachments.size(); i-- > 0;) delete attachments[i];
  attachments.clear();
  if (ats) {
    const fabrika_c* f = fabrika_c::instance();
    for (uint32_t i = 0; f && i < ats->count(); ++i)
      if (attachment_c* a = f->create_attachment(ats->child(i), this)) attachments.push_back(a);
  }
  // Any stored value is kept as it is: only the instance's own run-time points use 28.
  if (const auto* i = Find(c, "typ")) type = static_cast<int32_t>(i->get_uint());
}

void attach_point_c::save_common(servlib::storage_folder_c& folder) {
  folder.clear();
  folder.add_uint("uid", uid);
  AddMatrix(folder, "mat", mat);
  auto* ats = new servlib::storage_folder_c("ats");
  folder.add(ats);
  for (attachment_c* a : attachments) {
    // Attachments flagged kRunTime are left out by the default is_persistent(), so they do not
    // come back on load.
    if (!a->is_persistent()) continue;
    auto* one = new servlib::storage_folder_c();
    ats->add(one);
    a->save(*one);
  }
  folder.add_uint("typ", static_cast<uint32_t>(type));
}

void attach_point_c::save(servlib::storage_folder_c& folder) {
  save_common(folder);
  folder.name = "m";
}

void attach_point_model_c::pose(Mat4f& out, int32_t sample) { out = apply_local(base_pose(sample)); }

void attach_point_model_c::save(servlib::storage_folder_c& folder) { attach_point_c::save(folder); }

void attach_point_ab_c::load(const servlib::storage_folder_c& folder) {
  attach_point_c::load(folder);
  // "bnd" is written straight after "typ", so the search starts there.
  const int hint = folder.find("typ");
  servlib::storage_cursor_s c{&folder, hint < 0 ? 0 : hint + 1};
  if (const auto* i = Find(c, "bnd")) bnd = i->get_str();
  else bnd = servlib::string_c();
  // Source 0 makes the next pose() or sample_bone() resolve the new name.
  source = 0;
  bone = -1;
}

void attach_point_ab_c::save(servlib::storage_folder_c& folder) {
  save_common(folder);
  folder.add_str("bnd", bnd);
  folder.name = "a";
}

void attach_point_ab_c::set_matrix(const Mat4f& matrix) {
  attach_point_c::set_matrix(matrix);
  // resolve_bone() builds mat into cached, so a changed matrix must force a new resolution or the
  // point would keep its old offset.
  source = 0;
  bone = -1;
}

void attach_point_ab_c::clear_matrix() {
  attach_point_c::clear_matrix();
  source = 0;
  bone = -1;
}

models::AnimComposer* attach_point_ab_c::source_composer() const {
  if (!owner || source == 0 || source == kNotFound) return nullptr;
  return owner->get_anim_composer(source);
}

void attach_point_ab_c::resolve_bone() {
  // Resolution runs until source is set. The early returns here leave it 0, so a model that is not
  // ready is tried again at the next call.
  if (source != 0 || !owner || !owner->model) return;
  model_c* model = owner->model;
  if (owner->parts.empty() && model->hierarchy.empty()) return;
  if (!owner->is_loaded() || !model->subMeshesReady()) return;
  const std::string_view path(bnd.c_str() ? bnd.c_str() : "");
  const size_t q = path.find('?');
  // From here on a failure is final until load(), set_matrix() or clear_matrix() resets source.
  // Without this a bad name would be searched for at every pose.
  source = kNotFound;
  bone = -1;
  if (q == std::string_view::npos) return;
  const std::string_view name = path.substr(0, q);
  const ::AnimBlock* block = nullptr;
  // The letter before the question mark chooses the search, and it stays part of the name:
  // "armb?hand" looks up "armb" in the hierarchy. Index 2 there is stored as -3, while submesh 2
  // is stored as 3, so the sign tells the two apart and 0 stays free.
  if (q > 0 && path[q - 1] == 'b') {
    const int32_t b = model->find_hierarchy(name);
    if (b < 0) return;
    source = ~b;
    block = model->hierarchy[static_cast<size_t>(b)].block;
  } else {
    const int32_t p = model->find_submesh(name);
    if (p < 0) return;
    source = p + 1;
    // source must be set first, because source_composer() reads it.
    if (models::AnimComposer* c = source_composer()) block = c->animBlock();
  }
  if (!block) return;
  bone = block->findBone(path.substr(q + 1));
  if (bone < 0) return;
  Mat4f inverse;
  DualQuatToMatrix(block->inverseBindPose(bone), inverse);
  // The local matrix followed by the bone's inverse bind pose is constant, so it is computed once
  // and pose() only adds the moving parts.
  cached = MatrixForm(mat) == matrix_form_e::none
               ? inverse
               : ThenMatrix(MatrixForm(mat) == matrix_form_e::axis_scale ? ExpandAxisScale(mat) : mat, inverse);
}

void attach_point_ab_c::pose(Mat4f& out, int32_t sample) {
  resolve_bone();
  models::AnimComposer* composer = bone >= 0 ? source_composer() : nullptr;
  // Without a usable bone the point behaves like one fixed in the model's frame.
  if (!composer) {
    out = apply_local(base_pose(sample));
    return;
  }
  Mat4f b = base_pose(sample);
  // A bone of a part is relative to that part, so the part's matrix goes between bone and base. An
  // anim block has a negative source and skips this. Source 3 reads parts[2].
  if (source > 0 && source != kNotFound)
    b = ThenMatrix(owner->model->core.parts[static_cast<size_t>(source - 1)].matrix, b);
  DualQuat k;
  // Samples count from 1 and the vector from 0: with four kept, sample 4 reads index 3. Sample 0
  // or one past the end takes the bone's current transform.
  if (sample > 0 && samples && static_cast<size_t>(sample) <= samples->size())
    k = (*samples)[static_cast<size_t>(sample - 1)];
  else
    composer->boneModelTransform(k, bone);
  Mat4f km;
  DualQuatToMatrix(k, km);
  out = ThenMatrix(ThenMatrix(cached, km), b);
  if (MatrixForm(mat) == matrix_form_e::axis_scale) RescaleAxes(out, mat);
}

int32_t attach_point_ab_c::sample_bone(float rate) {
  resolve_bone();
  models::AnimComposer* composer = bone >= 0 ? source_composer() : nullptr;
  if (!composer) return 0;
  // Only the address of the composer's vector is kept, so it must stay alive while pose() is asked
  // for samples. The count returned is the highest sample number pose() finds in it.
  samples = &composer->setBoneInterposition(bone, rate);
  return static_cast<int32_t>(samples->size());
}

// ---- hooks ----------------------------------------------------------------------------------

attachment_hooks_s& AttachmentHooks() {
  static attachment_hooks_s hooks;
  return hooks;
}

bool IsModelAttachment(const attachment_c& a) { return a.type_letter()[0] == 'm'; }

model_instance_c* AttachedInstance(const attachment_c& a) {
  return IsModelAttachment(a) && AttachmentHooks().model_instance ? AttachmentHooks().model_instance(a) : nullptr;
}

attach_point_ab_c* find_bone_attach_point(const model_instance_c& instance) {
  const auto holder = AttachmentHooks().holder;
  if (!holder) return nullptr;
  // Each step goes from an instance to the attachment holding it and on to that attachment's point
  // and owner. A bone point nearer to the starting instance wins over one further up.
  for (const model_instance_c* i = &instance; i;) {
    const attachment_c* a = holder(*i);
    if (!a || !a->point) return nullptr;
    if (auto* bone = dynamic_cast<attach_point_ab_c*>(a->point)) return bone;
    i = a->point->owner;
  }
  return nullptr;
}

// ---- attachments_c --------------------------------------------------------------------------

attachments_c::~attachments_c() {
  for (size_t i = points.size(); i-- > 0;) delete points[i];
  points.clear();
}

void attachments_c::load_points(const servlib::storage_folder_c& attchs) {
  for (size_t i = points.size(); i-- > 0;) delete points[i];
  points.clear();
  const servlib::storage_folder_c* pts = attchs.get_folder("pts");
  const fabrika_c* f = fabrika_c::instance();
  // Records with an unknown letter give null and are skipped, so point indices can differ from
  // positions in the folder.
  for (uint32_t i = 0; pts && f && i < pts->count(); ++i)
    if (attach_point_c* p = f->create_attach_point(pts->child(i), owner)) points.push_back(p);
}

void attachments_c::update_conditions() {
  // This has to come before the second pass: the default show() answers 1, so show_all() takes
  // attachments off the updatables list, and reevaluate() puts back those whose conditions pass.
  for (attach_point_c* p : points) p->show_all();
  if (!owner) return;
  // A copy, because reevaluate() starts and stops attachments, and a change to the owner's list
  // would invalidate the loop. The entries must have been stored as attachment_c pointers; that
  // class has two bases, so another pointer type could hold a different address.
  const std::vector<void*> listeners = owner->logicListeners;
  for (void* l : listeners) static_cast<attachment_c*>(l)->reevaluate();
}

void attachments_c::hide_everything() {
  for (attach_point_c* p : points) p->hide_all();
}

void attachments_c::reset_lights() {
  for (attach_point_c* p : points)
    for (attachment_c* a : p->attachments) {
      if (auto* light = dynamic_cast<attmnt_omni_c*>(a)) light->reset_light();
      // An attached model carries its own set, so the reset descends through nested models.
      if (model_instance_c* i = AttachedInstance(*a))
        if (i->attachments) i->attachments->reset_lights();
    }
}

void attachments_c::propagate_alpha(float a) {
  const bool ownParts = owner && !owner->parts.empty();
  for (attach_point_c* p : points)
    for (attachment_c* at : p->attachments) {
      // An owner with parts passes alpha only to its particle attachments; one without parts
      // passes it to the attached models instead. The two functions below make no such
      // distinction.
      if (ownParts) {
        if (at->type_letter()[0] == 'p' && AttachmentHooks().particle_alpha) AttachmentHooks().particle_alpha(*at, a);
      } else if (model_instance_c* i = AttachedInstance(*at)) {
        i->apply_alpha(-1, a);
      }
    }
}

void attachments_c::propagate_dk(float v) {
  for (attach_point_c* p : points)
    for (attachment_c* at : p->attachments)
      if (model_instance_c* i = AttachedInstance(*at)) i->apply_dk(-1, v);
}

void attachments_c::propagate_dks(float v) {
  for (attach_point_c* p : points)
    for (attachment_c* at : p->attachments)
      if (model_instance_c* i = AttachedInstance(*at)) i->apply_dks(-1, v);
}

void attachments_c::remove_point(size_t index) {
  attach_point_c* p = points[index];
  // The index must be valid. The owner forgets the attachments first, then the point leaves the
  // vector, and its destructor deletes them.
  if (owner)
    for (attachment_c* a : p->attachments) owner->attach_updatable(a, false);
  points.erase(points.begin() + static_cast<std::ptrdiff_t>(index));
  delete p;
}

attachment_c* attachments_c::find_by_uid(uint32_t uid) const {
  for (attach_point_c* p : points)
    for (attachment_c* a : p->attachments)
      if (a->uid == uid) return a;
  return nullptr;
}

// ---- fabrika_c ------------------------------------------------------------------------------

namespace {
attach_point_c* CreatePointM(model_instance_c* owner) { return new attach_point_model_c(owner); }
attach_point_c* CreatePointA(model_instance_c* owner) { return new attach_point_ab_c(owner); }

// The record's kind: the first letter of its name; 0 for an item that is no folder.
char KindLetter(const servlib::storage_item_base_c* item) {
  // A letter other than 0 proves that the item is a folder, which the static_casts in both create
  // functions rely on.
  if (!dynamic_cast<const servlib::storage_folder_c*>(item)) return 0;
  const char* n = item->name.c_str();
  return n ? n[0] : 0;
}
}  // namespace

fabrika_c::fabrika_c() {
  points_[0] = &CreatePointM;
  points_[1] = &CreatePointA;
  RegisterAttachmentKinds(*this);
  RegisterModelAttachment(*this);
  // Set after the kinds have registered through the reference, so the published factory already
  // has its slots filled.
  g_fabrika = this;
}

fabrika_c::~fabrika_c() {
  if (g_fabrika == this) g_fabrika = nullptr;
}

fabrika_c* fabrika_c::instance() { return g_fabrika; }

void fabrika_c::set_attachment_creator(slot_e slot, attachment_fn fn) {
  // The two point slots are refused, since points are created through points_ instead.
  if (slot > point_a && slot < slot_count) attachments_[slot] = fn;
}

attachment_c* fabrika_c::create_attachment(const servlib::storage_item_base_c* item, attach_point_c* owner) const {
  slot_e slot;
  switch (KindLetter(item)) {
    case 'c': slot = clip_plane; break;
    case 'd': slot = distortion; break;
    case 'k': slot = collision_capsule; break;
    case 'm': slot = model; break;
    case 'o': slot = omni_light; break;
    case 'p': slot = particle; break;
    case 'q': slot = camera_shake; break;
    case 's': slot = sound; break;
    case 't': slot = texture_animation; break;
    default: return nullptr;
  }
  // A known letter whose slot was left empty gives null, just as an unknown letter does.
  attachment_c* a = attachments_[slot] ? attachments_[slot](owner) : nullptr;
  if (a) a->load(static_cast<const servlib::storage_folder_c&>(*item));
  return a;
}

attach_point_c* fabrika_c::create_attach_point(const servlib::storage_item_base_c* item,
                                               model_instance_c* owner) const {
  const char l = KindLetter(item);
  attach_point_c* p = l == 'm' ? points_[0](owner) : l == 'a' ? points_[1](owner) : nullptr;
  if (p) p->load(static_cast<const servlib::storage_folder_c&>(*item));
  return p;
}

// ---- drawer_c -------------------------------------------------------------------------------

drawer_c::drawer_c() { g_drawer = this; }

drawer_c::~drawer_c() {
  while (first) remove(first);
  if (g_drawer == this) g_drawer = nullptr;
}

drawer_c* drawer_c::instance() { return g_drawer; }

void drawer_c::add(drawable_c* d) {
  // A second add is ignored. A lone drawable has two null links, which is why linked() also
  // compares with first.
  if (linked(d)) return;
  d->prevDrawable = last;
  if (last) last->nextDrawable = d;
  else first = d;
  last = d;
}

void drawer_c::remove(drawable_c* d) {
  if (!linked(d)) return;
  if (d->prevDrawable) d->prevDrawable->nextDrawable = d->nextDrawable;
  else first = d->nextDrawable;
  if (d->nextDrawable) d->nextDrawable->prevDrawable = d->prevDrawable;
  else last = d->prevDrawable;
  d->prevDrawable = d->nextDrawable = nullptr;
  // Called last, when the links are already null, so the drawable counts as unlinked inside the
  // call and is not touched afterwards.
  d->removed();
}

void drawer_c::draw_all(location_c& location) {
  for (drawable_c* d = first; d;) {
    // Read before the draw, so a drawable may take itself off the list while drawing. The one
    // after it must stay linked until its turn, or the walk loses the rest.
    drawable_c* following = d->nextDrawable;
    d->draw(location);
    d = following;
  }
}

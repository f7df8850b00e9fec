/*
 * Implements the life of a model instance: its placement, model, parts, fades and animations.
 * Changes set bits in updateReasons, and register_active() puts the instance in the updater's list
 * while low bits are set. Each update() then refreshes the parts, advances the animations, runs
 * the attached updatables around tick() and starts a pending animation, while draw_parts() submits
 * the same parts. Fades are updatables that write part values, and animation runs mirror their ids
 * into the logic values. Handlers called along the way may change the lists or end the instance,
 * which dictates the order of many steps.
 */
#include "models/instance/model_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/util/messages.h"
#include "models/events/evmgr.h"
#include "models/fx/fxmgr.h"
#include "models/attach/attachment.h"
#include "models/store/models_container.h"
#include "models/update/mi_updater.h"
#include "render/device/render_device.h"

// Returned by reference so that a caller can draw on a copy and store the result back. The state
// starts at 1 on the first call.
uint32_t& ModelsRandomState() {
  static uint32_t state = 1;
  return state;
}

namespace {

// Rows (cos a, sin a, 0), (-sin a, cos a, 0), (0, 0, 1).
Mat4f RotZ(float a) {
  Mat4f m;
  m.setUniform(1);
  const float c = std::cos(a), s = std::sin(a);
  m.m[0][0] = c, m.m[0][1] = s;
  m.m[1][0] = -s, m.m[1][1] = c;
  return m;
}

// Rows (1, 0, 0), (0, cos a, sin a), (0, -sin a, cos a).
Mat4f RotX(float a) {
  Mat4f m;
  m.setUniform(1);
  const float c = std::cos(a), s = std::sin(a);
  m.m[1][1] = c, m.m[1][2] = s;
  m.m[2][1] = -s, m.m[2][2] = c;
  return m;
}

// The row-vector product left x right (left transforms first).
Mat4f Then(const Mat4f& left, const Mat4f& right) {
  Mat4f out;
  Mat4f::multiply(out, right, left);
  return out;
}

// One accessor both for reading the value a fade starts from and for writing its steps. The dks
// case leaves the switch and shares the final return.
float& PartValue(MeshInstanceState& part, model_instance_c::mutator_s::kind_e kind) {
  switch (kind) {
    case model_instance_c::mutator_s::alpha: return part.alpha;
    case model_instance_c::mutator_s::dk: return part.refractionStrength;
    case model_instance_c::mutator_s::dks: break;
  }
  return part.refractionScale;
}

}  // namespace

// ---- logic values ------------------------------------------------------------------------

void model_instance_c::mi_logic_params_c::changed(int32_t index) { owner_.on_logic_param_changed(index); }

int64_t model_instance_c::mi_logic_params_c::get(int32_t index) const {
  switch (index) {
    case 0: return f.stateBits;
    case 1: return f.label;
    case 2: return f.baseAnimation;
    case 3: return f.overAnimation;
    case 4: return f.phase;
    case 5: case 6: case 7: case 8: return f.values[index - 5];
    case 9: return f.bits;
    case 10: case 11: case 12: case 13: return f.elements[index - 10];
    default: return 0;
  }
}

// Stores the value cut to the field's width and reports whether the stored value changed, without
// notifying the owner. Writing 65536 to index 0 while it holds 0 stores 0 again and returns false.
// An unknown index stores nothing.
bool model_instance_c::mi_logic_params_c::set(int32_t index, int64_t value) {
  const int64_t before = get(index);
  switch (index) {
    case 0: f.stateBits = static_cast<uint16_t>(value); break;
    case 1: f.label = static_cast<int16_t>(value); break;
    case 2: f.baseAnimation = static_cast<int32_t>(value); break;
    case 3: f.overAnimation = static_cast<int32_t>(value); break;
    case 4: f.phase = static_cast<uint8_t>(value); break;
    case 5: case 6: case 7: case 8: f.values[index - 5] = static_cast<int32_t>(value); break;
    case 9: f.bits = static_cast<uint32_t>(value); break;
    case 10: case 11: case 12: case 13: f.elements[index - 10] = static_cast<int32_t>(value); break;
    default: return false;
  }
  return get(index) != before;
}

// Notifies after each single store, so a handler called for index 2 still sees the old values of
// index 3 and above.
void model_instance_c::mi_logic_params_c::assign(const mi_logic_params_c& other) {
  for (int32_t i = 0; i < 14; ++i) {
    if (set(i, other.get(i))) changed(i);
  }
}

// ---- construction and destruction ---------------------------------------------------------

model_instance_c::model_instance_c() {
  placement.matrix.setUniform(1);
  placement.mark();
  uint32_t state = ModelsRandomState();
  const int32_t r1 = ModelsRandomDraw(state);
  const int32_t r2 = ModelsRandomDraw(state);
  const int32_t r3 = ModelsRandomDraw(state);
  // The second draw gives x and the first gives y. A draw of 0 maps to -5 and one of 32767 to 5.
  placement.setPosition({static_cast<float>(r2) * 10.0f / 32767.0f - 5.0f,
                         static_cast<float>(r1) * 10.0f / 32767.0f - 5.0f, 0.0f});
  placement.yaw = static_cast<float>(r3) * 6.2831855f / 32767.0f - 3.1415927f;
  // The yaw was written directly, so the mark makes the next placementMatrix() build the rotation
  // from it.
  placement.mark();
  ModelsRandomState() = state;
  // This only sets the bit. The constructor does not register the instance, which happens at a
  // later register_active(), for example from set_model().
  updateReasons |= kReasonModel;
  ensure_model();
}

model_instance_c::~model_instance_c() {
  // Set before anything is taken apart, because attach_updatable() checks it and then does not
  // register the dying instance again.
  flags |= kDestroying;
  if (flags & kSpawnedEffects)
    if (fxmgr_c* pool = fxmgr_c::instance()) pool->releaseAll(this);
  updateReasons = 0;
  delete attachments;  // its attachments leave the lists below while this is whole
  attachments = nullptr;
  while (updatablesHead) attach_updatable(updatablesHead, false);
  clear_running_animations();  // each run leaves the list before its handlers fire
  // Follows the steps that can run handlers, so that a registration made by one of them is undone
  // as well.
  leave_updates();
  // The slots only point at the fades. A fade is deleted by its released() when it is detached
  // from the updatables, which also empties its slot.
  alphaFades.clear();
  dkFades.clear();
  dksFades.clear();
  sharedComposers.clear();
  // The parts were set up from the model's core, so they are released before the model reference
  // that may be the last one.
  for (MeshInstanceState& p : parts) p.release();
  parts.clear();
  if (model) model->release();
  model = nullptr;
  logicListeners.clear();
  // SafeObject's destructor clears the weak references.
}

// ---- registration -------------------------------------------------------------------------

bool model_instance_c::in_active_list() const {
  // The only member of the list has no neighbours, so it is recognised by being the head.
  mi_updater_c* u = mi_updater_c::instance();
  return prev || next || (u && u->activeHead() == this);
}

void model_instance_c::register_active() {
  mi_updater_c* u = mi_updater_c::instance();
  if (!u) return;
  // Only the low 16 bits keep an instance in the active list, and kNeverActive overrules them.
  // Callers change updateReasons first and then call this to bring the list into line.
  if ((updateReasons & 0xFFFFu) && !(flags & kNeverActive)) u->add(this);
  else u->remove(this);
}

void model_instance_c::register_idle() {
  mi_updater_c* u = mi_updater_c::instance();
  if (!u) return;
  // A numeric comparison, so reasons above kReasonInRadius count as well as that one.
  if (updateReasons >= kReasonInRadius) u->idle_add(this);
  else u->idle_remove(this);
}

void model_instance_c::idle_tick() {
  if (updateReasons < kReasonInRadius) {
    if (mi_updater_c* u = mi_updater_c::instance()) u->idle_remove(this);
  }
}

// ---- placement ----------------------------------------------------------------------------

void model_instance_c::set_transform(mi_placement_s& p, float scale, float yaw, float tilt, float spin) {
  const float pos[4] = {p.matrix.m[3][0], p.matrix.m[3][1], p.matrix.m[3][2], p.matrix.m[3][3]};
  Mat4f m;
  m.setUniform(1);
  if (scale != 1.0f) m.setScale({scale, scale, scale});
  // Without tilt both rotations turn about Z and add up: yaw 0.5 and spin 0.25 become one turn of
  // 0.75.
  if (tilt == 0.0f) {
    if (yaw != 0.0f || spin != 0.0f) m = Then(m, RotZ(yaw + spin));
  } else {
    // With tilt the order matters: scale, then spin about the model's own Z, then tilt about X,
    // then yaw about the world's Z.
    if (spin != 0.0f) m = Then(m, RotZ(spin));
    m = Then(m, RotX(tilt));
    if (yaw != 0.0f) m = Then(m, RotZ(yaw));
  }
  for (int i = 0; i < 4; ++i) p.matrix.m[3][i] = pos[i];
  // Only the first three rows are replaced, so a rebuild does not move the instance.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) p.matrix.m[r][c] = m.m[r][c];
}

const Mat4f& model_instance_c::placementMatrix() {
  // The matrix is rebuilt on demand, so code that writes the yaw, tilt, spin or scale directly
  // must mark the placement, or the old matrix stays in use.
  if (placement.marked()) {
    placement.unmark();
    set_transform(placement, placement.scale, placement.yaw, placement.tilt, placement.spin);
  }
  return placement.matrix;
}

void model_instance_c::set_placement_matrix(const Mat4f& m) {
  placement.matrix = m;
  placement.tilt = FLT_MAX;
  // The given matrix is used as it is, with any scale it contains. A mark left standing would make
  // placementMatrix() overwrite its rotation.
  placement.unmark();
}

void model_instance_c::set_position(const Vect3f& p) { placement.setPosition(p); }

void model_instance_c::set_placement_value(float angle) { placement.setAngle(angle); }

void model_instance_c::set_scale(float factor) {
  const float base = model ? model->params.scale : 1.0f;
  // The mark is read before the scale is written and set again afterwards, so that a rebuild
  // already due is not lost. The stored scale includes the model's own: 2 in the model with a
  // factor of 1.5 gives 3.
  const bool marked = placement.marked();
  placement.scale = base * factor;
  if (marked) placement.mark();
  if (!placement.hasNoLimit()) placement.mark();
}

Mat4f model_instance_c::carrier_matrix() const {
  Mat4f m;
  m.setUniform(1);
  return m;
}

// ---- model and parts ----------------------------------------------------------------------

void model_instance_c::drop_model_state() {
  // Detaching the updatables also ends the running fades, whose part indices refer to the parts
  // released here.
  sharedComposers.clear();
  while (updatablesHead) attach_updatable(updatablesHead, false);
  for (MeshInstanceState& p : parts) p.release();
  parts.clear();
}

void model_instance_c::set_model(uint32_t uid) {
  // The new model has to prove itself loaded again. Until then draw_parts() draws nothing, and
  // kReasonModel keeps the updates coming.
  flags &= ~(kLoaded | kLoadSeen);
  updateReasons |= kReasonModel;
  register_active();
  drop_model_state();
  if (uid) {
    models_container_c* store = models_container_c::instance();
    // The new model is fetched before the old reference is given up, so setting the same uid again
    // does not drop its last reference in between.
    model_c* found = store ? store->get_model(uid) : nullptr;  // one reference for us
    if (model) model->release();
    model = found;
    if (found) flags &= ~kNoModel;
    else flags |= kNoModel;
  } else {
    if (model) model->release();
    model = nullptr;
  }
  // The model can still be null here, after uid 0 or a failed lookup. ensure_model() then supplies
  // an empty one, so that the params can be read below.
  rebuild_attachments();
  ensure_model();
  attach_event_handlers();
  if (model->params.reflectedInWater) flags |= kReflected;
  else flags &= ~kReflected;
}

void model_instance_c::ensure_model() {
  if (model) return;
  model = new model_c(0);
  // This reference belongs to the instance and is given back by set_model() or the destructor.
  model->addRef();
}

// Success is remembered in kLoaded, so the resources are not asked again until set_model() clears
// the flag. An instance marked kNoModel stays unloaded although it holds an empty model.
bool model_instance_c::is_loaded() {
  if (flags & kLoaded) return true;
  if (!model || (flags & kNoModel)) return false;
  if (!model->resources_ready()) return false;
  flags |= kLoaded;
  return true;
}

void model_instance_c::refresh_parts() {
  if (!model) return;
  const int32_t count = model->subMeshCount();
  // Parts are set up only when their number differs from the model's. On other calls the existing
  // parts keep their faded values and just the outdated bindings and shading are renewed.
  if (static_cast<int32_t>(parts.size()) != count) {
    while (static_cast<int32_t>(parts.size()) > count) {
      parts.back().release();
      parts.pop_back();
    }
    MeshPartValues values;
    values.alpha = model->alphas;
    values.refractionStrength = model->dk;
    values.refractionScale = model->dks;
    MeshSet::setupInstance(model->core, parts, &placementMatrix(), &values);
    // New parts have neither a shared composer nor the shading values, so both steps below must
    // run for them.
    flags &= ~kComposersBound;
    flags |= kShadingChanged;
  }
  if (!(flags & kComposersBound)) bind_part_composers();
  // Shading is copied only after a change, so code that alters the record, the packed colour or
  // one of the flags read here must also set kShadingChanged.
  if (flags & kShadingChanged) {
    flags &= ~kShadingChanged;
    uint32_t bits = 0;
    if (flags & kColourEnabled) bits |= 0x1;
    if (model->params.edgeOccluder) bits |= 0x2;
    if (flags & kReflected) bits |= 0x4;
    if (flags & kPartBit3) bits |= 0x8;
    // The shading record goes into every part: e, m and a as the emissive offset, colour
    // multiplier and additive colour, s as the first two tint colours, c as the third,
    // and the colour matrix as the tint matrix.
    const mi_shading_params_s& shade = shading ? *shading : mi_shading_params_s::defaults();
    for (MeshInstanceState& p : parts) {
      // Replaces the low four bits and keeps the rest: flags 0x35 with bits 0x2 become 0x32.
      p.flags = (p.flags & ~0xFu) | bits;
      p.unlitColour = packedColour;
      std::copy(std::begin(shade.e), std::end(shade.e), p.emissiveOffset);
      std::copy(std::begin(shade.m), std::end(shade.m), p.colourMultiplier);
      std::copy(std::begin(shade.a), std::end(shade.a), p.additiveColour);
      std::copy(std::begin(shade.s), std::end(shade.s), p.tintColours[0]);
      std::copy(std::begin(shade.s), std::end(shade.s), p.tintColours[1]);
      std::copy(std::begin(shade.c), std::end(shade.c), p.tintColours[2]);
      std::memcpy(p.tintMatrix, shade.cm, sizeof p.tintMatrix);
    }
  }
}

// Maps a part's own composer to the shared one of the hierarchy that uses the same block, so that
// such parts take one common pose. A match at hierarchy 2 asks for index -3. Without a block or a
// match the part keeps its own.
AnimComposer* model_instance_c::part_composer(AnimComposer* composer) {
  if (!composer || !model || !composer->animBlock()) return composer;
  for (size_t i = 0; i < model->hierarchy.size(); ++i) {
    // Blocks are shared by file name: the same block is the same name.
    if (model->hierarchy[i].block == composer->animBlock()) {
      return get_anim_composer(-static_cast<int32_t>(i) - 1);
    }
  }
  return composer;
}

void model_instance_c::bind_part_composers() {
  // part_composer() may create the shared composers through get_anim_composer(), which would
  // otherwise call this method again from inside the loop.
  flags |= kBindingComposers;
  for (MeshInstanceState& p : parts) {
    AnimComposer* own = p.composer.get();
    AnimComposer* c = part_composer(own);
    p.externalComposer = c == own ? nullptr : c;
  }
  flags &= ~(kComposersBound | kBindingComposers);
  flags |= kComposersBound;
  bind_pose_post_process();
}

void RootCorrection(void* context, models::AnimComposer& composer) {
  const model_c& m = *static_cast<const model_c*>(context);
  if (composer.localPose.empty()) return;
  DualQuat& root = composer.localPose[0];
  const float scale = m.params.scale, zScale = m.params.zScale, zOffset = m.params.zOffset;
  // Changes the root's translation and keeps its rotation. With scale 2, zScale 1 and zOffset 4, a
  // z of 10 becomes 10 * 0.5 + 1 * 4 / 2 = 7. When zScale equals scale the translation stays as it
  // was.
  Vect3f t = DualQuatTranslation(root);
  t = t * (zScale / scale);
  t.z += (scale - zScale) * zOffset / scale;
  root = DualQuatFromRotationTranslation(Quat(root.rx, root.ry, root.rz, root.rw), t);
}

void model_instance_c::bind_pose_post_process() {
  if (!model) return;
  const bool neutral = model->params.zScale == 1.0f && model->params.zOffset == 0.0f;
  for (MeshInstanceState& p : parts) {
    auto* c = dynamic_cast<models::AnimComposer*>(GetPoseSource(p));
    if (!c) continue;
    // Neutral params remove the correction. Otherwise a post-process already present is kept with
    // its context, so repeated binding does not replace it.
    if (neutral) {
      c->postProcess = nullptr;
      c->postProcessContext = nullptr;
    } else if (!c->postProcess) {
      c->postProcess = &RootCorrection;
      c->postProcessContext = model;
    }
  }
}

// Positive indices name a part's own composer and negative ones a shared composer: 3 is parts[2]
// and -3 is sharedComposers[2]. An index out of range gives null, but 0 ends the process.
models::AnimComposer* model_instance_c::get_anim_composer(int32_t index) {
  if (index > 0) {
    const auto part = static_cast<size_t>(index - 1);
    return part < parts.size() ? dynamic_cast<models::AnimComposer*>(parts[part].composer.get()) : nullptr;
  }
  if (index == 0) {
    ErrorMessage("Unable to get anim composer at zero index!");
    std::exit(-1);
  }
  const size_t want = model ? model->hierarchy.size() : 0;
  // The shared composers are created on first use, one per hierarchy of the model. A change in
  // their number calls for binding the parts again, unless the binding itself caused it.
  if (sharedComposers.size() != want) {
    if (sharedComposers.size() > want) sharedComposers.resize(want);
    while (sharedComposers.size() < want) {
      auto c = std::make_unique<models::AnimComposer>();
      c->setAnimBlock(model->hierarchy[sharedComposers.size()].block);
      sharedComposers.push_back(std::move(c));
    }
    if (!(flags & kBindingComposers)) bind_part_composers();
  }
  const size_t at = static_cast<size_t>(-index - 1);
  return at < sharedComposers.size() ? sharedComposers[at].get() : nullptr;
}

::AnimBlock* model_instance_c::resolve_animation(std::string_view reference, int32_t& animation,
                                                 int32_t& composer) {
  // Splits "target?name" at the first question mark. The animation is -1 until found, and a known
  // target with an unknown name still returns its block. The composer index is written only when a
  // block was found.
  animation = -1;
  const size_t q = reference.find('?');
  if (q == std::string_view::npos || !model) return nullptr;
  const std::string_view target = reference.substr(0, q);
  const std::string_view name = reference.substr(q + 1);
  ::AnimBlock* block = nullptr;
  int32_t index = 0;
  // A target ending in b is tried as a hierarchy first and falls back to a sub-mesh of that name.
  if (!target.empty() && target.back() == 'b') {
    const int32_t h = model->find_hierarchy(target);
    if (h >= 0) {
      block = model->hierarchy[static_cast<size_t>(h)].block;
      // The complement equals -h - 1, the form get_anim_composer() expects for shared composers: 0
      // gives -1 and 2 gives -3.
      index = ~h;
    }
  }
  if (!block) {
    const int32_t part = model->find_submesh(target);
    if (part < 0) return nullptr;
    Mesh* mesh = model->core.parts[static_cast<size_t>(part)].mesh.get();
    block = mesh ? mesh->animBlock : nullptr;
    if (!block) return nullptr;
    index = part + 1;
  }
  composer = index;
  auto* real = dynamic_cast<models::AnimBlock*>(block);
  animation = real ? real->findAnimation(name) : -1;
  return block;
}

void model_instance_c::set_texture_transform(int32_t part, int32_t material, const float offset[2],
                                             const float scale[2]) {
  if (offset[0] == 0 && offset[1] == 0 && scale[0] == 1 && scale[1] == 1) return;
  const int32_t count = static_cast<int32_t>(parts.size());
  if (part >= count) return;
  auto setPart = [&](int32_t p) {
    MeshInstanceState& s = parts[static_cast<size_t>(p)];
    const int32_t materials =
        model ? static_cast<int32_t>(model->core.parts[static_cast<size_t>(p)].materials.size()) : 0;
    // A negative material means all of them, so the list must cover every material of the part. A
    // single material 2 needs at least three entries.
    const int32_t need = material < 0 ? std::max(materials, static_cast<int32_t>(s.uvParams.size()))
                                      : material + 1;
    if (static_cast<int32_t>(s.uvParams.size()) < need) s.uvParams.resize(static_cast<size_t>(need));
    for (int32_t m = 0; m < static_cast<int32_t>(s.uvParams.size()); ++m) {
      if (material >= 0 && m != material) continue;
      MeshRenderData::UVParams& uv = s.uvParams[static_cast<size_t>(m)];
      uv.uScale = scale[0], uv.vScale = scale[1], uv.uOffset = offset[0], uv.vOffset = offset[1];
    }
  };
  if (part < 0) {
    for (int32_t p = 0; p < count; ++p) setPart(p);
  } else {
    setPart(part);
  }
  // The transform lasts until the next update(), which resets all of them, so a moving texture has
  // to be set anew each frame.
  updateReasons |= kReasonResetUV;
  register_active();
}

void model_instance_c::draw_parts(float dz) {
  if (!model || model->subMeshCount() == 0 || !(flags & kLoadSeen) || (flags & kHidden)) return;
  refresh_parts();
  // Where the model is drawn, for the pick (a hidden part's state is not placed).
  drawnPlacement = placementMatrix();
  drawnPlacement.m[3][2] += dz;
  drawnPlaced = true;
  const bool any = MeshSet::submit(model->core, placementMatrix(), parts, dz);
  // Only the pass without flags decides whether the instance is in view. Other passes draw it but
  // leave the bit alone.
  if (g_renderDevice.passFlags != 0) return;
  if (any) flags |= kInView;
  else flags &= ~kInView;
}

// ---- per-frame update ----------------------------------------------------------------------

void model_instance_c::update() {
  if (updateReasons & kReasonResetUV) {
    updateReasons &= ~kReasonResetUV;
    for (MeshInstanceState& p : parts)
      for (MeshRenderData::UVParams& uv : p.uvParams) uv = MeshRenderData::UVParams{};
  }
  // Nothing keeps the instance active any more, so it leaves the list here. Code that merely
  // clears a reason may therefore skip register_active().
  if (updateReasons == 0) {
    if (mi_updater_c* u = mi_updater_c::instance()) u->remove(this);
    return;
  }
  // This looks at kLoaded before is_loaded() can set it below, so when update() itself detects the
  // load, kLoadSeen and with it drawing follow one update later.
  if (flags & kLoaded) {
    flags |= kLoadSeen;
    updateReasons &= ~kReasonModel;
  }
  const bool loaded = is_loaded();
  // One weak handle for the whole update (a handle costs its proxy's allocation): the
  // animations and the tick may end the instance.
  SafePtr<model_instance_c> self(this);
  if (loaded) {
    refresh_parts();
    // The animations may already have been advanced this frame by a direct call, and the stamp
    // prevents a second step.
    if (lastAdvanceStamp != static_cast<int32_t>(g_renderDevice.frameCounter) && model->subMeshesReady()) {
      advance_animations(false);
      if (!self) return;
    }
    for (updatable_c* u = updatablesHead; u;) {
      // The link is read before the call, which may detach this updatable, and a detached fade
      // deletes itself.
      updatable_c* following = u->next;
      u->pre_update();
      u = following;
    }
  }
  tick(g_renderDevice.frameDt);
  if (!self) return;
  if (loaded) {
    for (updatable_c* u = updatablesHead; u;) {
      updatable_c* following = u->next;
      if (!u->update(*this)) attach_updatable(u, false);
      u = following;
    }
  }
  if (pendingAnimation) {
    const int32_t id = pendingAnimation;
    // Cleared before the call, so that a new request made while the animation starts is not wiped
    // out.
    pendingAnimation = 0;
    updateReasons &= ~kReasonPendingAnimation;
    play_animation(id, 0);
  }
}

// ---- updatables ----------------------------------------------------------------------------

void model_instance_c::attach_updatable(updatable_c* u, bool attach) {
  const bool wasEmpty = updatablesHead == nullptr;
  if (attach) {
    // An updatable is in the list if it is the head or has a neighbour. Attaching it twice or
    // detaching it when absent does nothing.
    if (u == updatablesHead || u->prev || u->next) return;
    u->prev = updatablesTail;
    if (updatablesTail) updatablesTail->next = u;
    else updatablesHead = u;
    updatablesTail = u;
  } else {
    if (!(u == updatablesHead || u->prev || u->next)) return;
    if (u->prev) u->prev->next = u->next;
    else updatablesHead = u->next;
    if (u->next) u->next->prev = u->prev;
    else updatablesTail = u->prev;
    u->prev = u->next = nullptr;
    // Called last and with the links already cleared, because released() may delete the updatable.
    // It must not be touched after this.
    u->released(*this);
  }
  const bool isEmpty = updatablesHead == nullptr;
  // The reason bit changes only when the list becomes empty or stops being so.
  if (wasEmpty == isEmpty) return;
  if (isEmpty) updateReasons &= ~kReasonUpdatables;
  else updateReasons |= kReasonUpdatables;
  if (flags & kDestroying) return;
  register_active();
}

void model_instance_c::set_logic_listener(void* attachment, bool add) {
  // A listener is held once. Removal moves the last one into the gap, so the order of the
  // listeners is not kept.
  auto it = std::find(logicListeners.begin(), logicListeners.end(), attachment);
  if (add) {
    if (it == logicListeners.end()) logicListeners.push_back(attachment);
  } else if (it != logicListeners.end()) {
    *it = logicListeners.back();
    logicListeners.pop_back();
  }
}

void model_instance_c::leave_updates() {
  if (mi_updater_c* u = mi_updater_c::instance()) {
    u->remove(this);
    u->idle_remove(this);
  }
  if (evmgr_c* events = evmgr_c::instance()) events->unsubscribeAll(this);
}

// The attachments are suspended, not destroyed, and updateReasons stays as it is, so a later
// register_active() can bring the instance back.
void model_instance_c::detach_all() {
  leave_updates();
  if (attachments)
    for (attach_point_c* p : attachments->points)
      for (attachment_c* a : p->attachments) a->suspend();
}

// ---- fades ---------------------------------------------------------------------------------

bool model_instance_c::mutator_s::update(model_instance_c& owner) {
  // The value is counted back from the target. A fade from 1 to 0 over half a second has rate 2,
  // so with 0.25 seconds left it writes 0.5. The time is reduced afterwards, so the first call
  // writes the start value.
  owner.apply(kind, partIndex, target + rate * timeLeft);
  timeLeft -= g_renderDevice.frameDt;
  if (timeLeft <= 0) {
    // Writes the exact target at the end, since a frame rarely ends just on time. Returning false
    // makes the caller detach the fade, which deletes it.
    owner.apply(kind, partIndex, target);
    timeLeft = 0;
    return false;
  }
  return true;
}

void model_instance_c::mutator_s::released(model_instance_c& owner) {
  std::vector<mutator_s*>& slots =
      kind == alpha ? owner.alphaFades : kind == dk ? owner.dkFades : owner.dksFades;
  // Slot 0 belongs to the fade of the whole instance, index -1, and part i has slot i + 1.
  const size_t slot = static_cast<size_t>(partIndex + 1);
  if (slot < slots.size() && slots[slot] == this) slots[slot] = nullptr;
  delete this;
}

// A negative index writes all parts and may pass the value on to the attachments. Alpha is always
// passed on, while dk and dks are passed on only by an instance without parts. An index past the
// parts is ignored.
void model_instance_c::apply(mutator_s::kind_e kind, int32_t index, float value) {
  if (index >= static_cast<int32_t>(parts.size())) return;
  if (index >= 0) {
    PartValue(parts[static_cast<size_t>(index)], kind) = value;
    return;
  }
  for (MeshInstanceState& p : parts) PartValue(p, kind) = value;
  if (!attachments) return;
  if (kind == mutator_s::alpha) attachments->propagate_alpha(value);
  else if (!parts.empty()) return;
  else if (kind == mutator_s::dk) attachments->propagate_dk(value);
  else attachments->propagate_dks(value);
}

void model_instance_c::reset_part_values() {
  if (!model) return;
  for (size_t i = 0; i < parts.size(); ++i) {
    parts[i].alpha = i < model->alphas.size() ? model->alphas[i] : 1.0f;
    parts[i].refractionStrength = i < model->dk.size() ? model->dk[i] : 0.0f;
    parts[i].refractionScale = i < model->dks.size() ? model->dks[i] : 0.0f;
  }
}

void model_instance_c::apply_alpha(int32_t index, float value) { apply(mutator_s::alpha, index, value); }
void model_instance_c::apply_dk(int32_t index, float value) { apply(mutator_s::dk, index, value); }
void model_instance_c::apply_dks(int32_t index, float value) { apply(mutator_s::dks, index, value); }

void model_instance_c::start_mutator(mutator_s::kind_e kind, int32_t index, int32_t ms, float target,
                                     float start, bool startGiven) {
  std::vector<mutator_s*>& slots = kind == mutator_s::alpha ? alphaFades
                                   : kind == mutator_s::dk  ? dkFades
                                                            : dksFades;
  const size_t slot = static_cast<size_t>(index + 1);
  // A duration of 0 sets the target at once and ends a fade still running in the slot, which would
  // otherwise overwrite the value at the next update.
  if (ms == 0) {
    apply(kind, index, target);
    if (slot < slots.size() && slots[slot]) attach_updatable(slots[slot], false);
    return;
  }
  while (slots.size() < slot + 1) slots.push_back(nullptr);
  mutator_s*& fade = slots[slot];
  if (!fade) {
    fade = kind == mutator_s::alpha ? static_cast<mutator_s*>(new alpha_mutator_s)
           : kind == mutator_s::dk  ? static_cast<mutator_s*>(new dk_mutator_s)
                                    : static_cast<mutator_s*>(new dks_mutator_s);
    fade->target = kind == mutator_s::alpha ? start : 1.0f;
  }
  // A fade already running goes on from its current value, so there is no jump. The start given by
  // the caller therefore matters only for a new alpha fade.
  float from = fade->current();
  if (!startGiven && index >= 0 && index < static_cast<int32_t>(parts.size()) && kind != mutator_s::alpha) {
    from = PartValue(parts[static_cast<size_t>(index)], kind);
  }
  mutator_s* f = fade;
  attach_updatable(f, true);
  f->partIndex = index;
  f->target = target;
  f->timeLeft = static_cast<float>(ms) / 1000.0f;
  // The rate is per second and points from the target back to the start: from 1 to 0.25 in 1500 ms
  // gives 0.75 / 1.5 = 0.5.
  f->rate = (from - target) / f->timeLeft;
  // The first step runs at once, so the start value shows without waiting for an update. If one
  // frame covers the whole duration, the fade ends here.
  if (!f->update(*this)) attach_updatable(f, false);
}

void model_instance_c::start_alpha_mutator(int32_t index, int32_t ms, float target, float start) {
  start_mutator(mutator_s::alpha, index, ms, target, start, true);
}
void model_instance_c::start_dk_mutator(int32_t index, int32_t ms, float target) {
  start_mutator(mutator_s::dk, index, ms, target, 0, false);
}
void model_instance_c::start_dks_mutator(int32_t index, int32_t ms, float target) {
  start_mutator(mutator_s::dks, index, ms, target, 0, false);
}

void model_instance_c::fade_by_name(mutator_s::kind_e kind, std::string_view part, int32_t ms, float target) {
  auto one = [&](int32_t index) {
    if (kind == mutator_s::alpha) start_alpha_mutator(index, ms, target, 1.0f);
    else start_mutator(kind, index, ms, target, 0, false);
  };
  // A name that matches no sub-mesh fades every part, each with a fade of its own. A model without
  // sub-meshes uses the fade of the whole instance.
  const int32_t found = model ? model->find_submesh(part) : -1;
  if (found >= 0) return one(found);
  const int32_t count = model ? model->subMeshCount() : 0;
  if (count == 0) return one(-1);
  for (int32_t i = 0; i < count; ++i) one(i);
}

void model_instance_c::start_alpha_fade(std::string_view part, int32_t ms, float target) {
  fade_by_name(mutator_s::alpha, part, ms, target);
}
void model_instance_c::start_dk_fade(std::string_view part, int32_t ms, float target) {
  fade_by_name(mutator_s::dk, part, ms, target);
}
void model_instance_c::start_dks_fade(std::string_view part, int32_t ms, float target) {
  fade_by_name(mutator_s::dks, part, ms, target);
}

void model_instance_c::fade_alpha(int32_t ms, float target, float start) {
  const int32_t count = model ? model->subMeshCount() : 0;
  if (count == 0) {
    start_alpha_mutator(-1, ms, target < 0 ? 1 : target, start < 0 ? 1 : start);
    return;
  }
  const bool loaded = is_loaded();
  for (int32_t i = 0; i < count; ++i) {
    // Targets are relative to the model's own alpha: a target of 0.5 on a part with 0.8 ends at
    // 0.4. A negative target means 1, and a negative start means the part's present alpha, or the
    // model's before loading.
    const float a = static_cast<size_t>(i) < model->alphas.size() ? model->alphas[static_cast<size_t>(i)] : 1.0f;
    float s = a;
    if (start >= 0) s = start * a;
    else if (loaded && i < static_cast<int32_t>(parts.size())) s = parts[static_cast<size_t>(i)].alpha;
    start_alpha_mutator(i, ms, (target < 0 ? 1 : target) * a, s);
  }
  // Attached models fade the same way once attachments exist.
}

// ---- running animations --------------------------------------------------------------------

void model_instance_c::release_run(anim_run_s* run) {
  // The back pointer is cleared after the off handlers, so they fire once for a run. Runs without
  // kOwned belong to someone else and are not deleted.
  if (run->instance == this) {
    run->fire_off_handlers();
    run->instance = nullptr;
  }
  if (run->state.flags & anim_run_s::kOwned) delete run;
}

void model_instance_c::add_running_animation(anim_run_s* run) {
  // Comes first, so that a new run does not join a frozen instance while lacking the frozen bit
  // itself.
  unfreeze_animations();
  if (std::find(runningAnimations.begin(), runningAnimations.end(), run) == runningAnimations.end())
    runningAnimations.push_back(run);
  updateReasons |= kReasonAnimations;
  register_active();
  const auto id = static_cast<int32_t>(run->animation_id());
  mi_logic_params_c& l = logic_;
  // The run is already in the list when the logic value changes, so a handler finds it there.
  // Animation 1007 plays without being reported as the over animation.
  if (run->is_base()) {
    if (id != l.f.baseAnimation) {
      l.f.baseAnimation = id;
      l.changed(2);
    }
  } else if (id != 1007 && id != l.f.overAnimation) {
    l.f.overAnimation = id;
    l.changed(3);
  }
}

void model_instance_c::remove_running_animation(anim_run_s* run) {
  auto it = std::find(runningAnimations.begin(), runningAnimations.end(), run);
  if (it == runningAnimations.end()) return;
  runningAnimations.erase(it);
  // Read before release_run(), which may delete the run.
  const auto id = static_cast<int32_t>(run->animation_id());
  release_run(run);
  // Tested after the off handlers, which may have started another run. The logic values return to
  // 0 only when the last run has gone.
  if (!runningAnimations.empty()) return;
  mi_logic_params_c& l = logic_;
  if (id == l.f.baseAnimation && l.f.baseAnimation != 0) {
    l.f.baseAnimation = 0;
    l.changed(2);
  } else if (id == l.f.overAnimation && l.f.overAnimation != 0) {
    l.f.overAnimation = 0;
    l.changed(3);
  }
  updateReasons &= ~kReasonAnimations;
}

void model_instance_c::clear_running_animations() {
  while (!runningAnimations.empty()) {
    anim_run_s* run = runningAnimations.back();
    // Taken out before the release, so handlers do not find the ending run in the list. Runs they
    // add are cleared by the same loop. The animation ids in the logic values are not reset here.
    runningAnimations.pop_back();
    release_run(run);
  }
  updateReasons &= ~kReasonAnimations;
}

void model_instance_c::stop_over_animations(int32_t key, float seconds) {
  auto matches = [key](const anim_run_s* r) {
    return !r->is_base() && (key == 0 || static_cast<int32_t>(r->animation_id()) == key);
  };
  // With a fade time the runs stay in the list while they fade, and advance_animations() removes
  // them once they finish.
  if (seconds != 0) {
    for (anim_run_s* r : runningAnimations)
      if (matches(r)) r->fade_out(seconds);
    return;
  }
  // Goes backwards and checks the index again, because stopping a run can call code that shortens
  // the list.
  for (size_t i = runningAnimations.size(); i-- > 0;) {
    if (i >= runningAnimations.size()) continue;
    anim_run_s* r = runningAnimations[i];
    if (!matches(r) || !r->instance) continue;
    anim_run_s* before = anim_run_s::current;
    // The run is the current one while it stops, and the previous one is restored afterwards, so
    // nested stops work.
    anim_run_s::current = r;
    r->stop();
    anim_run_s::current = before;
    // Searched anew, since stop() may have moved the run or already removed it.
    auto it = std::find(runningAnimations.begin(), runningAnimations.end(), r);
    if (it != runningAnimations.end()) runningAnimations.erase(it);
    release_run(r);
  }
  if (runningAnimations.empty()) updateReasons &= ~kReasonAnimations;
}

// Steps the runs at most once per frame unless forced. Returns true only when a finishing run has
// destroyed the instance, after which the caller must not touch its members.
bool model_instance_c::advance_animations(bool force) {
  const int32_t stamp = static_cast<int32_t>(g_renderDevice.frameCounter);
  if (!force && lastAdvanceStamp == stamp) return false;
  if (!model || !model->subMeshesReady()) return false;
  refresh_parts();
  SafePtr<model_instance_c> self(this);
  for (size_t i = 0; i < runningAnimations.size();) {
    anim_run_s* run = runningAnimations[i];
    if (!run->step()) {
      ++i;
      continue;
    }
    if (!self) return true;
    // The index stays the same after the removal, because the next run has moved into its place.
    runningAnimations.erase(runningAnimations.begin() + static_cast<std::ptrdiff_t>(i));
    release_run(run);
    if (runningAnimations.empty()) {
      updateReasons &= ~kReasonAnimations;
      break;
    }
  }
  // A forced call that leaves no runs does not stamp the frame, so a run added later in the same
  // frame still gets its step.
  if (!(force && runningAnimations.empty())) lastAdvanceStamp = stamp;
  return false;
}

bool model_instance_c::has_over_animation() const {
  return std::any_of(runningAnimations.begin(), runningAnimations.end(),
                     [](const anim_run_s* r) { return !r->is_base(); });
}

bool model_instance_c::over_animation_flag() const {
  return std::any_of(runningAnimations.begin(), runningAnimations.end(), [](const anim_run_s* r) {
    return !r->is_base() && (r->state.flags & anim_run_s::kOverFlag);
  });
}

void model_instance_c::set_frozen_bits(bool frozen) {
  auto mark = [frozen](models::AnimComposer* c) {
    if (!c) return;
    if (frozen) c->flags |= models::AnimComposer::kFrozen;
    else c->flags &= ~models::AnimComposer::kFrozen;
  };
  // The bit goes to the runs and to the composers, both the parts' pose sources and the shared
  // ones, so that time and pose stop together.
  for (anim_run_s* r : runningAnimations) {
    if (frozen) r->state.flags |= anim_run_s::kFrozen;
    else r->state.flags &= ~anim_run_s::kFrozen;
  }
  for (MeshInstanceState& p : parts) mark(dynamic_cast<models::AnimComposer*>(GetPoseSource(p)));
  for (auto& c : sharedComposers) mark(c.get());
}

void model_instance_c::freeze_animations() {
  // Repeated calls do nothing, so freezing is a state and not a count: one unfreeze ends it.
  if (flags & kFrozen) return;
  flags |= kFrozen;
  set_frozen_bits(true);
  // Attached models freeze with their carrier once attachments exist.
}

void model_instance_c::unfreeze_animations() {
  if (!(flags & kFrozen)) return;
  set_frozen_bits(false);
  flags &= ~kFrozen;
}

// Walks depth first, each instance before the models attached to it. A visitor returning false
// stops the whole walk, and the false passes up through every level. Leaving out self applies to
// the starting instance only.
bool model_instance_c::for_each_attached_model(visitor_fn visitor, void* argument, bool include_self) {
  if (include_self && !visitor(*this, argument)) return false;
  if (!attachments) return true;
  for (attach_point_c* p : attachments->points)
    for (attachment_c* a : p->attachments)
      if (model_instance_c* i = AttachedInstance(*a))
        if (!i->for_each_attached_model(visitor, argument, true)) return false;
  return true;
}

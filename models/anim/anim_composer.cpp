/*
 * Plays animation layers over one skeleton and turns them into skinning dual quaternions. Starting
 * a layer unpacks its animation and maps bones to it; update moves the layer times and weights;
 * getPose lays the samples over the rest pose, chains local into model transforms and puts the
 * inverse bind transforms in front. Here only update marks the pose dirty, so a caller that
 * changes layers after the frame's update must set the flag itself to see the change at once.
 * boneModelTransform repeats the layering for one bone and its ancestors without writing the
 * stored poses, which the sub-steps in update rely on.
 */
#include "models/anim/anim_composer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"

namespace {

// (p x q) with the Hamilton product.
inline void QuatProduct(const float p[4], const float q[4], float out[4]) {
  // All four results are formed before out is written, so out may be p or q.
  const float x = p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1];
  const float y = p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0];
  const float z = p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3];
  const float w = p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2];
  out[0] = x, out[1] = y, out[2] = z, out[3] = w;
}

// The reciprocal length by the refined estimate: m = rsqrt(l2); (3 - m^2 l2) m / 2.
inline float UnitFactor(float lengthSquared) { return FloatRsqrt(lengthSquared); }

// Shared by all composers, so a layer id does not repeat between them. The first id handed out is
// 1, which leaves 0 free to mean no layer in the run state.
int32_t g_layerCounter = 0;

struct DummyTag {};

template <class T>
T& Dummy() {
  // One object per type, returned where a layer was not found or memory ran out. It is reset on
  // every call, so values written through an earlier reference do not carry over.
  T& d = staticObject<DummyTag, T>();
  d = T{};
  return d;
}

}  // namespace

DualQuat DualQuatFromRotationTranslation(const Quat& q, const Vect3f& t) {
  DualQuat d;
  d.rx = q.x, d.ry = q.y, d.rz = q.z, d.rw = q.w;
  // The dual part is half of t times q, and q has to be of unit length. With no rotation, q = (0,
  // 0, 0, 1), and t = (2, 0, 0) this gives dx = 1 and the other dual parts 0.
  d.dx = 0.5f * (t.x * q.w + t.y * q.z - t.z * q.y);
  d.dy = 0.5f * (t.y * q.w + t.z * q.x - t.x * q.z);
  d.dz = 0.5f * (t.z * q.w + t.x * q.y - t.y * q.x);
  d.dw = -0.5f * (t.x * q.x + t.y * q.y + t.z * q.z);
  return d;
}

void DualQuatMultiply(const DualQuat& a, const DualQuat& b, DualQuat& out) {
  // Both operands are copied before out is written; the callers here pass the same object as input
  // and output.
  const float ar[4] = {a.rx, a.ry, a.rz, a.rw}, ad[4] = {a.dx, a.dy, a.dz, a.dw};
  const float br[4] = {b.rx, b.ry, b.rz, b.rw}, bd[4] = {b.dx, b.dy, b.dz, b.dw};
  float r[4], d1[4], d2[4];
  QuatProduct(br, ar, r);
  QuatProduct(br, ad, d1);
  QuatProduct(bd, ar, d2);
  out.rx = r[0], out.ry = r[1], out.rz = r[2], out.rw = r[3];
  out.dx = d1[0] + d2[0], out.dy = d1[1] + d2[1], out.dz = d1[2] + d2[2], out.dw = d1[3] + d2[3];
}

void DualQuatBlend(const DualQuat& a, const DualQuat& b, float weight, DualQuat& out) {
  const float ac[8] = {a.rx, a.ry, a.rz, a.rw, a.dx, a.dy, a.dz, a.dw};
  const float bc[8] = {b.rx, b.ry, b.rz, b.rw, b.dx, b.dy, b.dz, b.dw};
  // q and -q are the same rotation. A negative dot product means b is stored with the opposite
  // sign, and blending straight towards it would go the long way round.
  const bool same = ac[0] * bc[0] + ac[1] * bc[1] + ac[2] * bc[2] + ac[3] * bc[3] >= 0;
  float r[8];
  for (int i = 0; i < 8; ++i) r[i] = same ? ac[i] + (bc[i] - ac[i]) * weight : ac[i] - (bc[i] + ac[i]) * weight;
  // Scaling all eight parts by the real part's reciprocal length makes the rotation unit again and
  // keeps the translation in proportion to it.
  const float m = UnitFactor(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  out.rx = r[0] * m, out.ry = r[1] * m, out.rz = r[2] * m, out.rw = r[3] * m;
  out.dx = r[4] * m, out.dy = r[5] * m, out.dz = r[6] * m, out.dw = r[7] * m;
}

Quat QuatNlerp(const Quat& a, const Quat& b, float t) {
  Quat r;
  if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w >= 0) {
    r = Quat(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
  } else {
    r = Quat(a.x - (b.x + a.x) * t, a.y - (b.y + a.y) * t, a.z - (b.z + a.z) * t, a.w - (b.w + a.w) * t);
  }
  const float m = UnitFactor(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  return Quat(r.x * m, r.y * m, r.z * m, r.w * m);
}

namespace models {
namespace {

// Wraps a layer time into [0, length) and splits it into a frame and a fraction. A layer
// without frames stays at frame 0.
float WrapTime(float time, int32_t length) {
  const auto l = static_cast<float>(length);
  // The floor also brings negative times into range: with a length of 30, time 35 becomes 5 and
  // time -5 becomes 25. The length test keeps the division by zero out.
  return length > 0 ? time - std::floor(time / l) * l : 0.0f;
}
void SplitTime(float time, int32_t length, bool wrap, int32_t& frame, float& fraction) {
  const float t = wrap ? WrapTime(time, length) : time;
  frame = FloatToIntTrunc(t);
  // Time 12.25 gives frame 12 and fraction 0.25. For a frame of INT_MIN the fraction is forced to
  // 0, so no huge difference reaches the interpolation; KeyAt then reads key 0 on both sides.
  fraction = frame == INT_MIN ? 0.0f : t - static_cast<float>(frame);
}

// Key k of n keys, k brought into the keys.
inline size_t KeyAt(int32_t k, size_t n) {
  // n must be at least 1, since n - 1 would wrap around for 0. With 10 keys, frame 12 reads key 9
  // and frame -3 reads key 0.
  if (k <= 0) return 0;
  return std::min(static_cast<size_t>(k), n - 1);
}

}  // namespace

int32_t NextLayerId() { return ++g_layerCounter; }

std::unique_ptr<::AnimComposer> AnimComposer::create() { return std::make_unique<AnimComposer>(); }

AnimComposer::~AnimComposer() { ::AnimBlock::release(block_); }

void AnimComposer::setAnimBlock(::AnimBlock* block) {
  // The new reference is taken before the old one is released, so setting the block already held
  // cannot drop its last reference in between.
  if (block) block->addRef();
  ::AnimBlock::release(block_);
  block_ = block;
  // Stays null for no block or for a block of another class; the composer then has no bones, and
  // the code below tests real_ before using the skeleton.
  real_ = dynamic_cast<models::AnimBlock*>(block);
  localPose = real_ ? real_->restPose : std::vector<DualQuat>{};
  boneCount = static_cast<int32_t>(localPose.size());
}

void AnimComposer::syncRestPose() {
  // A block may be set while its file is still loading, when its rest pose is empty. Only the bone
  // count is compared, and layers are started after this call so that their maps get the loaded
  // size.
  if (real_ && real_->restPose.size() != localPose.size()) {
    localPose = real_->restPose;
    boneCount = static_cast<int32_t>(localPose.size());
  }
}

DualQuat AnimComposer::sampleTrack(int32_t frame, float fraction, const AnimBlock::Track& track) {
  Vect3f t{0, 0, 0};
  const size_t nt = track.translations.size();
  if (nt == 1) {
    t = track.translations[0];
  } else if (nt > 1) {
    // Past the last key both sides clamp to it, so the track holds its last value instead of
    // running back to the first. With 30 keys, frame 29 and frame 30 both read key 29.
    const Vect3f& a = track.translations[KeyAt(frame, nt)];
    const Vect3f& b = track.translations[KeyAt(frame == INT_MAX ? frame : frame + 1, nt)];
    t = Vect3f{a.x + (b.x - a.x) * fraction, a.y + (b.y - a.y) * fraction, a.z + (b.z - a.z) * fraction};
  }
  Quat q;
  const size_t nr = track.rotations.size();
  if (nr == 1) {
    q = track.rotations[0];
  } else if (nr > 1) {
    // The INT_MAX test avoids overflowing frame + 1.
    q = QuatNlerp(track.rotations[KeyAt(frame, nr)], track.rotations[KeyAt(frame == INT_MAX ? frame : frame + 1, nr)],
                  fraction);
  }
  return DualQuatFromRotationTranslation(q, t);
}

void AnimComposer::buildBoneMap(BoneMap& map, int32_t animation) {
  // Filled with none first, so that each early return leaves a layer that moves no bone.
  map.bones.assign(static_cast<size_t>(boneCount), kNoAnimation);
  if (!real_) return;
  // sampleTrack reads only the unpacked rotations, so they have to be there before the layer is
  // first sampled.
  real_->decompressAnimation(animation);
  const AnimBlock::Animation* a = real_->animation(animation);
  // A map entry holds 16 bits, the last value meaning none.
  if (!a || animation >= kNoAnimation) return;
  map.baseSpeed = a->framesPerSecond;
  map.length = a->frameCount;
  // Bones that are not in keyedTracks stay without an animation and keep whatever the layers below
  // give them.
  for (int16_t t : a->keyedTracks) {
    if (t >= 0 && t < boneCount) map.bones[static_cast<size_t>(t)] = static_cast<uint16_t>(animation);
  }
  if (std::find(map.animationsUsed.begin(), map.animationsUsed.end(), animation) == map.animationsUsed.end()) {
    map.animationsUsed.push_back(animation);
  }
}

AnimComposer::BlendLayer& AnimComposer::startBlend(int32_t animation, float seconds, EndCallback callback,
                                                   void* context) {
  syncRestPose();
  try {
    BlendLayer layer;
    // The map is built before the stack is touched, so running out of memory here leaves the
    // playing layers as they were.
    buildBoneMap(layer, animation);
    // With no fade the new layer becomes the bottom one. The bottom layer's weight is not used, so
    // the 1 put here only keeps the division below from being by zero.
    if (seconds == 0) {
      blendLayers.clear();
      seconds = 1;
    }
    layer.id = NextLayerId();
    layer.fadeInRate = 1.0f / seconds;
    layer.speed = layer.baseSpeed;
    blendLayers.push_back(std::move(layer));
  } catch (const std::bad_alloc&) {
    return Dummy<BlendLayer>();
  }
  // There is one callback for the whole composer: each start replaces the previous one, also with
  // null.
  endCallback = callback;
  endContext = context;
  // The reference holds only until blendLayers changes again, so callers should keep the id.
  return blendLayers.back();
}

AnimComposer::OverLayer& AnimComposer::startOver(int32_t animation, float fadeInSeconds, float fadeOutSeconds) {
  syncRestPose();
  try {
    OverLayer layer;
    buildBoneMap(layer, animation);
    layer.lifetime = -1.0f;
    layer.id = NextLayerId();
    // A fade-in of 0 would give an infinite rate; anim_state_s::start_layer passes a tiny value
    // instead.
    layer.fadeInRate = 1.0f / fadeInSeconds;
    layer.fadeOutRate = 1.0f / fadeOutSeconds;
    layer.speed = layer.baseSpeed;
    // Turns the fade-out time into frames before the end. With 60 frames at 30 a second and a fade
    // of 0.5 seconds the rate is 2, the fade takes 15 frames and starts at frame 45.
    layer.fadeOutStart = static_cast<float>(layer.length) - layer.speed / layer.fadeOutRate;
    overLayers.push_back(std::move(layer));
  } catch (const std::bad_alloc&) {
    return Dummy<OverLayer>();
  }
  return overLayers.back();
}

AnimComposer::BlendLayer& AnimComposer::setBlendSpeed(int32_t id, float factor) {
  for (BlendLayer& l : blendLayers) {
    if (l.id == id) {
      setLayerSpeed(l, factor);
      return l;
    }
  }
  return Dummy<BlendLayer>();
}

AnimComposer::OverLayer& AnimComposer::setOverSpeed(int32_t id, float factor) {
  for (OverLayer& l : overLayers) {
    if (l.id != id) continue;
    l.speed = l.baseSpeed * factor;
    // The fade lasts a fixed time, so its start in frames moves with the speed: the layer that
    // started fading at frame 45 at normal speed starts at frame 30 at double speed.
    l.fadeOutStart = static_cast<float>(l.length) - l.speed / l.fadeOutRate;
    // At factor 0 the time stands still and would never reach the end, so the layer gets the
    // seconds it had left at base speed. With 60 frames, time 15 and base speed 30 that is 1.5
    // seconds.
    l.lifetime = factor != 0 ? -1.0f : (static_cast<float>(l.length) - l.time) / l.baseSpeed;
    return l;
  }
  return Dummy<OverLayer>();
}

void AnimComposer::pauseTopBlend() {
  // Only the time stops; a fade-in still under way goes on.
  if (!blendLayers.empty()) blendLayers.back().speed = 0;
}

void AnimComposer::fadeOutOver(float seconds) {
  if (seconds == 0) {
    overLayers.clear();
    return;
  }
  for (OverLayer& l : overLayers) {
    // Takes the faster of the asked fade and the one that reaches weight 0 by the last frame. With
    // weight 1, speed 30 and 6 frames left the latter is 5 per second, which beats the 2 per
    // second of a 0.5 second fade.
    l.fadeOutRate = std::max(1.0f / seconds, l.weight * l.speed / (static_cast<float>(l.length) - l.time));
    l.fadeOutStart = l.time;
  }
}

void AnimComposer::fadeOutOverById(int32_t id, float seconds) {
  for (size_t i = 0; i < overLayers.size(); ++i) {
    OverLayer& l = overLayers[i];
    if (l.id != id) continue;
    // Removes the layer at once. An id that matches no layer does nothing.
    if (seconds == 0) {
      overLayers.erase(overLayers.begin() + static_cast<ptrdiff_t>(i));
    } else {
      l.fadeOutRate = std::max(1.0f / seconds, l.weight * l.speed / (static_cast<float>(l.length) - l.time));
      l.fadeOutStart = l.time;
    }
    return;
  }
}

void AnimComposer::advance(float dt) {
  if (flags & kFrozen) dt = 0;
  // i moves on only when a layer is kept, because erasing shifts the next one into its place.
  for (size_t i = 0; i < overLayers.size();) {
    OverLayer& l = overLayers[i];
    bool remove = false;
    // Negative lifetimes are unlimited and are not counted down.
    if (l.lifetime >= 0) {
      l.lifetime -= dt;
      remove = l.lifetime < 0;
    }
    if (!remove) {
      l.time += l.speed * dt;
      // From here on the fade-out replaces the fade-in, even if full weight was never reached.
      if (l.time >= l.fadeOutStart) {
        l.weight -= l.fadeOutRate * dt;
      } else {
        l.weight = std::min(1.0f, l.weight + l.fadeInRate * dt);
      }
      remove = l.time >= static_cast<float>(l.length) || l.weight <= 0;
    }
    if (remove) {
      overLayers.erase(overLayers.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  for (size_t j = 0; j < blendLayers.size(); ++j) {
    if (j > 0) {
      BlendLayer& up = blendLayers[j];
      up.weight += up.fadeInRate * dt;
      if (up.weight >= 1.0f) {
        // Layer j now hides everything below it and becomes the new bottom. Setting j to 0 follows
        // its new index, so the layers above it are still advanced once each in this pass.
        blendLayers.erase(blendLayers.begin(), blendLayers.begin() + static_cast<ptrdiff_t>(j));
        j = 0;
      }
    }
    BlendLayer& l = blendLayers[j];
    l.time += l.speed * dt;
    // Only the top layer loops, holds or reports its end. Lower ones run on past their length and
    // are wrapped when sampled.
    if (j + 1 == blendLayers.size()) {
      const auto length = static_cast<float>(l.length);
      if (l.time >= length) {
        if (l.hold) {
          // Just short of the end; where the end is too large for that step to show,
          // the float below it.
          l.time = length - 0.00001f;
          // At exactly length, wrapping would show frame 0 instead of the last one. At length 300
          // the step of 0.00001 is lost in rounding, so the next lower float is taken.
          if (l.time >= length) l.time = std::nextafter(length, 0.0f);
          l.speed = 0;
        } else {
          l.time -= length;
        }
        if (endCallback) {
          // The callback may start a new blend and so move or clear the layers. l must not be used
          // after it, hence the return.
          endCallback(endContext, *this, l.time);
          return;
        }
      }
    }
  }
}

void AnimComposer::update() {
  update(static_cast<int32_t>(g_renderDevice.frameCounter), g_renderDevice.frameDt);
}

void AnimComposer::update(int32_t stamp, float frameSeconds) {
  // A second call with the same stamp is ignored. The stored stamp starts at 0, so a first call
  // with stamp 0 does nothing either.
  if (lastUpdateStamp == stamp) return;
  lastUpdateStamp = stamp;
  float rate = 0;
  for (BoneInterpositions& e : interpositions) {
    e.transforms.clear();
    rate = std::max(rate, e.rate);
  }
  const float x = frameSeconds * rate;
  // The highest rate asked for sets the steps for all bones. A frame of 0.04 seconds at rate 60
  // gives 2.4, rounded up to 3 steps: two intermediate transforms, with the frame's final pose as
  // the third.
  const int32_t steps = rate > 0 && x > 1 ? DoubleToIntTrunc(std::ceil(static_cast<double>(x))) : 1;
  if (steps < 2) {
    advance(frameSeconds);
  } else {
    const float step = frameSeconds / static_cast<float>(steps);
    for (int32_t k = 0; k + 1 < steps; ++k) {
      advance(step);
      for (BoneInterpositions& e : interpositions) {
        if (e.rate == 0) continue;
        e.transforms.resize(static_cast<size_t>(steps - 1));
        DualQuat model;
        // Samples at the times just advanced to, without the post-process and without disturbing
        // the stored pose.
        boneModelTransform(model, e.bone);
        const DualQuat bind = real_ ? real_->inverseBindPose(e.bone) : DualQuat{};
        DualQuatMultiply(bind, model, e.transforms[static_cast<size_t>(k)]);
      }
    }
    advance(step);
  }
  // A rate counts for one update only and must be asked for again each frame. The entries
  // themselves stay, which keeps the references handed out valid.
  for (BoneInterpositions& e : interpositions) e.rate = 0;
  flags |= kPoseDirty;
}

void AnimComposer::blendLayer(const BoneMap& layer, float time, float weight) {
  if (!real_) return;
  int32_t frame;
  float fraction;
  // No wrapping here: blend layers pass a time already wrapped, and over layers hold their last
  // key past the end.
  SplitTime(time, layer.length, false, frame, fraction);
  const size_t n = std::min(layer.bones.size(), localPose.size());
  for (size_t i = 0; i < n; ++i) {
    const uint16_t a = layer.bones[i];
    if (a == kNoAnimation) continue;
    const AnimBlock::Animation* anim = real_->animation(a);
    if (!anim || i >= anim->tracks.size()) continue;
    DualQuat sample = sampleTrack(frame, fraction, anim->tracks[i]);
    // The additive sample is composed with the pose so far, so at full weight it adds to that pose
    // rather than replacing it.
    if (anim->additive) DualQuatMultiply(sample, localPose[i], sample);
    DualQuatBlend(localPose[i], sample, weight, localPose[i]);
  }
}

const std::vector<DualQuat>& AnimComposer::getPose() {
  if (!(flags & kPoseDirty)) return skinningPose;
  // Cleared before the work, so a post-process that asks for the pose gets the stored one instead
  // of recursing.
  flags &= ~kPoseDirty;
  // Every bone starts from rest: layers, additive samples and the post-process apply to
  // this frame's pose once, not again onto the last frame's.
  if (real_) {
    localPose = real_->restPose;
    boneCount = static_cast<int32_t>(localPose.size());
  }
  if (!blendLayers.empty() && real_) {
    // The bottom layer replaces the rest pose outright; its weight and the additive mark are not
    // looked at.
    const BlendLayer& bottom = blendLayers[0];
    int32_t frame;
    float fraction;
    SplitTime(bottom.time, bottom.length, true, frame, fraction);
    const size_t n = std::min(bottom.bones.size(), localPose.size());
    for (size_t i = 0; i < n; ++i) {
      const AnimBlock::Animation* anim =
          bottom.bones[i] == kNoAnimation ? nullptr : real_->animation(bottom.bones[i]);
      if (anim && i < anim->tracks.size()) localPose[i] = sampleTrack(frame, fraction, anim->tracks[i]);
    }
    for (size_t j = 1; j < blendLayers.size(); ++j) {
      const BlendLayer& l = blendLayers[j];
      blendLayer(l, WrapTime(l.time, l.length), l.weight);
    }
  }
  for (const OverLayer& l : overLayers) blendLayer(l, l.time, l.weight);
  // Runs before the hierarchy, so a change to a bone's local transform also carries its children
  // along.
  if (postProcess) postProcess(postProcessContext, *this);
  const size_t n = localPose.size();
  modelPose.resize(n);
  skinningPose.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // A single forward pass works only because a parent's index is lower than its children's. Bone
    // 0 is taken as a root whatever its parent entry says.
    const int32_t parent = i == 0 || !real_ ? -1 : real_->boneParent(static_cast<int32_t>(i));
    if (parent >= 0) {
      DualQuatMultiply(localPose[i], modelPose[static_cast<size_t>(parent)], modelPose[i]);
    } else {
      modelPose[i] = localPose[i];
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const DualQuat bind = real_ ? real_->inverseBindPose(static_cast<int32_t>(i)) : DualQuat{};
    // The inverse bind takes a vertex from model space into the bone's space, and the model pose
    // takes it back out at the new place.
    DualQuatMultiply(bind, modelPose[i], skinningPose[i]);
  }
  return skinningPose;
}

DualQuat AnimComposer::boneLocal(int32_t bone) const {
  const auto i = static_cast<size_t>(bone);
  if (!real_) return i < localPose.size() ? localPose[i] : DualQuat{};
  // Follows the layering of getPose for one bone, starting from rest; keep the two in step when
  // changing either. The post-process is not part of it.
  DualQuat local = real_->restPoseOf(bone);
  auto blendIn = [&](const BoneMap& layer, float time, float weight, bool wrap, bool replace) {
    if (i >= layer.bones.size() || layer.bones[i] == kNoAnimation) return;
    const AnimBlock::Animation* anim = real_->animation(layer.bones[i]);
    if (!anim || i >= anim->tracks.size()) return;
    int32_t frame;
    float fraction;
    SplitTime(time, layer.length, wrap, frame, fraction);
    DualQuat sample = sampleTrack(frame, fraction, anim->tracks[i]);
    if (replace) {
      local = sample;
      return;
    }
    if (anim->additive) DualQuatMultiply(sample, local, sample);
    DualQuatBlend(local, sample, weight, local);
  };
  for (size_t j = 0; j < blendLayers.size(); ++j) {
    const BlendLayer& l = blendLayers[j];
    blendIn(l, l.time, l.weight, true, j == 0);
  }
  for (const OverLayer& l : overLayers) blendIn(l, l.time, l.weight, false, false);
  return local;
}

void AnimComposer::boneModelTransform(DualQuat& out, int32_t bone) const {
  if (bone < 0 || bone >= static_cast<int32_t>(localPose.size())) {
    out = DualQuat{};
    return;
  }
  out = boneLocal(bone);
  // Parents always come before their children, so the chain ends at a root.
  for (int32_t p = real_ ? real_->boneParent(bone) : -1; p >= 0; p = real_->boneParent(p)) {
    // Each ancestor's local transform is worked out afresh, so the cost grows with the bone's
    // depth.
    DualQuatMultiply(out, boneLocal(p), out);
  }
}

std::vector<DualQuat>& AnimComposer::setBoneInterposition(int32_t bone, float rate) {
  for (BoneInterpositions& e : interpositions) {
    // There is one entry per bone, and the latest rate wins.
    if (e.bone == bone) {
      e.rate = rate;
      return e.transforms;
    }
  }
  try {
    BoneInterpositions& e = interpositions.emplace_back();
    e.bone = bone;
    e.rate = rate;
    return e.transforms;
  } catch (const std::bad_alloc&) {
    return Dummy<BoneInterpositions>().transforms;
  }
}

void AnimComposer::collectAnimations(std::vector<int32_t>& out) const {
  for (const BlendLayer& l : blendLayers) out.insert(out.end(), l.animationsUsed.begin(), l.animationsUsed.end());
  for (const OverLayer& l : overLayers) out.insert(out.end(), l.animationsUsed.begin(), l.animationsUsed.end());
}

int32_t AnimComposer::poseCount() const {
  // Reading the count or the pose recomputes it when dirty, so these const methods can change the
  // stored poses and run the post-process.
  return static_cast<int32_t>(const_cast<AnimComposer*>(this)->getPose().size());
}

const DualQuat* AnimComposer::pose() const {
  const std::vector<DualQuat>& p = const_cast<AnimComposer*>(this)->getPose();
  return p.empty() ? nullptr : p.data();
}

void AnimComposer::runningAnimations(std::vector<int32_t>& out) const {
  out.clear();
  collectAnimations(out);
}

}  // namespace models

void InstallAnimSeams() {
  g_animSeams.getAnimBlock = [](const char* name) -> ::AnimBlock* { return models::AnimBlock::get(name); };
  g_animSeams.createComposer = &models::AnimComposer::create;
}

void RemoveAnimSeams() { g_animSeams = AnimSeams{}; }

/*
 * Sums the camera shakes of weakly linked sources into one turn of the view, and keeps the current
 * shaker and random source reachable through file-level pointers. Each apply samples the live
 * links, drops dead and finished ones, then turns forward and up by yaw, pitch, roll and the
 * stored rotations, in that order.
 */
#include "models/update/camshaker.h"

#include "platform/clock.h"

namespace {
camshaker_c* g_shaker = nullptr;
randomer_c* g_randomer = nullptr;

// v turned by angle about the axis (normalised here).
void RotateAbout(Vect3f& v, const Vect3f& axis, float angle) {
  Quat4f::fromAxisAngle(axis.normalize(), angle).rotateInPlace(v);
}
}  // namespace

camshaker_c::camshaker_c() {
  links_.reserve(4);
  g_shaker = this;
}

camshaker_c::~camshaker_c() {
  if (g_shaker == this) g_shaker = nullptr;
}

camshaker_c* camshaker_c::instance() { return g_shaker; }

void camshaker_c::add(shaker_c* source) {
  for (const SafePtr<shaker_c>& l : links_)
    if (l.get() == source) return;
  for (SafePtr<shaker_c>& l : links_) {
    if (!l) {
      l = source;
      return;
    }
  }
  links_.emplace_back(source);
}

void camshaker_c::removeLink(size_t i) {
  if (i + 1 != links_.size()) links_[i] = std::move(links_.back());
  links_.pop_back();
}

void camshaker_c::apply(Vect3f& forward, Vect3f& up) {
  Vect3f angles{0, 0, 0};
  std::vector<Quat4f> stored(links_.size());
  size_t k = 0;
  // Walking down lets removeLink fill the gap with the last link, which this pass has already
  // sampled.
  for (size_t i = links_.size(); i-- > 0;) {
    shaker_c* source = links_[i].get();
    if (!source) {
      removeLink(i);
      continue;
    }
    const uint32_t got = source->sample(angles, stored[k]);
    // A slot is kept only when it was written; otherwise the next source reuses it.
    if (got & shaker_c::kQuaternion) ++k;
    if (got & shaker_c::kFinished) removeLink(i);
  }
  if (angles.x != 0) RotateAbout(forward, up, angles.x);
  if (angles.y != 0) {
    // Taken once, before either vector turns, so both turn about the same axis.
    const Vect3f axis = up.cross(forward);
    RotateAbout(forward, axis, angles.y);
    RotateAbout(up, axis, angles.y);
  }
  if (angles.z != 0) RotateAbout(up, forward, angles.z);
  for (size_t i = k; i-- > 0;) {
    stored[i].rotateInPlace(forward);
    stored[i].rotateInPlace(up);
  }
}

randomer_c::randomer_c() : state(static_cast<uint32_t>(plat::performanceCounter())) { g_randomer = this; }

randomer_c::~randomer_c() {
  if (g_randomer == this) g_randomer = nullptr;
}

randomer_c* randomer_c::instance() { return g_randomer; }

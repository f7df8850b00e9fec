/*
 * Implements the kinds of attachment that hang on a model's attach points: camera shake, clip
 * plane, texture animation, light, sound, distortion and collision capsule. The factory creates
 * them through the registered functions, load fills them from a storage folder, and bind, start,
 * update_pose and stop then drive them; the numbers these return tell the caller whether to go on
 * updating. Timed kinds keep a countdown in seconds that becomes a position on their curves. Light
 * and distortion also share flags that say whether they are shown, running and entered in a scene
 * or drawer list, and those flags must match the real entry.
 */
#include "models/attach/attach_kinds.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "core/math/random.h"
#include "models/anim/animation.h"
#include "models/store/model.h"
#include "render/device/render_device.h"
#include "world/location/location.h"

namespace {

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

// Constant curves for missing keys, each neutral where it is used: the shake's offsets are built
// from 0.5 - value, a texture shift of 0 moves nothing, and a scale of 1 keeps the size.
constexpr char16_t kHalfCurve[] = u"0/0.5/1/0.5";
constexpr char16_t kZeroCurve[] = u"0/0/1/0";
constexpr char16_t kOneCurve[] = u"0/1/1/1";

// The child of that name; null when the folder has none.
const storage_item_base_c* Item(const storage_folder_c& folder, const char* key) {
  const int i = folder.find(key);
  return i < 0 ? nullptr : folder.child(static_cast<uint32_t>(i));
}

// Rows 0 to 2 of a pose are its axes and row 3 is its position.
Vect3f Row(const Mat4f& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

void AddCurve(storage_folder_c& folder, const CurveData& curve, const char* name) {
  // A curve that yields no blob is left out of the folder, and load then falls back to its default
  // for that key.
  if (auto* blob = servlib::curve_to_blob(curve, name)) folder.add(blob);
}

// The mean length of the pose's three axis rows.
float MeanAxisLength(const Mat4f& pose) {
  // One number stands for an uneven scale: axes of length 1, 2 and 3 count as 2.
  return (Row(pose, 0).length() + Row(pose, 1).length() + Row(pose, 2).length()) / 3.0f;
}

attachment_c* CreateOmni(attach_point_c* point) { return new attmnt_omni_c(point); }
attachment_c* CreateSound(attach_point_c* point) { return new attmnt_sound_c(point); }
attachment_c* CreateDistortion(attach_point_c* point) { return new attmnt_distortion_c(point); }
attachment_c* CreateCapsule(attach_point_c* point) { return new attmnt_ccapsule_c(point); }
attachment_c* CreateCamShaker(attach_point_c* point) { return new attmnt_camshaker_c(point); }
attachment_c* CreateClipPlane(attach_point_c* point) { return new attmnt_clipplane_c(point); }
attachment_c* CreateAnimateUv(attach_point_c* point) { return new attmnt_animateuv_c(point); }

}  // namespace

// The setters take plain function pointers, so a new kind needs its own creator function above as
// well as a line here.
void RegisterAttachmentKinds(fabrika_c& factory) {
  factory.set_attachment_creator(fabrika_c::omni_light, &CreateOmni);
  factory.set_attachment_creator(fabrika_c::sound, &CreateSound);
  factory.set_attachment_creator(fabrika_c::distortion, &CreateDistortion);
  factory.set_attachment_creator(fabrika_c::collision_capsule, &CreateCapsule);
  factory.set_attachment_creator(fabrika_c::camera_shake, &CreateCamShaker);
  factory.set_attachment_creator(fabrika_c::clip_plane, &CreateClipPlane);
  factory.set_attachment_creator(fabrika_c::texture_animation, &CreateAnimateUv);
}

// ---- camera shake -----------------------------------------------------------------------------

attmnt_camshaker_c::attmnt_camshaker_c(attach_point_c* point) : attachment_c(point) {
  servlib::default_curve(y);
  servlib::default_curve(p);
  servlib::default_curve(r);
}

uint32_t attmnt_camshaker_c::start() {
  // Without a shaker the attachment still counts down but has nobody to sample it.
  if (camshaker_c* shaker = camshaker_c::instance()) shaker->add(this);
  // The word d packs the duration in milliseconds together with option bits, so it has to be
  // masked before use: 500 gives 0.5 seconds.
  countdown = float(d & kDurationMask) / 1000.0f;
  rotation = Quat4f{};
  // Dropping the captured bit makes the next aimed update take a new reference pose instead of the
  // one from the former run.
  d &= ~kCaptured;
  roll = 0;
  return 3;
}

uint32_t attmnt_camshaker_c::stop() {
  // A countdown below zero is the finished state: sample answers kFinished and update_pose returns
  // at once. The shaker's entry is not removed here.
  countdown = -1;
  return 1;
}

uint32_t attmnt_camshaker_c::update_pose(const Mat4f& pose) {
  if (countdown <= 0 || CountdownSeconds(countdown)) return 1;
  const float t = FadeFactor(countdown, d & kDurationMask);
  float magnitude = m;
  // The shake fades exponentially with the camera's distance: a = 0.1 at distance 10 leaves e^-1,
  // about 37 percent. With a at 0 or below the distance plays no part.
  if (a > 0) magnitude *= std::exp(-a * (Row(pose, 3) - GetCameraPosition()).length());
  const float ty = CurveData::evaluate(y, t);
  const float tp = CurveData::evaluate(p, t);
  const float tr = CurveData::evaluate(r, t);
  if (d & kAim) {
    aim(pose, magnitude * 9.549296f, ty, tp, tr);
  } else {
    // A curve value of 0.5 is rest. At 0.75 with magnitude 2 the offset is (0.5 - 0.75) * 2 =
    // -0.5.
    output = {(0.5f - ty) * magnitude, (0.5f - tp) * magnitude, (0.5f - tr) * magnitude};
    roll = 0;
  }
  return 3;
}

// Turns the camera as if its target had moved. The target is shifted along the first two axes of
// the reference, and the rotation is the shortest turn from the true direction dR to the shifted
// direction dS. The roll is worked out separately and stays 0 on each early return.
void attmnt_camshaker_c::aim(const Mat4f& pose, float magnitude, float ty, float tp, float tr) {
  // With the capture option the first update after a start freezes the pose, so a moving attach
  // point no longer moves the aim. Without it the current pose is used each time.
  if ((d & kCaptureOnce) && !(d & kCaptured)) {
    reference = std::make_unique<Mat4f>(pose);
    d |= kCaptured;
  }
  const Mat4f& ref = (d & kCaptureOnce) && reference ? *reference : pose;
  const Vect3f eye = GetCameraPosition();
  const Vect3f shaken = Row(ref, 3) + Row(ref, 0) * ((ty - 0.5f) * magnitude) + Row(ref, 1) * ((tp - 0.5f) * magnitude);
  const Vect3f dS = (shaken - eye).normalize();
  const Vect3f dR = (Row(ref, 3) - eye).normalize();
  // (1 + cosine, cross product) normalised is the half-angle quaternion. For directions 90 degrees
  // apart w is 1 and the cross product has length 1, which gives 0.707 and 0.707. For opposite
  // directions both vanish and cannot be normalised, hence the branch.
  const float w = 1.0f + dS.dot(dR);
  if (w < 0.001f) {
    // Nearly opposite: a half turn about any axis across dR.
    Vect3f across = dR.cross(Vect3f{1, 0, 0});
    // The cross product with the x axis vanishes when dR lies along x, so the y axis takes over.
    if (across.lengthSq() < 1e-6f) across = dR.cross(Vect3f{0, 1, 0});
    across = across.normalize();
    rotation = Quat4f(0, across.x, across.y, across.z);
  } else {
    const Vect3f v = dR.cross(dS);
    rotation = Quat4f(w, v.x, v.y, v.z).normalize();
  }
  roll = 0;
  if (tr == 0.5f) return;
  // Two bits of d choose which row of the pose serves as the axis for the roll.
  const Vect3f axis = Row(pose, int((d >> kRollRowShift) & 3));
  if (axis.lengthSq() == 0) return;
  const float turn = tr < 0.5f ? -0.5235988f : 0.5235988f;  // 30 degrees
  const Vect3f turned = Quat4f::fromAxisAngle(axis.normalize(), turn).rotate(dR);
  const Vect3f forward = GetCameraForward();
  const Vect3f up = GetCameraUp();
  const Vect3f right = forward.cross(up);
  // Removes the part along the view direction, so that the angle to the up vector is measured in
  // the screen plane. If nothing is left there is no angle to take.
  const Vect3f flat = turned - forward * forward.dot(turned);
  if (flat.lengthSq() == 0) return;
  const Vect3f s = flat.normalize();
  // Rounding can push the dot product just past 1, where acos would give NaN.
  float angle = std::acos(std::clamp(up.dot(s), -1.0f, 1.0f));
  if (right.dot(s) >= 0) angle = -angle;
  // The angle is weighted by the curve's distance from rest: tr = 1 with magnitude 2 gives 0.5 * 2
  // * 0.2, a fifth of it.
  roll = angle * std::fabs(tr - 0.5f) * magnitude * 0.2f;
}

// An aimed shake overwrites the quaternion slot and adds only its roll to the angles. A plain
// shake adds its offsets, so several of them sum up in the same vector.
uint32_t attmnt_camshaker_c::sample(Vect3f& angles, Quat4f& slot) {
  if (countdown <= 0) return kFinished;
  if (d & kAim) {
    slot = rotation;
    angles.z += roll;
    return kQuaternion;
  }
  angles = angles + output;
  return 0;
}

void attmnt_camshaker_c::save(storage_folder_c& folder) {
  attachment_c::save(folder);
  // The captured bit belongs to the current run, so it is masked out of the saved record.
  folder.add_uint("d", d & ~kCaptured);
  folder.add_float("a", a);
  folder.add_float("m", m);
  AddCurve(folder, y, "y");
  AddCurve(folder, p, "p");
  AddCurve(folder, r, "r");
}

void attmnt_camshaker_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  d = Item(folder, "d") ? Item(folder, "d")->get_uint() : 500;
  servlib::storage_cursor_s c{&folder};
  storage_folder_c::read_float(c, "a", a, 0.0f);
  storage_folder_c::read_float(c, "m", m, kDefaultMagnitude);
  servlib::curve_from_text(y, Item(folder, "y"), kHalfCurve);
  servlib::curve_from_text(p, Item(folder, "p"), kHalfCurve);
  servlib::curve_from_text(r, Item(folder, "r"), kHalfCurve);
}

// ---- clip plane -------------------------------------------------------------------------------

int32_t attmnt_clipplane_c::resolve(const servlib::string_c& name) const {
  model_instance_c* o = owner();
  // Without an owner or its model the answer is -1, which the callers treat as not resolved yet.
  if (!o || !o->model) return -1;
  return o->model->find_submesh(std::string_view(name.c_str() ? name.c_str() : ""));
}

// Planes are found by this attachment's uid, so those of other attachments on the same part stay.
// The later ones move down to keep the array dense: with keys 7, 9, 4 removing 9 leaves 7, 4. An
// index outside the owner's parts is ignored.
void attmnt_clipplane_c::remove_plane(int32_t part) const {
  model_instance_c* o = owner();
  if (!o || part < 0 || size_t(part) >= o->parts.size()) return;
  MeshInstanceState& s = o->parts[size_t(part)];
  for (int32_t i = 0; i < s.clipPlaneCount; ++i) {
    if (s.clipPlanes[i].key != uid) continue;
    std::copy(s.clipPlanes + i + 1, s.clipPlanes + s.clipPlaneCount, s.clipPlanes + i);
    --s.clipPlaneCount;
    return;
  }
}

uint32_t attmnt_clipplane_c::bind() {
  part1 = resolve(msh);
  part2 = msh2.empty() ? -1 : resolve(msh2);
  return 1;
}

uint32_t attmnt_clipplane_c::start() {
  // Only names that bind could not resolve are looked up again. Start reports 1 when neither part
  // was found, as there is nothing to clip.
  if (part1 < 0) part1 = resolve(msh);
  if (part2 < 0 && !msh2.empty()) part2 = resolve(msh2);
  return part1 < 0 && part2 < 0 ? 1 : 3;
}

// The flag bit remembers that a plane was set for this slot, so that it can be taken off later
// even when the index no longer fits the owner's parts.
bool attmnt_clipplane_c::place(int32_t& part, const servlib::string_c& name, uint32_t bit, const float plane[4]) {
  model_instance_c* o = owner();
  if (part >= 0 && o && size_t(part) < o->parts.size()) {
    o->parts[size_t(part)].setClipPlane(uid, plane);
    flags |= bit;
    return true;
  }
  if (flags & bit) {
    // The part stopped resolving: take this plane off wherever the name now leads.
    part = resolve(name);
    remove_plane(part);
    flags &= ~bit;
  }
  return false;
}

uint32_t attmnt_clipplane_c::update_pose(const Mat4f& pose) {
  const Vect3f n = Row(pose, 2);
  const Vect3f t = Row(pose, 3);
  // The plane passes through the pose's position with its third axis as normal, and the second
  // part gets the same plane reversed, so the two are cut on opposite sides. With normal (0, 0, 1)
  // at height 5, a point at height 7 gives 7 - 5 = 2 in front and -2 behind.
  const float front[4] = {n.x, n.y, n.z, -n.dot(t)};
  const float back[4] = {-n.x, -n.y, -n.z, n.dot(t)};
  bool set = place(part1, msh, kPlaneOnFirst, front);
  // The second slot is also visited when only its flag is left, because place is what removes a
  // plane set earlier.
  if (!msh2.empty() || part2 >= 0 || (flags & kPlaneOnSecond)) set |= place(part2, msh2, kPlaneOnSecond, back);
  return set ? 3 : 1;
}

uint32_t attmnt_clipplane_c::stop() {
  // The parts are refreshed before the removal, which indexes into them.
  if (model_instance_c* o = owner()) o->refresh_parts();
  remove_plane(part1);
  remove_plane(part2);
  flags &= ~(kPlaneOnFirst | kPlaneOnSecond);
  return 1;
}

void attmnt_clipplane_c::save(storage_folder_c& folder) {
  attachment_c::save(folder);
  folder.add_str("msh", msh);
  folder.add_str("msh2", msh2);
}

void attmnt_clipplane_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  servlib::storage_cursor_s c{&folder};
  msh = storage_folder_c::read_str(c, "msh");
  msh2 = storage_folder_c::read_str(c, "msh2");
}

// ---- texture animation ------------------------------------------------------------------------

attmnt_animateuv_c::attmnt_animateuv_c(attach_point_c* point) : attachment_c(point) {
  // With no item to read, curve_from_text takes the default text, so a new attachment leaves the
  // texture as it is.
  servlib::curve_from_text(u, nullptr, kZeroCurve);
  servlib::curve_from_text(v, nullptr, kZeroCurve);
  servlib::curve_from_text(su, nullptr, kOneCurve);
  servlib::curve_from_text(sv, nullptr, kOneCurve);
}

// Splits the text at '?' into a submesh and a material index written in base 16 with the letters A
// to P. In "body?BC" the digits are 1 and 2, so the material is 1 * 16 + 2 = 18, accepted only if
// the part has more than 18 materials. Without a '?' the material stays -1; with nothing after it
// the index is 0.
void attmnt_animateuv_c::resolve_path() {
  part = material = -1;
  model_instance_c* o = owner();
  if (!o || !o->model) return;
  const std::string_view path(mem.c_str() ? mem.c_str() : "");
  const size_t mark = path.find('?');
  part = o->model->find_submesh_indexed(path.substr(0, mark));
  if (part < 0 || mark == std::string_view::npos) return;
  const int64_t count = int64_t(o->model->core.parts[size_t(part)].materials.size());
  // Only 'A'..'P' are digits; the sum stops once it is past the material count, so that
  // a long text cannot wrap into a valid-looking index.
  int64_t index = 0;
  for (const char c : path.substr(mark + 1)) {
    if (c < 'A' || c > 'P' || index >= count) {
      index = -1;
      break;
    }
    index = index * 16 + (c - 'A');
  }
  material = index >= 0 && index < count ? int32_t(index) : -1;
}

void attmnt_animateuv_c::restart() {
  // Both the time and the direction are reset, or a restart during the way back of a ping-pong
  // would begin reversed.
  countdown = float(period) / 1000.0f;
  flags &= ~kReversed;
}

uint32_t attmnt_animateuv_c::bind() {
  restart();
  resolve_path();
  return (flags & kOptionDefault) ? 3 : 1;
}

uint32_t attmnt_animateuv_c::start() {
  restart();
  resolve_path();
  return 3;
}

uint32_t attmnt_animateuv_c::show(bool on) {
  // The default option keeps updates running whether the attachment is being shown or hidden.
  return attachment_c::show(on) | ((flags & kOptionDefault) ? kKeepUpdating : 0);
}

uint32_t attmnt_animateuv_c::update_pose(const Mat4f& pose) {
  (void)pose;
  float t = FadeFactor(countdown, period);
  if (flags & kReversed) t = 1 - t;
  const float scale[2] = {CurveData::evaluate(su, t), CurveData::evaluate(sv, t)};
  // The extra terms keep the centre fixed while scaling. Centre 0.5 and scale 2 add 0.5 - 1 =
  // -0.5, and 0.5 * 2 - 0.5 is 0.5 again.
  const float offset[2] = {CurveData::evaluate(u, t) + centre[0] - centre[0] * scale[0],
                           CurveData::evaluate(v, t) + centre[1] - centre[1] * scale[1]};
  model_instance_c* o = owner();
  if (o && part >= 0) o->set_texture_transform(part, material, offset, scale);
  // The transform is applied before the countdown moves, so the values set last stay on the
  // material. Looping takes precedence over ping-pong, and without any end option the updates
  // simply go on.
  if (!CountdownSeconds(countdown)) return 3;
  if (flags & kLoop) {
    countdown = float(period) / 1000.0f;
  } else if (flags & kPingPong) {
    countdown = float(period) / 1000.0f;
    flags ^= kReversed;
  } else if (flags & kStopAtEnd) {
    return 1;
  }
  return 3;
}

void attmnt_animateuv_c::save(storage_folder_c& folder) {
  attachment_c::save(folder);
  folder.add_str("mem", mem);
  folder.add_uint("per", period);
  AddCurve(folder, u, "u");
  AddCurve(folder, v, "v");
  AddCurve(folder, su, "su");
  AddCurve(folder, sv, "sv");
  auto* c = new servlib::storage_file_c();
  c->name = "c";
  // The folder takes the item only when the bytes could be stored; otherwise it still belongs to
  // this function.
  if (c->set(centre, sizeof centre)) folder.add(c);
  else delete c;
}

void attmnt_animateuv_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  servlib::storage_cursor_s c{&folder};
  mem = storage_folder_c::read_str(c, "mem");
  period = Item(folder, "per") ? Item(folder, "per")->get_uint() : 500;
  servlib::curve_from_text(u, Item(folder, "u"), kZeroCurve);
  servlib::curve_from_text(v, Item(folder, "v"), kZeroCurve);
  servlib::curve_from_text(su, Item(folder, "su"), kOneCurve);
  servlib::curve_from_text(sv, Item(folder, "sv"), kOneCurve);
  // A missing centre means the middle of the texture.
  const float half[2] = {0.5f, 0.5f};
  servlib::storage_cursor_s cc{&folder};
  storage_folder_c::read_vec2(cc, "c", centre, half);
}

// ---- listed kinds -----------------------------------------------------------------------------

uint32_t listed_attachment_c::show(bool on) {
  uint32_t answer = attachment_c::show(on);
  if (on) {
    // The order of the tests matters: link runs for a running attachment even without the default
    // option, and that option only decides whether updates are asked for.
    if (!(flags & kRegistered) && (flags & kRunning) && link() && (flags & kOptionDefault)) answer |= kKeepUpdating;
  } else if (flags & kRegistered) {
    // Hiding removes the entry but leaves kRunning set, so showing it again can put it back.
    unlink();
  }
  return answer;
}

uint32_t listed_attachment_c::stop() {
  // An attachment meant to stop at its end is left to play out; its update_pose removes it when
  // the countdown ends.
  if ((flags & kRegistered) && (flags & kStopAtEnd)) return 3;
  unlink();
  flags &= ~kRunning;
  return 1;
}

// Brings the list entry in line with the shown and running flags. A failed link leaves kRegistered
// clear, so it is tried again at the next update. The result is true only when an entry was
// removed and the attachment no longer runs, which tells update_pose to finish.
bool listed_attachment_c::sync_registration() {
  const bool wanted = (flags & kShown) && (flags & kRunning);
  if (wanted && !(flags & kRegistered)) {
    link();
  } else if (!wanted && (flags & kRegistered)) {
    unlink();
    if (!(flags & kRunning)) return true;
  }
  return false;
}

// ---- omni light -------------------------------------------------------------------------------

bool attmnt_omni_c::link() {
  model_instance_c* o = owner();
  location_c* location = o ? o->location() : nullptr;
  if (!location) return false;
  light.link(*location);
  // The location is remembered so that unlink leaves the same one, even if the owner has changed
  // its location since.
  scene_ = location;
  flags |= kRegistered;
  return true;
}

void attmnt_omni_c::unlink() {
  if (location_c* location = scene_.get()) light.unlink(*location);
  scene_ = nullptr;
  flags &= ~kRegistered;
}

void attmnt_omni_c::evaluate(const Mat4f& pose) {
  light.setPosition(Row(pose, 3));
  light.anim.update(light, MeanAxisLength(pose));
}

uint32_t attmnt_omni_c::bind() {
  // The countdown is filled even for a light that does not start by itself; only the running flag
  // depends on the default option.
  light.anim.countdown = MsToSeconds(light.anim.period);
  if (flags & kOptionDefault) {
    flags |= kRunning;
    return 3;
  }
  flags &= ~kRunning;
  return 1;
}

uint32_t attmnt_omni_c::start() {
  light.anim.countdown = MsToSeconds(light.anim.period);
  flags |= kRunning;
  return 3;
}

uint32_t attmnt_omni_c::update_pose(const Mat4f& pose) {
  if (sync_registration()) return 1;
  // A hidden light is not evaluated, but its countdown below still moves, so it does not resume
  // where it was hidden.
  if (flags & kRegistered) evaluate(pose);
  if (!CountdownSeconds(light.anim.countdown)) return 3;
  if (flags & kLoop) {
    light.anim.countdown = MsToSeconds(light.anim.period);
    return 3;
  }
  if (flags & kStopAtEnd) {
    unlink();
    flags &= ~kRunning;
  }
  // Without an end option the light stays as it is.
  return 1;
}

void attmnt_omni_c::save(storage_folder_c& folder) {
  attachment_c::save(folder);
  light.anim.write(folder, light);
}

void attmnt_omni_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  light.anim.read(folder, light);
}

// ---- sound ------------------------------------------------------------------------------------

int32_t attmnt_sound_c::variant_hash(const std::vector<file_s>& list, size_t first) {
  // Characters are numbered through all names without a reset, so the order of the files changes
  // the hash. For the single name "a1", 'a' gives 11; then 11 rotated by 6 bits is 704, and '1'
  // with position 1 adds 0 ^ 1, making 705. The arithmetic is unsigned, so it wraps without
  // undefined behaviour.
  uint32_t h = 0;
  uint32_t n = 0;
  for (size_t i = first; i < list.size(); ++i) {
    for (const char* c = list[i].name.c_str(); c && *c; ++c, ++n) {
      int32_t k = 63;
      if (*c >= '0' && *c <= '9') k = *c - '1';
      else if (*c >= 'a' && *c <= 'z') k = *c - 'a' + 11;
      else if (*c >= 'A' && *c <= 'Z') k = *c - 'A' + 37;
      h = std::rotl(h, 6) + (n ^ uint32_t(k));
    }
  }
  return int32_t(h);
}

SoundRef* attmnt_sound_c::reference(int32_t index) const {
  // Index 0 is the main file and index i is variants[i - 1]. The -1 of a failed draw gives null,
  // and start then plays nothing.
  if (index == 0) return main_reference();
  if (index < 0 || size_t(index) > variants.size()) return nullptr;
  return variants[size_t(index) - 1].get();
}

// Runs once per object, guarded by its flag, so bind, start and save may all call it. A looping
// sound gets no variants, since it plays a single file.
void attmnt_sound_c::prepare() {
  if (flags & kPrepared) return;
  if (flags & kLooping) {
    loop = std::make_unique<PositionalSound>();
  } else {
    once = std::make_unique<SoundRef>();
    for (size_t i = 1; i < files.size(); ++i) variants.push_back(std::make_unique<SoundRef>());
  }
  main_reference()->hearingDistance = radius;
  flags |= kPrepared;
}

void attmnt_sound_c::request_files() {
  // The flag is set only once there are files and references to fill, so a call that comes too
  // early does not block a later one.
  if ((flags & kRequested) || files.empty() || !(flags & kPrepared)) return;
  flags |= kRequested;
  const auto request = [](SoundRef& ref, const file_s& f) {
    if (!f.name.empty()) ref.request(f.name.c_str());
  };
  request(*main_reference(), files[0]);
  if (variants.empty()) return;
  for (size_t i = 1; i < files.size() && i - 1 < variants.size(); ++i) request(*variants[i - 1], files[i]);
  // The owner's memory of the last variant is keyed by the names after the first file.
  if (model_instance_c* o = owner()) memory = o->variant_key(variant_hash(files, 1));
}

uint32_t attmnt_sound_c::bind() {
  prepare();
  request_files();
  return 1;
}

int32_t attmnt_sound_c::pick() const {
  if (weightTotal == 0) return -1;  // no file can be drawn
  // Draws in proportion to the weights. With weights 2, 0 and 3 the values 0 and 1 give file 0 and
  // the values 2 to 4 give file 2; file 1 adds nothing to the running sum and cannot be chosen.
  const uint64_t r = RandomBelow(ModelRandomSource(), weightTotal);
  uint64_t upTo = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    upTo += files[i].weight;
    if (r < upTo) return int32_t(i);
  }
  return -1;
}

// Avoids playing the same file twice in a row. The owner stores the new index and hands back the
// former one; on a repeat there is one more draw, and if that repeats too, the next file with a
// weight is taken. With three equal weights and 2 drawn twice after a 2, the search starts at (2 +
// 1) % 3 and settles on file 0.
int32_t attmnt_sound_c::choose_variant() {
  if (variants.empty() || files.size() < 2) return 0;
  int32_t index = pick();
  if (index < 0) return -1;
  model_instance_c* o = owner();
  if (!o || memory < 0) return index;
  const int32_t last = o->exchange_variant(memory, index);
  if (index == last) {
    index = pick();
    if (index == last) {
      // The next file with a weight, wrapping; back at the start keeps it.
      const int32_t count = int32_t(files.size());
      for (int32_t i = (index + 1) % count; i != index; i = (i + 1) % count) {
        if (files[size_t(i)].weight != 0) {
          index = i;
          break;
        }
      }
    }
    // The first exchange stored the rejected index, so the final choice has to be written over it.
    o->exchange_variant(memory, index);
  }
  return index;
}

uint32_t attmnt_sound_c::start() {
  model_instance_c* o = owner();
  if (o && o->model && o->model->params.soundEnable == SEN_NO) return 1;
  prepare();
  request_files();
  float p = (o ? o->sound_pitch() : 1.0f) * pitch;
  if (flags & kRandomPitch) {
    // Within a semitone either way.
    const float u = float(double(RandomBelow(ModelRandomSource(), uint64_t(1) << 32)) * 0x1p-32);
    // The exponent runs from -1/12 to 1/12: u = 0 gives a factor of about 0.944, u = 0.5 gives 1,
    // and u near 1 about 1.059.
    p *= std::exp2(u / 6.0f - 1.0f / 12.0f);
  }
  const float v = (o ? o->sound_volume() : 1.0f) * volume;
  const Vect3f at = Row(world_pose(0), 3);
  // A loop is kept and follows the pose in update_pose. A single sound is handed off with its
  // position at the start and needs no updates.
  if (loop) {
    loop->start(at, v, p);
    return 2;
  }
  if (SoundRef* ref = reference(choose_variant())) playSoundNear(at, *ref, v, p);
  return 1;
}

uint32_t attmnt_sound_c::update_pose(const Mat4f& pose) {
  if (!loop) return 1;
  loop->update(Row(pose, 3));
  return 3;
}

uint32_t attmnt_sound_c::stop() {
  // Only a loop can be stopped, with its fade; a single sound that has begun is not touched.
  if (loop) loop->stop(fade);
  return 1;
}

void attmnt_sound_c::save(storage_folder_c& folder) {
  if (flags & kLooping) {
    // A looping sound plays only its first file.
    if (files.size() > 1) files.resize(1);
    weightTotal = files.empty() ? 0 : files[0].weight;
  }
  prepare();
  attachment_c::save(folder);
  folder.add_float("vol", volume);
  folder.add_float("fde", fade);
  auto* fns = new storage_folder_c("fns");
  // Each file is an integer item with the file name as its key and the weight as its value. Their
  // order matters, since the first is the main file when loaded again.
  for (const file_s& f : files) fns->add_uint(f.name.c_str() ? f.name.c_str() : "", f.weight);
  folder.add(fns);
  folder.add_float("pch", pitch);
  folder.add_float("rad", radius);
}

void attmnt_sound_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  servlib::storage_cursor_s c{&folder};
  storage_folder_c::read_float(c, "vol", volume, kDefaultVolume);
  storage_folder_c::read_float(c, "fde", fade, 1.0f);
  files.clear();
  weightTotal = 0;
  if (const storage_folder_c* fns = folder.get_folder("fns")) {
    for (uint32_t i = 0; i < fns->count(); ++i) {
      const storage_item_base_c* f = fns->child(i);
      files.push_back({f->name, f->get_uint()});
      weightTotal += f->get_uint();
    }
  }
  storage_folder_c::read_float(c, "pch", pitch, 1.0f);
  storage_folder_c::read_float(c, "rad", radius, kDefaultRadius);
}

// ---- distortion -------------------------------------------------------------------------------

bool attmnt_distortion_c::link() {
  drawer_c* drawer = drawer_c::instance();
  // Without a drawer the registered flag stays clear, and sync_registration tries again at a later
  // update.
  if (!drawer) return false;
  drawer->add(this);
  flags |= kRegistered;
  return true;
}

void attmnt_distortion_c::unlink() {
  if (drawer_c* drawer = drawer_c::instance()) drawer->remove(this);
  flags &= ~kRegistered;
}

uint32_t attmnt_distortion_c::bind() {
  // The texture is set here and not in start, so a restart keeps the one already in the quad.
  if (!tex.empty()) quad.setTexture(tex.c_str());
  countdown = MsToSeconds(period);
  flags &= ~kReversed;
  if (!(flags & kOptionDefault)) return 1;
  flags |= kRunning;
  return 3;
}

uint32_t attmnt_distortion_c::start() {
  countdown = MsToSeconds(period);
  flags |= kRunning;
  flags &= ~kReversed;
  return 3;
}

void attmnt_distortion_c::place(const Mat4f& pose) {
  float t = FadeFactor(countdown, period);
  if (flags & kReversed) t = 1 - t;
  const float size = CurveData::evaluate(siz, t);
  if (flags & kBillboard) {
    quad.update(Row(pose, 3), size * MeanAxisLength(pose));
    quad.forwardShift = elp;
  } else {
    quad.oriented = false;
    for (int r = 0; r < 3; ++r) {
      // Only the axes are multiplied by the size. Scaling the position row as well would move the
      // quad away from its attach point.
      for (int k = 0; k < 3; ++k) quad.frame[r][k] = pose.m[r][k] * size;
      quad.frame[r][3] = 0;
    }
    for (int k = 0; k < 3; ++k) quad.frame[3][k] = pose.m[3][k];
    quad.frame[3][3] = 1;
  }
  quad.strength = CurveData::evaluate(str, t);
  quad.scale = t;
  quad.depthTested = !(flags & kNoDepthTest);
  flags |= kPlaced;
}

uint32_t attmnt_distortion_c::update_pose(const Mat4f& pose) {
  if (sync_registration()) return 1;
  if (flags & kRegistered) place(pose);
  if (!CountdownSeconds(countdown)) return 3;
  // Unlike the light, a distortion without an end option keeps asking for updates, so it goes on
  // following its pose after the countdown is spent.
  if (flags & kLoop) {
    countdown = MsToSeconds(period);
  } else if (flags & kPingPong) {
    countdown = MsToSeconds(period);
    flags ^= kReversed;
  } else if (flags & kStopAtEnd) {
    unlink();
    flags &= ~kRunning;
    return 1;
  }
  return 3;
}

void attmnt_distortion_c::draw(location_c& location) {
  (void)location;
  // Until the normal map has loaded, the object is left out of the frame.
  if (quad.normalMap && quad.normalMap->loaded()) AddDistortingObject(quad);
}

void attmnt_distortion_c::save(storage_folder_c& folder) {
  attachment_c::save(folder);
  folder.add_uint("per", period);
  folder.add_str("tex", tex);
  AddCurve(folder, str, "str");
  AddCurve(folder, siz, "siz");
  folder.add_float("elp", elp);
}

void attmnt_distortion_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  servlib::storage_cursor_s c{&folder};
  period = Item(folder, "per") ? Item(folder, "per")->get_uint() : 500;
  tex = storage_folder_c::read_str(c, "tex");
  servlib::curve_from_blob(str, Item(folder, "str"));
  servlib::curve_from_blob(siz, Item(folder, "siz"));
  servlib::storage_cursor_s e{&folder};
  storage_folder_c::read_float(e, "elp", elp, 0.0f);
}

// ---- collision capsule ------------------------------------------------------------------------

namespace {

// The nearer non-negative distance along the unit direction to the sphere; a ray that
// starts inside and points away from the centre misses.
bool RaySphere(const Vect3f& origin, const Vect3f& direction, const Vect3f& centre, float radius, float& t) {
  const Vect3f w = origin - centre;
  // b is negative only when the ray heads towards the centre. From (0, 0, -5) along z to a unit
  // sphere at the origin, b = -10, c = 24 and disc = 4, so q = 6, the roots are 6 and 4, and t is
  // 4. As b is below zero, q is above zero and c / q is defined.
  const float b = 2.0f * direction.dot(w);
  if (!(b < 0.0f)) return false;
  const float a = direction.dot(direction);
  const float c = w.dot(w) - radius * radius;
  const float disc = b * b - 4.0f * a * c;
  if (!(disc >= 0.0f)) return false;
  // Without cancellation: q has the sign of -b, the roots are q / a and c / q.
  const float q = -0.5f * (b - std::sqrt(disc));
  const float t1 = q / a;
  const float t2 = c / q;
  const float lo = std::min(t1, t2), hi = std::max(t1, t2);
  if (lo >= 0.0f) t = lo;
  else if (hi >= 0.0f) t = hi;
  else return false;
  return true;
}

// Whether the half-line passes within radius of the centre.
bool RayNearPoint(const Vect3f& origin, const Vect3f& direction, const Vect3f& centre, float radius) {
  const Vect3f w = centre - origin;
  // Points behind the origin do not count: the closest point is held at the origin when the centre
  // lies behind it.
  const float along = std::max(w.dot(direction), 0.0f);
  return (origin + direction * along - centre).lengthSq() <= radius * radius;
}

}  // namespace

attmnt_ccapsule_c::~attmnt_ccapsule_c() {
  // The owner's list refers to this object, so the entry must go before the object does.
  if (model_instance_c* o = owner(); o && (flags & kInList)) o->register_capsule(this, false);
}

uint32_t attmnt_ccapsule_c::bind() {
  if (flags & kOptionDefault) flags |= kInList;
  // Bind calls the owner either way, so a capsule without the flag is also taken off the list.
  if (model_instance_c* o = owner()) o->register_capsule(this, (flags & kInList) != 0);
  return 1;
}

uint32_t attmnt_ccapsule_c::start() {
  if (flags & kInList) return 1;
  flags |= kInList;
  if (model_instance_c* o = owner()) o->register_capsule(this, true);
  return 1;
}

uint32_t attmnt_ccapsule_c::stop() {
  // A capsule with the default option belongs to the model for good, so stop leaves it in the
  // list.
  if (!(flags & kInList) || (flags & kOptionDefault)) return 1;
  flags &= ~kInList;
  if (model_instance_c* o = owner()) o->register_capsule(this, false);
  return 1;
}

bool attmnt_ccapsule_c::intersect_ray(const Vect3f& origin, const Vect3f& unitDirection, float& t) {
  return intersect_at(world_pose(0), origin, unitDirection, t);
}

// Tests cheap and decisive cases first: a capsule without length is a sphere, then a surrounding
// sphere rejects distant rays, then the two end spheres are tried, and last the straight part. The
// first hit decides. For the spheres t is a point on the surface; for the straight part it is
// where the ray comes closest to the axis.
bool attmnt_ccapsule_c::intersect_at(const Mat4f& pose, const Vect3f& origin, const Vect3f& unitDirection,
                                     float& t) const {
  const Vect3f c = Row(pose, 3);
  const Vect3f zAxis = Row(pose, 2);
  const float zLength = zAxis.length();
  // An axis of length zero gives length 0 and ends in the sphere test, before the division by
  // zLength below.
  const float length = zLength > 0.0f ? le * zLength : 0.0f;
  // The radius follows the mean of the two cross axes: lengths 1 and 3 double it.
  const float radius = ra * (Row(pose, 0).length() + Row(pose, 1).length()) * 0.5f;
  if (length == 0.0f) return RaySphere(origin, unitDirection, c, radius, t);
  const Vect3f z = zAxis * (1.0f / zLength);
  // The surrounding sphere sits halfway along the axis. Length 4 and radius 1 give a centre 2
  // along it and a radius of 3.
  if (!RayNearPoint(origin, unitDirection, c + z * (length * 0.5f), length * 0.5f + radius)) return false;
  if (RaySphere(origin, unitDirection, c, radius, t)) return true;
  if (RaySphere(origin, unitDirection, c + z * length, radius, t)) return true;
  // The closest points of the ray's line and the axis line.
  const Vect3f w = origin - c;
  const float a = unitDirection.dot(unitDirection);
  const float b = unitDirection.dot(z);
  const float d = unitDirection.dot(w);
  const float e = z.dot(w);
  const float denom = a - b * b;  // z is a unit vector
  if (!(denom > 1e-12f)) return false;  // parallel: the end spheres decide
  // s is the distance along the ray and u the distance along the axis. For a capsule of length 4
  // at the origin along z and a ray from (-5, 0, 2) along x, b is 0, d is -5 and e is 2, so s = 5
  // and u = 2.
  const float s = (b * e - d) / denom;
  const float u = (a * e - b * d) / denom;
  // A closest point behind the ray's start or beyond either end of the axis is no hit on the
  // straight part; the end spheres have been tried by then.
  if (s < 0.0f || u < 0.0f || u > length) return false;
  const Vect3f gap = (origin + unitDirection * s) - (c + z * u);
  if (gap.lengthSq() > radius * radius) return false;
  t = s;
  return true;
}

void attmnt_ccapsule_c::save(storage_folder_c& folder) {
  attachment_c::save(folder);
  folder.add_float("le", le);
  folder.add_float("ra", ra);
}

void attmnt_ccapsule_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  servlib::storage_cursor_s c{&folder};
  storage_folder_c::read_float(c, "le", le, 1.0f);
  storage_folder_c::read_float(c, "ra", ra, 0.5f);
}

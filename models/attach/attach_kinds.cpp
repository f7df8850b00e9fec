#include "models/attach/attach_kinds.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "models/store/model.h"
#include "render/device/render_device.h"

namespace {

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

constexpr char16_t kHalfCurve[] = u"0/0.5/1/0.5";
constexpr char16_t kZeroCurve[] = u"0/0/1/0";
constexpr char16_t kOneCurve[] = u"0/1/1/1";

// The child of that name; null when the folder has none.
const storage_item_base_c* Item(const storage_folder_c& folder, const char* key) {
  const int i = folder.find(key);
  return i < 0 ? nullptr : folder.child(static_cast<uint32_t>(i));
}

Vect3f Row(const Mat4f& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

void AddCurve(storage_folder_c& folder, const CurveData& curve, const char* name) {
  if (auto* blob = servlib::curve_to_blob(curve, name)) folder.add(blob);
}

attachment_c* CreateCamShaker(attach_point_c* point) { return new attmnt_camshaker_c(point); }
attachment_c* CreateClipPlane(attach_point_c* point) { return new attmnt_clipplane_c(point); }
attachment_c* CreateAnimateUv(attach_point_c* point) { return new attmnt_animateuv_c(point); }

}  // namespace

void RegisterAttachmentKinds(fabrika_c& factory) {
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
  if (camshaker_c* shaker = camshaker_c::instance()) shaker->add(this);
  countdown = float(d & kDurationMask) / 1000.0f;
  rotation = Quat4f{};
  d &= ~kCaptured;
  roll = 0;
  return 3;
}

uint32_t attmnt_camshaker_c::stop() {
  countdown = -1;
  return 1;
}

uint32_t attmnt_camshaker_c::update_pose(const Mat4f& pose) {
  if (countdown <= 0 || CountdownSeconds(countdown)) return 1;
  const float t = FadeFactor(countdown, d & kDurationMask);
  float magnitude = m;
  if (a > 0) magnitude *= std::exp(-a * (Row(pose, 3) - GetCameraPosition()).length());
  const float ty = CurveData::evaluate(y, t);
  const float tp = CurveData::evaluate(p, t);
  const float tr = CurveData::evaluate(r, t);
  if (d & kAim) {
    aim(pose, magnitude * 9.549296f, ty, tp, tr);
  } else {
    output = {(0.5f - ty) * magnitude, (0.5f - tp) * magnitude, (0.5f - tr) * magnitude};
    roll = 0;
  }
  return 3;
}

void attmnt_camshaker_c::aim(const Mat4f& pose, float magnitude, float ty, float tp, float tr) {
  if ((d & kCaptureOnce) && !(d & kCaptured)) {
    reference = std::make_unique<Mat4f>(pose);
    d |= kCaptured;
  }
  const Mat4f& ref = (d & kCaptureOnce) && reference ? *reference : pose;
  const Vect3f eye = GetCameraPosition();
  const Vect3f shaken = Row(ref, 3) + Row(ref, 0) * ((ty - 0.5f) * magnitude) + Row(ref, 1) * ((tp - 0.5f) * magnitude);
  const Vect3f dS = (shaken - eye).normalize();
  const Vect3f dR = (Row(ref, 3) - eye).normalize();
  const float w = 1.0f + dS.dot(dR);
  if (w < 0.001f) {
    // Nearly opposite: a half turn about any axis across dR.
    Vect3f across = dR.cross(Vect3f{1, 0, 0});
    if (across.lengthSq() < 1e-6f) across = dR.cross(Vect3f{0, 1, 0});
    across = across.normalize();
    rotation = Quat4f(0, across.x, across.y, across.z);
  } else {
    const Vect3f v = dR.cross(dS);
    rotation = Quat4f(w, v.x, v.y, v.z).normalize();
  }
  roll = 0;
  if (tr == 0.5f) return;
  const Vect3f axis = Row(pose, int((d >> kRollRowShift) & 3));
  if (axis.lengthSq() == 0) return;
  const float turn = tr < 0.5f ? -0.5235988f : 0.5235988f;  // 30 degrees
  const Vect3f turned = Quat4f::fromAxisAngle(axis.normalize(), turn).rotate(dR);
  const Vect3f forward = GetCameraForward();
  const Vect3f up = GetCameraUp();
  const Vect3f right = forward.cross(up);
  const Vect3f flat = turned - forward * forward.dot(turned);
  if (flat.lengthSq() == 0) return;
  const Vect3f s = flat.normalize();
  float angle = std::acos(std::clamp(up.dot(s), -1.0f, 1.0f));
  if (right.dot(s) >= 0) angle = -angle;
  roll = angle * std::fabs(tr - 0.5f) * magnitude * 0.2f;
}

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
  if (!o || !o->model) return -1;
  return o->model->find_submesh(std::string_view(name.c_str() ? name.c_str() : ""));
}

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
  if (part1 < 0) part1 = resolve(msh);
  if (part2 < 0 && !msh2.empty()) part2 = resolve(msh2);
  return part1 < 0 && part2 < 0 ? 1 : 3;
}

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
  const float front[4] = {n.x, n.y, n.z, -n.dot(t)};
  const float back[4] = {-n.x, -n.y, -n.z, n.dot(t)};
  bool set = place(part1, msh, kPlaneOnFirst, front);
  if (!msh2.empty() || part2 >= 0 || (flags & kPlaneOnSecond)) set |= place(part2, msh2, kPlaneOnSecond, back);
  return set ? 3 : 1;
}

uint32_t attmnt_clipplane_c::stop() {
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
  servlib::curve_from_text(u, nullptr, kZeroCurve);
  servlib::curve_from_text(v, nullptr, kZeroCurve);
  servlib::curve_from_text(su, nullptr, kOneCurve);
  servlib::curve_from_text(sv, nullptr, kOneCurve);
}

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
  return attachment_c::show(on) | ((flags & kOptionDefault) ? kKeepUpdating : 0);
}

uint32_t attmnt_animateuv_c::update_pose(const Mat4f& pose) {
  (void)pose;
  float t = FadeFactor(countdown, period);
  if (flags & kReversed) t = 1 - t;
  const float scale[2] = {CurveData::evaluate(su, t), CurveData::evaluate(sv, t)};
  const float offset[2] = {CurveData::evaluate(u, t) + centre[0] - centre[0] * scale[0],
                           CurveData::evaluate(v, t) + centre[1] - centre[1] * scale[1]};
  model_instance_c* o = owner();
  if (o && part >= 0) o->set_texture_transform(part, material, offset, scale);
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
  const float half[2] = {0.5f, 0.5f};
  servlib::storage_cursor_s cc{&folder};
  storage_folder_c::read_vec2(cc, "c", centre, half);
}

// Omni lights of a location, the light animation shared with the models' light
// attachments, and the water parameter blocks of the location file.
#include "world/location/location_lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/file/file_access.h"
#include "core/storage/storage.h"
#include "render/device/render_device.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/water/water_params.h"

using servlib::storage_file_c;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

constexpr float kFullTurn = 6.2831855f;

// Returns null for a missing key, so the readers below can tell an absent key from one that holds
// zero.
const storage_item_base_c* Item(const storage_folder_c& folder, const char* key) {
  const int at = folder.find(key);
  return at < 0 ? nullptr : folder.child(std::uint32_t(at));
}

// The blob of the key when it holds exactly `size` bytes, else null.
const storage_file_c* BlobOfSize(const storage_folder_c& folder, const char* key, std::uint32_t size) {
  const storage_item_base_c* item = Item(folder, key);
  if (!item || item->type() != servlib::STORAGE_FILE) return nullptr;
  const auto* blob = static_cast<const storage_file_c*>(item);
  // Callers copy a fixed number of bytes out of the result, so a blob that is shorter or longer
  // counts as missing rather than being read in part.
  return blob->size == size ? blob : nullptr;
}

// The default stands in for an absent key alone; an item of another type still goes through its
// own get_float.
float FloatKey(const storage_folder_c& folder, const char* key, float def) {
  const storage_item_base_c* item = Item(folder, key);
  return item ? item->get_float() : def;
}

// Where t falls among the keys: the index of the key whose value it takes (blend 0), or
// the later key of the segment holding it with the blend towards that key.
template <class Keys, class TimeOf>
std::pair<int, float> KeyAt(const Keys& keys, float t, TimeOf time) {
  // The list must not be empty, since keys[0] is read at once; both callers test the count first.
  // With keys at 0, 0.5 and 1, t = 0.75 gives index 2 and blend 0.5. A blend of 1 means the key's
  // value as it stands.
  const int n = keys.count();
  if (t < time(keys[0])) return {0, 1.0f};
  for (int i = 0; i + 1 < n; ++i) {
    const float t0 = time(keys[i]), t1 = time(keys[i + 1]);
    // Both ends are inclusive and the first matching segment wins, so t exactly on an inner key
    // gives that key with blend 1. Of two inner keys at the same time, the earlier one is taken
    // there, and the later one shapes what follows.
    if (t < t0 || t > t1) continue;
    const float length = t1 - t0;
    return {i + 1, length <= 0.0f ? 1.0f : (t - t0) / length};
  }
  // Reached when t lies past the last key, or when there is a single key and no segment to search:
  // the last value holds.
  return {n - 1, 1.0f};
}

float CurveValue(const CurveData& curve, float t) {
  if (curve.points.count() == 0) return 0.0f;
  const auto [at, w] = KeyAt(curve.points, t, [](const servlib::curve_point_s& p) { return p.x; });
  const float later = curve.points[at].y;
  // Index 0 has no key before it, so this return also keeps points[at - 1] from being read out of
  // bounds.
  if (w >= 1.0f || at == 0) return later;
  const float earlier = curve.points[at - 1].y;
  return earlier + (later - earlier) * w;
}

// The flicker angle of all lights, advanced by the first light that asks in a frame.
struct Flicker {
  // Radians, kept below a full turn as it advances.
  float angle = 0;
  // The frame counter of the last advance; empty until a light has flickered, and an empty
  // optional differs from any counter, so the first request advances the angle.
  std::optional<std::uint32_t> frame;
};
Flicker g_flicker;

}  // namespace

// ---- Curves and gradients --------------------------------------------------------------

void CurveData::init() {
  points.clear();
  range_start = 0.0f;
  range_end = 1.0f;
}

float CurveData::evaluate(const CurveData& curve, float t) {
  // The points hold a fraction of the range: with a range of 2 to 10, a point value of 0.25 gives
  // 4. A curve without points gives range_start.
  return curve.range_start + (curve.range_end - curve.range_start) * CurveValue(curve, t);
}

float CurveData::evaluateScaled(const CurveData& curve, float t, float factor) {
  // The factor scales the fraction before it is mapped into the range, so a factor of 0 gives
  // range_start, not 0. With a range of 2 to 10, a value of 0.5 and a factor of 0.5, the result is
  // 4.
  return curve.range_start + (curve.range_end - curve.range_start) * (CurveValue(curve, t) * factor);
}

ColourGradient::Colour ColourGradient::evaluate(const ColourGradient& gradient, float t) {
  const servlib::gradient_keys_c& keys = gradient.keys;
  // A gradient without keys is black, so a light animated with it gives no colour whatever its
  // amplitude.
  if (keys.count() == 0) return {0, 0, 0};
  const auto [at, w] = KeyAt(keys, t, [](const servlib::gradient_key_s& k) { return k.t; });
  const servlib::gradient_key_s& b = keys[at];
  if (w >= 1.0f || at == 0) return {b.r, b.g, b.b};
  const servlib::gradient_key_s& a = keys[at - 1];
  return {a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w};
}

// ---- The light animation ---------------------------------------------------------------

void LightAnim::read(const storage_folder_c& folder, PointLight& light) {
  servlib::curve_from_blob(amplitude, Item(folder, "amp"));
  servlib::curve_from_blob(radius, Item(folder, "rad"));
  servlib::gradient_from_blob(colour.keys, Item(folder, "col"));
  const storage_item_base_c* per = Item(folder, "per");
  // Milliseconds; a light without the key runs a one-second cycle.
  period = per ? per->get_uint() : 1000u;
  frequency = FloatKey(folder, "fre", 0.0f);
  light.w = FloatKey(folder, "ash", 0.0f);
}

void LightAnim::write(storage_folder_c& folder, const PointLight& light) const {
  // A null blob means there is nothing to store for that curve, and its key is left out of the
  // folder.
  if (storage_file_c* amp = servlib::curve_to_blob(amplitude, "amp")) folder.add(amp);
  if (storage_file_c* rad = servlib::curve_to_blob(radius, "rad")) folder.add(rad);
  if (storage_file_c* col = servlib::gradient_to_blob(colour.keys)) folder.add(col);
  folder.add_uint("per", period);
  folder.add_float("fre", frequency);
  folder.add_float("ash", light.w);
}

float LightAnim::flicker(const PointLight& light) const {
  // A steady light leaves before touching the shared angle, so it neither advances the flicker nor
  // uses up the frame's one advance.
  if (!(frequency > 0.0f)) return 1.0f;
  // One angle serves all lights, so the frequency and sequence of the first flickering light in a
  // frame set the pace; later ones just read the result. With sequence 0, frequency 10 and a frame
  // of 0.02 s the step is 0.45 * 10 * 0.02 = 0.09 radians.
  if (g_flicker.frame != g_renderDevice.frameCounter) {
    g_flicker.frame = g_renderDevice.frameCounter;
    // The step's light byte is the light's creation order, the same in every run.
    g_flicker.angle += (0.45f + float(light.sequence) / 2550.0f) * frequency * g_renderDevice.frameDt;
    if (g_flicker.angle >= kFullTurn) g_flicker.angle -= kFullTurn;
  }
  const float a = g_flicker.angle;
  const auto sq = [](float x) { return x * x; };
  const float s = 0.2f * sq(std::sin(8.8f * a)) + 0.3f * sq(std::sin(4.9f * a)) + 0.35f * sq(std::sin(2.7f * a)) +
                  0.4f * sq(std::sin(a));
  // The four weights add up to 1.25, so the sum can pass 1; the light is then dark instead of
  // getting a negative factor. A sum of 0.4 gives 0.6.
  return s > 1.0f ? 0.0f : 1.0f - std::max(s, 0.0f);
}

void LightAnim::update(PointLight& light, float radiusScale) const {
  // The countdown runs down while p runs up from 0 to 1, so the curves and the gradient are read
  // from start to end over one period.
  const float p = FadeFactor(countdown, period);
  // The flicker acts on the brightness alone; the radius below follows its curve without it.
  const float intensity = CurveData::evaluateScaled(amplitude, p, flicker(light));
  const ColourGradient::Colour c = ColourGradient::evaluate(colour, p);
  light.colour[0] = c.r * intensity;
  light.colour[1] = c.g * intensity;
  light.colour[2] = c.b * intensity;
  // The floor keeps the radius above zero even where the curve or the scale falls to 0.
  light.radius = std::max(CurveData::evaluate(radius, p) * radiusScale, 0.001f);
}

// Clears the angle and the remembered frame together, so the next flickering light starts from 0
// and advances at once, even within the same frame.
void ResetLightFlicker() { g_flicker = Flicker{}; }

float FadeFactor(float countdown, std::uint32_t durationMs) {
  // The countdown is in seconds and the duration in milliseconds: 0.25 s left of 1000 ms gives
  // 0.75. A countdown that has run out, including the -1 left by CountdownSeconds, gives 1.
  return countdown > 0.0f ? 1.0f - countdown * 1000.0f / float(durationMs) : 1.0f;
}

bool CountdownSeconds(float& countdown) {
  countdown -= g_renderDevice.frameDt;
  if (countdown > 0.0f) return false;
  // Parking at -1 keeps an expired countdown from drifting further down. Calling again without
  // setting a new time returns true again, so a caller that wants a single event must stop asking.
  countdown = -1.0f;
  return true;
}

// ---- Omni lights -----------------------------------------------------------------------

OmniLight::OmniLight() {
  followsLevel = true;
  // White is what a static light keeps when its folder has no whole "c"; a dynamic light gets its
  // colour from its gradient at the first update.
  colour[0] = colour[1] = colour[2] = 1.0f;
}

void OmniLight::readStatic(const storage_folder_c& folder) {
  if (const storage_file_c* c = BlobOfSize(folder, "c", 12)) std::memcpy(colour, c->data, 12);
  // A light without a whole "p" stays at the origin with radius 0: it is never visible.
  if (const storage_file_c* p = BlobOfSize(folder, "p", 16)) {
    float v[4];
    std::memcpy(v, p->data, sizeof v);
    setPosition({v[0], v[1], v[2]});
    radius = v[3];
  }
  w = FloatKey(folder, "s", 0.0f);
}

void OmniLight::readDynamic(const storage_folder_c& folder) {
  // Three floats, not four as for a static light: the radius of a dynamic light comes from its
  // animation curve.
  if (const storage_file_c* p = BlobOfSize(folder, "p", 12)) {
    float v[3];
    std::memcpy(v, p->data, sizeof v);
    setPosition({v[0], v[1], v[2]});
  }
  w = FloatKey(folder, "s", 0.0f);
  anim.read(folder, *this);
}

void location_c::readOmniLights(const storage_folder_c* omnis) {
  // The old lights go before the null test, so a location without the folder ends up with no
  // lights instead of keeping the previous ones.
  freeOmniLights();
  if (!omnis) return;
  const auto readAll = [&](const char* name, auto& list, void (OmniLight::*reader)(const storage_folder_c&)) {
    const storage_folder_c* group = omnis->get_folder(name);
    if (!group) return;
    for (std::uint32_t i = 0; i < group->count(); ++i) {
      const storage_item_base_c* child = group->child(i);
      // The type test must come before the cast to a folder below; other items in the group are
      // passed over.
      if (child->type() != servlib::STORAGE_FOLDER) continue;
      auto light = std::make_unique<OmniLight>();
      ((*light).*reader)(static_cast<const storage_folder_c&>(*child));
      list.push_back(std::move(light));
    }
  };
  readAll("stat", staticLights, &OmniLight::readStatic);
  readAll("dyns", dynamicLights, &OmniLight::readDynamic);
}

void location_c::activateOmniLights() {
  for (auto& light : staticLights) {
    // The flag makes repeated calls harmless: a light already in the list is not linked twice, and
    // a running dynamic light keeps its place in the cycle.
    if (light->flags & OmniLight::kLinked) continue;
    light->link(*this);
    light->flags |= OmniLight::kLinked;
  }
  for (auto& light : dynamicLights) {
    if (light->flags & OmniLight::kLinked) continue;
    light->link(*this);
    light->flags |= OmniLight::kLinked;
    light->anim.countdown = MsToSeconds(light->anim.period);
  }
}

void location_c::deactivateOmniLights() {
  for (auto* list : {&staticLights, &dynamicLights}) {
    for (auto& light : *list) {
      if (!(light->flags & OmniLight::kLinked)) continue;
      light->unlink(*this);
      // Clearing the flag lets a later activation link the light again, and keeps the free
      // functions from unlinking it a second time.
      light->flags &= ~OmniLight::kLinked;
    }
  }
}

void location_c::updateOmniLights() {
  const float dt = g_renderDevice.frameDt;
  for (auto& light : dynamicLights) {
    LightAnim& anim = light->anim;
    bool restart = true;
    // A countdown that is not positive on entry starts a new cycle without subtracting the frame
    // time.
    if (anim.countdown > 0.0f) {
      anim.countdown -= dt;
      restart = !(anim.countdown > 0.0f);
    }
    // The cycle restarts from the full period and time overshot is dropped, so the update below
    // shows the start of the curves in that frame.
    if (restart) anim.countdown = MsToSeconds(anim.period);
    anim.update(*light);
  }
}

void location_c::freeDynamicLights() {
  // A light still in the World's list leaves it before it goes.
  for (auto& light : dynamicLights)
    if (light->flags & OmniLight::kLinked) light->unlink(*this);
  dynamicLights.clear();
}

void location_c::freeOmniLights() {
  for (auto& light : staticLights)
    if (light->flags & OmniLight::kLinked) light->unlink(*this);
  staticLights.clear();
  freeDynamicLights();
}

void LinkLightToCurrentLocation(PointLight* light) {
  // Does nothing without a current location, and leaves kLinked alone. Unlinking looks up the
  // current location afresh, so the same location must be current for both calls.
  if (location_c* location = CurrentLocation()) light->link(*location);
}

void UnlinkLightFromCurrentLocation(PointLight* light) {
  if (location_c* location = CurrentLocation()) light->unlink(*location);
}

// ---- Water parameter blocks ------------------------------------------------------------

bool readBoolKey(const storage_folder_c& folder, const char* key, bool current) {
  const storage_item_base_c* item = Item(folder, key);
  // An absent key and an item of an unsupported type both leave the caller's value as it was.
  if (!item) return current;
  switch (item->type()) {
    case servlib::STORAGE_INT:
    case servlib::STORAGE_UINT:
      return item->get_uint() != 0;
    case servlib::STORAGE_STR:
      return servlib::parse_bool(item->get_str());
    case servlib::STORAGE_WSTR:
      return servlib::parse_bool(item->get_wstr());
    default:
      return current;
  }
}

void WaterParams::readBlock(WaterParams& params, const storage_folder_c* folder) {
  // A null folder is read as an empty one, so the zeroed fields, default vectors and empty names
  // still get written.
  const storage_folder_c empty;
  const storage_folder_c& f = folder ? *folder : empty;
  struct FloatKeyOf {
    const char* key;
    float WaterParams::*field;
  };
  // These fields fall back to 0 when their key is missing, whatever the block held before.
  static const FloatKeyOf kZeroed[] = {
      {"1", &WaterParams::depthScale},     {"4", &WaterParams::c1w},           {"43", &WaterParams::reflectionBlend},
      {"5", &WaterParams::value5},         {"6", &WaterParams::octaveGain},    {"7", &WaterParams::baseSpeed},
      {"8", &WaterParams::speedRatio},     {"9", &WaterParams::c5w},           {"A", &WaterParams::waveScale},
      {"B", &WaterParams::waveAmplitude},  {"E", &WaterParams::c4w},           {"G", &WaterParams::flowFadeIn},
      {"H", &WaterParams::flowFadeOut},    {"I", &WaterParams::c9w},           {"J", &WaterParams::flowScaleNum},
      {"K", &WaterParams::flowScaleDen},   {"L", &WaterParams::flowSpeed},     {"M", &WaterParams::c10xDen},
      {"N", &WaterParams::c10y},           {"O", &WaterParams::c9z}};
  // These keep their present value when the key is missing, so the caller must have set them
  // before the block is read.
  static const FloatKeyOf kKept[] = {{"41", &WaterParams::c0w},    {"P", &WaterParams::valueP},
                                     {"Q", &WaterParams::valueQ},  {"R", &WaterParams::valueR},
                                     {"S", &WaterParams::causticsSpeed}, {"T", &WaterParams::valueT},
                                     {"U", &WaterParams::valueU}};
  for (const FloatKeyOf& k : kZeroed) params.*k.field = FloatKey(f, k.key, 0.0f);
  for (const FloatKeyOf& k : kKept) params.*k.field = FloatKey(f, k.key, params.*k.field);

  struct VectorKeyOf {
    const char* key;
    float (WaterParams::*field)[3];
    float def[3];
    bool kept;
  };
  // For a vector marked as kept, the default is not used; a missing or wrongly sized blob leaves
  // it unchanged. The others take the default listed here.
  static const VectorKeyOf kVectors[] = {{"42", &WaterParams::c13xyz, {}, true},
                                         {"V", &WaterParams::vectorV, {}, true},
                                         {"W", &WaterParams::vectorW, {}, true},
                                         {"C", &WaterParams::c4xyz, {0.5f, 0.5f, 0.5f}, false},
                                         {"D", &WaterParams::causticsColour, {0.5f, 0.5f, 1.0f}, false},
                                         {"F", &WaterParams::c7xyz, {0.7f, 0.7f, 0.7f}, false}};
  for (const VectorKeyOf& k : kVectors) {
    float* out = params.*k.field;
    if (const storage_file_c* blob = BlobOfSize(f, k.key, 12))
      std::memcpy(out, blob->data, 12);
    else if (!k.kept)
      std::copy(k.def, k.def + 3, out);
  }

  const auto text = [&](const char* key) {
    const storage_item_base_c* item = Item(f, key);
    return TString<char>(item ? item->get_str().c_str() : "");
  };
  params.surfaceTextureName = text("2");
  params.detailTextureName = text("3");
  params.caustics.firstName = text("X");
  params.reflect = readBoolKey(f, "40", params.reflect);

  const storage_item_base_c* y = Item(f, "Y");
  // A missing key means no frames, and the count is held between 0 and the sequence limit, so -3
  // in the file becomes 0.
  const std::int32_t frames = std::clamp<std::int32_t>(y ? y->get_int() : 0, 0, kMaxTextureSequenceFrames);
  TextureSequence& caustics = params.caustics;
  while (caustics.frames.count() > frames) {
    // The texture reference is cleared before its entry is popped, working from the end so that
    // the frames that remain keep their index.
    SharedTextureRef::clear(caustics.frames[caustics.frames.count() - 1]);
    caustics.frames.pop();
  }
  caustics.frameCount = frames;
  // Comes last, once the texture names and the frame count hold their new values.
  params.loadTextures();
}

/*
 * Gives the parameter records their archive layout and the behaviour they carry. Colouring
 * settings become a 3x4 matrix as soon as they are read, using saturation and hue functions
 * plugged in from outside, so those must be installed before the read to take part. Icons fetch
 * their image on first use through the installed IconRenderer and draw nothing without one; both
 * map routines turn a world position into map fractions and share drawAt. The enum registrations
 * fill shared name tables and can be repeated without adding entries twice.
 */
#include "app/config/prm_records.h"

#include <cmath>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "refl/EnumDescription.h"
#include "refl/MathSerialize.h"
#include "refl/StringAdapters.h"

namespace {
// Borrowed, not owned: nothing here deletes it, so the renderer must stay alive until it is
// replaced or set to null.
IconRenderer* g_iconRenderer = nullptr;
}

// Row-by-column product a times b. Applied to a column vector, b acts first and a second, so
// swapping the arguments changes the result.
ColorMatrix4 ColorMatrix4::multiply(const ColorMatrix4& a, const ColorMatrix4& b) {
  ColorMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  return r;
}

ColorMatrixFunctions& colorMatrixFunctions() {
  static ColorMatrixFunctions functions;
  return functions;
}

// A free overload, so a localized string is stored as one plain text value and not as a nested
// structure.
bool serialize(refl::Archive& ar, LocString& value, const char* name, const char* label) {
  return ar(value.text, name, label);
}

bool serialize(refl::Archive& ar, ImageSelector& value, const char* name, const char* label) {
  return SerializePicturePath(ar, value.path, name, label);
}

// Text without a translation comes back unchanged, so it stays readable on screen. Empty text
// returns before the lookup, and a hit is cloned so the result does not depend on the table's own
// string.
TString<char16_t> LocalizeText(const TString<char16_t>& text) {
  if (text.empty()) return text;
  const WideString* hit = localization_lookup()(LocalizationKey(text.view()));
  return hit ? TString<char16_t>::clone(*hit) : text;
}

// The leading :: is needed: inside a member called serialize, an unqualified call would find only
// the member. The cast selects the overload for the base colour.
void PrmColor::serialize(refl::Archive& ar) { ::serialize(ar, static_cast<Color4f&>(*this)); }

void PrmColoringPars::serialize(refl::Archive& ar) {
  ar(h, "", "^h");
  ar(s, "", "^s");
  ar(b, "", "^b");
  ar(ib, "", "^ib");
  ar(iw, "", "^iw");
  ar(ob, "", "^ob");
  ar(ow, "", "^ow");
  // The matrix is derived and is not stored, so it must be rebuilt after reading. Code that
  // changes these fields directly has to call rebuildMatrix itself.
  if (ar.isInput()) rebuildMatrix();
}

// matrix = L · B · S · H: hue first, then saturation, brightness and the levels; the
// levels' spans are kept at least 1e-6 so equal bounds give a finite gain.
void PrmColoringPars::rebuildMatrix() {
  // Levels map the input range ib..iw onto ob..ow as k * x + o. With ib 0.1, iw 0.9, ob 0 and ow
  // 1, k is 1.25 and o is -0.125, so 0.1 gives 0 and 0.9 gives 1.
  const float k = (std::max(ow, ob + 1e-6f) - ob) / (std::max(iw, ib + 1e-6f) - ib);
  const float o = ob - k * ib;
  ColorMatrix4 L;
  for (int i = 0; i < 3; ++i) {
    L.m[i][i] = k;
    L.m[i][3] = o;
  }
  // Only the offset column is written, so this counts on a default-built ColorMatrix4 being the
  // identity. The same holds for the fallbacks below when a function is not installed.
  ColorMatrix4 B;
  for (int i = 0; i < 3; ++i) B.m[i][3] = b;
  const ColorMatrixFunctions& f = colorMatrixFunctions();
  ColorMatrix4 S = f.saturation ? f.saturation(s) : ColorMatrix4{};
  ColorMatrix4 H = f.hueRotation ? f.hueRotation(h) : ColorMatrix4{};
  ColorMatrix4 r = ColorMatrix4::multiply(ColorMatrix4::multiply(L, B), ColorMatrix4::multiply(S, H));
  // Only the three colour rows are kept; the fourth row of the product is dropped.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) matrix[i][j] = r.m[i][j];
}

void PrmPortrait::serialize(refl::Archive& ar) {
  ar(x, "x", "x");
  ar(y, "y", "y");
  ar(z, "z", "z");
  ar(psi, "psi", "Поворот");
  ar(theta, "theta", "Наклон");
  ar(distance, "distance", "Расстояние");
  ar(px, "px", "Точка вращения x");
  ar(py, "py", "Точка вращения y");
  ar(FOV, "FOV", "Угол зрения");
}

void SetIconRenderer(IconRenderer* renderer) { g_iconRenderer = renderer; }
IconRenderer* GetIconRenderer() { return g_iconRenderer; }

void PrmIcon::serialize(refl::Archive& ar) {
  SerializePicturePath(ar, texturePath, "texture", "^texture");
  ar(size, "size", "^size");
  ar(color, "color", "^color");
  ar(animated, "animated", "^animated");
}

// Loads lazily and keeps the handle. A failed load leaves the handle null, so the next call tries
// again; an empty path never triggers a load.
void* PrmIcon::texture() {
  IconRenderer* r = g_iconRenderer;
  if (!r) return nullptr;
  if (animated) {
    void* frame = animation ? r->animationFrame(animation) : nullptr;
    // No frame can mean that nothing is loaded yet or that the animation has none to give. Only
    // the first case loads; both then ask for a frame once more.
    if (!frame && !texturePath.empty()) {
      if (!animation) animation = r->loadAnimation(texturePath.c_str());
      frame = animation ? r->animationFrame(animation) : nullptr;
    }
    return frame;
  }
  if (!loaded && !texturePath.empty()) loaded = r->loadTexture(texturePath.c_str());
  return loaded;
}

// An animation is only reset and its handle kept, while a still texture is given back and its
// handle cleared, so the next draw loads it again. The handle is cleared even when no renderer is
// left to take the texture.
void PrmIcon::release() {
  IconRenderer* r = g_iconRenderer;
  if (animated) {
    if (animation && r) r->resetAnimation(animation);
  } else if (loaded) {
    if (r) r->releaseTexture(loaded);
    loaded = nullptr;
  }
}

namespace {

void drawAt(const plat::Rect& map, const Color4f& color, PrmIcon& icon, float u, float v, float fade,
            float rotation, IconFrame frame) {
  IconRenderer* r = g_iconRenderer;
  void* tex = icon.texture();
  if (!r || !tex) return;
  // The map's width and height pass through short, so each must stay below 32768 pixels.
  const short w = short(map.right - map.left), h = short(map.bottom - map.top);
  const float cx = float(map.left) + u * float(w);
  const float cy = float(map.top) + v * float(h);
  // The icon's size is half its edge at 100 percent. At 150 percent a size of 8 gives half = 12, a
  // square 24 pixels wide centred on the point.
  const float half = float(r->scalePercent()) * 0.01f * icon.size;
  r->drawImage({cx - half, cy - half, cx + half, cy + half, tex, color, fade, rotation, frame});
}

}  // namespace

void PrmIcon::drawOnMap(const plat::Rect& map, const Color4f& color, PrmIcon& icon,
                        const void* mapTransform, const float world[3], float rotation, IconFrame frame) {
  // Checked here as well as in drawAt, because the projection already calls the renderer.
  if (!g_iconRenderer) return;
  float u = 0, v = 0;
  g_iconRenderer->worldToMapUV(world, mapTransform, u, v);
  drawAt(map, color, icon, u, v, 1.0f, rotation, frame);
}

void PrmIcon::drawOnMiniMap(const Color4f& color, const plat::Rect& map, PrmIcon& icon,
                            const float world[3], float rotation, IconFrame frame) {
  if (!g_iconRenderer) return;
  float u = 0, v = 0;
  g_iconRenderer->miniMapUV(world, u, v);
  const Prm& p = prm();
  const float du = u - 0.5f, dv = v - 0.5f;
  const float d2 = du * du + dv * dv;
  // Compares squares, so icons outside the rim skip the root. With the default radius 0.475, a
  // point at u 0.98, v 0.5 lies 0.48 from the centre and is dropped. The negated test also rejects
  // a distance that is not a number.
  if (!(d2 < p.miniMapRadiusMax * p.miniMapRadiusMax)) return;
  const float d = std::sqrt(d2);
  float fade = 1.0f;
  if (d > p.miniMapRadiusMin)
    fade = -(1.0f - (d - p.miniMapRadiusMin) / (p.miniMapRadiusMax - p.miniMapRadiusMin));
  drawAt(map, color, icon, u, v, fade, rotation, frame);
}

void PrmStat::serialize(refl::Archive& ar) {
  ar(name, "name", "^");
  ar(name1, "name1", "^");
}

void PrmStatTrait::serialize(refl::Archive& ar) {
  ar(name, "name", "^name");
  ar(valueAsPercent, "valueAsPercent", "^valueAsPercent");
}

void PBridge::PhysicsPrm::serialize(refl::Archive& ar) {
  ar(gravity, "gravity", "gravity");
  ar(stiffness, "stiffness", "stiffness");
  ar(linkDamping, "linkDamping", "linkDamping");
  ar(damping, "damping", "damping");
  ar(damping2, "damping2", "damping2");
  ar(dtMax, "dtMax", "dtMax");
  ar(relaxTime, "relaxTime", "relaxTime");
  ar(iterations, "iterations", "iterations");
  ar(mass, "mass", "mass");
}

const refl::EnumDescription& EquipSlotEnumDescription() { return refl::enumDescription<EquipSlot>(); }
const refl::EnumDescription& AttachPointEnumDescription() { return refl::enumDescription<AttachPoint>(); }

// The first value doubles as the mark that the table is filled, so it has to remain among those
// added. The result is true whether the names were added now or earlier.
bool RegisterEquipSlots() {
  refl::EnumDescription& d = refl::enumDescription<EquipSlot>();
  if (d.indexOf(STE_NOT_EQUIP) >= 0) return true;
  d.add(STE_NOT_EQUIP, "STE_NOT_EQUIP", "none");
  d.add(STE_HEADGEAR, "STE_HEADGEAR", "headgear");
  d.add(STE_ARMOR, "STE_ARMOR", "armor");
  d.add(STE_GLOVES, "STE_GLOVES", "gloves");
  d.add(STE_PANTS, "STE_PANTS", "pants");
  d.add(STE_FOOTGEAR, "STE_FOOTGEAR", "footgear");
  d.add(STE_ARTIFACT, "STE_ARTIFACT", "artifact");
  d.add(STE_FACE, "STE_FACE", "face");
  d.add(STE_ACHIEVEMENT, "STE_ACHIEVEMENT", "achievement");
  d.add(STE_RIGHT_ARM, "STE_RIGHT_ARM", "right arm");
  d.add(STE_LEFT_ARM, "STE_LEFT_ARM", "left arm");
  d.add(STE_RING1, "STE_RING1", "ring1");
  d.add(STE_RING2, "STE_RING2", "ring2");
  d.add(STE_AMULET, "STE_AMULET", "amulet");
  d.add(STE_TOTEM, "STE_TOTEM", "totem");
  return true;
}

// Guarded like RegisterEquipSlots, with APT_UNDEFINED as the mark.
bool RegisterAttachPoints() {
  refl::EnumDescription& d = refl::enumDescription<AttachPoint>();
  if (d.indexOf(APT_UNDEFINED) >= 0) return true;
  d.add(APT_UNDEFINED, "APT_UNDEFINED", "Undefined");
  d.add(APT_HELMET, "APT_HELMET", "Helmet");
  d.add(APT_LPALM, "APT_LPALM", "Left palm");
  d.add(APT_RPALM, "APT_RPALM", "Right palm");
  d.add(APT_LSHOULDER, "APT_LSHOULDER", "Left shoulder");
  d.add(APT_RSHOULDER, "APT_RSHOULDER", "Right shoulder");
  d.add(APT_SHIELD, "APT_SHIELD", "Shield");
  d.add(APT_LKNEE, "APT_LKNEE", "Left knee");
  d.add(APT_RKNEE, "APT_RKNEE", "right knee");
  d.add(APT_LBELT, "APT_LBELT", "Left belt");
  d.add(APT_RBELT, "APT_RBELT", "Right belt");
  d.add(APT_LBACK, "APT_LBACK", "Left back");
  d.add(APT_RBACK, "APT_RBACK", "Right back");
  d.add(APT_BACKSHIELD, "APT_BACKSHIELD", "Backshield");
  d.add(APT_BAG, "APT_BAG", "Bag");
  d.add(APT_BROOCH, "APT_BROOCH", "Brooch");
  d.add(APT_MASK, "APT_MASK", "mask");
  d.add(APT_HIT, "APT_HIT", "hit");
  d.add(APT_INFO, "APT_INFO", "info");
  d.add(APT_CHAIR, "APT_CHAIR", "chair");
  d.add(APT_ELEMENT_POINT, "APT_ELEMENT_POINT", "element_point");
  d.add(APT_ELEMENT_WIDE, "APT_ELEMENT_WIDE", "element_wide");
  d.add(APT_CAMERA, "APT_CAMERA", "camera");
  d.add(APT_BARREL, "APT_BARREL", "barrel");
  d.add(APT_ELEMENT_BOW, "APT_ELEMENT_BOW", "element_bow");
  d.add(APT_SOUND, "APT_SOUND", "sound");
  d.add(APT_ELEMENT_SHOT, "APT_ELEMENT_SHOT", "element_shot");
  d.add(APT_ELEMENT_BURST, "APT_ELEMENT_BURST", "element_burst");
  return true;
}

// An index outside 0..9 gives 0, which is also the entry of some valid slots, so 0 alone does not
// tell a caller that the index was bad. The bound and the table length must change together.
int EquipSlotPartIndex(int slotIndex) {
  static constexpr int kParts[10] = {3, 0, 5, 0, 0, 12, 8, 11, 9, 4};
  return slotIndex >= 0 && slotIndex < 10 ? kParts[slotIndex] : 0;
}

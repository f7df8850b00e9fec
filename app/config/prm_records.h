// Small records of the game parameters that other subsystems also use on their own:
// colours, hair and skin colour transforms, portrait camera placements, radar and map
// icons, statistic names, localizable texts, sorted text maps and the rope-bridge
// parameters.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/math/color.h"
#include "core/strings/tstring.h"
#include "platform/types.h"
#include "refl/Archive.h"
#include "refl/Serializer.h"

// A 4x4 colour matrix for column vectors (r, g, b, 1), translation in the last column.
struct ColorMatrix4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  friend bool operator==(const ColorMatrix4&, const ColorMatrix4&) = default;
  static ColorMatrix4 multiply(const ColorMatrix4& a, const ColorMatrix4& b);  // a · b
};

// The interface's colour functions: the saturation matrix of s and the hue-rotation
// matrix of h. Until the interface installs its own both give the identity.
struct ColorMatrixFunctions {
  ColorMatrix4 (*saturation)(float s) = nullptr;
  ColorMatrix4 (*hueRotation)(float h) = nullptr;
};
ColorMatrixFunctions& colorMatrixFunctions();

// A localizable source text, shown through the localization table.
struct LocString {
  TString<char16_t> text;
  friend bool operator==(const LocString& a, const LocString& b) { return a.text == b.text; }
};
bool serialize(refl::Archive& ar, LocString& value, const char* name, const char* label);

// A picture path, a plain text in files.
struct ImageSelector {
  std::string path;
};
bool serialize(refl::Archive& ar, ImageSelector& value, const char* name, const char* label);

// The localized form of a source text, or the text itself when the tables have none.
TString<char16_t> LocalizeText(const TString<char16_t>& text);

// A sorted array of (key, value) pairs; wide keys compare by UTF-16 unit as unsigned
// values, a shorter prefix first.
template <class K, class V>
struct StaticMap {
  struct Entry {
    K first;
    V second;
    void serialize(refl::Archive& ar) {
      ar(first, "first", "^>120>");
      ar(second, "second", "^");
    }
  };
  std::vector<Entry> entries;

  void sort() {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.first.view() < b.first.view(); });
  }
  const V* find(const K& key) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, const K& k) { return e.first.view() < k.view(); });
    return it != entries.end() && it->first.view() == key.view() ? &it->second : nullptr;
  }
};

template <class K, class V>
bool serialize(refl::Archive& ar, StaticMap<K, V>& map, const char* name, const char* label) {
  bool r = ar(map.entries, name, label);
  map.sort();
  return r;
}


// Find-or-insert on a vector of (key, value) pairs kept sorted by key: a missing key
// gets a default value at its sorted place. The reference is valid until the next
// insertion.
struct SortedMap {
  template <class K, class V>
  static V& getOrInsert(const K& key, std::vector<std::pair<K, V>>& table) {
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const std::pair<K, V>& e, const K& k) { return e.first < k; });
    if (it == table.end() || it->first != key) it = table.insert(it, {key, V{}});
    return it->second;
  }
};

struct PrmColor : Color4f {
  PrmColor() : Color4f(1, 1, 1, 1) {}
  PrmColor(float r_, float g_, float b_, float a_) : Color4f(r_, g_, b_, a_) {}
  void serialize(refl::Archive& ar);
};

struct PrmColoringPars {
  float h = 0, s = 0, b = 0, ib = 0, iw = 0, ob = 0, ow = 0;
  float matrix[3][4] = {};  // derived, top three rows of L·B·S·H
  void serialize(refl::Archive& ar);
  void rebuildMatrix();
};

struct PrmPortrait {
  float psi = 0;
  float theta = 45;
  float distance = 2;
  float x = 0;
  float y = -0.1f;
  float z = 1.8f;
  float px = 0;
  float py = 0;
  float FOV = 45;
  friend bool operator==(const PrmPortrait&, const PrmPortrait&) = default;
  void serialize(refl::Archive& ar);
};

// One cell of an icon picture made of equal cells: column and row of the cell, and the
// number of columns and rows; the default is the whole picture.
struct IconFrame {
  short column = 0, row = 0, columns = 1, rows = 1;
};

// Drawing of radar and map icons; the interface framework installs the real one.
class IconRenderer {
 public:
  struct Quad {
    float left, top, right, bottom;
    void* texture;
    Color4f color;
    float fade;  // 1 = full opacity; a negative value scales the alpha by its magnitude
    float rotation;
    IconFrame frame;
  };
  virtual ~IconRenderer() = default;
  // A texture through the texture cache; null when the path does not load.
  virtual void* loadTexture(const char* path) = 0;
  virtual void releaseTexture(void* texture) = 0;
  // An animated image: loads the path into a player (returning the player), gives the
  // player's current frame (null without one) and resets it.
  virtual void* loadAnimation(const char* path) = 0;
  virtual void* animationFrame(void* player) = 0;
  virtual void resetAnimation(void* player) = 0;
  // Map coordinates (0..1) of a world position under a map transform, and its minimap
  // view coordinates.
  virtual void worldToMapUV(const float world[3], const void* mapTransform, float& u, float& v) = 0;
  virtual void miniMapUV(const float world[3], float& u, float& v) = 0;
  // The interface scale in percent.
  virtual int scalePercent() = 0;
  virtual void drawImage(const Quad& quad) = 0;
};
void SetIconRenderer(IconRenderer* renderer);
IconRenderer* GetIconRenderer();

struct PrmIcon {
  float size = 10.0f;
  std::string texturePath;
  Color4f color{1, 1, 1, 1};
  void* loaded = nullptr;     // texture handle, not stored
  void* animation = nullptr;  // animated-image player, not stored
  bool animated = false;

  void serialize(refl::Archive& ar);
  // The texture to draw, loading it on first use; null draws nothing.
  void* texture();
  // Resets the animation of an animated icon, releases the texture of a plain one.
  void release();
  static void drawOnMap(const plat::Rect& map, const Color4f& color, PrmIcon& icon,
                        const void* mapTransform, const float world[3], float rotation, IconFrame frame = {});
  static void drawOnMiniMap(const Color4f& color, const plat::Rect& map, PrmIcon& icon,
                            const float world[3], float rotation, IconFrame frame = {});
};

struct PrmStat {
  TString<char> name;
  TString<char> name1;
  void serialize(refl::Archive& ar);
};

struct PrmStatTrait {
  TString<char16_t> name;
  bool valueAsPercent = false;
  void serialize(refl::Archive& ar);
};

namespace PBridge {
struct PhysicsPrm {
  float gravity = 9.8f;
  float stiffness = 1.0f;
  float linkDamping = 0.1f;
  float damping = 0.01f;
  float damping2 = 0.01f;
  float dtMax = 0.1f;
  float relaxTime = 0.0f;
  int iterations = 1;
  float mass = 1.0f;
  void serialize(refl::Archive& ar);
};
}  // namespace PBridge

// Equipment slots and model attachment points.
enum EquipSlot {
  STE_NOT_EQUIP = 0, STE_HEADGEAR = 1, STE_ARTIFACT = 2, STE_ARMOR = 3, STE_RIGHT_ARM = 4,
  STE_LEFT_ARM = 5, STE_FOOTGEAR = 6, STE_ACHIEVEMENT = 7, STE_PANTS = 8, STE_GLOVES = 9,
  STE_FACE = 10, STE_RING1 = 11, STE_RING2 = 12, STE_AMULET = 13, STE_TOTEM = 14
};
enum AttachPoint {
  APT_UNDEFINED = 0, APT_HELMET = 1, APT_LPALM = 2, APT_RPALM = 3, APT_LSHOULDER = 4,
  APT_RSHOULDER = 5, APT_SHIELD = 6, APT_LKNEE = 7, APT_RKNEE = 8, APT_LBELT = 9,
  APT_RBELT = 10, APT_LBACK = 11, APT_RBACK = 12, APT_BACKSHIELD = 13, APT_BAG = 14,
  APT_BROOCH = 15, APT_MASK = 16, APT_HIT = 17, APT_INFO = 18, APT_CHAIR = 19,
  APT_ELEMENT_POINT = 20, APT_ELEMENT_WIDE = 21, APT_CAMERA = 22, APT_BARREL = 23,
  APT_ELEMENT_BOW = 24, APT_SOUND = 25, APT_ELEMENT_SHOT = 26, APT_ELEMENT_BURST = 27
};
bool RegisterEquipSlots();
bool RegisterAttachPoints();
const refl::EnumDescription& EquipSlotEnumDescription();
const refl::EnumDescription& AttachPointEnumDescription();
// The character part that shows an equipment slot (argument: slot value minus one,
// 0..9); 0 outside that range.
int EquipSlotPartIndex(int slotIndex);

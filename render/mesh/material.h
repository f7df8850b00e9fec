// Materials: how one drawable part of a mesh is shaded (its textures, shader variants,
// colours and transparency), read from the material list of a model-core part.
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "core/strings/tstring.h"
#include "render/device/resources.h"
#include "render/shaders/shader_table.h"

class MeshInstanceState;
struct RenderQueueNode;

// The word the mesh renderer builds for Material::apply.
struct MaterialVariant {
  uint32_t word = 0;

  static constexpr uint32_t kAlphaDiffuseInUnlit = 1u << 12;
  static constexpr uint32_t kScreenCopy = 1u << 13;
  static constexpr uint32_t kWrap = 1u << 14;
  static constexpr uint32_t kTint = 1u << 15;

  // Bone influences per vertex, 0 to 15 (0: not skinned).
  int32_t bones() const { return static_cast<int32_t>(word & 0xF); }
  // Lights as a signed 5-bit value; -1 is an unlit pass (shadow map or depth).
  int32_t lights() const { return signExtend((word >> 4) & 0x1F, 5); }
  // Water mode as a signed 3-bit value (-1 to 2).
  int32_t waterMode() const { return signExtend((word >> 9) & 0x7, 3); }
  bool has(uint32_t bit) const { return (word & bit) != 0; }

  static MaterialVariant make(int32_t bones, int32_t lights, int32_t waterMode, uint32_t bits) {
    return {(static_cast<uint32_t>(bones) & 0xF) | (static_cast<uint32_t>(lights) & 0x1F) << 4 |
            (static_cast<uint32_t>(waterMode) & 0x7) << 9 | (bits & 0xF000)};
  }

 private:
  static int32_t signExtend(uint32_t v, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>(v ^ sign) - static_cast<int32_t>(sign);
  }
};

// A list of texture names without repeats (exact bytes).
using TextureNameList = std::vector<TString<char>>;
// Appends the name unless an equal one is in the list.
void FindName(TextureNameList& list, const TString<char>& name);

class Material {
 public:
  virtual ~Material() = default;
  // Binds the shaders, textures and sampler states for the variant word.
  virtual void apply(MaterialVariant variant) const = 0;
  // Writes the material's colour constant; factor scales its opacity.
  virtual void setFrameConstants(float /*factor*/) const {}
  // Requests the textures.
  virtual void loadTextures() = 0;
  virtual bool isReady() const = 0;
  virtual void listTextures(TextureNameList& /*list*/) const {}

  std::u16string name;  // from the material list
};

class BaseMaterial : public Material {};

// Kinds 1 and 2 of a list hold only their names.
class TerrainMaterial final : public BaseMaterial {
 public:
  void apply(MaterialVariant) const override {}
  void loadTextures() override {}
  bool isReady() const override { return true; }
};

class UVScrollableMaterial final : public Material {
 public:
  void apply(MaterialVariant) const override {}
  void loadTextures() override {}
  bool isReady() const override { return true; }
};

// A counted reference to a shared texture and the logical name it is loaded from.
struct TextureSlot {
  TextureSlot() = default;
  TextureSlot(const TextureSlot&) = delete;
  TextureSlot& operator=(const TextureSlot&) = delete;
  ~TextureSlot() { SharedTextureRef::clear(texture); }

  // Takes a reference to the texture of the name in the format and drops the old one;
  // an empty name only drops it.
  void load(int32_t formatIndex, const char* qualifier = nullptr);
  // The name as a DXT5 file, for the world's objects.
  void loadDxt5() { load(4); }
  bool ready() const { return texture != nullptr && texture->loaded(); }

  SharedTexture* texture = nullptr;
  TString<char> name;
};

class MeshMaterial final : public BaseMaterial {
 public:
  // Flag bits.
  static constexpr uint32_t kDiffusePng = 0x01;
  static constexpr uint32_t kCastsNoShadow = 0x02;
  static constexpr uint32_t kReceivesNoShadow = 0x04;
  static constexpr uint32_t kTwoSided = 0x08;
  static constexpr uint32_t kDiffuseAlphaSeparateMask = 0x10;
  static constexpr uint32_t kMaskMode3 = 0x20;
  static constexpr uint32_t kSortByHeight = 0x40;
  static constexpr uint32_t kSeparateMask = 0x80;
  static constexpr int32_t kSkyKind = 6;

  enum class MaskUse { None, Merged, Separate };

  // Reads the chunked block at the cursor (bounded by end) and moves the cursor behind
  // it. False, with nothing read and the cursor kept, when no whole block fits.
  static bool load(const uint8_t*& cursor, const uint8_t* end, MeshMaterial& material);

  // Unlit pass (light count -1): vertex row 5, pixel row 28 in the shadow-map pass or
  // row 26 otherwise, the diffuse map only where alpha is tested. Lit pass: pixel row 4
  // and the material's textures on stages 0 to 5 and 7.
  void apply(MaterialVariant variant) const override;
  // Vertex constant 27 = (diffuse x light diffuse - ambient x light ambient, opacity x
  // factor) with the current location's light colours.
  void setFrameConstants(float factor) const override;
  void loadTextures() override;
  bool isReady() const override;
  void listTextures(TextureNameList& list) const override;

  // Queues a sub-mesh's node (object and argument already linked to the state) for the
  // frame by opacity x state alpha and the alpha mode: the render-op array, the
  // depth-ordered list, the outline lists, the refraction queue and the glow nodes.
  // True when the node went to the depth-ordered list or a depth-sorted op was added.
  bool queue(RenderQueueNode& node, MeshInstanceState& state) const;

  MaskUse maskUse() const;
  // 0 without a mask name, 1 merged, 2 separate, 3 with flag 0x20.
  int32_t maskMode() const;
  // Names beginning with '_' take the instance's tint colours.
  bool tintable() const { return !name.empty() && name[0] == u'_'; }

  TextureSlot diffuseMap;
  TextureSlot maskMap;
  TextureSlot normalMap;
  TextureSlot environmentMap;  // a cube map
  TextureSlot tintMask;
  float emissive[3] = {0, 0, 0};
  float ambient[3] = {1, 1, 1};
  float diffuse[3] = {1, 1, 1};
  float specular[3] = {0, 0, 0};
  float environmentColour[3] = {0.5f, 0.5f, 0.5f};
  float opacity = 1;
  float specularPower = 10;
  float selfIllumination[4] = {1, 1, 1, 0};  // colour and weight
  float roughness = 0.5f;
  float refractiveIndex = 2;
  float glowIntensity = 0;
  float glowSecond = 1;  // read from the list, not used in drawing
  float alphaReference = 200.0f / 255.0f;
  uint32_t flags = 0;
  int32_t kind = 0;  // kSkyKind: a material of a location's sky mesh
  uint32_t lightingModel = 0;
  uint32_t alphaMode = 0;
};

// The specular lookup table of lighting model 3: 1024 columns of t = k / 1023 by 128
// rows of m = 0.2 + 0.5 j / 127, the value exp((a - 1) / b) / (4 a b) with a = t^2 and
// b = m^2 a (0 at t = 0), quantised to 16 bits over its range. Built once, on first
// use, as a managed L16 texture of one level (it survives device resets); the static
// object's reset at shut-down releases it.
struct SpecularLookup {
  Texture texture;
  float range = 0;  // table maximum - table minimum
};
// The built table (the device must exist).
SpecularLookup& SpecularLookupTexture();
inline constexpr int32_t kSpecularLookupWidth = 1024;
inline constexpr int32_t kSpecularLookupHeight = 128;

using MaterialArray = std::vector<std::unique_ptr<Material>>;

// The shadow-map pixel shader that every caster binds (meshes, static objects, plants,
// terrain): one option order for the row, [0] alpha-tested (stage 0 holds the texture
// whose alpha is tested), [1] the "selfShadowing" setting, [2] 0.
inline constexpr int32_t kShadowMapPixelRow = 28;
ShaderVariantRef ShadowMapPixelVariant(bool alphaTested);

// Reads one entry (kind, UTF-16 name with its zero unit, and for kind 0 the block) and
// makes its material. Null, with the cursor kept, when the kind is not 0, 1 or 2, the
// name has no zero unit before end, or the block does not fit.
std::unique_ptr<Material> LoadMaterial(const uint8_t*& cursor, const uint8_t* end);

// Reads the count and that many entries into materials (replacing what it held). A
// damaged entry ends the list: the materials read before it stay, the cursor stops at
// it and the result is false. The count alone never sizes the array.
bool LoadMaterialList(const uint8_t*& cursor, const uint8_t* end, MaterialArray& materials);

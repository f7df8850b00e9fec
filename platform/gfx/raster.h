// The reference device's rasteriser: fixed-function triangles, lines and points in
// screen space, drawn into a 32-bit ARGB target with an optional depth buffer.
//
// Rules: pixel centres lie at integer coordinates; vertex positions are snapped to
// 1/256 of a pixel; a pixel is covered when its centre is inside the triangle, or on an
// edge that is a top edge (horizontal, the rest of the triangle below it) or a left
// edge. Attributes are interpolated at pixel centres, perspective-correct from the
// reciprocal w when it differs between the vertices; depth is interpolated linearly.
//
// Per pixel, in order: texture stages, alpha test, depth test and write, blending,
// colour write mask. Colours are 8-bit per channel; every product of two channels is
// rounded to the nearest value (x * y / 255), and sums saturate.
#pragma once
#include <cstdint>

#include "platform/gfx/gfx.h"
#include "platform/gfx/texels.h"

namespace plat::gfx::raster {

inline constexpr uint32_t kStages = 8;
inline constexpr uint32_t kTexSets = 2;   // texture coordinate sets carried per vertex
inline constexpr uint32_t kMaxLevels = 16;

// Attribute slots of a vertex: diffuse and specular colour as b, g, r, a in 0..255,
// then u, v of each coordinate set.
inline constexpr uint32_t kDiffuse = 0, kSpecular = 4, kTex = 8, kAttrs = 12;

struct Vertex {
  float x, y;    // pixels
  float z;       // depth, 0..1
  float rhw;     // reciprocal of w
  float attr[kAttrs];
};

struct Sampler {
  TexelView levels[kMaxLevels];
  uint32_t levelCount = 0;  // 0: no texture (samples read opaque white)
  uint32_t addressU = 1, addressV = 1;
  uint32_t border = 0;
  uint32_t magFilter = 1, minFilter = 1, mipFilter = 0;
  float lodBias = 0.0f;
  uint32_t maxMipLevel = 0;
};

struct Stage {
  uint32_t colorOp, colorArg1, colorArg2;
  uint32_t alphaOp, alphaArg1, alphaArg2;
  uint32_t texSet;  // kTexSets or more: coordinates (0, 0)
  const Sampler* sampler;
};

struct PixelState {
  Stage stages[kStages];
  uint32_t stageCount = 0;  // stages before the first disabled one
  uint32_t textureFactor = 0xFFFFFFFFu;
  bool alphaTest = false;
  uint32_t alphaFunc = 8;
  uint32_t alphaRef = 0;
  bool depthTest = false, depthWrite = false;
  uint32_t depthFunc = 4;
  bool blend = false;
  uint32_t srcBlend = 2, destBlend = 1, blendOp = 1;
  uint32_t srcBlendAlpha = 2, destBlendAlpha = 1, blendOpAlpha = 1;
  uint32_t blendFactor = 0xFFFFFFFFu;
  uint32_t writeMask = 0xF;  // bits: 1 red, 2 green, 4 blue, 8 alpha
  // Fog, applied to the finished colour before the alpha test: red, green and blue drawn
  // towards fogColour by one minus the pixel's fog factor f (1: no fog). f comes from
  // the vertices (kFogVertex: their specular alpha over 255, or a shader draw's fog
  // attribute), or per pixel (kFogTable) from fogTable's formula of the depth: z, or
  // the distance from the eye (1 / rhw) where fogFromW.
  uint32_t fog = 0;          // kFogNone, kFogVertex, kFogTable
  uint32_t fogTable = 0;     // 1 exp, 2 exp2, 3 linear
  bool fogFromW = false;
  float fogStart = 0.0f, fogEnd = 1.0f, fogDensity = 1.0f;
  uint32_t fogColour = 0;    // ARGB, alpha unused
};

inline constexpr uint32_t kFogNone = 0, kFogVertex = 1, kFogTable = 2;

// The fog factor at distance d: exp(-density d) (mode 1), exp(-(density d)^2) (2), or
// (end - d) / (end - start) (3), held to 0 .. 1 (a NaN gives 0); 1 for other modes.
float fogFactor(uint32_t mode, float d, float start, float end, float density);

// The rows of the target are whole pitch bytes long: a pixel loop may read a row's
// pixels past what it draws and write them back as they were, so each row is drawn by
// one rasteriser at a time.
struct Target {
  uint8_t* colour = nullptr;  // ARGB rows
  uint32_t pitch = 0;
  bool colourAlpha = true;    // false: the destination alpha reads as 255
  uint8_t* depth = nullptr;   // nullptr: no depth buffer
  uint32_t depthPitch = 0;
  Format depthFormat = fmt::Unknown;
  Rect clip{};                // pixels that may be written; inside both surfaces
  // A8R8G8B8 or X8R8G8B8 for every draw; shader draws also write G16R16 and
  // A16B16G16R16 (16 bits a channel, blended in float).
  Format colourFormat = fmt::A8R8G8B8;
};

// Comparison functions of the alpha and depth tests.
bool compare(uint32_t func, uint32_t value, uint32_t reference);

// One texture stage's operation on 8-bit channels, for a whole ARGB value: a is the
// first argument, b the second; alphas are the blend weights of the BLEND*ALPHA ops.
// ADDSIGNED takes 128 for the half it subtracts.
uint32_t stageOp(uint32_t op, uint32_t a, uint32_t b, uint32_t diffuseAlpha,
                 uint32_t textureAlpha, uint32_t factorAlpha, uint32_t currentAlpha);
// The blend of a source over a destination colour with the state's factors and ops.
uint32_t blendPixel(const PixelState& s, uint32_t src, uint32_t dst);
// One texture lookup at (u, v) with the level of detail lod (log2 of texels per pixel).
uint32_t sample(const Sampler& s, float u, float v, float lod);
// The texel that index i of an axis of n texels addresses (wrap 1, mirror 2, clamp 3,
// border 4, where it gives -1; others wrap).
int32_t addressTexel(uint32_t mode, int32_t i, int32_t n);
// Whether lookups with this sampler depend on the level of detail.
bool needsLod(const Sampler& s);
// n lookups, each with its own level of detail: sample(s, u[k], v[k], lod[k]) for each k,
// eight at a time where the eight-lane lookups serve every level in use.
void sampleRowLevels(const Sampler& s, const float* u, const float* v, const float* lod, uint32_t* out, int n);
// n lookups (n a multiple of eight) where the level of detail does not matter, as the
// texture stages make them, a row of coordinates at a time.
void sampleRow(const Sampler& s, const float* u, const float* v, uint32_t* out, int n);
// sampleRow's lookups of `lanes` coordinates as floats of 0 .. 1 (each channel times
// 1 / 255) in rows of r, g, b and a, the first `lanes` of each written, where they take
// the eight-lane path (AVX2 in use, the level's addressing suits it); else false, and
// nothing written. Nothing past the first `lanes` of u and v is read.
bool sampleRowUnit(const Sampler& s, const float* u, const float* v, float* const rgba[4], int lanes);

// The pixel loops run four pixels at a time with SSE2, or eight with AVX2 where the
// processor has it (the default there); both give the same pixels. A rasteriser takes
// the setting at begin().
enum class Lanes { Four = 4, Eight = 8 };
Lanes lanes();
// Eight is taken only where the processor has AVX2.
void setLanes(Lanes lanes);

// ---- Shader draws ----------------------------------------------------------------------

// A shader draw's vertices carry up to ten four-float values, the pixel program's
// inputs in its register order; the rasteriser interpolates them (perspective-correct)
// and runs the program over chunks of 2x2 quads.
inline constexpr uint32_t kShaderInputs = 10;
// The inputs' attributes, then the fog factor (0 .. 1) of vertex fog.
inline constexpr uint32_t kShaderFog = 4 * kShaderInputs;
inline constexpr uint32_t kShaderAttrs = kShaderFog + 1;
inline constexpr int kQuadLanes = 64;

struct ShaderVertex {
  float x, y;  // pixels
  float z;     // depth, 0..1
  float rhw;   // reciprocal of w
  float attr[kShaderAttrs];
};

// Up to sixteen 2x2 quads: lanes 4q + 0..3 are the pixels (x, y), (x + 1, y), (x, y + 1)
// and (x + 1, y + 1) of quad q, so that differences across a quad are the screen
// derivatives. Lanes outside the primitive (covered 0) are worked out as the others
// are, for the derivatives, and never written.
struct QuadChunk {
  int lanes = 0;  // a multiple of 4
  bool frontFace = true;
  // In (the program reads them and leaves them as they are: the rasteriser keeps an
  // input that is the same in every lane from one chunk to the next).
  alignas(32) float in[kShaderInputs][4][kQuadLanes];
  alignas(32) float x[kQuadLanes], y[kQuadLanes];  // pixel centres
  alignas(32) uint8_t covered[kQuadLanes];
  // Out: the colour (r, g, b, a), the depth (the interpolated one unless the program
  // writes its own), and whether the lane lives (texkill clears it).
  alignas(32) float colour[4][kQuadLanes];
  alignas(32) float depth[kQuadLanes];
  alignas(32) uint8_t live[kQuadLanes];
};

// A pixel program as the rasteriser runs it (the device puts the shader engine behind
// it). run() may be called from several raster threads at once.
class PixelProgram {
 public:
  virtual ~PixelProgram() = default;
  virtual void run(QuadChunk& chunk) const = 0;
  uint32_t inputs = 0;     // bit i: input i is read
  // Per input, the components read (bit 0 x .. bit 3 w); the others are not filled in.
  uint8_t inputComponents[kShaderInputs] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
  uint32_t saturated = 0;  // bit i: input i is a colour, held to 0 .. 1
  bool writesDepth = false;
  bool kills = true;       // may clear live lanes (false: every covered lane stays live)
  bool fogged = true;      // the state's fog applies to its colour (not to model 3)
  // A program that only moves interpolated inputs and constants into its colour: colour
  // component k is input component copyInput[k] (4 * input + component, an input it
  // reads) or, where that is kCopyConstant, copyValue[k]; nothing else is written and no
  // lane killed. The rasteriser then takes the colour from there without running it.
  static constexpr uint8_t kCopyConstant = 0xFF;
  bool copies = false;
  uint8_t copyInput[4] = {kCopyConstant, kCopyConstant, kCopyConstant, kCopyConstant};
  float copyValue[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

class Rasterizer {
 public:
  Rasterizer();
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // Sets what the next primitives draw with; both must outlive them.
  void begin(const Target& target, const PixelState& state);

  // cullMode: 1 none, 2 clockwise, 3 counter-clockwise (on screen, y down).
  void triangle(const Vertex& a, const Vertex& b, const Vertex& c, uint32_t cullMode);
  // One pixel wide; the pixel where the line ends is drawn only with lastPixel.
  void line(const Vertex& a, const Vertex& b, bool lastPixel);
  // The one pixel whose centre is nearest (x, y) (a half goes to the left and up).
  void point(const Vertex& a);

  // Shader draws: the program runs in place of the texture stages; the state's alpha
  // test, depth, blend and write mask apply to its colour. The program must outlive
  // the primitives.
  void beginShader(const Target& target, const PixelState& state, const PixelProgram* program);
  void shaderTriangle(const ShaderVertex& a, const ShaderVertex& b, const ShaderVertex& c, uint32_t cullMode);
  void shaderLine(const ShaderVertex& a, const ShaderVertex& b, bool lastPixel);
  void shaderPoint(const ShaderVertex& a);

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace plat::gfx::raster

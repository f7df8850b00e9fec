// The screen-space passes drawn after the world and at the end of the frame: the glow
// of glowing objects, the screen distortion of distortion quads and the world's screen
// overlay, the outline of highlighted models and the full-screen colour matrix. They
// share one full-screen render target, the screen copy, and draw through ImmediateMode
// with rows of the compiled shader table. Beside them, small operations used by the
// glow, the colour pass and other subsystems: rectangles, the hue rotation, normal
// packing and the water lookup. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "core/strings/array.h"
#include "platform/gfx/gfx.h"
#include "render/device/resources.h"
#include "render/draw/render_queue.h"
#include "render/geometry/bounds.h"

class SharedTexture;

// ---- The screen copy -------------------------------------------------------------------

// The full-screen render target of the passes: created on demand at the viewport size
// in A8R8G8B8, re-created when that size changes and after a device reset.
RenderTarget& ScreenCopy();
// Its texture as the refracting materials sample it; null before the first copy.
plat::gfx::BaseTexture* ScreenCopyTexture();
// Creates the screen copy at the viewport size and copies the back buffer into it.
bool CopyBackBufferToScreenCopy(plat::gfx::TextureFilter filter);
// Clip space to the screen copy's texture coordinates: u = (x/w + 1) / 2, v = (1 - y/w) / 2.
Mat4f ScreenCopyTextureMapping();

// ---- Glow --------------------------------------------------------------------------------

inline constexpr int32_t kGlowMaxTaps = 14;

struct Glower {
  RenderTarget target;  // constructed with the glower; the passes use the screen copy
  float sigma = 0;      // of the Gaussian blur, in pixels of the half-size buffer
  int32_t taps = 0;     // on each side of the centre, 1 to 14
  float uvRect[4] = {};    // union of the objects' rectangles, texture coordinates
  int32_t intRect[4] = {};  // union of the blur rectangles, full-size pixels
  Rect16 pixelRect;         // union of the half-size rectangles
  bool composed = true;     // this frame's blur and composition have run
  float intensity = 2.0f;   // glowing renderers divide their glow colour by it
  bool enabled = true;      // glowing objects are collected only when set
  bool flag = false;
  // The glowing objects of the frame, drawn and emptied by the world renderer's glow step.
  Array<RenderQueueNode*> nodes;

  // Called by a renderer just before it draws a glowing object (in its glow colour
  // scaled by 1 / intensity) into the glow target: binds that target, starts the frame's
  // collection on its first object, widens the rectangles and requests additive blending.
  // False, with nothing bound, when the glow target cannot be made: the object's glow is
  // then not drawn.
  bool addObject(const Aabb& box, const Mat4f& transform);
  // The blur at half size over the collected rectangles and the additive composite onto
  // the back buffer; once per frame.
  void render();
};

Glower& GetGlower();

// The blur's spread for a viewport height: sigma = 0.007 x height, taps about 2 x sigma
// within 1 .. 14.
void GlowBlurSize(uint16_t viewportHeight, float& sigma, int32_t& taps);
// The blur weights of taps 0 .. taps - 1, normalised so that the centre and both sides
// sum to 1.
void GlowWeights(float sigma, int32_t taps, float weights[kGlowMaxTaps]);
// The object's screen rectangle in clip coordinates (min x, min y, max x, max y): its
// transformed box's faces clipped by the view frustum and projected; (0, 0, 0, 0) when
// nothing of it is in view.
void GlowScreenRect(const Aabb& box, const Mat4f& transform, float rect[4]);

// ---- The world's overlay and the distortion --------------------------------------------

// The world's full-screen overlay as the composite reads it (the world's heat haze): the
// world fills it every frame; the empty default draws nothing.
struct ScreenOverlay {
  SharedTexture* textures[2] = {};
  float rect[3] = {};     // x, y0, y1 relative to the viewport
  float factors[3] = {};  // k1, k2, k3
  float count = 0;        // above 0: active
  // Both textures present and loaded and the count above 0.
  bool active() const;
};
ScreenOverlay& screenOverlay();

// Run by the world renderer after the world is drawn: the glow, then the overlay and
// the queued distortion quads over a copy of the back buffer.
void PostWorldComposite(const ScreenOverlay& overlay = screenOverlay());
// The overlay pass (pixel row 43) over the overlay's band of the screen.
void WorldScreenOverlay(const ScreenOverlay& overlay = screenOverlay());
// The overlay's pixel band (x0, y0, x1, y1), each truncated to 16 bits.
Rect16 OverlayPixelRect(const ScreenOverlay& overlay, uint16_t width, uint16_t height);

// A quad of a model's distortion attachment that bends the screen behind it.
class DistortingQuad : public RenderObject {
 public:
  DistortingQuad() noexcept;
  ~DistortingQuad() override;

  void render(uintptr_t argument, uint32_t flags) override;
  // The normal map: the name's "_la.dds" file, without mips; an empty name drops it.
  void setTexture(const char* name);
  // Faces the camera: the axes are the camera's right, up and back times size.
  void update(const Vect3f& centre, float size);

  float corners[4][3] = {};  // filled when queued
  SharedTexture* normalMap = nullptr;
  bool depthTested = false;
  bool oriented = false;
  float strength = 0;
  float scale = 0;
  float forwardShift = 0;
  int32_t variant = 0;
  // Side axis, up axis and third axis (w = 0), then the centre (x, y, z, 1).
  float frame[4][4] = {};
};

struct DistortingObjectRenderOp {
  uintptr_t argument;
  RenderObject* object;
  uint32_t flags;
};

// The frame's distortion queue, drawn and emptied by PostWorldComposite.
Array<DistortingObjectRenderOp>& DistortionQueue();
// The next element of the queue; a static spare when the queue cannot grow.
DistortingObjectRenderOp& NewDistortingObjectRenderOp();
// Sets the quad's corners and queues it for this frame unless all four are out of view.
void AddDistortingObject(DistortingQuad& quad);

// ---- Outlines ----------------------------------------------------------------------------

// The packed ARGB outline colour of the model an outlined op draws; the mesh code fills
// it. Unset, and for ops of other objects, the colour counts as alpha 0.
extern uint32_t (*g_outlineColourOf)(const RenderOp& op);

struct AdvancedEdgeDetector {
  DepthStencilSurface depth;
  Array<RenderOp> outlined;  // models with outline flag 1
  Array<RenderOp> masked;    // models with outline flag 2

  // The outline pass of the application frame: the outlined models into the screen
  // copy, the masked ones cut out of its alpha, then the edge filter onto the back
  // buffer. Empties both lists.
  void render();
};
AdvancedEdgeDetector& GetAdvancedEdgeDetector();

// One render target; no pass uses it.
struct EdgeDetector {
  RenderTarget target;
};
EdgeDetector& GetEdgeDetector();

// ---- Colour matrix -----------------------------------------------------------------------

// The full-screen colour transform of the application frame: rows applied as dot
// products to (r, g, b, a). A matrix within 0.001 of the identity costs nothing unless
// alpha to coverage is usable.
void ApplyScreenColourMatrix(const float matrix[4][4]);
// The matrix the application frame passes: the identity at start; the world's colour
// grading writes it.
struct ScreenColourMatrix {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
ScreenColourMatrix& screenColourMatrix();

// The render core's start-up step for these passes: builds their static objects.
void PostEffectsStaticStartup();

// ---- Small operations ----------------------------------------------------------------------

// Empty: minimums 0x7FFF, maximums 0x8001, so that any union replaces them.
void SetRectEmpty16(Rect16& r);
void UnionRect16(Rect16& r, const Rect16& other);
// The common part; empty when the two are disjoint.
Rect16 IntersectRect16(const Rect16& a, const Rect16& b);
// Touching edges count as overlapping.
bool RectsOverlap16(const Rect16& a, const Rect16& b);
// A float truncated to int32 by the x86 rule (out of range: INT_MIN), then its low
// 16 bits.
int16_t TruncToInt16(float v);

// Float rectangles (min x, min y, max x, max y).
void GrowRectByPoint(float rect[4], float x, float y);
void UnionRect(float rect[4], const float other[4]);

// True when every element differs by less than 0.001.
bool MatricesNearlyEqual(const float a[4][4], const float b[4][4]);

// The identity rotation with t as its translation row.
void MakeTranslationMatrix(float out[4][4], const Vect3f& t);
// Three 4-float rows (w = 0) from three vectors.
void RowsFromVectors(float out[3][4], const Vect3f& a, const Vect3f& b, const Vect3f& c);
// The rotation about the first axis by angle radians, rows [1 0 0], [0 cos sin],
// [0 -sin cos].
void MakeRotationFirstAxis(float out[3][3], float angle);
// The 3x3 transpose; out may not alias a.
void Transpose3(const float a[3][3], float out[3][3]);
// e to the power x, computed as 2 to the power x * log2(e).
float ExpThroughPow2(float x);

// The colour rotation about the grey axis by x half-turns, as rows applied as dot
// products: grey stays, and x = 2/3 turns pure red into pure green.
void MakeHueRotationMatrix(float out[4][4], float x);

// A unit normal as two 16-bit values: s0 = x scaled to 32767; |s1| codes y over
// [0x3FFF, 0x7FFF] with 0x4000 for y near 0, its sign the sign of z.
void PackNormalShort2(const float normal[3], int16_t out[2]);

// The world's water as the lookups see it; the world renderer points it at its
// per-frame list of visible water quads, and the location at its own water.
struct WaterQuad;  // the world's record, opaque here
struct VisibleWaterQuad {
  float rect[4];        // min x, min y, max x, max y
  uint32_t flags;       // 0: the quad has no parameters
  const WaterQuad* quad;
};
// What a water area tells the mesh renderer: its surface level and its water type.
struct WaterSurface {
  float level = 0;
  bool reflective = false;
  Vect3f colour{0, 0, 0};
  float fadeDepth = 1;  // the depth over which the water's colour fades in
};
struct VisibleWater {
  const VisibleWaterQuad* quads = nullptr;
  int32_t count = 0;
  const WaterQuad* locationWater = nullptr;  // null: the location has no water of its own
  // The world's reading of an area; unset, every area reads as the default surface.
  WaterSurface (*surface)(const WaterQuad& area) = nullptr;
};
VisibleWater& visibleWater();
// The surface of an area through the seam above.
WaterSurface DescribeWater(const WaterQuad& area);

// The water under a 2D box: none in the shadow-map, unlit and immediate passes; else
// the first visible quad overlapping the box (touching counts) when it has parameters,
// and none when it has not; when no quad overlaps, the location's own water.
const WaterQuad* FindWaterAreaForBox(const float box[4]);

// What the reference device keeps between draws to rasterise them without allocating:
// the rasteriser, the pixel state, and the vertices of the draw after transformation.
//
// With more than one raster thread the draws are not drawn at once but queued, each
// with a copy of its state, and drawn when the device next needs the pixels (a lock,
// a copy, Present, EndScene, a texture sampled that a queued draw writes): the target
// is cut into bands of rows, each primitive is put as it is queued into the bands it
// may touch, each thread takes bands in turn and draws the band's primitives in the order they
// came, so each pixel sees the draws in order. Clears are queued the same way, as
// rectangles filled band by band in their place among the draws.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/raster.h"
#include "platform/gfx/shader/shader.h"
#include "platform/gfx/texels.h"
#include "platform/thread.h"

namespace plat::gfx {

class Object;
class SurfaceImpl;
struct Image;

// A vertex after the vertex stage: in clip space for transformed vertices (x, y, z, w,
// attributes), or on the screen for pre-transformed ones (x, y, z, the reciprocal w,
// and the attributes times it), so that every field is linear along an edge and
// clipping is a linear blend of two vertices.
struct ClipVertex {
  float x, y, z, w;
  float attr[raster::kAttrs];
};

// The same for shader draws, whose vertices carry the pixel program's inputs.
struct WideClipVertex {
  float x, y, z, w;
  float attr[raster::kShaderAttrs];
};

// One sampler as shaders read it: levels of one texture (of each face of a cube) in
// float, with the sampler's states.
struct ShaderSampler {
  uint32_t levelCount = 0;  // 0: no texture; samples read (0, 0, 0, 1)
  uint32_t faces = 1;       // 6: a cube (faces +x, -x, +y, -y, +z, -z)
  FloatTexelView levels[6][raster::kMaxLevels];
  uint32_t addressU = 1, addressV = 1;
  float border[4] = {};  // r, g, b, a
  uint32_t magFilter = 1, minFilter = 1, mipFilter = 0;
  float lodBias = 0.0f;
  uint32_t maxMipLevel = 0;
  // A 2D texture of 8-bit channels is looked up as the texture stages do it, through
  // this (the same texels and states).
  bool eightBit = false;
  raster::Sampler eightBitSampler;
};

// One element of a vertex as four floats, as a vertex shader's input reads it: the
// components the type lacks are (0, 0, 0, 1); D3DCOLOR's bytes b, g, r, a read as
// r, g, b, a.
void widenElement(const uint8_t* p, uint8_t type, float out[4]);
// One element of `lanes` vertices, `stride` bytes apart from p, widened as widenElement
// does it into the four component arrays dst[0..3][0, lanes): the float and colour
// types a vertex program mostly reads are read in place (Float4 four vertices at a
// time), the others through widenElement.
void fetchLanes(const uint8_t* p, uint32_t stride, uint8_t type, uint32_t lanes, float* const dst[4]);

// One lookup over the lanes of a request (see shader::TextureSampler).
void sampleLanes(const ShaderSampler& s, const shader::SampleRequest& request, float* const rgba[4]);
// Whether lookups through s pick a level of detail (more than one level in use, or
// different filters for magnifying and minifying).
bool samplerNeedsLod(const ShaderSampler& s);
// The level of detail of each of n squared screen steps in texels, static_cast<float>(0.5
// * std::log2(x)), as the lookups work it out: eight at a time where the raster threads
// use AVX2, else one at a time.
void halfLog2Lanes(const double* x, uint32_t n, float* out);

// A pixel shader with the constants and samplers of one draw, as the rasteriser runs it.
class ShadedPixels final : public raster::PixelProgram, private shader::TextureSampler {
 public:
  ShadedPixels(std::shared_ptr<const shader::Program> program, const uint32_t* floats, const uint32_t* ints,
               const uint32_t* bools);
  void run(raster::QuadChunk& chunk) const override;
  // s0 up to the highest the program declares (a few kilobytes each, made per draw);
  // the others read (0, 0, 0, 1).
  std::vector<ShaderSampler> samplers;

 private:
  void sample(uint32_t sampler, shader::TextureType type, const shader::SampleRequest& request,
              float* const rgba[4]) override;
  bool needsDerivatives(uint32_t sampler) const override;
  std::shared_ptr<const shader::Program> program_;
  std::vector<float> floats_;
  std::vector<int32_t> ints_, bools_;
  uint64_t serial_;  // tells the raster threads' executors which draw they are bound to
  uint8_t colourWritten_ = 0;  // components of oC0 the program may write
};

// One draw call as the device was asked for it.
struct DrawCall {
  PrimitiveType type;
  uint32_t primitiveCount;
  bool indexed;
  uint32_t startVertex;     // not indexed
  int32_t baseVertexIndex;  // indexed
  uint32_t minIndex, numVertices, startIndex;
  const uint8_t* upVertices;  // DrawPrimitiveUP: stream 0
  uint32_t upStride;
};

// The state one queued draw is drawn with.
struct QueuedState {
  raster::Target target;
  raster::PixelState pixel;
  raster::Sampler samplers[raster::kStages];
  std::shared_ptr<const raster::PixelProgram> program;  // shader draws
};

// One rectangle of a clear: every pixel of it set to one value (or, in 32-bit depth
// pixels, the bits outside `keep` set to those of the value).
struct Fill {
  Image* image;
  Rect rect;
  uint8_t pixel[16];  // the pixel as stored
  uint32_t bytes;     // of a pixel
  uint32_t keep;      // 0: the pixel written whole; else the bits each 32-bit pixel keeps
};
// Fills the fill's rows from top up to bottom (all of it when they cover it): a queued
// clear is filled band by band.
void applyFill(const Fill& f, int32_t top, int32_t bottom);

// A copy of whole rows onto the same rows of another image (a screen copy of the same
// size): each row of it read and written by the band the row lies in.
struct RowCopy {
  const Image* from;
  Image* to;
  int32_t fromLeft, toLeft;  // first column copied, in each
  int32_t top, bottom;       // the rows, in both
  uint32_t bytes;            // of each row's part
};
// Copies the rows of the copy from top up to bottom.
void applyRowCopy(const RowCopy& c, int32_t top, int32_t bottom);

struct QueuedPrimitive {
  uint32_t state;       // index in the queue's states
  uint32_t first;       // first of its corners; a fill or copy: its index in the queue's
  uint8_t kind;         // 3 triangle, 2 line, 1 point; shader draws: 6, 5, 4; 7 a fill, 8 a copy
  uint8_t flag;         // triangles: the cull mode; lines: the last pixel
  int32_t top, bottom;  // rows it may touch
};

class DrawQueue;
struct TexStore;

// Work the raster threads share among themselves: each thread handed it calls work().
class RasterJob {
 public:
  virtual void work(raster::Rasterizer& r) = 0;

 protected:
  ~RasterJob() = default;
};

// The raster threads: one set for the device, shared by its queues (one queue is drawn
// at a time). A queue is drawn when its bands are: a thread that wakes after the others
// have drawn them all is not waited for. The calling thread draws bands too when it
// waits for a queue, and a thread out of work looks for more for a moment before it
// sleeps (the next job is usually that close).
class RasterWorkers {
 public:
  explicit RasterWorkers(uint32_t threads);
  ~RasterWorkers();
  RasterWorkers(const RasterWorkers&) = delete;
  RasterWorkers& operator=(const RasterWorkers&) = delete;

  // Hands the job to every thread (after the job handed out before was closed).
  void start(RasterJob* job);
  // Sleeps until done() holds; the thread that makes it hold calls wakeWaiter().
  template <class Done>
  void wait(const Done& done);
  // A rasteriser for the thread that hands out the jobs, to draw a share of a job it
  // would otherwise only wait for.
  raster::Rasterizer& callerRasterizer() { return *caller_; }
  // Calls rows(top, bottom) over rows 0 up to count in pieces of `step` rows, on the
  // threads and the calling thread at once (no job may be out), and returns when every
  // piece is done. The pieces must not depend on each other.
  void forRows(uint32_t count, uint32_t step, const std::function<void(uint32_t, uint32_t)>& rows);
  void wakeWaiter();
  // Takes the job back once its work is all done: no thread looks at it afterwards (a
  // thread that woke too late to take part leaves it alone).
  void close();

 private:
  void run(uint32_t worker);

  std::vector<std::unique_ptr<raster::Rasterizer>> rasterizers_;
  std::unique_ptr<raster::Rasterizer> caller_;
  std::vector<std::unique_ptr<Thread>> threads_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::atomic<uint64_t> generation_{0};  // counts start()s
  std::atomic<RasterJob*> job_{nullptr};  // the job being done, until close()
  std::atomic<uint32_t> users_{0};        // threads that may be looking at job_
  std::atomic<bool> stopping_{false};
};

class DrawQueue final : private RasterJob {
 public:
  explicit DrawQueue(RasterWorkers* workers);
  ~DrawQueue();
  DrawQueue(const DrawQueue&) = delete;
  DrawQueue& operator=(const DrawQueue&) = delete;

  bool empty() const { return stateCount_ == 0 && fills_.empty() && copies_.empty(); }
  // So many primitives are queued that the queue should be drawn before more come: it
  // keeps the memory a frame of many small draws holds bounded.
  bool full() const { return prims_.size() >= kMaxPrimitives; }
  // A new draw: its state is copied (or shared with the draw before it when they are
  // the same); the objects are held until the queue is drawn.
  void beginDraw(const raster::Target& target, const raster::PixelState& pixel,
                 const raster::Sampler* samplers, const std::vector<Object*>& hold,
                 SurfaceImpl* written, Image* colour, Image* depth,
                 std::shared_ptr<const raster::PixelProgram> program = nullptr);
  void triangle(const raster::Vertex& a, const raster::Vertex& b, const raster::Vertex& c,
                uint32_t cullMode);
  void line(const raster::Vertex& a, const raster::Vertex& b, bool lastPixel);
  void point(const raster::Vertex& a);
  // The primitives of a shader draw (begun with its program).
  void triangle(const raster::ShaderVertex& a, const raster::ShaderVertex& b, const raster::ShaderVertex& c,
                uint32_t cullMode);
  void line(const raster::ShaderVertex& a, const raster::ShaderVertex& b, bool lastPixel);
  void point(const raster::ShaderVertex& a);
  // The transformed vertices of the draw begun last, kept once for the triangles that
  // name them by their index among them (sharedTriangle; a vertex of a mesh is in several
  // triangles); a shader draw's or a fixed-function draw's.
  void shareVertices(const raster::ShaderVertex* v, size_t count);
  void shareVertices(const raster::Vertex* v, size_t count);
  void sharedTriangle(uint32_t a, uint32_t b, uint32_t c, uint32_t cullMode, bool shader);
  // A clear's rectangle, filled in its place among the draws; `written` (if any) is the
  // surface told when it is done, the objects are held until then.
  void fill(const Fill& f, SurfaceImpl* written, const std::vector<Object*>& hold);
  // A copy of rows, likewise.
  void copy(const RowCopy& c, SurfaceImpl* written, const std::vector<Object*>& hold);
  // A queued draw or fill writes this image.
  bool writes(const Image* image) const;
  // The last draw begun samples this image (in place, so it must not change before
  // that draw is drawn); whether a queued draw samples an image.
  void samples(const Image* image);
  bool reads(const Image* image) const;
  // Whether a queued draw, fill or copy holds the object (uses it or what it owns).
  bool holds(const Object* o) const;
  // Hands everything queued to the raster threads and returns at once: nothing may be
  // queued, and nothing the queued draws read or write may change, until finish().
  void start();
  // Whether the raster threads are still drawing what start() handed them.
  bool drawing() const {
    return dispatched_ && piecesDone_.load(std::memory_order_acquire) != pieces_;
  }
  // Waits until what is queued is drawn (starting it if start() was not called; the
  // calling thread draws the bands left meanwhile) and returns the objects held, for the
  // caller to drop; the queue is empty afterwards.
  void finish(std::vector<Object*>* heldOut);
  // Draws everything queued: start() and finish().
  void draw(std::vector<Object*>* heldOut);

 private:
  static constexpr size_t kMaxPrimitives = 16384;
  static constexpr uint8_t kShaderPoint = 4, kShaderLine = 5, kShaderTriangle = 6, kFill = 7, kCopy = 8;

  // What each raster thread does with a queue handed out: takes bands until none is left.
  void work(raster::Rasterizer& r) override;
  // After the queue is drawn: the levels below the top of an automatic-mip texture whose
  // top it drew, filtered by the raster threads with the calling thread.
  void regenerate(TexStore& store, uint32_t face);
  // Adds the primitive about to be queued to the bands it may touch.
  void bin(const QueuedPrimitive& p);
  // Queues a fill or copy (kind) of rows top up to bottom of the image.
  void rows(Image* image, SurfaceImpl* written, const std::vector<Object*>& hold, uint32_t index, uint8_t kind,
            int32_t top, int32_t bottom);
  template <class V>
  void add(std::vector<V>& vertices, uint8_t kind, uint8_t flag, std::initializer_list<const V*> v);
  template <class V>
  void addShared(const std::vector<V>& vertices, uint8_t kind, uint8_t flag, uint32_t a, uint32_t b, uint32_t c);

  RasterWorkers* workers_;
  bool started_ = false;
  bool dispatched_ = false;  // handed to the raster threads (there was something to draw)
  // The bands, and the pieces of rows they are handed out in (see start()).
  struct Piece {
    int32_t band, top, end;
  };
  std::vector<Piece> pieceList_;
  std::atomic<int32_t> nextPiece_{0};
  std::atomic<int32_t> piecesDone_{0};
  int32_t pieces_ = 0;
  int32_t bottom_ = 0;  // below the lowest row any queued draw may write
  int32_t bands_ = 0;
  // The primitives each band draws, in the order queued: band b's are bins_[b] (the
  // lists are kept for reuse); bins_[binsUsed_] and beyond are empty.
  std::vector<std::vector<uint32_t>> bins_;
  int32_t binsUsed_ = 0;

  std::vector<QueuedState> states_;
  uint32_t stateCount_ = 0;  // states_ keeps its entries for reuse
  std::vector<raster::Vertex> vertices_;
  std::vector<raster::ShaderVertex> shaderVertices_;
  uint32_t shared_ = 0;             // the first of the shared vertices of the draw begun last
  std::vector<uint32_t> corners_;  // each primitive's vertices, by their index in the arrays
  std::vector<QueuedPrimitive> prims_;
  std::vector<Fill> fills_;
  std::vector<RowCopy> copies_;
  std::vector<Object*> held_;
  std::vector<SurfaceImpl*> written_;
  std::vector<Image*> touched_;
  std::vector<const Image*> sampled_;
};

struct DrawPipeline {
  explicit DrawPipeline(uint32_t threads) {
    // The calling thread draws too (while it waits for a queue), so `threads` drawing
    // threads are that many less one of the device's own.
    if (threads > 1) {
      workers = std::make_unique<RasterWorkers>(threads - 1);
      queue = std::make_unique<DrawQueue>(workers.get());
      drawing = std::make_unique<DrawQueue>(workers.get());
    }
  }
  raster::Rasterizer rasterizer;
  raster::PixelState pixel;
  raster::Sampler samplers[raster::kStages];
  std::vector<ClipVertex> clip;
  std::vector<raster::Vertex> screen;
  std::vector<uint16_t> outcode;  // planes each vertex is outside of; 0x8000: not drawable
  std::vector<float> pointSize;   // of each vertex, for point sprites
  // Shader draws.
  std::vector<WideClipVertex> wideClip;
  std::vector<raster::ShaderVertex> wideScreen;
  // Every attribute from this one on is 0 in each vertex of wideClip and wideScreen:
  // none of the device's draws so far has written one there (the arrays grow with
  // zeros). Draws whose pixel programs read few inputs clear, check and copy only the
  // attributes below it.
  uint32_t wideAttrs = 0;
  // Shader draws with a vertex shader keep their clip vertices packed instead: x, y, z,
  // w and the attributes before wideAttrs, for each vertex; on the calling thread their
  // screen vertices too (x, y, z, 1/w and the same attributes). A draw of many vertices
  // then writes and reads a fraction of the memory.
  std::vector<float> packedClip, packedScreen;
  std::shared_ptr<ShadedPixels> pixels;  // the last shader draw's, drawn or queued
  std::unique_ptr<shader::Executor> vertexExecutor;
  std::vector<float> vertexInputs, vertexOutputs;  // a batch's registers, by slot and component
  // With more than one raster thread: the threads; the queue draws are added to, and the
  // one handed to the raster threads before it, drawn while the calling thread queues more
  // (the two swap when the queue is handed out; one is drawn whole before the next starts).
  std::unique_ptr<RasterWorkers> workers;  // declared first: destroyed after the queues
  std::unique_ptr<DrawQueue> queue, drawing;
  std::vector<Object*> holds;  // scratch for the queue
};

}  // namespace plat::gfx

// What the reference device keeps between draws to rasterise them without allocating:
// the rasteriser, the pixel state, and the vertices of the draw after transformation.
//
// With more than one raster thread the draws are not drawn at once but queued, each
// with a copy of its state, and drawn when the device next needs the pixels (a lock,
// a copy, a clear, Present, EndScene, a texture sampled that a queued draw writes):
// the target is cut into bands of rows, the primitives are sorted into the bands they
// may touch, each thread takes bands in turn and draws the band's primitives in the
// order they came, so each pixel sees the draws in order.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/raster.h"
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
};

struct QueuedPrimitive {
  uint32_t state;       // index in the queue's states
  uint32_t first;       // first of its vertices
  uint8_t kind;         // 3 triangle, 2 line, 1 point
  uint8_t flag;         // triangles: the cull mode; lines: the last pixel
  int32_t top, bottom;  // rows it may touch
};

class DrawQueue {
 public:
  explicit DrawQueue(uint32_t threads);
  ~DrawQueue();
  DrawQueue(const DrawQueue&) = delete;
  DrawQueue& operator=(const DrawQueue&) = delete;

  bool empty() const { return stateCount_ == 0; }
  // So many primitives are queued that the queue should be drawn before more come: it
  // keeps the memory a frame of many small draws holds bounded.
  bool full() const { return prims_.size() >= kMaxPrimitives; }
  // A new draw: its state is copied (or shared with the draw before it when they are
  // the same); the objects are held until the queue is drawn.
  void beginDraw(const raster::Target& target, const raster::PixelState& pixel,
                 const raster::Sampler* samplers, const std::vector<Object*>& hold,
                 SurfaceImpl* written, Image* colour, Image* depth);
  void triangle(const raster::Vertex& a, const raster::Vertex& b, const raster::Vertex& c,
                uint32_t cullMode);
  void line(const raster::Vertex& a, const raster::Vertex& b, bool lastPixel);
  void point(const raster::Vertex& a);
  // A queued draw writes this image.
  bool writes(const Image* image) const;
  // Draws everything queued; returns the objects held, for the caller to drop.
  void draw(std::vector<Object*>* heldOut);

 private:
  static constexpr size_t kMaxPrimitives = 16384;

  void work(uint32_t worker);
  void bin();
  void add(uint8_t kind, uint8_t flag, std::initializer_list<const raster::Vertex*> v);

  uint32_t threads_;
  std::vector<std::unique_ptr<raster::Rasterizer>> rasterizers_;
  std::vector<std::unique_ptr<Thread>> workers_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  uint64_t generation_ = 0;
  uint32_t running_ = 0;
  bool stopping_ = false;
  std::atomic<int32_t> nextBand_{0};
  int32_t bottom_ = 0;  // below the lowest row any queued draw may write
  int32_t bands_ = 0;
  // The primitives each band draws, in order: band b's are binned_[binStart_[b] ..
  // binStart_[b + 1]); fill_ is scratch for sorting them in.
  std::vector<uint32_t> binStart_, binned_, fill_;

  std::vector<QueuedState> states_;
  uint32_t stateCount_ = 0;  // states_ keeps its entries for reuse
  std::vector<raster::Vertex> vertices_;
  std::vector<QueuedPrimitive> prims_;
  std::vector<Object*> held_;
  std::vector<SurfaceImpl*> written_;
  std::vector<Image*> touched_;
};

struct DrawPipeline {
  explicit DrawPipeline(uint32_t threads) {
    if (threads > 1) queue = std::make_unique<DrawQueue>(threads);
  }
  raster::Rasterizer rasterizer;
  raster::PixelState pixel;
  raster::Sampler samplers[raster::kStages];
  std::vector<ClipVertex> clip;
  std::vector<raster::Vertex> screen;
  std::vector<uint8_t> outcode;  // planes each vertex is outside of; 0x80: not drawable
  std::unique_ptr<DrawQueue> queue;  // with more than one raster thread
  std::vector<Object*> holds;        // scratch for the queue
};

}  // namespace plat::gfx

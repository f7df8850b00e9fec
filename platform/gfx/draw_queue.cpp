#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "platform/gfx/draw_pipeline.h"
#include "platform/gfx/reference_resources.h"

namespace plat::gfx {
namespace {

// Rows per band; bands go to the threads in turn.
constexpr int32_t kBandRows = 32;
// The last bands handed out are cut into pieces of fewer rows, each drawn with the
// band's primitives, so that the threads run out of work at nearly the same time (the
// cost of a band's rows varies much, and one taken last may hold up the others). The
// pieces' rows are even, as a band's are: a 2x2 quad is never cut.
constexpr int32_t kCutBands = 8;
constexpr int32_t kPiecesOfCutBand = 2;
static_assert(kBandRows % (2 * kPiecesOfCutBand) == 0);
// A band of so few primitives is cut into quarters wherever it lies: its rows cost what
// their pixels do (a pass over the whole target, whose costly rows may lie together),
// and drawing a few primitives more than once costs next to nothing. A band of none is
// not handed out at all.
constexpr size_t kFewPrimitives = 16;
constexpr int32_t kPiecesOfLightBand = 4;
static_assert(kBandRows % (2 * kPiecesOfLightBand) == 0);
// How far ahead a band's primitives' vertices are fetched.
constexpr uint32_t kAheadPrimitives = 4;

// How long a thread that runs out of work looks for more before it sleeps: the next
// job usually comes within moments (the calling thread queues the next pass, or a queue's
// last bands are being drawn), and a sleeping thread takes a wake-up to come back.
constexpr auto kSpin = std::chrono::microseconds(100);

// Spins until ready() holds or kSpin has passed; whether it holds. It yields the
// processor now and then, to a thread that has work (on a machine with more threads than
// processors, the one it waits for may be that one).
template <class Ready>
bool spinFor(const Ready& ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      _mm_pause();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
    std::this_thread::yield();
  }
}

int32_t rowBelow(float y) {
  if (!(y > -1e9f && y < 1e9f)) return y > 0 ? INT_MAX : INT_MIN;
  return static_cast<int32_t>(std::floor(y)) - 1;
}
int32_t rowAbove(float y) {
  if (!(y > -1e9f && y < 1e9f)) return y < 0 ? INT_MIN : INT_MAX;
  return static_cast<int32_t>(std::ceil(y)) + 1;
}

bool sameTarget(const raster::Target& a, const raster::Target& b) {
  return a.colour == b.colour && a.pitch == b.pitch && a.colourAlpha == b.colourAlpha && a.depth == b.depth &&
         a.depthPitch == b.depthPitch && a.depthFormat == b.depthFormat && a.colourFormat == b.colourFormat &&
         a.clip.left == b.clip.left && a.clip.top == b.clip.top && a.clip.right == b.clip.right &&
         a.clip.bottom == b.clip.bottom;
}

bool sameSampler(const raster::Sampler& a, const raster::Sampler& b) {
  if (a.levelCount != b.levelCount || a.addressU != b.addressU || a.addressV != b.addressV ||
      a.border != b.border || a.magFilter != b.magFilter || a.minFilter != b.minFilter ||
      a.mipFilter != b.mipFilter || a.lodBias != b.lodBias || a.maxMipLevel != b.maxMipLevel) {
    return false;
  }
  for (uint32_t i = 0; i < a.levelCount; ++i) {
    const TexelView &x = a.levels[i], &y = b.levels[i];
    if (x.texels != y.texels || x.pitch != y.pitch || x.width != y.width || x.height != y.height) return false;
  }
  return true;
}

// Whether a queued state draws as the device's state does (the stages' sampler
// pointers aside: the queued ones point at the copies when drawn).
bool sameState(const QueuedState& q, const raster::Target& target, const raster::PixelState& p,
               const raster::Sampler* samplers) {
  const raster::PixelState& a = q.pixel;
  if (!sameTarget(q.target, target) || a.stageCount != p.stageCount || a.textureFactor != p.textureFactor ||
      a.alphaTest != p.alphaTest || a.alphaFunc != p.alphaFunc || a.alphaRef != p.alphaRef ||
      a.depthTest != p.depthTest || a.depthWrite != p.depthWrite || a.depthFunc != p.depthFunc ||
      a.blend != p.blend || a.srcBlend != p.srcBlend || a.destBlend != p.destBlend || a.blendOp != p.blendOp ||
      a.srcBlendAlpha != p.srcBlendAlpha || a.destBlendAlpha != p.destBlendAlpha ||
      a.blendOpAlpha != p.blendOpAlpha || a.blendFactor != p.blendFactor || a.writeMask != p.writeMask) {
    return false;
  }
  for (uint32_t i = 0; i < p.stageCount; ++i) {
    const raster::Stage &x = a.stages[i], &y = p.stages[i];
    if (x.colorOp != y.colorOp || x.colorArg1 != y.colorArg1 || x.colorArg2 != y.colorArg2 ||
        x.alphaOp != y.alphaOp || x.alphaArg1 != y.alphaArg1 || x.alphaArg2 != y.alphaArg2 ||
        x.texSet != y.texSet || (x.sampler == nullptr) != (y.sampler == nullptr) ||
        (y.sampler && !sameSampler(q.samplers[i], samplers[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

RasterWorkers::RasterWorkers(uint32_t threads) : caller_(std::make_unique<raster::Rasterizer>()) {
  for (uint32_t i = 0; i < threads; ++i) rasterizers_.push_back(std::make_unique<raster::Rasterizer>());
  for (uint32_t w = 0; w < threads; ++w) {
    auto t = std::make_unique<Thread>();
    t->start([this, w] { run(w); }, ThreadPriority::Normal, "orv-draw");
    threads_.push_back(std::move(t));
  }
}

RasterWorkers::~RasterWorkers() {
  {
    std::lock_guard<std::mutex> l(lock_);
    stopping_.store(true);
  }
  wake_.notify_all();
  for (auto& t : threads_) t->join();
}

void RasterWorkers::run(uint32_t worker) {
  raster::Rasterizer& r = *rasterizers_[worker];
  uint64_t seen = 0;
  for (;;) {
    const auto ready = [&] { return stopping_.load() || generation_.load() != seen; };
    if (!spinFor(ready)) {
      std::unique_lock<std::mutex> l(lock_);
      wake_.wait(l, ready);
    }
    if (stopping_.load()) return;
    // Counted as a user before the queue is read: close() waits for the users to leave,
    // so the queue read here stays valid until this thread is done with it.
    users_.fetch_add(1);
    seen = generation_.load();
    if (RasterJob* job = job_.load()) job->work(r);
    users_.fetch_sub(1);
  }
}

void RasterWorkers::start(RasterJob* job) {
  job_.store(job);
  {
    std::lock_guard<std::mutex> l(lock_);
    generation_.fetch_add(1);
  }
  wake_.notify_all();
}

template <class Done>
void RasterWorkers::wait(const Done& done) {
  if (spinFor(done)) return;
  std::unique_lock<std::mutex> l(lock_);
  done_.wait(l, done);
}

void RasterWorkers::wakeWaiter() {
  std::lock_guard<std::mutex> l(lock_);
  done_.notify_all();
}

void RasterWorkers::close() {
  job_.store(nullptr);
  // A user is a thread between seeing the queue and leaving work(): moments.
  while (users_.load() != 0) std::this_thread::yield();
}

DrawQueue::DrawQueue(RasterWorkers* workers) : workers_(workers) {}

DrawQueue::~DrawQueue() {
  if (dispatched_) {
    workers_->wait([&] { return piecesDone_.load() == pieces_; });
    workers_->close();
  }
}

void DrawQueue::beginDraw(const raster::Target& target, const raster::PixelState& pixel,
                          const raster::Sampler* samplers, const std::vector<Object*>& hold,
                          SurfaceImpl* written, Image* colour, Image* depth,
                          std::shared_ptr<const raster::PixelProgram> program) {
  // Draws in a row with one state (an interface's quads) share one copy of it; a shader
  // draw has its own (its program holds its constants and samplers).
  if (stateCount_ == 0 || program || states_[stateCount_ - 1].program ||
      !sameState(states_[stateCount_ - 1], target, pixel, samplers)) {
    if (stateCount_ == states_.size()) states_.emplace_back();
    QueuedState& s = states_[stateCount_++];
    s.target = target;
    s.pixel = pixel;
    s.program = std::move(program);
    for (uint32_t i = 0; i < pixel.stageCount; ++i) {
      const raster::Sampler& from = samplers[i];
      raster::Sampler& to = s.samplers[i];
      to = raster::Sampler{};
      to.levelCount = from.levelCount;
      std::copy(from.levels, from.levels + from.levelCount, to.levels);
      to.addressU = from.addressU, to.addressV = from.addressV, to.border = from.border;
      to.magFilter = from.magFilter, to.minFilter = from.minFilter, to.mipFilter = from.mipFilter;
      to.lodBias = from.lodBias, to.maxMipLevel = from.maxMipLevel;
    }
  }
  for (Object* o : hold) {
    ObjectAccess::hold(o);
    held_.push_back(o);
  }
  if (std::find(written_.begin(), written_.end(), written) == written_.end()) written_.push_back(written);
  for (Image* im : {colour, depth}) {
    if (im && std::find(touched_.begin(), touched_.end(), im) == touched_.end()) touched_.push_back(im);
  }
}

template <class V>
void DrawQueue::add(std::vector<V>& vertices, uint8_t kind, uint8_t flag, std::initializer_list<const V*> v) {
  QueuedPrimitive p{stateCount_ - 1, static_cast<uint32_t>(corners_.size()), kind, flag, INT_MAX, INT_MIN};
  for (const V* x : v) {
    corners_.push_back(static_cast<uint32_t>(vertices.size()));
    vertices.push_back(*x);
    p.top = std::min(p.top, rowBelow(x->y));
    p.bottom = std::max(p.bottom, rowAbove(x->y));
  }
  bin(p);
  prims_.push_back(p);
}

template <class V>
void DrawQueue::addShared(const std::vector<V>& vertices, uint8_t kind, uint8_t flag, uint32_t a, uint32_t b,
                          uint32_t c) {
  QueuedPrimitive p{stateCount_ - 1, static_cast<uint32_t>(corners_.size()), kind, flag, INT_MAX, INT_MIN};
  for (uint32_t i : {a, b, c}) {
    corners_.push_back(shared_ + i);
    const float y = vertices[shared_ + i].y;
    p.top = std::min(p.top, rowBelow(y));
    p.bottom = std::max(p.bottom, rowAbove(y));
  }
  bin(p);
  prims_.push_back(p);
}

void DrawQueue::shareVertices(const raster::ShaderVertex* v, size_t count) {
  shared_ = static_cast<uint32_t>(shaderVertices_.size());
  shaderVertices_.insert(shaderVertices_.end(), v, v + count);
}
void DrawQueue::shareVertices(const raster::Vertex* v, size_t count) {
  shared_ = static_cast<uint32_t>(vertices_.size());
  vertices_.insert(vertices_.end(), v, v + count);
}
void DrawQueue::sharedTriangle(uint32_t a, uint32_t b, uint32_t c, uint32_t cullMode, bool shader) {
  if (shader) {
    addShared(shaderVertices_, kShaderTriangle, static_cast<uint8_t>(cullMode), a, b, c);
  } else {
    addShared(vertices_, 3, static_cast<uint8_t>(cullMode), a, b, c);
  }
}

void DrawQueue::triangle(const raster::ShaderVertex& a, const raster::ShaderVertex& b,
                         const raster::ShaderVertex& c, uint32_t cullMode) {
  add(shaderVertices_, kShaderTriangle, static_cast<uint8_t>(cullMode), {&a, &b, &c});
}
void DrawQueue::line(const raster::ShaderVertex& a, const raster::ShaderVertex& b, bool lastPixel) {
  add(shaderVertices_, kShaderLine, lastPixel, {&a, &b});
}
void DrawQueue::point(const raster::ShaderVertex& a) { add(shaderVertices_, kShaderPoint, 0, {&a}); }

void DrawQueue::triangle(const raster::Vertex& a, const raster::Vertex& b, const raster::Vertex& c,
                         uint32_t cullMode) {
  add(vertices_, 3, static_cast<uint8_t>(cullMode), {&a, &b, &c});
}
void DrawQueue::line(const raster::Vertex& a, const raster::Vertex& b, bool lastPixel) {
  add(vertices_, 2, lastPixel, {&a, &b});
}
void DrawQueue::point(const raster::Vertex& a) { add(vertices_, 1, 0, {&a}); }

void DrawQueue::rows(Image* image, SurfaceImpl* written, const std::vector<Object*>& hold, uint32_t index,
                     uint8_t kind, int32_t top, int32_t bottom) {
  for (Object* o : hold) {
    ObjectAccess::hold(o);
    held_.push_back(o);
  }
  if (written && std::find(written_.begin(), written_.end(), written) == written_.end()) written_.push_back(written);
  if (std::find(touched_.begin(), touched_.end(), image) == touched_.end()) touched_.push_back(image);
  const QueuedPrimitive p{0, index, kind, 0, top, bottom - 1};
  bin(p);
  prims_.push_back(p);
}

void DrawQueue::fill(const Fill& f, SurfaceImpl* written, const std::vector<Object*>& hold) {
  rows(f.image, written, hold, static_cast<uint32_t>(fills_.size()), kFill, f.rect.top, f.rect.bottom);
  fills_.push_back(f);
}

void DrawQueue::copy(const RowCopy& c, SurfaceImpl* written, const std::vector<Object*>& hold) {
  rows(c.to, written, hold, static_cast<uint32_t>(copies_.size()), kCopy, c.top, c.bottom);
  copies_.push_back(c);
}

bool DrawQueue::writes(const Image* image) const {
  return std::find(touched_.begin(), touched_.end(), image) != touched_.end();
}

void DrawQueue::samples(const Image* image) {
  if (!reads(image)) sampled_.push_back(image);
}

bool DrawQueue::reads(const Image* image) const {
  return std::find(sampled_.begin(), sampled_.end(), image) != sampled_.end();
}

bool DrawQueue::holds(const Object* o) const { return std::find(held_.begin(), held_.end(), o) != held_.end(); }

void DrawQueue::work(raster::Rasterizer& r) {
  // Each thread takes the next band nobody has taken, so a thread that gets less of
  // the processor draws fewer bands.
  for (;;) {
    const int32_t piece = nextPiece_.fetch_add(1);
    if (piece >= pieces_) break;
    const Piece& at = pieceList_[static_cast<size_t>(piece)];
    const int32_t band = at.band, top = at.top, end = at.end;
    uint32_t current = UINT32_MAX;
    bool usable = false;
    const std::vector<uint32_t>& bin = bins_[static_cast<size_t>(band)];
    const auto last = static_cast<uint32_t>(bin.size());
    for (uint32_t k = 0; k < last; ++k) {
      const QueuedPrimitive& p = prims_[bin[k]];
      // The vertices of a primitive a few ahead are fetched while this one is drawn: a
      // band's primitives lie scattered over the frame's arrays.
      if (k + kAheadPrimitives < last && prims_[bin[k + kAheadPrimitives]].kind < kFill) {
        const QueuedPrimitive& ahead = prims_[bin[k + kAheadPrimitives]];
        const bool shader = ahead.kind >= kShaderPoint;
        const uint32_t count = shader ? ahead.kind - kShaderPoint + 1u : ahead.kind;
        const size_t bytes = shader ? sizeof(shaderVertices_[0]) : sizeof(vertices_[0]);
        // Each vertex, from the line of its first byte to the line of its last.
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t n = corners_[ahead.first + i];
          const char* at = shader ? reinterpret_cast<const char*>(&shaderVertices_[n])
                                  : reinterpret_cast<const char*>(&vertices_[n]);
          for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(at + o);
          __builtin_prefetch(at + bytes - 1);
        }
      }
      // The rasteriser's state stays as it was: the draws after a fill or copy go on with it.
      if (p.kind == kFill) {
        applyFill(fills_[p.first], top, end);
        continue;
      }
      if (p.kind == kCopy) {
        applyRowCopy(copies_[p.first], top, end);
        continue;
      }
      if (p.state != current) {
        current = p.state;
        QueuedState& s = states_[p.state];
        raster::Target t = s.target;
        t.clip.top = std::max(t.clip.top, top);
        t.clip.bottom = std::min(t.clip.bottom, end);
        usable = t.clip.top < t.clip.bottom;
        if (usable && s.program) {
          r.beginShader(t, s.pixel, s.program.get());
        } else if (usable) {
          r.begin(t, s.pixel);
        }
      }
      if (!usable) continue;
      const uint32_t* c = &corners_[p.first];
      if (p.kind >= kShaderPoint) {
        const raster::ShaderVertex* v = shaderVertices_.data();
        switch (p.kind) {
          case kShaderTriangle: r.shaderTriangle(v[c[0]], v[c[1]], v[c[2]], p.flag); break;
          case kShaderLine: r.shaderLine(v[c[0]], v[c[1]], p.flag != 0); break;
          default: r.shaderPoint(v[c[0]]); break;
        }
        continue;
      }
      const raster::Vertex* v = vertices_.data();
      switch (p.kind) {
        case 3: r.triangle(v[c[0]], v[c[1]], v[c[2]], p.flag); break;
        case 2: r.line(v[c[0]], v[c[1]], p.flag != 0); break;
        default: r.point(v[c[0]]); break;
      }
    }
    // The thread that draws the last piece wakes the thread waiting for the queue.
    if (piecesDone_.fetch_add(1) + 1 == pieces_) workers_->wakeWaiter();
  }
}

namespace {

// The rows of a forRows(), piece by piece, taken by whichever thread comes next.
class RowPieces final : public RasterJob {
 public:
  RowPieces(uint32_t count, uint32_t step, const std::function<void(uint32_t, uint32_t)>& rows,
            RasterWorkers& workers)
      : count_(count), step_(step), pieces_((count + step - 1) / step), rows_(rows), workers_(workers) {}
  void work(raster::Rasterizer&) override { take(); }
  // Does pieces until none is left.
  void take() {
    for (;;) {
      const uint32_t piece = next_.fetch_add(1);
      if (piece >= pieces_) return;
      const uint32_t top = piece * step_;
      rows_(top, std::min(top + step_, count_));
      if (done_.fetch_add(1) + 1 == pieces_) workers_.wakeWaiter();
    }
  }
  bool done() const { return done_.load() == pieces_; }

 private:
  const uint32_t count_, step_, pieces_;
  const std::function<void(uint32_t, uint32_t)>& rows_;
  RasterWorkers& workers_;
  std::atomic<uint32_t> next_{0}, done_{0};
};

// Mip levels of fewer pixels are filtered by the calling thread alone: handing them out
// would cost more than it saves.
constexpr uint32_t kSharedMipPixels = 2048;
// A shared level is cut into at least so many pieces (of at most kMipPieceRows rows), so
// that every thread has a share of the smaller ones.
constexpr uint32_t kMipPieces = 12;
constexpr uint32_t kMipPieceRows = 8;

}  // namespace

void RasterWorkers::forRows(uint32_t count, uint32_t step, const std::function<void(uint32_t, uint32_t)>& rows) {
  if (count == 0) return;
  step = std::max(step, 1u);
  if (count <= step) {
    rows(0, count);
    return;
  }
  RowPieces job(count, step, rows, *this);
  start(&job);
  // The calling thread takes pieces too, so that the threads waking late cost nothing.
  job.take();
  wait([&] { return job.done(); });
  close();
}

void DrawQueue::regenerate(TexStore& store, uint32_t face) {
  if (!store.filtersLevels()) return;
  // Each level from the one above it: one level after the other.
  for (uint32_t level = 1; level < store.levels; ++level) {
    Image& im = store.at(face, level);
    const auto rows = [&](uint32_t top, uint32_t bottom) { store.regenerateRows(face, level, top, bottom); };
    if (im.width * im.height < kSharedMipPixels) {
      rows(0, im.height);
    } else {
      workers_->forRows(im.height, std::clamp(im.height / kMipPieces, 1u, kMipPieceRows), rows);
    }
    im.touched();
  }
}

void DrawQueue::bin(const QueuedPrimitive& p) {
  // A primitive goes to the bands it may touch as it is queued (its rows within its
  // state's clip; a fill's or copy's rows are within its image), so that nothing is left
  // to sort when the queue is handed out: the raster threads would wait for that. Each
  // band's list is in the order queued.
  int32_t top = p.top, bottom = p.bottom;
  if (p.kind < kFill) {
    const Rect& clip = states_[p.state].target.clip;
    top = std::max(top, clip.top), bottom = std::min(bottom, clip.bottom - 1);
  }
  if (top > bottom) return;
  // No band below the last row of the clip (or image), hence none at or past bottom_.
  const int32_t first = std::max(top, 0) / kBandRows, last = bottom / kBandRows;
  if (first > last) return;
  const auto index = static_cast<uint32_t>(prims_.size());
  if (static_cast<size_t>(last) >= bins_.size()) bins_.resize(static_cast<size_t>(last) + 1);
  binsUsed_ = std::max(binsUsed_, last + 1);
  for (int32_t b = first; b <= last; ++b) bins_[static_cast<size_t>(b)].push_back(index);
}

void DrawQueue::start() {
  if (started_) return;
  started_ = true;
  // The copies' stages point at their own samplers.
  for (uint32_t i = 0; i < stateCount_; ++i) {
    QueuedState& s = states_[i];
    for (uint32_t k = 0; k < s.pixel.stageCount; ++k) s.pixel.stages[k].sampler = &s.samplers[k];
  }
  if (prims_.empty()) return;
  bottom_ = 0;
  for (uint32_t i = 0; i < stateCount_; ++i) bottom_ = std::max(bottom_, states_[i].target.clip.bottom);
  for (const Fill& f : fills_) bottom_ = std::max(bottom_, f.rect.bottom);
  for (const RowCopy& c : copies_) bottom_ = std::max(bottom_, c.bottom);
  bands_ = (bottom_ + kBandRows - 1) / kBandRows;
  if (bins_.size() < static_cast<size_t>(bands_)) bins_.resize(static_cast<size_t>(bands_));
  // The bands in order, the last ones drawing anything in halves (see kCutBands), light
  // ones in quarters.
  pieceList_.clear();
  int32_t whole = bands_;
  for (int32_t cut = 0; whole > 0 && cut < kCutBands;) {
    if (!bins_[static_cast<size_t>(--whole)].empty()) ++cut;
  }
  for (int32_t band = 0; band < bands_; ++band) {
    const size_t count = bins_[static_cast<size_t>(band)].size();
    if (count == 0) continue;
    const int32_t cuts = count <= kFewPrimitives ? kPiecesOfLightBand : band >= whole ? kPiecesOfCutBand : 1;
    const int32_t rows = kBandRows / cuts;
    for (int32_t k = 0; k < cuts; ++k) {
      const int32_t top = band * kBandRows + k * rows;
      pieceList_.push_back(Piece{band, top, top + rows});
    }
  }
  pieces_ = static_cast<int32_t>(pieceList_.size());
  nextPiece_.store(0);
  piecesDone_.store(0);
  dispatched_ = true;
  workers_->start(this);
}

void DrawQueue::draw(std::vector<Object*>* heldOut) {
  start();
  finish(heldOut);
}

void DrawQueue::finish(std::vector<Object*>* heldOut) {
  start();
  if (dispatched_) {
    // The calling thread draws the bands left rather than wait for them.
    work(workers_->callerRasterizer());
    workers_->wait([&] { return piecesDone_.load() == pieces_; });
    workers_->close();
  }
  started_ = false;
  dispatched_ = false;
  for (Image* im : touched_) im->touched();
  for (SurfaceImpl* s : written_) {
    if (s->store_ && s->store_->autoGen && s->level_ == 0) {
      regenerate(*s->store_, s->face_);
    } else {
      s->written();
    }
  }
  heldOut->insert(heldOut->end(), held_.begin(), held_.end());
  held_.clear();
  written_.clear();
  touched_.clear();
  sampled_.clear();
  vertices_.clear();
  shaderVertices_.clear();
  corners_.clear();
  prims_.clear();
  for (int32_t b = 0; b < binsUsed_; ++b) bins_[static_cast<size_t>(b)].clear();
  binsUsed_ = 0;
  fills_.clear();
  copies_.clear();
  for (uint32_t i = 0; i < stateCount_; ++i) states_[i].program.reset();
  stateCount_ = 0;
}

}  // namespace plat::gfx

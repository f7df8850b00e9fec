#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/gfx/draw_pipeline.h"
#include "platform/gfx/reference_resources.h"

namespace plat::gfx {
namespace {

// Rows per band; bands go to the threads in turn.
constexpr int32_t kBandRows = 16;

int32_t rowBelow(float y) {
  if (!(y > -1e9f && y < 1e9f)) return y > 0 ? INT_MAX : INT_MIN;
  return static_cast<int32_t>(std::floor(y)) - 1;
}
int32_t rowAbove(float y) {
  if (!(y > -1e9f && y < 1e9f)) return y < 0 ? INT_MIN : INT_MAX;
  return static_cast<int32_t>(std::ceil(y)) + 1;
}

}  // namespace

DrawQueue::DrawQueue(uint32_t threads) : threads_(threads) {
  for (uint32_t i = 0; i < threads_; ++i) rasterizers_.push_back(std::make_unique<raster::Rasterizer>());
  for (uint32_t w = 1; w < threads_; ++w) {
    auto t = std::make_unique<Thread>();
    t->start([this, w] {
      uint64_t seen = 0;
      for (;;) {
        {
          std::unique_lock<std::mutex> l(lock_);
          wake_.wait(l, [&] { return stopping_ || generation_ != seen; });
          if (stopping_) return;
          seen = generation_;
        }
        work(w);
        std::lock_guard<std::mutex> l(lock_);
        if (--running_ == 0) done_.notify_all();
      }
    });
    workers_.push_back(std::move(t));
  }
}

DrawQueue::~DrawQueue() {
  {
    std::lock_guard<std::mutex> l(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t->join();
}

void DrawQueue::beginDraw(const raster::Target& target, const raster::PixelState& pixel,
                          const raster::Sampler* samplers, const std::vector<Object*>& hold,
                          SurfaceImpl* written, Image* colour, Image* depth) {
  if (stateCount_ == states_.size()) states_.emplace_back();
  QueuedState& s = states_[stateCount_++];
  s.target = target;
  s.pixel = pixel;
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
  for (Object* o : hold) {
    ObjectAccess::hold(o);
    held_.push_back(o);
  }
  if (std::find(written_.begin(), written_.end(), written) == written_.end()) written_.push_back(written);
  for (Image* im : {colour, depth}) {
    if (im && std::find(touched_.begin(), touched_.end(), im) == touched_.end()) touched_.push_back(im);
  }
}

void DrawQueue::add(uint8_t kind, uint8_t flag, std::initializer_list<const raster::Vertex*> v) {
  QueuedPrimitive p{stateCount_ - 1, static_cast<uint32_t>(vertices_.size()), kind, flag, INT_MAX, INT_MIN};
  for (const raster::Vertex* x : v) {
    vertices_.push_back(*x);
    p.top = std::min(p.top, rowBelow(x->y));
    p.bottom = std::max(p.bottom, rowAbove(x->y));
  }
  prims_.push_back(p);
}

void DrawQueue::triangle(const raster::Vertex& a, const raster::Vertex& b, const raster::Vertex& c,
                         uint32_t cullMode) {
  add(3, static_cast<uint8_t>(cullMode), {&a, &b, &c});
}
void DrawQueue::line(const raster::Vertex& a, const raster::Vertex& b, bool lastPixel) {
  add(2, lastPixel, {&a, &b});
}
void DrawQueue::point(const raster::Vertex& a) { add(1, 0, {&a}); }

bool DrawQueue::writes(const Image* image) const {
  return std::find(touched_.begin(), touched_.end(), image) != touched_.end();
}

void DrawQueue::work(uint32_t worker) {
  raster::Rasterizer& r = *rasterizers_[worker];
  // Each thread takes the next band nobody has taken, so a thread that gets less of
  // the processor draws fewer bands.
  for (;;) {
    int32_t band = nextBand_.fetch_add(1);
    if (band * kBandRows >= bottom_) break;
    int32_t top = band * kBandRows, end = top + kBandRows;
    uint32_t current = UINT32_MAX;
    bool usable = false;
    for (const QueuedPrimitive& p : prims_) {
      if (p.bottom < top || p.top >= end) continue;
      if (p.state != current) {
        current = p.state;
        QueuedState& s = states_[p.state];
        raster::Target t = s.target;
        t.clip.top = std::max(t.clip.top, top);
        t.clip.bottom = std::min(t.clip.bottom, end);
        usable = t.clip.top < t.clip.bottom;
        if (usable) r.begin(t, s.pixel);
      }
      if (!usable) continue;
      const raster::Vertex* v = &vertices_[p.first];
      switch (p.kind) {
        case 3: r.triangle(v[0], v[1], v[2], p.flag); break;
        case 2: r.line(v[0], v[1], p.flag != 0); break;
        default: r.point(v[0]); break;
      }
    }
  }
}

void DrawQueue::draw(std::vector<Object*>* heldOut) {
  // The copies' stages point at their own samplers.
  for (uint32_t i = 0; i < stateCount_; ++i) {
    QueuedState& s = states_[i];
    for (uint32_t k = 0; k < s.pixel.stageCount; ++k) s.pixel.stages[k].sampler = &s.samplers[k];
  }
  if (!prims_.empty()) {
    bottom_ = 0;
    for (uint32_t i = 0; i < stateCount_; ++i) bottom_ = std::max(bottom_, states_[i].target.clip.bottom);
    nextBand_.store(0);
    {
      std::lock_guard<std::mutex> l(lock_);
      running_ = threads_ - 1;
      ++generation_;
    }
    wake_.notify_all();
    work(0);
    std::unique_lock<std::mutex> l(lock_);
    done_.wait(l, [&] { return running_ == 0; });
  }
  for (Image* im : touched_) im->touched();
  for (SurfaceImpl* s : written_) s->written();
  heldOut->insert(heldOut->end(), held_.begin(), held_.end());
  held_.clear();
  written_.clear();
  touched_.clear();
  vertices_.clear();
  prims_.clear();
  stateCount_ = 0;
}

}  // namespace plat::gfx

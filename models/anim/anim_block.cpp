/*
 * Loads a skeleton and its animations from a chunked binary block and answers lookups of bones,
 * bind poses and tracks. get() shares one live block per name; when the data arrives, parse()
 * either keeps all of it or clears the block, so a damaged file leaves an empty skeleton. Rotation
 * keys stay packed after the parse until decompressAnimation() expands them for one animation.
 */
#include "models/anim/anim_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/strings/static_object.h"
#include "models/anim/anim_composer.h"
#include "render/chunked/chunked_block.h"
#include "refl/DamagedInput.h"

namespace models {
namespace {

// Reads values of the chunk found last; the first read that does not fit fails the
// whole parse, so nothing is allocated from a count the chunk cannot hold.
class ChunkReader {
 public:
  explicit ChunkReader(ChunkedBlock& block) : b_(block) {}

  // Once ok is false each read gives a zeroed value and leaves the block alone, so a caller can
  // read a run of fields and check ok at the end.
  template <class T>
  T value() {
    T v{};
    if (!ok) return v;
    if (!fits(1, sizeof(T))) return v;
    b_.read(v);
    return v;
  }
  // A count of records of at least minBytes each, checked against what the chunk holds.
  uint32_t count(size_t minBytes) {
    const uint32_t n = value<uint32_t>();
    // A count of 1000 at 32 bytes needs 32000 bytes left in the chunk; with fewer, ok turns false
    // and the caller sizes its array from 0.
    if (ok && !fits(n, minBytes)) return 0;
    return n;
  }
  template <class T>
  void array(std::vector<T>& out, uint32_t n) {
    if (!ok || !fits(n, sizeof(T))) return;
    out.resize(n);
    if (n) b_.read(out.data(), size_t(n) * sizeof(T));
  }
  std::string text() {
    std::string_view v;
    if (!ok) return {};
    if (!b_.readable()) {
      ok = false;
      return {};
    }
    b_.readString(v);
    if (!b_.readable()) {
      ok = false;
      return {};
    }
    return std::string(v);
  }
  bool more() const { return ok && b_.moreInChunk(); }

  bool ok = true;

 private:
  // The product is taken in 64 bits, so a huge count times a record size cannot wrap round and
  // pass as small.
  bool fits(uint64_t n, size_t size) {
    if (!b_.readable() || n * size > uint64_t(b_.chunkEnd() - b_.cursor())) ok = false;
    return ok;
  }
  ChunkedBlock& b_;
};

bool ReadAnimation(ChunkedBlock& outer, AnimBlock::Animation& a) {
  ChunkedBlock sub;
  sub.openIn(outer);
  if (!sub.base()) return false;
  ChunkReader r(sub);
  if (sub.findChunk(0)) {
    r.value<uint32_t>();
    a.id = r.value<uint32_t>();
  }
  if (sub.findChunk(1)) a.name = r.text();
  if (sub.findChunk(2)) {
    a.framesPerSecond = r.value<float>();
    a.frameCount = r.value<int32_t>();
  }
  if (sub.findChunk(3)) {
    // A track is at least its base and range and two counts.
    const uint32_t tracks = r.count(32);
    a.tracks.resize(tracks);
    for (uint32_t t = 0; t < tracks && r.ok; ++t) {
      AnimBlock::Track& track = a.tracks[t];
      for (float& f : track.base) f = r.value<float>();
      for (float& f : track.range) f = r.value<float>();
      const uint32_t rotations = r.count(6);
      r.array(track.packedRotations, rotations * 3);
      const uint32_t translations = r.count(12);
      r.array(track.translations, translations);
      // Only tracks with translation keys are listed. The index of a track is also the index of
      // its bone, as track() relies on.
      if (!track.translations.empty()) a.keyedTracks.push_back(static_cast<int16_t>(t));
    }
  }
  if (sub.findChunk(5) && r.more()) a.extraValue = r.value<uint32_t>();
  if (sub.findChunk(6) && r.more()) a.additive = r.value<uint8_t>();
  a.needsDecompression = 1;
  return r.ok;
}

}  // namespace

AnimBlock::Cache& AnimBlock::cache() { return staticObject<AnimBlock, Cache>(); }

// Adds one reference for the caller, for a cached block and a new one alike. A new block enters
// the cache before load() starts, so asking for the same name during the load finds it instead of
// starting another.
AnimBlock* AnimBlock::get(const char* name) {
  Cache::Node* node = cache().findOrInsert(TString<char>(name));
  if (AnimBlock* live = node->value.get()) {
    live->addRef();
    return live;
  }
  auto* block = new AnimBlock();
  block->addRef();
  node->value = block;
  block->load(Delegate(), name);
  return block;
}

void AnimBlock::clear() {
  flags = 0;
  parents.clear();
  boneNames.clear();
  boneIndex.clear();
  restPose.clear();
  bindInverse.clear();
  boneSets.clear();
  animations.clear();
}

void AnimBlock::onLoaded(const uint8_t* data, uint32_t size) {
  if (!parse(data, size))
    refl::reportDamagedFileOnce(name().c_str(), "skeleton refused as damaged; its models stand in their rest pose");
  // A refused block is marked loaded as well; parse() has emptied it, so lookups miss instead of
  // reading half a skeleton.
  markLoaded();
}

void AnimBlock::onNotFound() {
  refl::reportDamagedFileOnce(name().c_str(), "missing; its models stand in their rest pose");
}

bool AnimBlock::parse(const uint8_t* data, uint32_t size) {
  // Names and bone sets are appended below, so a block that is parsed again has to start empty.
  clear();
  ChunkedBlock b;
  const uint8_t* at = data;
  b.open(at, data ? data + size : nullptr);
  if (!b.base()) return false;
  ChunkReader r(b);
  if (b.findChunk(0)) {
    r.value<uint32_t>();
    flags = r.value<uint32_t>();
  }
  if (r.ok && b.findChunk(1)) {
    r.array(parents, r.count(4));
    const uint32_t names = r.count(1);
    for (uint32_t i = 0; i < names && r.ok; ++i) boneNames.push_back(r.text());
    if (r.ok) {
      for (size_t i = 0; i < boneNames.size(); ++i) {
        // When a name occurs twice the later bone wins, because its index overwrites the one
        // already in the node.
        boneIndex.findOrInsert(TString<char>(std::string_view(boneNames[i])))->value = static_cast<int32_t>(i);
      }
    }
  }
  static_assert(sizeof(DualQuat) == 32, "dual quaternions are stored as eight floats");
  if (r.ok && b.findChunk(2)) r.array(restPose, r.count(32));
  if (r.ok && b.findChunk(3)) r.array(bindInverse, r.count(32));
  if (r.ok && b.findChunk(4)) {
    const uint32_t sets = r.count(5);  // a name's terminator and a count
    for (uint32_t i = 0; i < sets && r.ok; ++i) {
      BoneSet& set = boneSets.emplace_back();
      set.name = r.text();
      r.array(set.bones, r.count(2));
    }
  }
  if (r.ok && b.findChunk(5)) {
    const uint32_t count = r.count(8);  // every animation is a block of 8 bytes or more
    animations.resize(count);
    for (uint32_t i = 0; i < count && r.ok; ++i) r.ok = ReadAnimation(b, animations[i]);
  }
  if (!r.ok) clear();
  return r.ok;
}

int32_t AnimBlock::findAnimation(std::string_view name) const {
  for (size_t i = 0; i < animations.size(); ++i) {
    if (animations[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// Each key is three 16-bit values: 15 bits spread over the range and a sign bit on top. The factor
// is 1/32767, so with base 0 and range 1 the key 0x7FFF gives 1.0 and 0xFFFF gives -1.0. The
// fourth component is not stored; it follows from the unit length of a rotation.
void AnimBlock::decompressTrack(Track& track) {
  float scale[3];
  for (int j = 0; j < 3; ++j) scale[j] = track.range[j] * 3.0518509e-05f;
  const size_t keys = track.packedRotations.size() / 3;
  track.rotations.resize(keys);
  for (size_t k = 0; k < keys; ++k) {
    float v[3];
    for (int j = 0; j < 3; ++j) {
      const auto s = static_cast<uint16_t>(track.packedRotations[k * 3 + size_t(j)]);
      v[j] = track.base[j] + static_cast<float>(s & 0x7FFF) * scale[j];
      if (s & 0x8000) {
        // The key's sign is or-ed into the value's.
        uint32_t bits;
        std::memcpy(&bits, &v[j], 4);
        bits |= 0x80000000u;
        std::memcpy(&v[j], &bits, 4);
      }
    }
    const float w2 = 1.0f - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Rounding can push the sum of squares just over 1; the max keeps the root from becoming NaN.
    track.rotations[k] = Quat(v[0], v[1], v[2], std::sqrt(std::max(0.0f, w2)));
  }
  track.packedRotations.clear();
  track.packedRotations.shrink_to_fit();
}

void AnimBlock::decompressAnimation(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= animations.size()) return;
  Animation& a = animations[static_cast<size_t>(index)];
  // A second call must do nothing: the packed keys are gone by then, and unpacking again would
  // resize the rotations to 0.
  if (!a.needsDecompression) return;
  for (Track& t : a.tracks) decompressTrack(t);
  a.needsDecompression = 0;
}

DualQuat AnimBlock::Track::keyDualQuat(int32_t frame) const {
  return AnimComposer::sampleTrack(frame, 0.0f, *this);
}

int32_t AnimBlock::findBone(std::string_view name) const {
  auto* node = boneIndex.find(TString<char>(name));
  return node ? node->value : -1;
}

int32_t AnimBlock::boneParent(int32_t bone) const {
  if (bone <= 0 || static_cast<size_t>(bone) >= parents.size()) return -1;
  // Only an earlier bone can be a parent: the pose is built from the root down.
  const int32_t parent = parents[static_cast<size_t>(bone)] & 0xFFFF;
  // Only the low 16 bits count, so a stored -1 reads as 65535, is not below any bone up to that
  // index, and gives -1: no parent.
  return parent < bone ? parent : -1;
}

DualQuat AnimBlock::inverseBindPose(int32_t bone) const {
  return bone >= 0 && static_cast<size_t>(bone) < bindInverse.size() ? bindInverse[static_cast<size_t>(bone)]
                                                                     : DualQuat{};
}

int32_t AnimBlock::animationFrame(int32_t index) const {
  const Animation* a = animation(index);
  // The frame count is taken from the file as it is and may be negative; callers then get 0, as
  // for an unknown animation.
  return a ? std::max(a->frameCount, 0) : 0;
}

const AnimTrack* AnimBlock::track(int32_t index, int32_t bone) const {
  const Animation* a = animation(index);
  if (!a || bone < 0 || static_cast<size_t>(bone) >= a->tracks.size()) return nullptr;
  return &a->tracks[static_cast<size_t>(bone)];
}

}  // namespace models

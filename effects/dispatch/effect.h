// Effects and their dispatcher. An EffectData is the authored content of a particle
// attachment (emitter and cloth descriptions plus a few switches), read once per model
// and attachment and shared; an Effect is one running copy of it on a model instance. The
// one EffectDispatcher holds every running effect, advances them each frame, draws them
// inside the scene render and drops them once finished; callers keep only weak handles.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "effects/cloth/cloth.h"
#include "effects/data/cloth_data.h"
#include "effects/data/emitter_data.h"
#include "effects/emitter/emitter.h"
#include "refl/Archive.h"
#include "refl/SharedPtr.h"
#include "world/location/location_links.h"

class model_instance_c;

// Debug switches of the effects code. Nothing changes them at run time: emitters draw
// filled, the cloth wind runs on the clock and acts in the solver, and nothing extra is
// drawn.
struct EffectDebugFlags {
  bool emitterWireframe = false;
  bool cloth[8] = {};  // [6]: a sphere at every cloth particle; [7]: frame, links, vectors
  float clothVectorScale = 0.1f;
  bool wind[4] = {};  // [0]: wind clock held at 0; [1]: draw the wind; [2]: zero wind
  std::u16string unused;
};
EffectDebugFlags& effectDebugFlags();

class EffectData : public refl::RefCounter {
 public:
  EffectData();

  void serialize(refl::Archive& ar);
  // Reads the record from the binary archive form; false, with the record back at its
  // defaults, when the bytes do not open or nest too deep.
  bool readBinary(const void* bytes, size_t size);
  std::string writeBinary();
  // The longest duration among the enabled emitter descriptions.
  float duration() const;

  std::u16string name;
  bool autoStart = false;
  bool layering = false;
  bool Independed = false;
  float relaxTime = 0;
  std::vector<EmitterData> emitters;
  int32_t activeEmitterCount = 1;  // not stored: recounted after every read
  std::vector<ClothData> clothes;
};

// The top instance of a chain of attached models (followed through the model
// attachments holding them); the instance itself when nothing holds it.
model_instance_c* RootInstance(model_instance_c* instance);

class Effect : public SafeObject, public SharedObject {
 public:
  // Advanced out of view for this long after each start.
  static constexpr int32_t kStartWindowMs = 3000;

  Effect() = default;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // A null owner keeps the previous one.
  void start(const EffectData* record, model_instance_c* ownerInstance);
  void update(float dt);
  // Ends emission and drops the cloths, unless already stopped or "Independed".
  void stop();
  bool isFinished() const;
  // The first pose after a start runs the relax pre-roll.
  void setPose(const EmitterPlacement& placement);
  void draw();
  // Updates run by the relax pre-roll since construction.
  int32_t relaxSteps() const { return relaxSteps_; }

  float time = 0;
  bool visible = true;
  bool stopped = false;
  bool relaxed = false;
  Vect3f position{0, 0, 0};
  std::vector<Emitter> emitters;
  std::vector<Cloth> cloths;
  const EffectData* data = nullptr;  // kept alive by the record cache
  // Weak: an effect may outlive its owner ("Independed", or fading after a stop).
  SafePtr<model_instance_c> owner;
  SafePtr<model_instance_c> root;
  int32_t deadline = -1;  // game-clock ms; -1 none

 private:
  // Cloths read their owner through plain pointers: they go with it.
  void dropClothsOfDeadOwner();
  int32_t relaxSteps_ = 0;
};

class EffectDispatcher : public BaseDispatcher {
 public:
  struct CacheEntry {
    int32_t ownerKey;
    int32_t id;
    refl::SharedPtr<EffectData> record;
  };

  EffectDispatcher() = default;
  ~EffectDispatcher() override;
  EffectDispatcher(const EffectDispatcher&) = delete;
  EffectDispatcher& operator=(const EffectDispatcher&) = delete;

  // The shared record of (ownerKey, id); true when it was made now and must be read. A
  // null owner key always makes an anonymous record.
  bool getData(refl::SharedPtr<EffectData>& out, int32_t ownerKey, int32_t id);
  // Starts, keeps or restarts the caller's effect; null when particle storage is over
  // its limit and the record has emitters to run.
  Effect* start(Effect* existing, const EffectData& record, model_instance_c* ownerInstance);
  void update(float dt) override;
  void draw() override;
  void clearEffects() override;
  // Empties the effects, the record cache and the anonymous records.
  void clear();
  // The ground under a point, for particles and cloth.
  static float heightAt(const Vect3f& point);

  std::vector<SharedRef<Effect>> effects;
  std::vector<CacheEntry> cache;
  std::vector<refl::SharedPtr<EffectData>> anonymous;
  bool enabled = true;
};

// The process's dispatcher, made on first use.
EffectDispatcher& Effects();

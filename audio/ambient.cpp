/*
 * Turns stored folders into sets of one-shots, loops and ground zones, and steps a player through
 * them once a frame. setLocationSounds() chooses the set that feeds the next picks; step() waits
 * for the current file, plays it, draws a pause and calls advance(). Loops are separate:
 * activate() makes a set's source, and addSet() must follow it, because it files the set by the
 * source it finds. The player holds raw pointers to sets, so a set's destructor takes it out
 * through removeSet(), while one-shots are shared and can outlive their set.
 */
#include "audio/ambient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/device.h"
#include "audio/random_spec.h"
#include "core/math/random.h"
#include "render/device/render_device.h"

using servlib::storage_cursor_s;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

ambient_sound_player_c* g_player = nullptr;

bool isFolder(const storage_item_base_c* item) { return item && item->type() == servlib::STORAGE_FOLDER; }

// Three floats from a 12-byte blob; anything else gives the origin.
Vect3f readPosition(const storage_item_base_c* item) {
  Vect3f p{};
  if (item && item->type() == servlib::STORAGE_FILE) {
    const auto* blob = static_cast<const servlib::storage_file_c*>(item);
    if (blob->size == 12) std::memcpy(&p, blob->data, 12);
  }
  return p;
}

}  // namespace

// ---- Sets ------------------------------------------------------------------------------

ambients_c::sndnon3d::sndnon3d() : s3::MSource(ambient_sound_player_c::kGroup), ref([this] {
  if (const SharedFileBuffer* bytes = ref.loadedBuffer()) init(bytes->data(), bytes->size());
}) {}

ambients_c::~ambients_c() {
  if (ambient_sound_player_c* p = ambient_sound_player_c::instance()) p->removeSet(this);
}

void ambients_c::read(const storage_folder_c* folder) {
  loopName = servlib::string_c();
  sounds.clear();
  totalWeight = 0;
  if (!folder) return;
  const uint32_t n = folder->count();
  uint32_t first = 0;
  if (n > 2 && std::strcmp(folder->child(0)->name.c_str(), "n") == 0) {
    loopName = folder->child(0)->get_str();
    volume = folder->child(1)->get_float();
    fadeIn = folder->child(2)->get_float();
    // Three children carry no position: the loop plays at the origin.
    position = readPosition(n > 3 ? folder->child(3) : nullptr);
    // With six children, 0 to 3 make the loop and 4 and 5 are one-shots; with exactly three,
    // nothing is left for the loop below to read.
    first = 4;
  }
  for (uint32_t i = first; i < n; ++i) {
    const storage_item_base_c* item = folder->child(i);
    if (!isFolder(item)) continue;
    storage_cursor_s c{static_cast<const storage_folder_c*>(item)};
    SharedRef<ambient_s> s(new ambient_s);
    s->fileName = storage_folder_c::read_str(c, "fn");
    s->pause = storage_folder_c::read_str(c, "sl");
    s->volume = storage_folder_c::read_float(c, "vo", 0.7f);
    // The total must match the weights in `sounds`, because pick() draws below it.
    totalWeight += s->weight;
    sounds.push_back(std::move(s));
  }
}

void ambients_c::activate(float radius) {
  if (active || loopName.empty()) return;
  if (radius > 0) {
    // The radius and the file are set only when the source is made; one kept from an earlier
    // activation starts again with its old radius.
    if (!positional) {
      positional = std::make_unique<PositionalSound>();
      positional->hearingDistance = radius;
      positional->request(loopName.c_str());
    }
    positional->start(position, volume, 1.0f);
  } else {
    if (!flat) {
      flat = std::make_unique<sndnon3d>();
      flat->volume = volume;
      flat->ref.request(loopName.c_str());
    }
    flat->play(true, fadeIn);
  }
  active = 1;
}

void ambients_c::releaseSources() {
  positional.reset();
  flat.reset();
  active = 0;
}

float ambient_zone_s::ratio(const Vect3f& point) const {
  // Written as a negation so that a NaN radius counts as none too. With radius 10, a point 3 and 4
  // away gives 5 / 10 = 0.5, which is inside.
  if (!(radius > 0)) return std::numeric_limits<float>::infinity();
  const float dx = point.x - centre[0];
  const float dy = point.y - centre[1];
  return std::sqrt(dx * dx + dy * dy) / radius;
}

void readAmbientZones(std::vector<std::unique_ptr<ambient_zone_s>>& zones, const storage_folder_c* folder) {
  zones.clear();
  if (!folder) return;
  static constexpr float kOrigin[2] = {0, 0};
  for (uint32_t i = 0; i < folder->count(); ++i) {
    const storage_item_base_c* item = folder->child(i);
    if (!isFolder(item)) continue;
    const auto* zf = static_cast<const storage_folder_c*>(item);
    // Each zone is allocated on its own, so its set keeps its address as the vector grows; the
    // player links sets by pointer.
    auto zone = std::make_unique<ambient_zone_s>();
    storage_cursor_s c{zf};
    storage_folder_c::read_vec2(c, "po", zone->centre, kOrigin);
    zone->radius = storage_folder_c::read_float(c, "ra", 0.0f);
    zone->set.read(zf->get_folder("am"));
    zones.push_back(std::move(zone));
  }
}

// ---- The player ------------------------------------------------------------------------

ambient_sound_player_c::ambient_sound_player_c(uint32_t* random) : s3::MSource(kGroup), random_(random) {
  flatSets.reserve(1);
  g_player = this;
}

ambient_sound_player_c::~ambient_sound_player_c() {
  // A player made later may have taken the place; it must not be cleared.
  if (g_player == this) g_player = nullptr;
  // The one-shot stops before the sound holding its bytes is let go.
  stop(0);
  while (positionalHead) unlink(positionalHead);
}

ambient_sound_player_c* ambient_sound_player_c::instance() { return g_player; }

uint32_t ambient_sound_player_c::doframeclazz147::handle(const void*) {
  player_->step(static_cast<float>(g_renderDevice.frameTime));
  return 0;
}

uint32_t ambient_sound_player_c::doframeclazz148::handle(const void*) {
  player_->step(static_cast<float>(g_renderDevice.frameTime));
  return 0;
}

bool ambient_sound_player_c::idle() const {
  // The update thread unbinds a source whose sound has ended, under the sound lock.
  if (!s3::lock) return channel < 0;
  plat::CsLock hold(*s3::lock);
  return channel < 0;
}

// The head and the tail stand in for a missing neighbour. The set must be linked: with both links
// null and the set not in the list, the whole list would be emptied.
void ambient_sound_player_c::unlink(ambients_c* set) {
  (set->prev ? set->prev->next : positionalHead) = set->next;
  (set->next ? set->next->prev : positionalTail) = set->prev;
  // linked() goes by prev and the head, so a stale prev would pass for membership.
  set->next = set->prev = nullptr;
}

ambient_s* ambient_sound_player_c::soundAt(const ambients_c* set) const {
  if (!set || set->sounds.empty()) return nullptr;
  // The index outlives a change of set, so one too large for this set falls back to the first
  // sound.
  const bool inside = index >= 0 && static_cast<size_t>(index) < set->sounds.size();
  return set->sounds[inside ? static_cast<size_t>(index) : 0].get();
}

ambient_s* ambient_sound_player_c::pick(const ambients_c* set) {
  if (!set) return nullptr;
  // Each sound owns a stretch as long as its weight: with three of weight 10, a draw of 14 falls
  // in 10 to 19 and sets the index to 1. A draw that hits none leaves the index alone.
  const uint64_t r = RandomBelow(random_, set->totalWeight);
  uint64_t sum = 0;
  for (size_t i = 0; i < set->sounds.size(); ++i) {
    const uint32_t w = set->sounds[i]->weight;
    if (r >= sum && r < sum + w) {
      index = static_cast<int>(i);
      break;
    }
    sum += w;
  }
  return soundAt(set);
}

void ambient_sound_player_c::requestCurrent() {
  if (current && !current->fileName.empty() && !current->file.file()) current->file.request(current->fileName.c_str());
}

void ambient_sound_player_c::setLocationSounds(ambients_c* set) {
  if (set == currentSet) return;
  currentSet = set;
  if (!current) {
    // soundAt() goes first, as pick() moves the index it reads.
    current = soundAt(set);
    next = pick(set);
    timer = 0;
    state = 0;
  } else {
    // The sound under way finishes (its pause included) and is not started again; the
    // one after it comes from the new set.
    next = soundAt(set);
  }
  requestCurrent();
  addSet(set);
}

void ambient_sound_player_c::addSet(ambients_c* set) {
  if (!set) return;
  if (!linked(set) && set->positional) {
    set->prev = positionalTail;
    set->next = nullptr;
    (positionalTail ? positionalTail->next : positionalHead) = set;
    positionalTail = set;
    return;
  }
  if (!set->flat) return;
  if (std::find(flatSets.begin(), flatSets.end(), set) != flatSets.end()) return;
  if (flatSets.size() < 2)
    flatSets.push_back(set);
  else
    set->releaseSources();
}

void ambient_sound_player_c::removeSet(ambients_c* set) {
  if (!set) return;
  if (currentSet == set) currentSet = nullptr;
  if (linked(set)) unlink(set);
  set->active = 0;
  set->positional.reset();
  set->flat.reset();
  // Taken out even when its sources were already gone, so no pointer to it stays behind.
  const auto at = std::find(flatSets.begin(), flatSets.end(), set);
  if (at != flatSets.end()) {
    *at = flatSets.back();
    flatSets.pop_back();
  }
}

void ambient_sound_player_c::stopAll() {
  pendingFade = -1;
  stop(0);
  while (positionalHead) removeSet(positionalHead);
  for (ambients_c* set : flatSets) set->releaseSources();
  flatSets.clear();
}

void ambient_sound_player_c::advance() {
  timer = 0;
  // The pick comes after the move, so `next` is ready one sound ahead. Once currentSet is gone,
  // the sound already chosen still plays and then the player falls silent.
  current = next;
  next = currentSet ? pick(currentSet) : nullptr;
  state = 0;
  requestCurrent();
}

void ambient_sound_player_c::step(float seconds) {
  for (ambients_c* set = positionalHead; set;) {
    // Read first, because unlink() clears the link.
    ambients_c* following = set->next;
    if (set->positional) set->positional->update(set->position);
    if (!set->positional || !set->positional->playing) {
      unlink(set);
      set->active = 0;
    }
    set = following;
  }
  // State 0 waits for the file and an idle source, 1 for the source to get a channel, 2 for the
  // sound to end, 3 for the pause to pass.
  switch (state) {
    case 0: {
      if (!current || !idle()) break;
      if (!current->fileName.empty()) {
        const SharedFileBuffer* bytes = current->file.loadedBuffer();
        if (!bytes) break;
        volume = current->volume;
        init(bytes->data(), bytes->size());
        play(false, 0);
        // play() may find no channel; then the source stays idle and the timer runs out, at 0.25 s
        // a step after two steps, and advance() moves on.
        timer = kStartTimeout;
        state = 1;
        break;
      }
      state = 2;  // a sound without a file is its pause alone
      [[fallthrough]];
    }
    case 2:
      if (!current) {
        advance();
      } else if (idle()) {
        // A pause of 0 still lasts until the next step, where state 3 checks the timer.
        timer = RandomSpec::evaluate(random_, current->pause.view(), 0.0f);
        state = 3;
      }
      break;
    case 1:
      if (!idle()) {
        state = 2;
      } else {
        timer -= seconds;
        if (timer <= 0) advance();
      }
      break;
    case 3:
      timer -= seconds;
      if (timer <= 0 && idle()) advance();
      break;
    default:
      break;
  }
}

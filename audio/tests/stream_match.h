// What an audio stream played by the system output holds, measured against the headless
// mixer's output of the same sources: a looping source found sample for sample at some
// phase, and a one-shot found in what is left when the loop is taken away.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/device.h"
#include "audio/source.h"
#include "platform/sound/sound.h"

namespace s3::testing {

// One channel of interleaved 16-bit stereo.
inline std::vector<int16_t> oneChannel(const std::vector<int16_t>& stereo, size_t channel) {
  std::vector<int16_t> out;
  out.reserve(stereo.size() / 2);
  for (size_t i = channel; i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

// The headless mixer's output (left channel) of one source alone: `frames` frames mixed
// by hand on a device of its own, the channels updated every 735 frames as the update
// thread's ticks would, with the source's group at `groupVolume`. The sound system is
// started with the client's values and shut down again.
inline std::vector<int16_t> headlessMix(Source& source, bool loop, float groupVolume, size_t frames) {
  plat::sound::setOutput(plat::sound::Output::Manual);
  setManualTicks(true);
  DeviceConfig config;
  config.swapYZ = 1;
  config.frequencyControl = 1;
  static constexpr GroupDesc kGroups[] = {{32, 1}, {2, 0}, {5, 0}, {3, 0}};
  init(config, kGroups, 4);
  std::vector<int16_t> left;
  if (plat::sound::Device* device = plat::sound::liveDevice()) {
    setGroupVolume(source.group, groupVolume);
    source.play(loop, 0);
    for (size_t done = 0; done < frames; done += 735) {
      device->mix(735);
      runUpdateTick();
    }
    source.stop(0);
    left = oneChannel(device->output(), 0);
    left.resize(frames);
  }
  shutdown(false);
  setManualTicks(false);
  return left;
}

// Whether `stream` from frame `at` follows one period of a loop's headless mix, `period`,
// exactly for `span` frames, at some phase of it; the phase found in `phase`.
inline bool followsLoop(const std::vector<int16_t>& stream, const std::vector<int16_t>& period, size_t at,
                        size_t span, size_t* phase) {
  if (period.empty() || at + span > stream.size()) return false;
  for (size_t p = 0; p < period.size(); ++p) {
    size_t i = 0;
    while (i < span && stream[at + i] == period[(p + i) % period.size()]) ++i;
    if (i == span) {
      *phase = p;
      return true;
    }
  }
  return false;
}

// The stream from `at` to `to` less the loop that it follows from `at` at `phase`.
inline std::vector<int> withoutLoop(const std::vector<int16_t>& stream, const std::vector<int16_t>& period, size_t at,
                                    size_t phase, size_t to) {
  std::vector<int> rest;
  for (size_t i = at; i < to && i < stream.size(); ++i)
    rest.push_back(int(stream[i]) - int(period[(phase + i - at) % period.size()]));
  return rest;
}

// Where a one-shot's headless mix `shot` lies in `rest` (a stream less its loop): the
// first frame from which rest equals shot within one step of rounding (a sum is rounded
// once, its parts each once), with nothing but rounding for `quiet` frames before and
// after it. npos when the one-shot is not there.
inline size_t findShot(const std::vector<int>& rest, const std::vector<int16_t>& shot, size_t quiet = 441) {
  constexpr size_t npos = static_cast<size_t>(-1);
  auto matches = [&](size_t start) {
    if (start < quiet || start + shot.size() + quiet > rest.size()) return false;
    for (size_t i = start - quiet; i < start + shot.size() + quiet; ++i) {
      const int expected = i >= start && i < start + shot.size() ? shot[i - start] : 0;
      if (std::abs(rest[i] - expected) > 1) return false;
    }
    return true;
  };
  for (size_t loud = 0; loud < rest.size(); ++loud) {
    if (std::abs(rest[loud]) <= 1) continue;
    // The one-shot's first samples may be quieter than rounding: it starts a little before.
    for (size_t start = loud >= 16 ? loud - 16 : 0; start <= loud; ++start)
      if (matches(start)) return start;
  }
  return npos;
}

// Whether the stream holds the one-shot beside the loop: from some frame it follows the
// loop for `span` frames, and less the loop at that phase it holds the one-shot within the
// `within` frames from there. (A ring the update thread refilled late shifts the loop by a
// ring's length from then on: the loop is followed again near the one-shot.)
inline bool holdsShotBesideLoop(const std::vector<int16_t>& stream, const std::vector<int16_t>& period,
                                const std::vector<int16_t>& shot, size_t span, size_t within) {
  for (size_t at = 0; at + span <= stream.size(); at += span / 2) {
    size_t phase = 0;
    if (!followsLoop(stream, period, at, span, &phase)) continue;
    const std::vector<int> rest = withoutLoop(stream, period, at, phase, std::min(stream.size(), at + within));
    if (findShot(rest, shot) != static_cast<size_t>(-1)) return true;
  }
  return false;
}

}  // namespace s3::testing

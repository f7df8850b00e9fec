/*
 * Streams sources into looping device buffers. play() opens the spare decoder on a source, finds
 * or creates a channel buffer of that format, swaps the decoder in and fills the buffer; after
 * that each tick fades the channel and refills what the play cursor has passed, until silence has
 * replaced all data. While playing, source and channel refer to each other, and the lock guards
 * this binding against the update thread. init() comes first, because play() and stop() do nothing
 * without a device. shutdown(true) rebuilds the device and keeps the groups if that succeeds;
 * shutdown(false) drops both.
 */
#include "audio/device.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/decoder.h"
#include "audio/source.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace s3 {

namespace sound = plat::sound;

plat::sound::Device* device = nullptr;
plat::sound::Buffer* primaryBuffer = nullptr;
plat::sound::Listener* listener = nullptr;
plat::WindowHandle hiddenWindow = nullptr;
plat::CriticalSection* lock = nullptr;
DeviceConfig config;
uint32_t groupCount = 0;
ChannelGroup* groups = nullptr;

namespace {

constexpr uint32_t kSpinCount = 5000;
constexpr uint32_t kTickMs = 17;
constexpr char16_t kWindowClass[] = u"s3hwndclass";

plat::Event* g_stopEvent = nullptr;
plat::Thread* g_updateThread = nullptr;
// One decoder more than there are channels: a sound is opened here before a channel is chosen for
// it.
std::unique_ptr<ChannelDecoder> g_spareDecoder;
Reporter g_reporter = &builtinReporter;
DecoderFactory g_decoderFactory = nullptr;
Source* g_autoRelease = nullptr;  // head of the auto-release list
bool g_manualTicks = false;
bool g_restarting = false;  // a restart's init is running: its failure keeps the lock
uint32_t g_lastTick = 0;
std::atomic<uint64_t> g_ticks{0};

std::unique_ptr<ChannelDecoder> makeDecoder() {
  return std::unique_ptr<ChannelDecoder>(g_decoderFactory ? g_decoderFactory() : new Decoder());
}

// Deletes the sources of the auto-release list that are not bound to a channel (every
// one with `all`), except `keep`, the source being played.
void sweepAutoRelease(bool all, const Source* keep) {
  // The link is the place that points to the source, so the head needs no case of its own.
  // Deleting a source runs its stop(), which enters the lock again under play(), so the lock has
  // to let its holder in twice.
  for (Source** link = &g_autoRelease; *link;) {
    Source* s = *link;
    if (s != keep && (all || s->channel < 0)) {
      *link = s->next;
      delete s;
    } else {
      link = &s->next;
    }
  }
}

sound::Vector toDevice(const Vect3f& v) {
  if (config.swapYZ) return {v.x, v.z, v.y};
  return {v.x, v.y, v.z};
}

// Both sides are cleared together; the source's -1 is what tells its owner that it has ended.
void unbind(Channel& c) {
  c.source->channel = -1;
  c.source = nullptr;
}

// Stops the buffer of a playing channel and frees the channel.
void stopChannel(Channel& c) {
  c.buffer->Stop();
  unbind(c);
}

void releaseBuffers(Channel& c) {
  if (c.buffer) c.buffer->Release();
  c.buffer = nullptr;
  c.buffer3D = nullptr;
  // play() matches free channels by format, so the format must not outlive the buffer.
  c.format = Format{};
  c.bufferSize = 0;
}

int readSource(void* user, void* buffer, uint32_t bytes) {
  return static_cast<Source*>(user)->read(buffer, bytes);
}

// Writes `n` bytes at `p`: decoded data while the decoder delivers, then silence.
void fill(Channel& c, uint8_t* p, uint32_t n) {
  uint32_t done = 0;
  bool restarted = false;
  bool deliveredSinceRestart = false;
  // silenceWritten is -1 while data comes. Once the data ends it counts silent bytes: 200 bytes of
  // data in a piece of 300 make it 100, and every later piece adds its full length.
  while (c.silenceWritten == -1 && done < n) {
    int got = c.decoder ? c.decoder->read(p + done, n - done) : 0;
    if (got < 0) got = 0;
    if (got > 0) deliveredSinceRestart = true;
    done += std::min<uint32_t>(static_cast<uint32_t>(got), n - done);
    if (done == n) return;
    // The data ended. A looping channel starts its source again, unless the restart
    // before this one brought nothing (empty data would loop for ever).
    const bool atEnd = c.source->atDataEnd();
    if (atEnd && c.decoder)
      if (const char* fault = c.decoder->endFault()) c.source->dataFault(fault);
    if (c.loop && (!restarted || deliveredSinceRestart)) {
      c.source->rewind(false);
      if (c.decoder->open(&readSource, c.source)) {
        restarted = true;
        deliveredSinceRestart = false;
        continue;
      }
      // A stream's next file follows its end mark: bytes there that do not decode.
      if (atEnd && c.decoder->refusedData()) c.source->dataFault(kNotASound);
    }
    c.silenceWritten = 0;
  }
  const uint32_t rest = n - done;
  // 8-bit samples are unsigned with their middle at 128; 16-bit ones are signed and rest at 0.
  std::memset(p + done, c.format.bitsPerSample == 8 ? 128 : 0, rest);
  c.silenceWritten += static_cast<int32_t>(rest);
}

// One step of a channel: its fade, its volume, the buffer refilled up to the play cursor,
// and its 3D placement. Runs under the lock.
void updateChannel(const ChannelGroup& g, Channel& c, float elapsed, bool immediate) {
  if (!c.source) return;
  // stop(2) sets a speed of -0.5 per second, so full level sinks to 0 in two seconds and the
  // channel stops at the first step below it.
  c.level += c.levelSpeed * elapsed;
  if (c.level < 0) {
    stopChannel(c);
    return;
  }
  if (c.level > 1) {
    c.level = 1;
    c.levelSpeed = 0;
  }
  c.buffer->SetVolume(gainToHundredths(c.source->volume * c.level * g.volume));
  uint32_t play = 0;
  if (sound::succeeded(c.buffer->GetCurrentPosition(&play, nullptr))) {
    // The stretch from the last write to the cursor. In a buffer of 1000, written up to 900 with
    // the cursor at 100, the unsigned difference wraps, and adding 1000 brings it to 200. At a
    // start both positions are equal, so the full 1000 is filled.
    uint32_t length = play - c.writePosition;
    if (play < c.writePosition || immediate) length += c.bufferSize;
    // A cursor that has not moved leaves nothing to write (a lock of no bytes would fail).
    if (length) {
      void* p1 = nullptr;
      void* p2 = nullptr;
      uint32_t n1 = 0, n2 = 0;
      sound::HResult hr = c.buffer->Lock(c.writePosition, length, &p1, &n1, &p2, &n2, 0);
      if (hr == sound::kBufferLost) {
        c.buffer->Restore();
        hr = c.buffer->Lock(c.writePosition, length, &p1, &n1, &p2, &n2, 0);
      }
      if (sound::succeeded(hr)) {
        fill(c, static_cast<uint8_t*>(p1), n1);
        // A stretch that runs past the buffer's end comes in two parts: in that example 900 to
        // 1000, then 0 to 100.
        if (p2) fill(c, static_cast<uint8_t*>(p2), n2);
        c.buffer->Unlock(p1, n1, p2, n2);
        // Moved only after a successful lock, so a failed one is made up for at a later tick.
        c.writePosition = play;
        if (c.silenceWritten >= static_cast<int32_t>(c.bufferSize)) {
          stopChannel(c);  // the last real sample has been played
          return;
        }
      }
    }
  }
  if (g.is3D && c.buffer3D) {
    sound::Buffer3DParams p;
    p.position = toDevice(c.source->position);
    p.velocity = toDevice(c.source->velocity);
    p.insideConeAngle = p.outsideConeAngle = 360;
    p.coneOrientation = {0, 0, 1};
    p.coneOutsideVolume = 0;
    p.minDistance = c.source->minDistance;
    p.maxDistance = c.source->maxDistance;
    p.mode = sound::mode3d::Normal;
    // A start is placed at once; the others wait for tick() to commit them together.
    c.buffer3D->SetAllParameters(p, immediate ? sound::kApplyImmediate : sound::kApplyDeferred);
  }
}

void startChannel(const ChannelGroup& g, Channel& c, float fadeSeconds) {
  uint32_t play = 0;
  c.buffer->GetCurrentPosition(&play, nullptr);
  c.writePosition = play;
  c.silenceWritten = -1;
  if (fadeSeconds == 0) {
    c.level = 1;
    c.levelSpeed = 0;
  } else {
    c.level = 0;
    c.levelSpeed = 1 / fadeSeconds;
  }
  Source* source = c.source;
  // Fills the whole buffer before Play(), so that nothing of the buffer's last sound is heard.
  updateChannel(g, c, 0, true);
  // A sound without data has ended within its first fill: its buffer is not started.
  if (!c.source) return;
  if (config.frequencyControl) {
    const float hz = static_cast<float>(c.decoder->format().sampleRate) * source->pitch;
    // The range test keeps the conversion defined: 44100 Hz at pitch 1.5 gives 66150.
    c.buffer->SetFrequency(hz > 0 && hz < 4294967296.0f ? static_cast<uint32_t>(hz) : 0);
  }
  // The device buffer loops in any case; whether the sound repeats is decided in fill().
  c.buffer->Play(0, 0, sound::kPlayLooping);
}

// Creates the buffer of a channel for a format. On failure the device is re-created and
// the creation tried once more; false when that fails too (the groups may be gone then).
bool createBuffer(ChannelGroup& g, Channel& c, const Format& f) {
  const sound::WaveFormat wf = sound::pcmFormat(f.channels, f.sampleRate, f.bitsPerSample);
  sound::BufferDesc desc;
  desc.flags = sound::caps::GetCurrentPosition2 | sound::caps::CtrlVolume;
  if (!config.window) desc.flags |= sound::caps::GlobalFocus;
  if (!config.hardwareMixing) desc.flags |= sound::caps::LocSoftware;
  if (config.frequencyControl) desc.flags |= sound::caps::CtrlFrequency;
  if (g.is3D) desc.flags |= sound::caps::Ctrl3D;
  desc.bufferBytes = channelBufferBytes(f, config.bufferSeconds);
  desc.format = &wf;
  sound::Buffer* b = nullptr;
  if (sound::failed(device->CreateSoundBuffer(desc, &b))) {
    // The restart runs with play()'s lock held and stops every sound. If it leaves no device, `g`
    // and `c` are gone with the groups, so nothing after that may touch them.
    shutdown(true);
    if (!device || sound::failed(device->CreateSoundBuffer(desc, &b))) {
      report(0, "Can't create sound buffer");
      return false;
    }
  }
  c.buffer = b;
  c.buffer3D = g.is3D ? b->buffer3D() : nullptr;
  c.bufferSize = desc.bufferBytes;
  c.format = f;
  return true;
}

void tick() {
  plat::CsLock hold(*lock);
  const uint32_t now = plat::multimediaTime();
  // Unsigned, so it holds when the millisecond counter wraps: from 4294967291 to 5 is 10 ms, or
  // 0.01 s.
  const float elapsed = static_cast<float>(now - g_lastTick) * 0.001f;
  for (uint32_t gi = 0; gi < groupCount; ++gi) {
    ChannelGroup& g = groups[gi];
    for (uint32_t ci = 0; ci < g.used; ++ci) updateChannel(g, g.channels[ci], elapsed, false);
  }
  if (listener) listener->CommitDeferredSettings();
  g_lastTick = now;
  g_ticks.fetch_add(1, std::memory_order_relaxed);
}

void updateThreadBody() {
  g_lastTick = plat::multimediaTime();
  while (!g_stopEvent->wait(kTickMs)) tick();
}

// Stops every bound channel and releases the buffers of every channel in use.
void releaseChannels() {
  for (uint32_t gi = 0; gi < groupCount; ++gi) {
    ChannelGroup& g = groups[gi];
    for (uint32_t ci = 0; ci < g.used; ++ci) {
      Channel& c = g.channels[ci];
      if (c.source) stopChannel(c);
      releaseBuffers(c);
    }
  }
}

void destroyGroups() {
  releaseChannels();
  delete[] groups;
  groups = nullptr;
  groupCount = 0;
  g_spareDecoder.reset();
}

}  // namespace

void builtinReporter(int level, const char* text) {
  std::fputs(level == 0 ? "s3 ERROR: " : "s3 warning: ", stderr);
  std::fputs(text, stderr);
  std::fputs("\n", stderr);
}

void setReporter(Reporter reporter) { g_reporter = reporter ? reporter : &builtinReporter; }

void report(int level, const char* text) { g_reporter(level, text); }

void setDecoderFactory(DecoderFactory factory) { g_decoderFactory = factory; }

int32_t gainToHundredths(float gain) {
  if (gain <= 0) return sound::kVolumeMin;
  if (gain >= 1) return 0;
  // Hundredths of a decibel, cut toward zero: a gain of 0.5 gives -602.06 and so -602. Zero has no
  // logarithm, hence the early return above.
  const double v = std::trunc(2000.0 * std::log10(static_cast<double>(gain)));
  return v < sound::kVolumeMin ? sound::kVolumeMin : static_cast<int32_t>(v);
}

uint32_t channelBufferBytes(const Format& f, float seconds) {
  const uint32_t align = f.blockAlign();
  const float bytesPerSecond = static_cast<float>(f.sampleRate * align);
  const uint32_t size = static_cast<uint32_t>(bytesPerSecond * seconds);
  // Down to a whole frame, then one more, so even 0 seconds leave room for one: 44100 Hz 16-bit
  // stereo for 0.5 s gives 88200 and then 88204.
  return size - size % align + align;
}

void init(const DeviceConfig& cfg, const GroupDesc* groupTable, uint32_t count) {
  if (&cfg != &config) config = cfg;
  // Survives a restart, whose caller holds it.
  if (!lock) lock = new plat::CriticalSection(kSpinCount);
  if (sound::failed(sound::createDevice(config.device, &device))) {
    shutdown(false);
    return;
  }
  plat::WindowHandle window = config.window;
  if (!window) {
    plat::WindowClass cls;
    cls.name = kWindowClass;
    plat::registerClass(cls);  // already there after a restart
    plat::WindowCreateParams wp;
    wp.className = kWindowClass;
    wp.style = plat::WS_POPUP;
    hiddenWindow = plat::createWindow(wp);
    window = hiddenWindow;
  }
  if (sound::failed(device->SetCooperativeLevel(window, sound::kCooperativePriority))) {
    shutdown(false);
    return;
  }
  sound::BufferDesc desc;
  desc.flags = sound::caps::PrimaryBuffer | sound::caps::Ctrl3D | sound::caps::CtrlVolume;
  if (sound::failed(device->CreateSoundBuffer(desc, &primaryBuffer))) {
    shutdown(false);
    return;
  }
  listener = primaryBuffer->listener();
  const sound::WaveFormat out = sound::pcmFormat(static_cast<uint16_t>(config.channels), config.sampleRate,
                                                 static_cast<uint16_t>(config.bitsPerSample));
  primaryBuffer->SetFormat(&out);
  // A restart passes no table and finds its groups still there, with channels and decoders.
  if (!groups && groupTable) {
    groupCount = count;
    groups = new ChannelGroup[count];
    for (uint32_t gi = 0; gi < count; ++gi) {
      ChannelGroup& g = groups[gi];
      g.capacity = groupTable[gi].channels;
      g.is3D = groupTable[gi].is3D;
      g.channels.reset(new Channel[g.capacity]);
      for (uint32_t ci = 0; ci < g.capacity; ++ci) g.channels[ci].decoder = makeDecoder();
    }
    g_spareDecoder = makeDecoder();
  }
  // Last, since a tick uses the lock, the groups and the listener set up above.
  if (!g_manualTicks) {
    g_stopEvent = new plat::Event(true, false);
    g_updateThread = new plat::Thread();
    g_updateThread->start(&updateThreadBody, plat::ThreadPriority::Highest, "orv-sound");
  } else {
    g_lastTick = plat::multimediaTime();
  }
}

void shutdown(bool restart) {
  if (g_updateThread) {
    g_stopEvent->set();
    // tick() may be waiting for this lock; joining without leaving it would never end. A restart
    // therefore needs the caller to hold the lock exactly once, and a final shutdown needs it not
    // held.
    if (restart) lock->leave();
    g_updateThread->join();
    delete g_updateThread;
    delete g_stopEvent;
    g_updateThread = nullptr;
    g_stopEvent = nullptr;
    if (restart) lock->enter();
  }
  // Before the groups go, because each deleted source stops its own channel through them.
  sweepAutoRelease(true, nullptr);
  // Final: the groups go with their decoders; restart: they stay, without buffers.
  if (!restart)
    destroyGroups();
  else
    releaseChannels();
  listener = nullptr;
  if (primaryBuffer) primaryBuffer->Release();
  primaryBuffer = nullptr;
  if (device) device->Release();
  device = nullptr;
  if (hiddenWindow) plat::destroyWindow(hiddenWindow);
  hiddenWindow = nullptr;
  if (restart) {
    // If init() fails now, it calls shutdown(false), which would delete the lock its caller still
    // holds; the flag prevents that.
    g_restarting = true;
    init(config, nullptr, 0);
    g_restarting = false;
  } else if (!g_restarting) {
    delete lock;
    lock = nullptr;
  }
}

bool deviceExists() { return device != nullptr; }

void recreateDevice() {
  if (!lock) return;
  plat::CriticalSection* held = lock;  // a failed restart keeps it for its holder
  held->enter();
  shutdown(true);
  held->leave();
}

void setListener(const Vect3f& position, const Vect3f& front, const Vect3f& top, const Vect3f* velocity,
                 float distanceFactor, float rolloffFactor, float dopplerFactor) {
  if (!listener) return;
  sound::ListenerParams p;
  p.position = toDevice(position);
  p.velocity = velocity ? toDevice(*velocity) : sound::Vector{};
  p.front = toDevice(front);
  p.top = toDevice(top);
  p.distanceFactor = distanceFactor;
  p.rolloffFactor = rolloffFactor;
  p.dopplerFactor = dopplerFactor;
  listener->SetAllParameters(p, sound::kApplyDeferred);
}

void setGroupVolume(int group, float volume) {
  if (!device) return;
  plat::CsLock hold(*lock);
  if (group >= 0 && static_cast<uint32_t>(group) < groupCount) groups[group].volume = volume;
}

// init() reads this when it decides about the thread, so a later change starts or stops nothing.
void setManualTicks(bool manual) { g_manualTicks = manual; }

void runUpdateTick() {
  if (device) tick();
}

uint64_t tickCount() { return g_ticks.load(std::memory_order_relaxed); }

bool updateThreadRunning() { return g_updateThread != nullptr; }

// ---- The channel side of a source ------------------------------------------------------

Source::~Source() { stop(0); }

void Source::rewind(bool start) {
  if (!start) report(0, "Can't loop sound since rewind() not implemented");
}

void Source::play(bool loop, float fadeSeconds) {
  if (!device) return;
  plat::CriticalSection* held = lock;
  plat::CsLock hold(*held);
  // Ended sources are deleted here, not by the tick, so they stay until the next play() or a
  // shutdown.
  sweepAutoRelease(false, this);
  if (group < 0 || static_cast<uint32_t>(group) >= groupCount) return;
  ChannelGroup* g = &groups[group];
  if (channel >= 0) {
    if (fadeSeconds > 0) {
      // This also turns a fade-out round: the level rises from where it is, and `loop` is not
      // looked at.
      g->channels[channel].levelSpeed = 1 / fadeSeconds;
      return;
    }
    report(0, "Sound source is already playing");
    return;
  }
  rewind(true);
  // Opened before a channel is chosen, since the choice needs the format and a refused sound then
  // costs no channel.
  if (!g_spareDecoder || !g_spareDecoder->open(&readSource, this)) {
    report(0, "Decoder error");
    if (g_spareDecoder && g_spareDecoder->refusedData()) dataFault(kNotASound);
    return;
  }
  const Format f = g_spareDecoder->format();
  Channel* chosen = nullptr;
  Channel* other = nullptr;
  int chosenIndex = -1, otherIndex = -1;
  for (uint32_t ci = 0; ci < g->used; ++ci) {
    Channel& c = g->channels[ci];
    if (c.source) continue;
    if (c.format == f) {
      chosen = &c;
      chosenIndex = static_cast<int>(ci);
      break;
    }
    other = &c;
    otherIndex = static_cast<int>(ci);
  }
  if (!chosen) {
    if (other) {
      releaseBuffers(*other);
      chosen = other;
      chosenIndex = otherIndex;
    } else if (g->used == g->capacity) {
      report(1, "Not enought slots to play sound");
      return;
    } else {
      // Slots are taken in order and `used` is never lowered, so a tick visits only slots that
      // have been taken once.
      chosenIndex = static_cast<int>(g->used++);
      chosen = &g->channels[chosenIndex];
    }
    // A failed creation may have re-created the device, or left none (and no groups).
    if (!createBuffer(*g, *chosen, f)) return;
  }
  // The channel's old decoder becomes the spare, ready to be opened again with the memory it has.
  std::swap(chosen->decoder, g_spareDecoder);
  // Both sides are bound before the start, as the first fill reads through the channel's source.
  chosen->source = this;
  channel = chosenIndex;
  chosen->loop = loop ? 1 : 0;
  startChannel(*g, *chosen, fadeSeconds);
}

// The list owns the source from here, so it must come from new and be registered once; twice would
// tie the list into a ring. As long as it is not playing, a play() of another source deletes it.
void registerAutoRelease(Source* source) {
  source->next = g_autoRelease;
  g_autoRelease = source;
}

void Source::stop(float fadeSeconds) {
  if (!device) return;
  // The update thread unbinds a source that has ended: the binding is read under the lock.
  plat::CsLock hold(*lock);
  if (channel < 0) return;
  Channel& c = groups[group].channels[channel];
  if (fadeSeconds != 0) {
    c.levelSpeed = -1 / fadeSeconds;
    return;
  }
  // When this returns, the update thread reads the source no more, so its bytes may go.
  stopChannel(c);
}

}  // namespace s3

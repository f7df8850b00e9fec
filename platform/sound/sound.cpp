/*
 * Mixes the playing buffers into 16-bit PCM and sends the result where setOutput chose. A device's
 * buffers are summed by mixLocked, which is reached from Device::mix, from the mixer thread or
 * from SDL's callback, and each buffer's cursor moves only there. Calls on buffers, listeners and
 * devices change plain state under g_mutex, so a mix sees each call's change whole or not at all.
 * SDL's devices are opened and closed without g_mutex, because closing one waits for a callback
 * that needs it. Released buffers stay as empty shells inside their device, and Device::Release
 * stops the output before it deletes everything.
 */
#include "platform/sound/sound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string>

#include <SDL.h>

#include "platform/thread.h"

namespace plat::sound {

namespace {

// One lock for every device and buffer: the audio code's update thread, the main thread
// and a real-time mixer thread all call in.
std::mutex g_mutex;
Faults g_faults;
// Set by createDevice and cleared when that same device is released; releasing another device
// leaves it alone.
Device* g_live = nullptr;
uint32_t g_misuseCount = 0;
std::vector<std::string> g_misuses;
Output g_output = Output::Manual;
// Read at each opening of a system output, but handed to SDL only when its audio subsystem is not
// running yet.
std::string g_driver;           // SDL's audio driver for the system output; empty: its choice
// Armed by setOutput and cleared by the first message, so repeated failures print one line.
bool g_sayNoOutput = false;     // the next failure of the system output is said
uint32_t g_keepSeconds = 2;

// SDL's audio subsystem: started by the first system output that opens, stopped with the
// last. Apart from g_mutex: closing an output waits for its pull, which takes g_mutex.
std::mutex g_sdlMutex;
// Counts open SDL devices, not Device objects: a failed opening adds nothing to it.
int g_sdlUsers = 0;

// Pulls of about 23 ms: with SDL's own buffering the mix is heard well within 100 ms of
// being made, and the channels' quarter-second rings stay far ahead of it.
constexpr uint16_t kPullFrames = 1024;

// Counts and records one wrong call, then hands back the failure code so that callers can return
// it directly. The caller must hold g_mutex. Past 100 texts the count still rises but no more text
// is stored, which bounds the memory.
HResult misuse(const char* what, HResult result = kInvalidCall) {
  ++g_misuseCount;
  if (g_misuses.size() < 100) g_misuses.emplace_back(what);
  return result;
}

// Block align must agree with channels and depth (2 channels of 16 bits give 4), because sampleAt
// steps by it and CreateSoundBuffer divides by it. The average byte rate is not checked, and
// nothing here computes with it.
bool validPcm(const WaveFormat& f) {
  return f.formatTag == kFormatPcm && (f.channels == 1 || f.channels == 2) &&
         (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec > 0 &&
         f.blockAlign == f.channels * f.bitsPerSample / 8;
}

// Turns hundredths of a decibel into an amplitude factor: -2000 is -20 dB, so 10^(-2000/2000) =
// 0.1, and 0 gives 1. The minimum is cut to exact zero, where the formula would still leave
// 0.00001.
float gainOf(int32_t hundredthsDb) {
  if (hundredthsDb <= kVolumeMin) return 0.0f;
  return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

Vector sub(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(const Vector& v) { return std::sqrt(dot(v, v)); }

// One sample of frame `frame`, channel `ch` of a buffer, as a float of the 16-bit range.
float sampleAt(const uint8_t* data, const WaveFormat& f, uint32_t frame, uint32_t ch) {
  const uint8_t* p = data + size_t(frame) * f.blockAlign;
  // 8-bit PCM is unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512, so
  // both depths add up on one scale.
  if (f.bitsPerSample == 8) return (static_cast<float>(p[ch]) - 128.0f) * 256.0f;
  int16_t s;
  // Copied rather than read through a cast pointer, which keeps the byte buffer free of alignment
  // and aliasing rules.
  std::memcpy(&s, p + ch * 2, 2);
  return static_cast<float>(s);
}

// A 3D setting: applied now, or kept until the listener's next commit.
template <class T>
void store(const T& params, uint32_t apply, T& now, T& deferred, bool& pending) {
  if (apply == kApplyDeferred) {
    deferred = params;
  } else {
    now = params;
  }
  // An immediate setting also drops one that was still waiting; otherwise the next commit would
  // put the older values over the newer ones.
  pending = apply == kApplyDeferred;
}

}  // namespace

WaveFormat pcmFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormat f;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// ---- The real-time mixer ---------------------------------------------------------------

struct Device::Mixer {
  // Set by Device::Release; the mixer loop ends when its wait reports it.
  Event stop{true, false};
  Thread thread;
};

// The system's audio output the device plays into, in the format it was opened with.
struct Device::SystemOutput {
  // Zero while nothing is open, which lets closeSystemOutput be called at any time and more than
  // once.
  SDL_AudioDeviceID id = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
};

// Trims the kept output to its newest part, and only once it has grown past twice that size, so
// the costly move to the front happens rarely. At 2 seconds of 44100 Hz stereo, 176400 samples are
// kept and the trim waits until there are more than 352800. Needs g_mutex.
void Device::keepLastSeconds() {
  const size_t keep = size_t(g_keepSeconds) * outputFormat_.samplesPerSec * outputFormat_.channels;
  if (output_.size() > 2 * keep) output_.erase(output_.begin(), output_.end() - keep);
}

// Starts the thread that stands in for an output by mixing as many frames as real time has used
// up. It captures this device and its Mixer by raw pointer, so Release must join it before either
// is destroyed.
void Device::startMixerThread() {
  mixer_.reset(new Device::Mixer());
  Device::Mixer* m = mixer_.get();
  m->thread.start([this, m] {
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    double owed = 0;
    while (!m->stop.wait(10)) {
      const auto now = clock::now();
      std::lock_guard<std::mutex> g(g_mutex);
      // Frames come from the measured time, not from the nominal wait, so a late wake-up is made
      // good in the same round. The rate is read under the lock because SetFormat may change it
      // between rounds.
      owed += std::chrono::duration<double>(now - last).count() * outputFormat_.samplesPerSec;
      last = now;
      const uint32_t frames = static_cast<uint32_t>(owed);
      // The fraction is carried over: 10.01 ms at 44100 Hz owe 441.441 frames, of which 441 are
      // mixed now and 0.441 counts towards the next round. Dropping it would make the cursors run
      // slow.
      owed -= frames;
      mixLocked(frames);
      keepLastSeconds();
    }
  }, ThreadPriority::Normal, "orv-mixer");
}

// Runs on the output's own thread whenever it needs more: the cursors advance by exactly
// what it takes.
void Device::pull(void* device, uint8_t* stream, int bytes) {
  // A fault on the output's thread is reported as on any thread of the game.
  adoptThisThread();
  Device* d = static_cast<Device*>(device);
  std::lock_guard<std::mutex> g(g_mutex);
  const SystemOutput& out = *d->system_;
  const uint32_t channels = out.channels;
  // Two bytes per sample, since the stream is opened as 16-bit.
  const uint32_t frames = static_cast<uint32_t>(bytes) / (2 * channels);
  // Between a change of the primary format and the output's reopening: silence.
  if (d->outputFormat_.channels != channels || d->outputFormat_.samplesPerSec != out.rate || frames == 0) {
    std::memset(stream, 0, static_cast<size_t>(bytes));
    return;
  }
  // Appends exactly this many frames to the kept output, so the newest samples at its end are the
  // ones to copy out. The trim has to come after the copy, as it may remove them when little or
  // nothing is kept.
  d->mixLocked(frames);
  const size_t samples = size_t(frames) * channels;
  std::memcpy(stream, d->output_.data() + (d->output_.size() - samples), samples * 2);
  // Clears leftover bytes that do not make up a whole frame.
  std::memset(stream + samples * 2, 0, static_cast<size_t>(bytes) - samples * 2);
  d->keepLastSeconds();
}

// Must be called without g_mutex: it closes the old output first, which waits for a running pull,
// and it takes the mutex itself to read the format. On failure the id stays 0 and no SDL user is
// counted, so the caller can drop system_ at once.
bool Device::openSystemOutput(std::string* error) {
  closeSystemOutput();
  std::string driver;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    // The format is copied so that pull can compare what SDL was opened with against the current
    // output format. No pull runs at this point, because the old output is already closed.
    system_->channels = outputFormat_.channels;
    system_->rate = outputFormat_.samplesPerSec;
    driver = g_driver;
  }
  std::lock_guard<std::mutex> s(g_sdlMutex);
  if (g_sdlUsers == 0 && SDL_AudioInit(driver.empty() ? nullptr : driver.c_str()) != 0) {
    *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(system_->rate);
  want.format = AUDIO_S16SYS;  // the mix is 16-bit whatever the primary format's depth
  want.channels = static_cast<uint8_t>(system_->channels);
  want.samples = kPullFrames;
  want.callback = &Device::pull;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts when the hardware plays another format.
  system_->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (system_->id == 0) {
    *error = SDL_GetError();
    // Undoes the SDL_AudioInit above when no other output needs the subsystem, keeping starts and
    // stops paired.
    if (g_sdlUsers == 0) SDL_AudioQuit();
    return false;
  }
  ++g_sdlUsers;
  // SDL opens devices paused; pulls begin only here.
  SDL_PauseAudioDevice(system_->id, 0);
  return true;
}

// Never call this with g_mutex held: SDL waits for the running pull, the pull waits for the mutex,
// and neither would finish.
void Device::closeSystemOutput() {
  if (!system_ || system_->id == 0) return;
  SDL_CloseAudioDevice(system_->id);  // waits for a pull in progress
  system_->id = 0;
  std::lock_guard<std::mutex> s(g_sdlMutex);
  if (--g_sdlUsers == 0) SDL_AudioQuit();
}

namespace {

// The first failure of the system output after it was chosen: the client plays on silent.
void sayNoOutput(const std::string& error) {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_sayNoOutput) return;
    g_sayNoOutput = false;
  }
  std::fprintf(stderr, "orvessa: the sound output could not open (%s), playing without sound\n", error.c_str());
}

}  // namespace

// ---- Buffer ------------------------------------------------------------------------------

Buffer::Buffer(Device& device, uint32_t flags, const WaveFormat& format, uint32_t bytes)
    : device_(device), flags_(flags), format_(format), data_(bytes, format.bitsPerSample == 8 ? 128 : 0) {
  // On a primary buffer the same flag grants the device's listener instead, so no 3D part is made
  // there.
  if ((flags & caps::Ctrl3D) && !(flags & caps::PrimaryBuffer)) part3D_.reset(new Buffer3D(*this));
}

Buffer::~Buffer() = default;

// The check each public call makes first, under g_mutex. It can work on a released buffer because
// the object itself lives as long as its device.
bool Buffer::usable(const char* call) {
  if (!released_) return true;
  misuse(call);
  return false;
}

HResult Buffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("GetCurrentPosition on a released buffer")) return kInvalidCall;
  if (flags_ & caps::PrimaryBuffer) return misuse("GetCurrentPosition on the primary buffer");
  // The fraction is cut off, so the offset always falls on a frame: position 10.5 in 16-bit stereo
  // gives byte 40. Both cursors are the same point, as the mixer reads nothing ahead of time that
  // it would have to protect.
  const uint32_t at = static_cast<uint32_t>(position_) * format_.blockAlign;
  if (play) *play = at;
  if (write) *write = at;
  return kOk;
}

// Hands out pointers straight into the sample data; nothing is copied. The caller writes there
// after the mutex is let go, and only the locked region, which mixBuffer refuses to read, keeps
// the mixer away from those bytes. One region can be locked at a time.
HResult Buffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                     uint32_t* bytes2, uint32_t /*flags*/) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("Lock on a released buffer")) return kInvalidCall;
  if (flags_ & caps::PrimaryBuffer) return misuse("Lock of the primary buffer");
  if (lost_) return kBufferLost;
  if (locked_) return misuse("Lock of a locked buffer");
  const uint32_t size = this->bytes();
  if (bytes == 0 || bytes > size || offset >= size || !part1 || !bytes1)
    return misuse("Lock outside the buffer", kInvalidParam);
  // The first part ends at the buffer's end and the rest starts over at byte 0: in 100 bytes, 40
  // from offset 80 give 20 and 20.
  const uint32_t first = std::min(bytes, size - offset);
  *part1 = data_.data() + offset;
  *bytes1 = first;
  if (part2) *part2 = bytes > first ? data_.data() : nullptr;
  if (bytes2) *bytes2 = bytes - first;
  if (bytes > first && !part2) return misuse("Lock wraps but takes one part", kInvalidParam);
  // Set only after every check has passed, so a failed call leaves no region to unlock.
  locked_ = true;
  lockedPart1_ = *part1;
  lockOffset_ = offset;
  lockBytes_ = bytes;
  return kOk;
}

HResult Buffer::Unlock(void* part1, uint32_t /*bytes1*/, void* /*part2*/, uint32_t /*bytes2*/) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("Unlock on a released buffer")) return kInvalidCall;
  // The region is recognised by its first pointer alone; the sizes passed in are ignored. The data
  // is already in place, so unlocking just lets the mixer read it again.
  if (!locked_ || part1 != lockedPart1_) return misuse("Unlock of a region that is not locked");
  locked_ = false;
  lockedPart1_ = nullptr;
  return kOk;
}

HResult Buffer::Restore() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("Restore on a released buffer")) return kInvalidCall;
  // Only the flag is cleared. Samples, cursor and playing state outlive the loss, so a buffer that
  // was playing goes on from where it stood.
  lost_ = false;
  return kOk;
}

HResult Buffer::Play(uint32_t /*reserved*/, uint32_t /*priority*/, uint32_t flags) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("Play on a released buffer")) return kInvalidCall;
  if (lost_) return kBufferLost;
  if ((flags_ & caps::PrimaryBuffer) && !(flags & kPlayLooping))
    return misuse("Play of the primary buffer without looping", kInvalidParam);
  // The cursor is not moved: play resumes where Stop left it, or from the start after a one-shot
  // has run out. Calling this on a playing buffer just changes whether it loops.
  playing_ = true;
  looping_ = (flags & kPlayLooping) != 0;
  return kOk;
}

HResult Buffer::Stop() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("Stop on a released buffer")) return kInvalidCall;
  playing_ = false;
  return kOk;
}

HResult Buffer::SetVolume(int32_t hundredthsDb) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("SetVolume on a released buffer")) return kInvalidCall;
  if (!(flags_ & caps::CtrlVolume)) return misuse("SetVolume without a volume control", kControlUnavailable);
  if (hundredthsDb < kVolumeMin || hundredthsDb > kVolumeMax)
    return misuse("SetVolume out of range", kInvalidParam);
  volume_ = hundredthsDb;
  return kOk;
}

HResult Buffer::GetVolume(int32_t* out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("GetVolume on a released buffer")) return kInvalidCall;
  if (out) *out = volume_;
  return kOk;
}

HResult Buffer::SetFrequency(uint32_t hz) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("SetFrequency on a released buffer")) return kInvalidCall;
  if (!(flags_ & caps::CtrlFrequency))
    return misuse("SetFrequency without a frequency control", kControlUnavailable);
  // The original-rate value is 0, below the minimum, so it has to be let through before the range
  // check.
  if (hz != kFrequencyOriginal && (hz < kFrequencyMin || hz > kFrequencyMax))
    return misuse("SetFrequency out of range", kInvalidParam);
  frequency_ = hz;
  return kOk;
}

HResult Buffer::GetFrequency(uint32_t* out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("GetFrequency on a released buffer")) return kInvalidCall;
  // A stored 0 means the format's own rate, and the caller gets that rate rather than the 0.
  if (out) *out = frequency_ ? frequency_ : format_.samplesPerSec;
  return kOk;
}

HResult Buffer::GetStatus(uint32_t* out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("GetStatus on a released buffer")) return kInvalidCall;
  uint32_t s = 0;
  if (playing_) s |= status::Playing;
  if (playing_ && looping_) s |= status::Looping;
  if (lost_) s |= status::BufferLost;
  if (out) *out = s;
  return kOk;
}

// Changes the output format for the whole device. The state changes under g_mutex, but the
// reopening happens after the block, since closing the old output would deadlock with it. In
// between, pull sees two different formats and plays silence.
HResult Buffer::SetFormat(const WaveFormat* format) {
  bool reopen = false;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!usable("SetFormat on a released buffer")) return kInvalidCall;
    if (!(flags_ & caps::PrimaryBuffer)) return misuse("SetFormat of a secondary buffer");
    if (!format || !validPcm(*format)) return kBadFormat;
    const WaveFormat& was = device_.outputFormat_;
    // A change of bit depth alone needs no reopening, because the mix is 16-bit in any case.
    reopen = device_.system_ && (format->channels != was.channels || format->samplesPerSec != was.samplesPerSec);
    format_ = *format;
    device_.outputFormat_ = *format;
    // What is kept is what the output played, in its format: the new one from now on.
    if (reopen) device_.output_.clear();
  }
  // The system output plays the new format; where it cannot, the mix goes on at real time
  // into memory, silent, so that the cursors still advance.
  std::string error;
  if (reopen && !device_.openSystemOutput(&error)) {
    sayNoOutput(error);
    // The opening has already failed, so no pull can still be using this object. With it gone, the
    // mixer thread becomes the only one to drive the cursors.
    device_.system_.reset();
    device_.startMixerThread();
  }
  return kOk;
}

Buffer3D* Buffer::buffer3D() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("buffer3D on a released buffer")) return nullptr;
  return part3D_.get();
}

// The listener belongs to the device and merely is reached through the primary buffer, so its
// settings survive that buffer's release.
Listener* Buffer::listener() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("listener on a released buffer")) return nullptr;
  if (!(flags_ & caps::PrimaryBuffer) || !(flags_ & caps::Ctrl3D)) return nullptr;
  return device_.listener_.get();
}

uint32_t Buffer::Release() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!usable("Release of a released buffer")) return 0;
  if (locked_) misuse("Release of a locked buffer");
  released_ = true;
  playing_ = false;
  // Swapping with an empty vector gives the memory back, which clearing would not. The object
  // remains in the device's list so that a late call finds released_ set instead of freed memory.
  std::vector<uint8_t>().swap(data_);  // the shell stays until the device goes
  // Makes room for a new primary buffer, as CreateSoundBuffer refuses a second one.
  if (device_.primary_ == this) device_.primary_ = nullptr;
  return 0;
}

void Buffer::loseNow() {
  std::lock_guard<std::mutex> g(g_mutex);
  lost_ = true;
}

// ---- 3D parts ----------------------------------------------------------------------------

HResult Buffer3D::SetAllParameters(const Buffer3DParams& params, uint32_t apply) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!owner_.usable("SetAllParameters on a released buffer")) return kInvalidCall;
  // A positive minimum distance keeps the divisor in mixBuffer's attenuation above zero. A maximum
  // below the minimum is accepted here and evened out there.
  if (params.size != 64 || params.minDistance <= 0 ||
      params.maxDistance <= 0 || params.mode > mode3d::Disable)
    return misuse("3D parameters out of range", kInvalidParam);
  store(params, apply, owner_.params3D_, owner_.deferred3D_, owner_.hasDeferred3D_);
  return kOk;
}

HResult Buffer3D::GetAllParameters(Buffer3DParams* out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!owner_.usable("GetAllParameters on a released buffer")) return kInvalidCall;
  if (out) *out = owner_.params3D_;
  return kOk;
}

HResult Listener::SetAllParameters(const ListenerParams& params, uint32_t apply) {
  std::lock_guard<std::mutex> g(g_mutex);
  // A rolloff below zero could bring the attenuation's divisor to zero or turn the gain negative.
  if (params.size != 64 || params.distanceFactor <= 0 || params.rolloffFactor < 0 || params.rolloffFactor > 10)
    return misuse("listener parameters out of range", kInvalidParam);
  store(params, apply, device_.listenerParams_, device_.deferredListener_, device_.hasDeferredListener_);
  return kOk;
}

HResult Listener::GetAllParameters(ListenerParams* out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (out) *out = device_.listenerParams_;
  return kOk;
}

// Listener and buffers change under one hold of the mutex, so no mix hears some sources moved and
// others not yet.
HResult Listener::CommitDeferredSettings() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (device_.hasDeferredListener_) device_.listenerParams_ = device_.deferredListener_;
  device_.hasDeferredListener_ = false;
  for (auto& b : device_.buffers_) {
    if (b->released_ || !b->hasDeferred3D_) continue;
    b->params3D_ = b->deferred3D_;
    b->hasDeferred3D_ = false;
  }
  return kOk;
}

// ---- Device ------------------------------------------------------------------------------

Device::Device() : listener_(new Listener(*this)), outputFormat_(pcmFormat(2, 44100, 16)) {}

// Defined here and not in the header because Mixer and SystemOutput, held by unique_ptr, are
// complete types only in this file.
Device::~Device() = default;

HResult createDevice(const Guid* /*device*/, Device** out) {
  if (!out) return kInvalidParam;
  *out = nullptr;
  Output output;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (g_faults.refuseDevice) return kNoDriver;
    output = g_output;
  }
  std::unique_ptr<Device> d(new Device());
  if (output == Output::System) {
    // No audio output: no driver, as a machine without a sound card has none.
    d->system_.reset(new Device::SystemOutput());
    std::string error;
    if (!d->openSystemOutput(&error)) {
      sayNoOutput(error);
      return kNoDriver;
    }
  }
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_live = d.get();
  }
  // Started last, once nothing can fail any more: a running thread would otherwise have to be
  // stopped before the device is dropped.
  if (output == Output::Memory) d->startMixerThread();
  *out = d.release();
  return kOk;
}

HResult Device::SetCooperativeLevel(WindowHandle window, uint32_t /*level*/) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_faults.refuseCooperativeLevel) return kAllocated;
  if (!window) return misuse("SetCooperativeLevel without a window", kInvalidParam);
  window_ = window;
  cooperative_ = true;
  return kOk;
}

HResult Device::CreateSoundBuffer(const BufferDesc& desc, Buffer** out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!out) return misuse("CreateSoundBuffer without a result", kInvalidParam);
  *out = nullptr;
  if (!cooperative_) return misuse("CreateSoundBuffer before SetCooperativeLevel");
  if (desc.size != 36) return misuse("CreateSoundBuffer with a wrong description size", kInvalidParam);
  // Only calls that got past the checks above use up an injected failure.
  if (g_faults.failBufferCreations > 0) {
    --g_faults.failBufferCreations;
    return kOutOfMemory;
  }
  if (desc.flags & caps::PrimaryBuffer) {
    if (desc.bufferBytes != 0 || desc.format) return misuse("primary buffer with a size or format", kInvalidParam);
    if (primary_) return misuse("a second primary buffer");
    // Has no sample data of its own; it starts with the device's current output format, which
    // SetFormat then replaces.
    auto b = std::unique_ptr<Buffer>(new Buffer(*this, desc.flags, outputFormat_, 0));
    primary_ = b.get();
    *out = b.get();
    buffers_.push_back(std::move(b));
    return kOk;
  }
  if (!desc.format || !validPcm(*desc.format)) return kBadFormat;
  // The upper bound also keeps the byte sums in mixBuffer's lock test well inside 32 bits.
  if (desc.bufferBytes < 4 || desc.bufferBytes > 0x0FFFFFFF || desc.bufferBytes % desc.format->blockAlign)
    return misuse("buffer size out of range", kInvalidParam);
  auto b = std::unique_ptr<Buffer>(new Buffer(*this, desc.flags, *desc.format, desc.bufferBytes));
  *out = b.get();
  // The list owns the buffer through a pointer, so the address given to the caller holds when the
  // list grows.
  buffers_.push_back(std::move(b));
  return kOk;
}

uint32_t Device::Release() {
  // The order matters: thread and output are stopped first, without g_mutex since both take it,
  // and only then may the device be deleted. All its buffers and the listener go with it, so
  // pointers to them end here.
  if (mixer_) {
    mixer_->stop.set();
    mixer_->thread.join();
  }
  closeSystemOutput();
  {
    std::lock_guard<std::mutex> g(g_mutex);
    for (auto& b : buffers_)
      if (!b->released_) misuse("a buffer still alive when its device is released");
    if (g_live == this) g_live = nullptr;
  }
  delete this;
  return 0;
}

void Device::mix(uint32_t frames) {
  std::lock_guard<std::mutex> g(g_mutex);
  mixLocked(frames);
}

// Adds up all audible buffers in float and appends the result to the kept output; g_mutex must be
// held. With nothing playing it still appends silence, so the output's length follows time.
void Device::mixLocked(uint32_t frames) {
  const uint32_t outCh = outputFormat_.channels;
  accumulator_.assign(size_t(frames) * outCh, 0.0f);
  for (auto& b : buffers_)
    if (!b->released_ && b.get() != primary_ && b->playing_ && !b->lost_) mixBuffer(*b, frames);
  const size_t at = output_.size();
  output_.resize(at + accumulator_.size());
  for (size_t i = 0; i < accumulator_.size(); ++i) {
    // Clipping waits until the sum is complete: 30000 + 30000 - 40000 comes out as 20000, whereas
    // clipping at each step would distort it.
    const float v = std::clamp(std::round(accumulator_[i]), -32768.0f, 32767.0f);
    output_[at + i] = static_cast<int16_t>(v);
  }
}

// Gains left and right of one buffer: its volume, and for a 3D buffer the distance
// attenuation and the pan of its direction as the listener hears it.
void Device::mixBuffer(Buffer& b, uint32_t frames) {
  const WaveFormat& f = b.format_;
  const uint32_t count = static_cast<uint32_t>(b.data_.size() / f.blockAlign);
  if (count == 0) return;
  float gain = gainOf(b.volume_);
  float left = 1.0f, right = 1.0f;
  if (b.part3D_ && b.params3D_.mode != mode3d::Disable) {
    const Buffer3DParams& p = b.params3D_;
    const ListenerParams& l = listenerParams_;
    Vector rel = p.position;
    // With the default axes, top (0,1,0) cross front (0,0,1) gives (1,0,0), the listener's right.
    Vector right3 = cross(l.top, l.front);  // x right, y up, z front
    if (p.mode == mode3d::Normal) {
      rel = sub(p.position, l.position);
    } else {
      // A head-relative position is already in the listener's own axes, so neither its place nor
      // its orientation counts.
      right3 = {1, 0, 0};
    }
    const float dist = length(rel);
    // std::clamp needs its bounds in order, hence the larger of the two distances as the upper
    // one.
    const float d = std::clamp(dist, p.minDistance, std::max(p.minDistance, p.maxDistance));
    // Full gain up to the minimum distance, then falling: minimum 2, distance 6 and rolloff 1 give
    // 2 / (2 + 4), a third. Beyond the maximum it falls no further.
    gain *= p.minDistance / (p.minDistance + l.rolloffFactor * (d - p.minDistance));
    const float rightLen = length(right3);
    // A source at the listener's own place has no direction, and top parallel to front gives no
    // right axis; both stay centred instead of dividing by zero.
    if (dist > 1e-6f && rightLen > 1e-6f) {
      // This is the cosine of the angle to the right axis. At 0.25, left drops to 0.75 while right
      // stays at 1, so the nearer side is never boosted.
      const float pan = std::clamp(dot(rel, right3) / (dist * rightLen), -1.0f, 1.0f);
      left = std::min(1.0f, 1.0f - pan);
      right = std::min(1.0f, 1.0f + pan);
    }
  }
  // A silent buffer still goes through the loop below, so its cursor keeps time with the others.
  if (gain <= 0.0f) left = right = 0.0f;
  const uint32_t outCh = outputFormat_.channels;
  // Source frames per output frame: 22050 Hz into 44100 Hz moves the cursor by 0.5, so every
  // second value is interpolated.
  const double step = double(b.frequency_ ? b.frequency_ : f.samplesPerSec) / outputFormat_.samplesPerSec;
  const uint8_t* data = b.data_.data();
  // The region a writer holds locked (behind the cursor, where it refills) is not read.
  const uint32_t size = static_cast<uint32_t>(b.data_.size());
  auto locked = [&b, &f, size](uint32_t frame) {
    // Measures the frame's distance from the lock's start around the ring. In 100 bytes with 40
    // locked from 80, byte 10 gives (10 + 100 - 80) % 100 = 30, which is inside, and byte 20 gives
    // 40, which is outside.
    return b.locked_ && (frame * f.blockAlign + size - b.lockOffset_) % size < b.lockBytes_;
  };
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t at = static_cast<uint32_t>(b.position_);
    const float frac = static_cast<float>(b.position_ - at);
    uint32_t next = at + 1;
    // A loop blends its last frame into its first; a one-shot repeats the last frame, so nothing
    // is read past the end.
    if (next >= count) next = b.looping_ ? 0 : at;
    // The neighbour counts too, because interpolation reads it. Returning leaves the cursor where
    // it is and the rest of this mix without this buffer; it stays playing and continues once
    // unlocked.
    if (locked(at) || locked(next)) return;
    float s[2] = {0, 0};
    for (uint32_t c = 0; c < f.channels; ++c) {
      const float a = sampleAt(data, f, at, c);
      s[c] = a + (sampleAt(data, f, next, c) - a) * frac;
    }
    if (f.channels == 1) s[1] = s[0];
    float* o = &accumulator_[size_t(i) * outCh];
    if (outCh == 2) {
      o[0] += s[0] * gain * left;
      o[1] += s[1] * gain * right;
    } else {
      // The average of both sides, so a centred mono source keeps its level.
      o[0] += 0.5f * (s[0] * left + s[1] * right) * gain;
    }
    b.position_ += step;
    if (b.position_ >= count) {
      if (!b.looping_) {
        b.playing_ = false;
        // A finished one-shot rewinds, so the next Play starts at the beginning.
        b.position_ = 0;
        return;
      }
      // A remainder rather than one subtraction, since a step can be longer than a very short
      // buffer. The fraction is kept, so the loop does not drift.
      b.position_ = std::fmod(b.position_, double(count));
    }
  }
}

// Returns a copy, because a mixer thread or a pull may append to and trim the original right after
// the lock is let go.
std::vector<int16_t> Device::output() const {
  std::lock_guard<std::mutex> g(g_mutex);
  return output_;
}

void Device::clearOutput() {
  std::lock_guard<std::mutex> g(g_mutex);
  output_.clear();
}

uint32_t Device::outputRate() const {
  std::lock_guard<std::mutex> g(g_mutex);
  return outputFormat_.samplesPerSec;
}

uint32_t Device::outputChannels() const {
  std::lock_guard<std::mutex> g(g_mutex);
  return outputFormat_.channels;
}

uint32_t Device::liveBufferCount() const {
  std::lock_guard<std::mutex> g(g_mutex);
  uint32_t n = 0;
  for (const auto& b : buffers_) n += b->released_ ? 0 : 1;
  return n;
}

// ---- Process-wide controls -------------------------------------------------------------

Faults& faults() { return g_faults; }

Device* liveDevice() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_live;
}

uint32_t misuseCount() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_misuseCount;
}

std::vector<std::string> misuses() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_misuses;
}

void clearMisuse() {
  std::lock_guard<std::mutex> g(g_mutex);
  g_misuseCount = 0;
  g_misuses.clear();
}

// Existing devices keep their kind of output, but the kept length applies to them from their next
// trim and the driver name is read again when their output reopens.
void setOutput(Output output, const char* driver, uint32_t keepSeconds) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_output = output;
  g_driver = driver ? driver : "";
  g_sayNoOutput = output == Output::System;
  g_keepSeconds = keepSeconds;
}

}  // namespace plat::sound

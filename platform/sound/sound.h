// The sound device the audio code talks to: a device that makes buffers, a primary
// buffer that carries the output format and the 3D listener, and secondary buffers that
// play in a loop and are refilled behind their play cursor, each with an optional 3D part.
//
// The device is headless but really mixes: every playing buffer is read at its play
// cursor, resampled to the output rate by its frequency (linear interpolation), scaled by
// its volume and, for 3D buffers, by the listener-relative distance attenuation (inverse
// distance between the minimum and maximum distance, times the listener's rolloff
// factor) and panned by its direction; the sum is clipped to 16 bits and appended to an
// output that tests read. Play cursors move only by mixing, and where the mix goes is
// chosen before the device is created (setOutput): tests call Device::mix by hand; a
// headless client runs a mixer thread at real time that keeps the last seconds of output
// and discards the rest; on a desktop the system's audio output (SDL2) pulls the mix as
// it plays it, so the cursors advance by what the output consumed, and the last seconds
// are kept as well. Without an audio output the device is refused (kNoDriver).
//
// Calls return an HResult; negative values are failures. Wrong use (locking a locked
// buffer, a lock outside the buffer, a call on a released buffer, a control the buffer
// was not made with) fails the call and is counted, so that a test can assert a clean run.
// Faults a test injects: the device refused, the cooperative level refused, buffer
// creation failing n times, a buffer lost until it is restored.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat::sound {

using HResult = int32_t;

inline constexpr HResult kOk = 0;
inline constexpr HResult kBufferLost = static_cast<HResult>(0x88780096u);
inline constexpr HResult kInvalidParam = static_cast<HResult>(0x80070057u);
inline constexpr HResult kInvalidCall = static_cast<HResult>(0x88780032u);
inline constexpr HResult kControlUnavailable = static_cast<HResult>(0x8878001Eu);
inline constexpr HResult kBadFormat = static_cast<HResult>(0x88780064u);
inline constexpr HResult kNoDriver = static_cast<HResult>(0x88780078u);
inline constexpr HResult kAllocated = static_cast<HResult>(0x8878000Au);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);

inline constexpr bool succeeded(HResult r) { return r >= 0; }
inline constexpr bool failed(HResult r) { return r < 0; }

// Buffer description flags.
namespace caps {
inline constexpr uint32_t PrimaryBuffer = 0x1;
inline constexpr uint32_t LocSoftware = 0x8;
inline constexpr uint32_t Ctrl3D = 0x10;
inline constexpr uint32_t CtrlFrequency = 0x20;
inline constexpr uint32_t CtrlVolume = 0x80;
inline constexpr uint32_t GlobalFocus = 0x8000;
inline constexpr uint32_t GetCurrentPosition2 = 0x10000;
}  // namespace caps

inline constexpr uint32_t kCooperativePriority = 2;
inline constexpr uint32_t kPlayLooping = 1;
namespace status {
inline constexpr uint32_t Playing = 0x1;
inline constexpr uint32_t BufferLost = 0x2;
inline constexpr uint32_t Looping = 0x4;
}  // namespace status
// When 3D settings take effect: at once, or at the listener's next commit.
inline constexpr uint32_t kApplyImmediate = 0;
inline constexpr uint32_t kApplyDeferred = 1;
namespace mode3d {
inline constexpr uint32_t Normal = 0;
inline constexpr uint32_t HeadRelative = 1;
inline constexpr uint32_t Disable = 2;
}  // namespace mode3d
inline constexpr int32_t kVolumeMin = -10000;  // hundredths of a decibel: silence
inline constexpr int32_t kVolumeMax = 0;
inline constexpr uint32_t kFrequencyOriginal = 0;
inline constexpr uint32_t kFrequencyMin = 100;
inline constexpr uint32_t kFrequencyMax = 200000;
inline constexpr uint16_t kFormatPcm = 1;

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

struct WaveFormat {
  uint16_t formatTag = kFormatPcm;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
};

// A PCM format with its block align and byte rate filled in.
WaveFormat pcmFormat(uint16_t channels, uint32_t rate, uint16_t bits);

struct BufferDesc {
  uint32_t size = 36;
  uint32_t flags = 0;
  uint32_t bufferBytes = 0;  // 0 for the primary buffer
  uint32_t reserved = 0;
  const WaveFormat* format = nullptr;  // null for the primary buffer
  Guid algorithm3D{};
};

struct Vector {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vector&, const Vector&) = default;
};

struct Buffer3DParams {
  uint32_t size = 64;
  Vector position;
  Vector velocity;
  uint32_t insideConeAngle = 360;
  uint32_t outsideConeAngle = 360;
  Vector coneOrientation{0, 0, 1};
  int32_t coneOutsideVolume = 0;
  float minDistance = 1.0f;
  float maxDistance = 1e9f;
  uint32_t mode = mode3d::Normal;
};

struct ListenerParams {
  uint32_t size = 64;
  Vector position;
  Vector velocity;
  Vector front{0, 0, 1};
  Vector top{0, 1, 0};
  float distanceFactor = 1.0f;
  float rolloffFactor = 1.0f;
  float dopplerFactor = 1.0f;
};

class Device;
class Buffer;

// The 3D part of a secondary buffer made with caps::Ctrl3D.
class Buffer3D {
 public:
  HResult SetAllParameters(const Buffer3DParams& params, uint32_t apply);
  // What the mixer uses now (deferred settings not yet committed are not included).
  HResult GetAllParameters(Buffer3DParams* out);

 private:
  friend class Buffer;
  friend class Device;
  explicit Buffer3D(Buffer& owner) : owner_(owner) {}
  Buffer& owner_;
};

// The listener of a primary buffer made with caps::Ctrl3D.
class Listener {
 public:
  HResult SetAllParameters(const ListenerParams& params, uint32_t apply);
  HResult GetAllParameters(ListenerParams* out);
  // Applies every deferred setting of the listener and of the device's 3D buffers.
  HResult CommitDeferredSettings();

 private:
  friend class Device;
  explicit Listener(Device& device) : device_(device) {}
  Device& device_;
};

class Buffer {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Play cursor and write cursor, bytes from the start of the buffer.
  HResult GetCurrentPosition(uint32_t* play, uint32_t* write);
  // A region of `bytes` from `offset`, wrapping to the start: the first part and, when it
  // wraps, the second. Until Unlock the buffer plays on, as a real device's does, but the
  // mixer never reads into the region: it stops short of it (the buffer's cursor waits).
  HResult Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
               uint32_t* bytes2, uint32_t flags);
  HResult Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);
  HResult Restore();
  HResult Play(uint32_t reserved, uint32_t priority, uint32_t flags);
  HResult Stop();
  HResult SetVolume(int32_t hundredthsDb);
  HResult GetVolume(int32_t* out);
  HResult SetFrequency(uint32_t hz);  // kFrequencyOriginal: the format's rate
  HResult GetFrequency(uint32_t* out);
  HResult GetStatus(uint32_t* out);
  HResult SetFormat(const WaveFormat* format);  // primary buffer: the output format
  // The 3D part (null without caps::Ctrl3D) and, for the primary buffer, the listener.
  Buffer3D* buffer3D();
  Listener* listener();
  // Drops the buffer; it must not be used afterwards (a use is counted as misuse).
  uint32_t Release();

  // ---- Test side ----
  // Lost at the next Lock or GetStatus until Restore; not mixed while lost.
  void loseNow();
  uint32_t flags() const { return flags_; }
  uint32_t bytes() const { return static_cast<uint32_t>(data_.size()); }
  const WaveFormat& format() const { return format_; }
  bool playing() const { return playing_; }

 private:
  friend class Device;
  friend class Buffer3D;
  friend class Listener;
  Buffer(Device& device, uint32_t flags, const WaveFormat& format, uint32_t bytes);
  bool usable(const char* call);  // counts a call on a released buffer

  Device& device_;
  uint32_t flags_;
  WaveFormat format_;
  std::vector<uint8_t> data_;
  bool released_ = false;
  bool playing_ = false;
  bool looping_ = false;
  bool lost_ = false;
  bool locked_ = false;
  void* lockedPart1_ = nullptr;
  uint32_t lockOffset_ = 0;  // the locked region
  uint32_t lockBytes_ = 0;
  double position_ = 0;  // play position in frames
  int32_t volume_ = 0;
  uint32_t frequency_ = 0;
  Buffer3DParams params3D_;
  Buffer3DParams deferred3D_;
  bool hasDeferred3D_ = false;
  std::unique_ptr<Buffer3D> part3D_;
};

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  HResult SetCooperativeLevel(WindowHandle window, uint32_t level);
  HResult CreateSoundBuffer(const BufferDesc& desc, Buffer** out);
  // Releases the device; buffers not released before go with it (counted as misuse).
  uint32_t Release();

  // ---- Test side ----
  // Mixes `frames` frames of every playing buffer into the output and moves their cursors.
  void mix(uint32_t frames);
  // Interleaved 16-bit output in the primary format's channel count and rate.
  std::vector<int16_t> output() const;
  void clearOutput();
  uint32_t outputRate() const;
  uint32_t outputChannels() const;
  uint32_t liveBufferCount() const;
  WindowHandle cooperativeWindow() const { return window_; }

 private:
  friend HResult createDevice(const Guid* device, Device** out);
  friend class Buffer;
  friend class Buffer3D;
  friend class Listener;
  struct Mixer;
  Device();
  void mixLocked(uint32_t frames);
  void mixBuffer(Buffer& b, uint32_t frames);

  std::vector<std::unique_ptr<Buffer>> buffers_;  // released ones stay until the device goes
  Buffer* primary_ = nullptr;
  std::unique_ptr<Listener> listener_;
  ListenerParams listenerParams_;
  ListenerParams deferredListener_;
  bool hasDeferredListener_ = false;
  WaveFormat outputFormat_;
  WindowHandle window_ = nullptr;
  bool cooperative_ = false;
  std::vector<int16_t> output_;
  std::vector<float> accumulator_;
  std::unique_ptr<Mixer> mixer_;
  struct SystemOutput;
  std::unique_ptr<SystemOutput> system_;
  // The system output's pull: `bytes` of the mix in the output format.
  static void pull(void* device, uint8_t* stream, int bytes);
  void keepLastSeconds();
  void startMixerThread();
  // (Re)opens the system output in the output format; false, with SDL's reason, when it
  // cannot open.
  bool openSystemOutput(std::string* error);
  void closeSystemOutput();
};

// Creates the device (null: the default device).
HResult createDevice(const Guid* device, Device** out);

// ---- Process-wide test controls ----

struct Faults {
  bool refuseDevice = false;
  bool refuseCooperativeLevel = false;
  uint32_t failBufferCreations = 0;  // the next n CreateSoundBuffer calls fail
};
Faults& faults();

// The device created last and not yet released (null when none).
Device* liveDevice();

// Misuse of any device or buffer since the last clear.
uint32_t misuseCount();
std::vector<std::string> misuses();  // the first 100
void clearMisuse();

// Where the mix of every device created from now on goes.
enum class Output : uint8_t {
  Manual,  // nowhere by itself: tests call Device::mix (the default)
  Memory,  // a mixer thread mixes at real time and keeps the last `keepSeconds` in memory
  System,  // the system's audio output (SDL2) pulls the mix at its own pace; the last
           // `keepSeconds` are kept in memory too
};
// `driver` names SDL's audio driver for Output::System (null: SDL_AUDIODRIVER or SDL's
// own choice; "disk" writes the stream to the file SDL_DISKAUDIOFILE names). When the
// system output cannot open, createDevice fails with kNoDriver and the first such failure
// after this call is said on standard error.
void setOutput(Output output, const char* driver = nullptr, uint32_t keepSeconds = 2);

}  // namespace plat::sound

// The sound system: the sound device, a fixed set of channel groups, each with a fixed
// number of channels (one looping device buffer each), and one update thread that keeps
// the channel buffers filled a quarter of a second ahead of their play cursors. A sound is
// a source (s3::Source) that delivers file bytes on request; playing binds it to a free
// channel of its group, whose decoder turns the bytes into PCM.
//
// All state is process-wide: there is no device object. One lock (a critical section with
// spin count 5000) guards every channel and source; the update thread holds it for a
// whole tick, the main thread for every start and stop. Every public operation first tests
// for the device and returns at once without one, so without a device the game is silent.
#pragma once
#include <cstdint>
#include <memory>

#include "core/math/vec.h"
#include "platform/critical_section.h"
#include "platform/sound/sound.h"
#include "platform/types.h"

namespace s3 {

class Source;

struct DeviceConfig {
  const plat::sound::Guid* device = nullptr;  // null: the default device
  uint8_t hardwareMixing = 0;     // 0: every channel buffer is mixed in software
  uint8_t swapYZ = 0;             // 1: y and z of positions and vectors are exchanged
  uint8_t frequencyControl = 0;   // 1: channel buffers get their frequency set at start
  uint32_t channels = 2;          // output format
  uint32_t sampleRate = 44100;
  uint32_t bitsPerSample = 16;
  uint32_t streamHalfSize = 0x80000;  // default half of a streamed source's ring, bytes
  float bufferSeconds = 0.25f;        // length of every channel buffer
  plat::WindowHandle window = nullptr;  // null: a hidden window of the system's own
};

// One entry of the group table given to init.
struct GroupDesc {
  uint32_t channels;
  uint8_t is3D;
};

// PCM format of a decoder or a channel buffer; compared as a whole.
struct Format {
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint32_t sampleRate = 0;
  friend bool operator==(const Format&, const Format&) = default;
  uint32_t blockAlign() const { return uint32_t(channels) * bitsPerSample / 8; }
};

// How a decoder pulls the bytes of its source: up to `bytes` into `buffer`, the count
// delivered (0 at the end).
using ReadFunction = int (*)(void* user, void* buffer, uint32_t bytes);

// What a channel needs of a decoder: open on a source (false when the data is refused),
// read PCM bytes (the count produced, fewer at the end of the data), and the format.
// How a damaged sound file is told (the damaged-input warning's "what is wrong; what is
// done instead").
inline constexpr char kNotASound[] = "not a sound the game plays; it is not heard";
inline constexpr char kCutShort[] = "cut short; what of it is there is played";
inline constexpr char kDamagedInside[] = "damaged inside; what of it before the damage is played";

class ChannelDecoder {
 public:
  virtual ~ChannelDecoder() = default;
  virtual bool open(ReadFunction read, void* user) = 0;
  virtual int read(void* buffer, uint32_t bytes) = 0;
  virtual Format format() const = 0;
  // Once the data has ended: what was wrong with it (fewer frames than its header
  // promised, a decoding error), or null.
  virtual const char* endFault() const { return nullptr; }
  // After a failed open: whether bytes were there and were refused (not merely missing).
  virtual bool refusedData() const { return false; }
};

// Makes the decoders of the channels and the spare; null (the default) gives them the
// decoder of the sound file forms (s3::Decoder, audio/decoder.h).
using DecoderFactory = ChannelDecoder* (*)();
void setDecoderFactory(DecoderFactory factory);

struct Channel {
  Source* source = nullptr;  // bound source, null when free
  plat::sound::Buffer* buffer = nullptr;
  plat::sound::Buffer3D* buffer3D = nullptr;  // only in a 3D group
  uint32_t writePosition = 0;  // byte offset written up to
  Format format;               // zero while there is no buffer
  uint32_t bufferSize = 0;
  int32_t silenceWritten = -1;  // -1 while the decoder delivers, else silent bytes since
  std::unique_ptr<ChannelDecoder> decoder;
  uint8_t loop = 0;
  float level = 0;       // fade level 0..1
  float levelSpeed = 0;  // per second, 0 = steady
};

struct ChannelGroup {
  std::unique_ptr<Channel[]> channels;
  uint32_t used = 0;  // channels brought into use, never given back
  uint32_t capacity = 0;
  uint8_t is3D = 0;
  float volume = 1.0f;
};

// The reporter: level 0 error, 1 warning. The built-in one writes "s3 ERROR: " or
// "s3 warning: " and the text to standard error.
using Reporter = void (*)(int level, const char* text);
void builtinReporter(int level, const char* text);
void setReporter(Reporter reporter);
void report(int level, const char* text);

// ---- The globals ----
extern plat::sound::Device* device;
extern plat::sound::Buffer* primaryBuffer;
extern plat::sound::Listener* listener;
extern plat::WindowHandle hiddenWindow;
extern plat::CriticalSection* lock;
extern DeviceConfig config;
extern uint32_t groupCount;
extern ChannelGroup* groups;

// Starts the device, creates the groups (first start only) and the update thread. No
// result: success shows as a device being present.
void init(const DeviceConfig& config, const GroupDesc* groupTable, uint32_t groupCount);
// restart false: the final shutdown; true: re-creates the device in place (the caller
// holds the lock), keeping groups, decoders and `used`, every source unbound.
void shutdown(bool restart);
bool deviceExists();
// Makes the device again in place, as a restart does (every source unbound, the groups
// kept), for a platform output chosen after start-up; without a device afterwards the
// game is silent. Nothing when the system has not started.
void recreateDevice();
// The listener, with y and z exchanged under swapYZ; committed by the next tick.
void setListener(const Vect3f& position, const Vect3f& front, const Vect3f& top, const Vect3f* velocity,
                 float distanceFactor, float rolloffFactor, float dopplerFactor);
// The volume of group g (0..1), set by the settings.
void setGroupVolume(int group, float volume);

// Hundredths of a decibel for a gain: -10000 at 0 and below, 0 at 1 and above.
int32_t gainToHundredths(float gain);
// Bytes of a channel buffer: `seconds` of the format in whole frames, plus one frame.
uint32_t channelBufferBytes(const Format& format, float seconds);

// ---- For tests and benchmarks ----
// With manual ticks set before init, init starts no update thread; runUpdateTick runs one
// tick (take the lock, update every channel in use by the time since the last tick,
// commit the listener).
void setManualTicks(bool manual);
void runUpdateTick();
// Ticks run since start-up.
uint64_t tickCount();
bool updateThreadRunning();

}  // namespace s3

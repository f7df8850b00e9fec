// The decoder of a channel: recognises a sound file by its first four bytes and turns it
// into 16-bit (or, for WAV and RAW, 8-bit) PCM. Four forms are read: FLAC (libFLAC's
// stream decoder), Ogg Vorbis (libvorbisfile on a non-seekable stream), RIFF WAVE with
// PCM data, and RAW: "RAW ", u16 channels, u16 bits per sample, u32 sample rate
// (little-endian), then PCM to the end of the source.
//
// Every format is refused unless the channel buffers can play it: one or two channels,
// 8 or 16 bits (FLAC and Ogg: 16), and a rate the device accepts. A decoding error in
// mid-stream ends the sound as if its data ended.
#pragma once
#include <FLAC/stream_decoder.h>

#include <cstdint>

#include "audio/device.h"

struct OggVorbis_File;

namespace s3 {

class Decoder : public ChannelDecoder {
 public:
  enum Kind : uint8_t { kNone = 0, kFlac = 1, kVorbis = 2, kWav = 3, kRaw = 4 };

  Decoder() = default;
  ~Decoder() override;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads the header through `read`; false when the data is refused.
  bool open(ReadFunction read, void* user) override;
  // Up to `bytes` of PCM, a whole number of frames; 0 for a count that is not one, and
  // fewer than asked once the data ends.
  int read(void* buffer, uint32_t bytes) override;
  Format format() const override { return pcmFormat; }
  const char* endFault() const override;
  bool refusedData() const override { return refused; }

  // Whether the channel buffers can play the format.
  static bool playable(const Format& f);

  FLAC__StreamDecoder* flac = nullptr;  // made on first FLAC use, reset when reused
  OggVorbis_File* vorbis = nullptr;     // made on first Ogg use, cleared when reused
  bool vorbisOpen = false;
  ReadFunction readFunction = nullptr;
  void* user = nullptr;
  uint8_t magic[4] = {};
  uint32_t magicLeft = 0;  // bytes of the magic still to hand to the decoding library
  Kind kind = kNone;       // kNone also once FLAC data has ended
  const int32_t* blockChannels[2] = {};  // the current FLAC block
  uint32_t available = 0;  // FLAC: samples left in the block; WAV: data bytes left
  uint32_t position = 0;   // FLAC: next sample of the block
  Format pcmFormat;
  uint32_t totalFrames = 0;  // FLAC and WAV; 0 for Ogg and RAW
  uint32_t frameSize = 0;
  uint64_t framesRead = 0;     // since the open
  bool refused = false;        // the last open had bytes and refused them
  bool damagedInside = false;  // a decoding error ended the data

  // The source's bytes for a decoding library: the rest of the magic first.
  int pull(void* buffer, uint32_t bytes);

 private:
  bool openFlac();
  bool openVorbis();
  bool openWav();
  bool openRaw();
  int readFrames(void* buffer, uint32_t bytes);
  int readFlac(int16_t* out, uint32_t frames);
};

}  // namespace s3

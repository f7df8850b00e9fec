/*
 * Turns a forward-only byte source into PCM. open() takes the first four bytes, picks a format by
 * them and lets that format's opener fill the PCM description; read() then delivers whole frames.
 * The two libraries get their bytes through callbacks that lead to pull(), which hands them the
 * four bytes again, while WAV and RAW read the source directly. FLAC arrives in blocks that
 * flacWrite() points to and readFlac() copies from. One object can be opened again and again, so
 * open() resets the state of the last use.
 */
#include "audio/decoder.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/sound/sound.h"

namespace s3 {

namespace {

constexpr uint32_t kSkipPiece = 1024;  // unknown WAV chunks are read away in pieces of this

// Built from single bytes, so the host's byte order does not matter: 0x44, 0xAC gives 0xAC44, or
// 44100.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened first: shifted as an int, a value of 128 or more would reach the sign
// bit.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Reads exactly `bytes` from the source; false on a short read.
bool readAll(const Decoder& d, void* buffer, uint32_t bytes) {
  // Bypasses pull(), so it starts after the four magic bytes.
  return d.readFunction(d.user, buffer, bytes) == static_cast<int>(bytes);
}

FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
  auto* d = static_cast<Decoder*>(client);
  // pull() counts in an int, hence the cap.
  const int n = d->pull(buffer, static_cast<uint32_t>(std::min<size_t>(*bytes, INT_MAX)));
  if (n < 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = static_cast<size_t>(n);
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* client) {
  auto* d = static_cast<Decoder*>(client);
  // A frame with other channels than the stream announced would be read past its arrays.
  if (frame->header.channels != d->pcmFormat.channels) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  // Only the pointers are kept; readFlac() uses the block up before it has the next one decoded.
  d->blockChannels[0] = buffer[0];
  d->blockChannels[1] = frame->header.channels == 2 ? buffer[1] : nullptr;
  d->available = frame->header.blocksize;
  d->position = 0;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  auto* d = static_cast<Decoder*>(client);
  const FLAC__StreamMetadata_StreamInfo& s = m->data.stream_info;
  d->pcmFormat.sampleRate = s.sample_rate;
  d->pcmFormat.channels = static_cast<uint16_t>(s.channels);
  d->pcmFormat.bitsPerSample = static_cast<uint16_t>(s.bits_per_sample);
  // A total of 0 means unknown in FLAC; endFault() then has nothing to compare.
  d->totalFrames = static_cast<uint32_t>(s.total_samples);
}

void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<Decoder*>(client)->damagedInside = true;
}

size_t vorbisRead(void* ptr, size_t size, size_t count, void* source) {
  const int n = static_cast<Decoder*>(source)->pull(ptr, static_cast<uint32_t>(std::min<size_t>(size * count, INT_MAX)));
  if (n < 0) {
    // libvorbisfile takes 0 with errno set for a read error, and 0 alone for the end.
    errno = 5;
    return 0;
  }
  return static_cast<size_t>(n);
}

}  // namespace

Decoder::~Decoder() {
  if (flac) FLAC__stream_decoder_delete(flac);
  if (vorbis) {
    ov_clear(vorbis);
    delete vorbis;
  }
}

bool Decoder::playable(const Format& f) {
  return (f.channels == 1 || f.channels == 2) && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
         f.sampleRate >= plat::sound::kFrequencyMin && f.sampleRate <= plat::sound::kFrequencyMax;
}

int Decoder::pull(void* buffer, uint32_t bytes) {
  if (magicLeft > 0) {
    // One call never mixes magic and source: asked for 3 bytes, it gives magic bytes 0 to 2; the
    // next call gives byte 3 alone, even if more are asked, and the one after reads the source.
    const uint32_t n = std::min(magicLeft, bytes);
    std::memcpy(buffer, magic + (4 - magicLeft), n);
    magicLeft -= n;
    return static_cast<int>(n);
  }
  return readFunction(user, buffer, bytes);
}

bool Decoder::open(ReadFunction read, void* source) {
  readFunction = read;
  user = source;
  kind = kNone;
  pcmFormat = Format{};
  totalFrames = 0;
  frameSize = 0;
  framesRead = 0;
  refused = false;
  damagedInside = false;
  available = 0;
  position = 0;
  blockChannels[0] = blockChannels[1] = nullptr;
  // Fewer than four bytes count as no data, not as refused data, so `refused` stays false.
  if (read(source, magic, 4) != 4) return false;
  magicLeft = 4;
  bool ok = false;
  if (std::memcmp(magic, "fLaC", 4) == 0)
    ok = openFlac();
  else if (std::memcmp(magic, "OggS", 4) == 0)
    ok = openVorbis();
  else if (std::memcmp(magic, "RIFF", 4) == 0)
    ok = openWav();
  else if (std::memcmp(magic, "RAW ", 4) == 0)
    ok = openRaw();
  if (!ok) {
    kind = kNone;
    refused = true;
    return false;
  }
  // Set only on success: until then it is 0, and readFrames() delivers nothing.
  frameSize = pcmFormat.blockAlign();
  return true;
}

bool Decoder::openFlac() {
  if (!flac && !(flac = FLAC__stream_decoder_new())) return false;
  // A decoder used before is reset, keeping its memory; one that cannot be is started anew.
  if (FLAC__stream_decoder_get_state(flac) != FLAC__STREAM_DECODER_UNINITIALIZED &&
      !FLAC__stream_decoder_reset(flac))
    FLAC__stream_decoder_finish(flac);
  // A reset decoder keeps its callbacks and this object's address from its earlier init; only a
  // new or finished one is set up here.
  if (FLAC__stream_decoder_get_state(flac) == FLAC__STREAM_DECODER_UNINITIALIZED &&
      FLAC__stream_decoder_init_stream(flac, &flacRead, nullptr, nullptr, nullptr, nullptr, &flacWrite,
                                       &flacMetadata, &flacError, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  // This runs flacMetadata(), which fills the format tested next.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(flac)) return false;
  if (pcmFormat.bitsPerSample != 16 || !playable(pcmFormat)) return false;
  available = 0;
  position = 0;
  kind = kFlac;
  return true;
}

bool Decoder::openVorbis() {
  if (!vorbis) vorbis = new OggVorbis_File();
  if (vorbisOpen) ov_clear(vorbis);
  vorbisOpen = false;
  // Without a close callback the source stays the caller's.
  const ov_callbacks callbacks{&vorbisRead, nullptr, nullptr, nullptr};
  if (ov_open_callbacks(this, vorbis, nullptr, 0, callbacks) != 0) return false;  // cleared by the library
  vorbisOpen = true;
  const vorbis_info* info = ov_info(vorbis, -1);
  if (!info) return false;
  // Out-of-range counts become 0, which playable() refuses; cut to 16 bits, 65537 would pass as 1.
  pcmFormat.channels = static_cast<uint16_t>(info->channels > 0 && info->channels <= 0xFFFF ? info->channels : 0);
  pcmFormat.sampleRate = info->rate > 0 ? static_cast<uint32_t>(std::min<long>(info->rate, UINT32_MAX)) : 0;
  pcmFormat.bitsPerSample = 16;
  totalFrames = 0;
  if (!playable(pcmFormat)) return false;
  kind = kVorbis;
  return true;
}

bool Decoder::openWav() {
  uint8_t h[32];
  if (!readAll(*this, h, sizeof h)) return false;
  // h: RIFF size, "WAVE", "fmt ", fmt size, format tag, channels, rate, byte rate,
  // block align, bits per sample.
  if (std::memcmp(h + 4, "WAVE", 4) != 0 || std::memcmp(h + 8, "fmt ", 4) != 0 || u32(h + 12) != 16 ||
      u16(h + 16) != plat::sound::kFormatPcm)
    return false;
  pcmFormat.channels = u16(h + 18);
  pcmFormat.sampleRate = u32(h + 20);
  const uint16_t blockAlign = u16(h + 28);
  pcmFormat.bitsPerSample = u16(h + 30);
  if (!playable(pcmFormat)) return false;
  uint8_t chunk[8];
  uint8_t discard[kSkipPiece];
  for (;;) {
    if (!readAll(*this, chunk, sizeof chunk)) return false;
    const uint32_t size = u32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      // Limits reading to this chunk, so chunks after the data are not played as sound.
      available = size;
      totalFrames = blockAlign ? size / blockAlign : 0;
      break;
    }
    // A chunk of odd size is followed by a pad byte.
    uint64_t skip = uint64_t(size) + (size & 1);
    // The source can only be read forward. A chunk of 2499 bytes has one pad byte and goes in
    // pieces of 1024, 1024 and 452. The 64-bit count keeps the largest size from wrapping to 0.
    while (skip > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(skip, kSkipPiece));
      if (!readAll(*this, discard, n)) return false;
      skip -= n;
    }
  }
  kind = kWav;
  return true;
}

bool Decoder::openRaw() {
  uint8_t h[8];
  if (!readAll(*this, h, sizeof h)) return false;
  pcmFormat.channels = u16(h);
  pcmFormat.bitsPerSample = u16(h + 2);
  pcmFormat.sampleRate = u32(h + 4);
  if (!playable(pcmFormat)) return false;
  totalFrames = 0;
  kind = kRaw;
  return true;
}

const char* Decoder::endFault() const {
  if (totalFrames && framesRead < totalFrames) return kCutShort;
  if (damagedInside) return kDamagedInside;
  return nullptr;
}

int Decoder::read(void* buffer, uint32_t bytes) {
  const int got = readFrames(buffer, bytes);
  // Frames, not bytes, so endFault() can compare with the total the header gave: 4096 bytes of
  // 16-bit stereo add 1024.
  if (got > 0 && frameSize) framesRead += uint32_t(got) / frameSize;
  return got;
}

int Decoder::readFrames(void* buffer, uint32_t bytes) {
  // The result is an int, so larger requests are refused; a request for part of a frame would
  // shift the channels of what follows.
  if (bytes == 0 || frameSize == 0 || bytes % frameSize != 0 || bytes > INT_MAX) return 0;
  switch (kind) {
    case kFlac:
      return readFlac(static_cast<int16_t*>(buffer), bytes / frameSize);
    case kVorbis: {
      auto* out = static_cast<char*>(buffer);
      uint32_t done = 0;
      int stream = 0;
      while (done < bytes) {
        // One call may return less than asked, so the loop gathers. The arguments ask for
        // little-endian, 2-byte, signed samples.
        const long n = ov_read(vorbis, out + done, static_cast<int>(bytes - done), 0, 2, 1, &stream);
        if (n < 0) damagedInside = true;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
      }
      return static_cast<int>(done);
    }
    case kWav: {
      const uint32_t n = std::min(bytes, available);
      available -= n;
      return readFunction(user, buffer, n);
    }
    case kRaw:
      return readFunction(user, buffer, bytes);
    case kNone:
      break;
  }
  return 0;
}

int Decoder::readFlac(int16_t* out, uint32_t frames) {
  const uint32_t channels = pcmFormat.channels;
  uint32_t done = 0;
  while (done < frames) {
    if (position >= available) {
      // The block is used up: decode the next one; none (the end or an error) ends the data.
      available = 0;
      position = 0;
      // A step that brings no block, through an error or the end, sets kind to kNone, so later
      // reads give 0 until the next open().
      if (kind != kFlac || !FLAC__stream_decoder_process_single(flac) || available == 0) {
        kind = kNone;
        break;
      }
    }
    // Counts are per channel: 5000 frames from a fresh block of 4096 take all of it, then 904 from
    // the next.
    const uint32_t n = std::min(frames - done, available - position);
    const int32_t* left = blockChannels[0] + position;
    int16_t* o = out + size_t(done) * channels;
    if (channels == 1) {
      for (uint32_t i = 0; i < n; ++i) o[i] = static_cast<int16_t>(left[i]);
    } else {
      const int32_t* right = blockChannels[1] + position;
      for (uint32_t i = 0; i < n; ++i) {
        o[2 * i] = static_cast<int16_t>(left[i]);
        o[2 * i + 1] = static_cast<int16_t>(right[i]);
      }
    }
    position += n;
    done += n;
  }
  return static_cast<int>(done * frameSize);
}

}  // namespace s3

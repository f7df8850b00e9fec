/*
 * Builds whole sound files in memory out of computed samples. tone() and chord() make interleaved
 * 16-bit samples. bytesOf() and eightBit() turn such samples into PCM bytes, which wavFile() and
 * rawFile() put behind headers written field by field, while flacFile() and vorbisFile() take the
 * samples themselves and run them through the real encoders. No state is kept between calls, and
 * the functions that derive a frame count divide by the channel count, so it must not be zero. An
 * encoder that refuses its settings ends the process.
 */
#include "audio/tests/sound_files.h"

#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace s3::testing {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Low byte first, whatever the machine's own order: 0x1234 becomes 34 12. Bits above the sixteenth
// are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Reads four characters without looking for an end, so the id must hold that many.
void putId(std::vector<uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

// Also called from finish() for the last block. There is no seek callback, so the encoder cannot
// return to its header once it is written.
FLAC__StreamEncoderWriteStatus flacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                         uint32_t, void* client) {
  auto* out = static_cast<std::vector<uint8_t>*>(client);
  out->insert(out->end(), buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The page points into memory that the ogg stream reuses, so both pieces are copied before the
// next call on it.
void appendPage(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

std::vector<int16_t> tone(uint32_t rate, uint16_t channels, uint32_t frames) {
  std::vector<int16_t> out;
  out.reserve(size_t(frames) * channels);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * kPi * 1000.0 * i / rate)));
    for (uint16_t c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

std::vector<int16_t> chord(uint32_t rate, uint16_t channels, uint32_t frames) {
  std::vector<int16_t> out;
  out.reserve(size_t(frames) * channels);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < channels; ++c) {
      const double base = c == 0 ? 440.0 : 660.0;
      double v = 0;
      // Three sines of 6000 sum to at most 18000, within 16 bits. The left channel gets 440, 550
      // and 660 Hz.
      for (double ratio : {1.0, 1.25, 1.5}) v += 6000.0 * std::sin(2 * kPi * base * ratio * i / rate);
      out.push_back(static_cast<int16_t>(std::lround(v)));
    }
  return out;
}

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

std::vector<uint8_t> eightBit(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size());
  // Maps -32768 to 0, 0 to 128 and 32767 to 255.
  for (int16_t s : samples) out.push_back(static_cast<uint8_t>((s >> 8) + 128));
  return out;
}

std::vector<uint8_t> flacFile(const std::vector<int32_t>& samples, uint16_t channels, uint16_t bits, uint32_t rate) {
  std::vector<uint8_t> out;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
  FLAC__stream_encoder_set_channels(e, channels);
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, rate);
  FLAC__stream_encoder_set_compression_level(e, 5);
  // Goes into the header as the stream's length, which cannot be corrected afterwards.
  FLAC__stream_encoder_set_total_samples_estimate(e, frames);
  if (FLAC__stream_encoder_init_stream(e, &flacWrite, nullptr, nullptr, nullptr, &out) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    std::abort();
  // Counts frames, not single values: 2000 stereo values are 1000 frames.
  if (frames && !FLAC__stream_encoder_process_interleaved(e, samples.data(), frames)) std::abort();
  // Flushes the block still held by the encoder; `out` is complete only after this.
  FLAC__stream_encoder_finish(e);
  FLAC__stream_encoder_delete(e);
  return out;
}

std::vector<uint8_t> flacFile(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate) {
  return flacFile(std::vector<int32_t>(samples.begin(), samples.end()), channels, 16, rate);
}

std::vector<uint8_t> vorbisFile(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, static_cast<long>(rate), 0.4f) != 0) std::abort();
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  // A fixed serial number keeps the stream's pages alike from run to run.
  ogg_stream_init(&os, 0x5EED);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  // Flushing forces the three header packets out, so that audio starts on a fresh page, as Ogg
  // Vorbis requires.
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) appendPage(out, page);

  const size_t frames = samples.size() / channels;
  size_t at = 0;
  bool eos = false;
  while (!eos) {
    // 2500 frames go in as 1024, 1024 and 452; the following 0 announces the end, after which the
    // encoder marks its last packet.
    const size_t n = std::min<size_t>(1024, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** in = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (uint16_t c = 0; c < channels; ++c) in[c][i] = samples[(at + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) {
          appendPage(out, page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
    // Without this, a stream whose end page never showed up would loop forever.
    if (n == 0 && !eos) {
      while (ogg_stream_flush(&os, &page)) appendPage(out, page);
      eos = true;
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  // Comes last because the encoder state cleared above refers to it.
  vorbis_info_clear(&vi);
  return out;
}

std::vector<uint8_t> wavFile(const std::vector<uint8_t>& pcm, uint16_t channels, uint16_t bits, uint32_t rate,
                             const std::vector<Chunk>& before) {
  std::vector<uint8_t> body;
  putId(body, "WAVE");
  putId(body, "fmt ");
  put32(body, 16);
  put16(body, 1);
  put16(body, channels);
  put32(body, rate);
  // 44100 Hz, stereo, 16 bits: 176400 bytes a second, 4 bytes a frame.
  put32(body, rate * channels * bits / 8);
  put16(body, channels * bits / 8);
  put16(body, bits);
  for (const Chunk& c : before) {
    putId(body, c.id.c_str());
    // The size field leaves out the pad byte: a chunk of 3 says 3 but takes 4.
    put32(body, c.size);
    for (uint32_t i = 0; i < c.size; ++i) body.push_back(static_cast<uint8_t>(i * 7));
    if (c.size & 1) body.push_back(0);
  }
  putId(body, "data");
  put32(body, static_cast<uint32_t>(pcm.size()));
  body.insert(body.end(), pcm.begin(), pcm.end());
  std::vector<uint8_t> out;
  putId(out, "RIFF");
  // Counts from "WAVE" on, so the body is built first: 100 PCM bytes without extra chunks give 4 +
  // 24 + 8 + 100 = 136.
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> rawFile(const std::vector<uint8_t>& pcm, uint16_t channels, uint16_t bits, uint32_t rate) {
  std::vector<uint8_t> out;
  putId(out, "RAW ");
  put16(out, channels);
  put16(out, bits);
  put32(out, rate);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace s3::testing

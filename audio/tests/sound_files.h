// Sound files of our own for the decoder tests, the benchmark and the fuzz corpus: a
// 1 kHz tone and a short chord as 16-bit PCM, encoded as FLAC (libFLAC's encoder), Ogg
// Vorbis (libvorbisenc), RIFF WAVE with chunks before "data", and RAW.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace s3::testing {

// Interleaved 16-bit samples: a 1 kHz sine of amplitude 12000 in every channel.
std::vector<int16_t> tone(uint32_t rate, uint16_t channels, uint32_t frames);
// Three notes together (a major chord around 440 Hz), the right channel a fifth above the
// left when stereo.
std::vector<int16_t> chord(uint32_t rate, uint16_t channels, uint32_t frames);
// Little-endian bytes of 16-bit samples.
std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples);
// 8-bit unsigned samples from 16-bit ones (the top byte, offset by 128).
std::vector<uint8_t> eightBit(const std::vector<int16_t>& samples);

// FLAC of `samples` (interleaved, each already within `bits`).
std::vector<uint8_t> flacFile(const std::vector<int32_t>& samples, uint16_t channels, uint16_t bits, uint32_t rate);
std::vector<uint8_t> flacFile(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate);
// Ogg Vorbis at quality 0.4.
std::vector<uint8_t> vorbisFile(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate);

struct Chunk {
  std::string id;  // four characters
  uint32_t size;   // filled with a counting byte pattern; odd sizes get their pad byte
};
// RIFF WAVE of PCM bytes, with `before` chunks between "fmt " and "data".
std::vector<uint8_t> wavFile(const std::vector<uint8_t>& pcm, uint16_t channels, uint16_t bits, uint32_t rate,
                             const std::vector<Chunk>& before = {});
// "RAW " with its header and the PCM bytes.
std::vector<uint8_t> rawFile(const std::vector<uint8_t>& pcm, uint16_t channels, uint16_t bits, uint32_t rate);

}  // namespace s3::testing

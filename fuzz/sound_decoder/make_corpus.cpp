// Writes the seed corpus of the sound decoder's fuzz target: short sounds of our own in
// every form the decoder reads (see scripts/make-sound-corpus).
#include <cstdio>
#include <string>
#include <vector>

#include "audio/tests/sound_files.h"

using namespace s3::testing;

// Takes one argument, the output folder, which must already exist because fopen creates files but
// not folders. Exits with 2 on a wrong argument count and 1 at the first file that fails, leaving
// those already written.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const std::vector<int16_t> monoTone = tone(22050, 1, 441);
  const std::vector<int16_t> stereoChord = chord(22050, 2, 441);
  std::vector<int32_t> wide(monoTone.begin(), monoTone.end());
  // Scales 16-bit samples to the 24-bit range: -32768 becomes -8388608, the lowest 24-bit value,
  // and 32767 becomes 8388352, just under the highest.
  for (int32_t& v : wide) v *= 256;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } files[] = {
      {"tone_mono16.flac", flacFile(monoTone, 1, 22050)},
      {"chord_stereo16.flac", flacFile(stereoChord, 2, 22050)},
      {"tone_mono24.flac", flacFile(wide, 1, 24, 22050)},
      {"tone_mono.ogg", vorbisFile(monoTone, 1, 22050)},
      {"chord_stereo.ogg", vorbisFile(stereoChord, 2, 22050)},
      {"tone_mono8_list.wav", wavFile(eightBit(monoTone), 1, 8, 22050, {{"LIST", 1500}})},
      {"chord_stereo16_odd_chunk.wav", wavFile(bytesOf(stereoChord), 2, 16, 22050, {{"junk", 7}})},
      {"chord_stereo16.raw", rawFile(bytesOf(stereoChord), 2, 16, 22050)},
      {"tone_mono8.raw", rawFile(eightBit(monoTone), 1, 8, 22050)},
  };
  for (const auto& f : files) {
    FILE* out = std::fopen((dir + "/" + f.name).c_str(), "wb");
    // fclose is tested too, since buffered bytes may reach the disk only then and a full disk
    // would otherwise go unnoticed.
    if (!out || std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size() || std::fclose(out) != 0) {
      std::perror(f.name);
      return 1;
    }
  }
  return 0;
}

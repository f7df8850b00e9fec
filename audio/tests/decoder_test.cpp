// The decoder over sound files made here: FLAC, WAV and RAW decode sample for sample to
// what was encoded; Ogg Vorbis equals a plain ov_read decode of the same file.
#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/decoder.h"
#include "audio/tests/sound_files.h"

namespace s3::testing {
namespace {

// A file in memory as a decoder's source, logging the size of every request.
struct Bytes {
  explicit Bytes(std::vector<uint8_t> d) : data(std::move(d)) {}
  // Copies what is left, up to the size asked for, and returns the count; at the end of the data
  // it returns 0. It can only move forward, so a decoder has to read through whatever it wants to
  // skip.
  static int read(void* user, void* buffer, uint32_t bytes) {
    auto* b = static_cast<Bytes*>(user);
    // The size asked for is logged before it is cut to what remains, so the log shows the
    // decoder's requests and not the bytes delivered.
    b->requests.push_back(bytes);
    // The position never passes the size of the data, so this subtraction cannot wrap around.
    const size_t n = std::min<size_t>(bytes, b->data.size() - b->at);
    if (n) std::memcpy(buffer, b->data.data() + b->at, n);
    b->at += n;
    return static_cast<int>(n);
  }
  std::vector<uint8_t> data;
  size_t at = 0;
  std::vector<uint32_t> requests;
};

// Everything the decoder delivers in requests of `frames` frames.
std::vector<uint8_t> decodeAll(Decoder& d, uint32_t frames = 1000) {
  std::vector<uint8_t> out;
  // The chunk holds whole frames, since a read of any other size returns 0 and would look like the
  // end of the sound.
  std::vector<uint8_t> chunk(size_t(frames) * d.frameSize);
  for (;;) {
    const int n = d.read(chunk.data(), static_cast<uint32_t>(chunk.size()));
    EXPECT_GE(n, 0);
    // A negative count has already failed the check above; leaving here as well keeps an error
    // from looping forever.
    if (n <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}

// An independent decode of an Ogg Vorbis file: a plain ov_read loop.
std::vector<uint8_t> plainVorbis(const std::vector<uint8_t>& file) {
  Bytes b(file);
  OggVorbis_File vf;
  // The lambda puts ov_read's arguments in the order Bytes::read takes. Without a seek callback
  // the library treats the source as a stream that only runs forward, and without a close callback
  // the caller keeps the source.
  const ov_callbacks cb{[](void* p, size_t s, size_t n, void* u) -> size_t {
                          return static_cast<size_t>(Bytes::read(u, p, static_cast<uint32_t>(s * n)));
                        },
                        nullptr, nullptr, nullptr};
  std::vector<uint8_t> out;
  // A file that does not open gives an empty result, which callers have to rule out before
  // comparing with it.
  if (ov_open_callbacks(&b, &vf, nullptr, 0, cb) != 0) return out;
  char buffer[4096];
  int stream = 0;
  // The ov_read call below asks for little-endian, 2-byte, signed samples, and its loop ends on 0
  // at the end of the stream or on a negative error.
  long n;
  while ((n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &stream)) > 0) out.insert(out.end(), buffer, buffer + n);
  ov_clear(&vf);
  return out;
}

// Takes the file by value, so the caller's copy stays whole and can be cut again at another place.
std::vector<uint8_t> cut(std::vector<uint8_t> file, size_t size) {
  file.resize(size);
  return file;
}

constexpr uint32_t kFrames = 4410;  // 0.1 s at 44.1 kHz

TEST(Decoder, DecodesEveryFormToItsSamples) {
  const std::vector<int16_t> monoTone = tone(44100, 1, kFrames);
  const std::vector<int16_t> stereoChord = chord(22050, 2, kFrames);
  // Vorbis is lossy, so its output cannot be compared with the tone that went in; the files are
  // kept here to be decoded a second time by the plain loop.
  const std::vector<uint8_t> vorbisMono = vorbisFile(monoTone, 1, 44100);
  const std::vector<uint8_t> vorbisStereo = vorbisFile(stereoChord, 2, 22050);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    Format format;
    Decoder::Kind kind;
    // FLAC and WAV files give their length when opened; for Ogg Vorbis and RAW the decoder leaves
    // 0, so 0 stands for an unknown length and not for an empty sound.
    uint32_t totalFrames;
    std::vector<uint8_t> pcm;
  } cases[] = {
      {"flac mono", flacFile(monoTone, 1, 44100), {1, 16, 44100}, Decoder::kFlac, kFrames, bytesOf(monoTone)},
      {"flac stereo", flacFile(stereoChord, 2, 22050), {2, 16, 22050}, Decoder::kFlac, kFrames, bytesOf(stereoChord)},
      {"ogg mono", vorbisMono, {1, 16, 44100}, Decoder::kVorbis, 0, plainVorbis(vorbisMono)},
      {"ogg stereo", vorbisStereo, {2, 16, 22050}, Decoder::kVorbis, 0, plainVorbis(vorbisStereo)},
      {"wav 16 stereo, LIST of 3000",
       wavFile(bytesOf(stereoChord), 2, 16, 22050, {{"LIST", 3000}}), {2, 16, 22050}, Decoder::kWav, kFrames,
       bytesOf(stereoChord)},
      {"wav 8 mono, odd chunks", wavFile(eightBit(monoTone), 1, 8, 44100, {{"LIST", 3001}, {"junk", 7}}),
       {1, 8, 44100}, Decoder::kWav, kFrames, eightBit(monoTone)},
      {"raw 16 stereo", rawFile(bytesOf(stereoChord), 2, 16, 22050), {2, 16, 22050}, Decoder::kRaw, 0,
       bytesOf(stereoChord)},
      {"raw 8 mono", rawFile(eightBit(monoTone), 1, 8, 44100), {1, 8, 44100}, Decoder::kRaw, 0, eightBit(monoTone)},
  };
  Decoder d;  // one decoder for all: each library's state is reused from file to file
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes b(k.file);
    ASSERT_TRUE(d.open(&Bytes::read, &b));
    EXPECT_EQ(d.format(), k.format);
    EXPECT_EQ(d.kind, k.kind);
    EXPECT_EQ(d.totalFrames, k.totalFrames);
    EXPECT_EQ(d.frameSize, k.format.blockAlign());
    // Guards the comparison below: if the plain Vorbis decode had failed, two empty results would
    // pass as equal.
    ASSERT_FALSE(k.pcm.empty());
    // 333 does not divide 4410, so the last request, after 13 full ones with 4329 frames, finds
    // only 81 and must deliver just those.
    EXPECT_EQ(decodeAll(d, 333), k.pcm);
    EXPECT_EQ(b.at, b.data.size());
    // After the end: nothing, and a count that is not whole frames gives 0 anyway.
    uint8_t spare[64];
    EXPECT_EQ(d.read(spare, 4 * d.frameSize), 0);
  }
}

// Chunks ahead of the data are skipped by reading them in pieces of at most 1024 bytes: 3000 goes
// as 1024, 1024 and 952. An odd size takes its pad byte along, so 5 is read as 6. Each 8 is a
// chunk header, the last one that of the data chunk.
TEST(Decoder, SkipsChunksInPiecesAndAfterTheirPadByte) {
  const std::vector<uint8_t> pcm = bytesOf(tone(44100, 1, 100));
  const struct {
    std::vector<Chunk> before;
    std::vector<uint32_t> requests;  // after the magic and the 32 header bytes
  } cases[] = {
      {{{"LIST", 3000}}, {8, 1024, 1024, 952, 8}},
      {{{"LIST", 1023}}, {8, 1024, 8}},       // 1023 and the pad byte
      {{{"junk", 5}, {"LIST", 2}}, {8, 6, 8, 2, 8}},
      {{}, {8}},
  };
  for (const auto& k : cases) {
    Bytes b(wavFile(pcm, 1, 16, 44100, k.before));
    Decoder d;
    ASSERT_TRUE(d.open(&Bytes::read, &b)) << k.requests.size();
    std::vector<uint32_t> expected{4, 32};
    expected.insert(expected.end(), k.requests.begin(), k.requests.end());
    // The log is compared before decoding starts, while it holds only the requests made by open.
    EXPECT_EQ(b.requests, expected);
    // For WAV this is the byte size of the data chunk, here 100 frames of 2 bytes, with none of it
    // read yet.
    EXPECT_EQ(d.available, pcm.size());
    EXPECT_EQ(decodeAll(d), pcm);
  }
}

TEST(Decoder, RefusesWhatTheChannelsCannotPlay) {
  const std::vector<int16_t> s = tone(44100, 1, 600);
  const std::vector<uint8_t> pcm = bytesOf(s);
  std::vector<int32_t> wide(s.begin(), s.end());
  // Scaling by 256 spreads the 16-bit tone over the 24-bit range, so the file is valid and only
  // its sample size is grounds for refusal.
  for (int32_t& v : wide) v *= 256;
  std::vector<uint8_t> floatWav = wavFile(pcm, 1, 16, 44100);
  floatWav[20] = 3;  // format tag: IEEE float
  std::vector<uint8_t> extensibleWav = wavFile(pcm, 1, 16, 44100);
  extensibleWav[16] = 18;  // fmt size other than 16
  const std::vector<uint8_t> flac = flacFile(s, 1, 44100);
  const std::vector<uint8_t> vorbis = vorbisFile(s, 1, 44100);
  // The cut files end inside a particular structure. A WAV of 40 bytes has its first 36 and only
  // half of the 8-byte header of the next chunk; a RAW file of 10 bytes lacks the last 2 of its
  // 12-byte header.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"flac 24 bits", flacFile(wide, 1, 24, 44100)},
      {"flac 3 channels", flacFile(std::vector<int32_t>(300, 5), 3, 16, 44100)},
      {"raw 0 channels", rawFile(pcm, 0, 16, 44100)},
      {"raw 3 channels", rawFile(pcm, 3, 16, 44100)},
      {"raw 24 bits", rawFile(pcm, 1, 24, 44100)},
      {"raw 4 bits", rawFile(pcm, 1, 4, 44100)},
      {"raw rate 0", rawFile(pcm, 1, 16, 0)},
      {"raw rate above the device's", rawFile(pcm, 1, 16, 4000000)},
      {"wav 24 bits", wavFile(pcm, 1, 24, 44100)},
      {"wav 3 channels", wavFile(pcm, 3, 16, 44100)},
      {"wav rate 0", wavFile(pcm, 1, 16, 0)},
      {"wav float", floatWav},
      {"wav fmt of 18 bytes", extensibleWav},
      {"unknown magic", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty", {}},
      {"three bytes of magic", {'f', 'L', 'a'}},
      {"flac header only", cut(flac, 4)},
      {"flac cut in its metadata", cut(flac, 20)},
      {"ogg cut in its headers", cut(vorbis, 60)},
      {"wav cut in its header", cut(wavFile(pcm, 1, 16, 44100), 30)},
      {"wav without data chunk", cut(wavFile(pcm, 1, 16, 44100), 40)},
      {"raw cut in its header", cut(rawFile(pcm, 1, 16, 44100), 10)},
  };
  // One decoder goes through all the cases, so each refusal must also leave it fit for the next
  // open.
  Decoder d;
  for (const auto& k : cases) {
    Bytes b(k.file);
    EXPECT_FALSE(d.open(&Bytes::read, &b)) << k.name;
    // A refused file leaves no kind set, and a read after it gives 0 and not an error, so a caller
    // that reads anyway sees an empty sound.
    EXPECT_EQ(d.kind, Decoder::kNone) << k.name;
    uint8_t out[8];
    EXPECT_EQ(d.read(out, 4), 0) << k.name;
  }
}

TEST(Decoder, ReadsOnlyWholeFrames) {
  Bytes b(rawFile(bytesOf(chord(22050, 2, 100)), 2, 16, 22050));
  Decoder d;
  ASSERT_TRUE(d.open(&Bytes::read, &b));
  uint8_t out[64];
  // A frame is 4 bytes here, two channels of 16 bits. None of these sizes is a positive multiple
  // of 4, and even 63, with room for 15 frames, is refused and not rounded down.
  for (uint32_t bytes : {0u, 1u, 2u, 6u, 63u}) EXPECT_EQ(d.read(out, bytes), 0) << bytes;
  EXPECT_EQ(b.at, 12u);  // nothing was taken from the source
  // The refused reads left the stream usable: two whole frames now arrive as usual.
  EXPECT_EQ(d.read(out, 8), 8);
}

TEST(Decoder, FileCutInTheMiddleEndsLikeItsData) {
  const std::vector<int16_t> samples = chord(44100, 2, 88200);
  const std::vector<uint8_t> flac = flacFile(samples, 2, 44100);
  const std::vector<uint8_t> vorbis = vorbisFile(samples, 2, 44100);
  // What each cut file is measured against: FLAC is lossless, so the input samples serve, while
  // Vorbis needs a plain decode of the whole file.
  const std::vector<uint8_t> whole[] = {bytesOf(samples), plainVorbis(vorbis)};
  // Three quarters in: within the audio of both (the Ogg headers take a third of that file).
  const std::vector<uint8_t> files[] = {cut(flac, flac.size() * 3 / 4), cut(vorbis, vorbis.size() * 3 / 4)};
  Decoder d;
  for (int i = 0; i < 2; ++i) {
    Bytes b(files[i]);
    // The headers come first and are intact, so a file cut later still opens, and the missing part
    // shows only as an early end.
    ASSERT_TRUE(d.open(&Bytes::read, &b)) << i;
    const std::vector<uint8_t> got = decodeAll(d, 1024);
    // Only bounds are checked, because how much can be decoded depends on where the cut falls in a
    // packet or frame. For FLAC the whole is 352800 bytes, so more than 88200 must arrive.
    EXPECT_GT(got.size(), whole[i].size() / 4) << i;
    EXPECT_LT(got.size(), whole[i].size()) << i;
    // What was decoded is the start of the whole sound.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole[i].begin())) << i;
    uint8_t out[16];
    // The early end is lasting: a further read gives 0 again and no error.
    EXPECT_EQ(d.read(out, 16), 0) << i;
  }
}

}  // namespace
}  // namespace s3::testing

// Memory and streamed sources on the headless device, ticked by hand, and the
// auto-release list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/decoder.h"
#include "audio/device.h"
#include "audio/source.h"
#include "audio/tests/sound_files.h"
#include "audio/tests/sound_fixture.h"

namespace s3::testing {
namespace {

// Mono at the output rate passes the mixer unchanged, so tests can compare output and input sample
// by sample.
std::vector<uint8_t> rawMono(const std::vector<int16_t>& samples) { return rawFile(bytesOf(samples), 1, 16, 44100); }

// A streamed source whose producer is the test: requests are recorded as offsets into
// the ring, and arrive() writes bytes where the last request pointed.
class Stream : public PSource {
 public:
  // A ring size of 0 takes the device's half size; -1 leaves the stream without a ring until
  // setBuffer().
  Stream(bool loopOn, bool activateNow, int ringSize, int group = 2)
      : PSource(group, loopOn, activateNow, ringSize, nullptr) {}
  // Stops here, while the overrides and the members below still exist; in the base destructor they
  // would already be gone.
  ~Stream() override { stop(0); }
  void requestData(void* at, uint32_t bytes) override {
    // Offsets count from the start of the first half, so with halves of 8 bytes "8+8" asks for the
    // whole second half.
    requests.push_back(std::to_string(static_cast<uint8_t*>(at) - part[0]) + "+" + std::to_string(bytes));
    lastAt = static_cast<uint8_t*>(at);
  }
  // Needs an earlier request, and n must not exceed what it asked for. Zero bytes are a valid
  // answer that tells the stream its file has ended. The result is true when the file ended with
  // this arrival.
  bool arrive(const void* bytes, size_t n) {
    if (n) std::memcpy(lastAt, bytes, n);
    return dataArrived(static_cast<int>(n));
  }
  bool arrive(const std::string& text) { return arrive(text.data(), text.size()); }

  // The ring as one line: read part+offset, filled, end marks ("-" for none), write part.
  std::string state() const {
    // An end mark equal to halfSize means that no file end lies in that half.
    auto mark = [&](int p) { return end[p] == halfSize ? std::string("-") : std::to_string(end[p]); };
    char b[160];
    std::snprintf(b, sizeof b, "read %u+%u filled %u,%u end %s,%s write %u%s%s%s", readPart, readOffset, filled[0],
                  filled[1], mark(0).c_str(), mark(1).c_str(), writePart, requested ? " requested" : "",
                  endReached ? " at-end" : "", active ? "" : " inactive");
    return b;
  }

  std::vector<std::string> requests;
  uint8_t* lastAt = nullptr;
};

class Tracked : public MSource {
 public:
  // The flag is written from the destructor, so it must outlive the source, even one deleted as
  // late as shutdown().
  Tracked(int group, bool* gone) : MSource(group), gone_(gone) {}
  ~Tracked() override { *gone_ = true; }

 private:
  bool* gone_;
};

TEST_F(ChannelTest, MemorySourceStartsALoopWhenItsDataArrives) {
  startOk();
  const std::vector<uint8_t> file = rawMono(tone(44100, 1, 500));
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    MSource m(2);
    // Without data nothing can start. A loop remembers its fade in pendingFade and starts from
    // init(); a one-shot is dropped, and -1 says that nothing is pending.
    m.play(loop, 0.5f);
    EXPECT_EQ(m.channel, -1);
    EXPECT_FLOAT_EQ(m.pendingFade, loop ? 0.5f : -1.0f);
    m.init(file.data(), static_cast<uint32_t>(file.size()));
    EXPECT_FLOAT_EQ(m.pendingFade, -1.0f);
    ASSERT_EQ(m.channel >= 0, loop);
    if (loop) {
      EXPECT_EQ(channelOf(&m).loop, 1);
      // A fade of 0.5 seconds is a level speed of 1 / 0.5 = 2 per second.
      EXPECT_FLOAT_EQ(channelOf(&m).levelSpeed, 2.0f);
    }
  }

  // init while playing is refused and changes nothing.
  MSource m(2);
  m.init(file.data(), static_cast<uint32_t>(file.size()));
  m.play(false, 0);
  ASSERT_GE(m.channel, 0);
  const std::vector<uint8_t> other = rawMono(tone(44100, 1, 10));
  m.init(other.data(), static_cast<uint32_t>(other.size()));
  EXPECT_EQ(takeReports(), (std::vector<Report>{{0, "init() can not be called during playing"}}));
  // The source keeps the caller's pointer, so comparing addresses shows that the second init() was
  // dropped. It also means that `file` has to outlive `m`.
  EXPECT_EQ(m.data, file.data());
  EXPECT_EQ(m.size, file.size());
}

TEST_F(ChannelTest, LoopingMemorySourceRestartsWithoutAGap) {
  startOk();
  std::vector<int16_t> ramp(441);  // never silent
  // Runs from 100 to 4500 with no value repeated, so a lost, doubled or silent frame at the seam
  // shows up as a mismatch.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(100 + 10 * i);
  const std::vector<uint8_t> file = rawMono(ramp);
  MSource m(3);
  m.init(file.data(), static_cast<uint32_t>(file.size()));
  m.play(true, 0);
  const uint32_t frames = 40 * 750;  // more than two buffer lengths
  // A tick mixes 750 frames and the file has 441, so the loop restarts at least once within each
  // tick's worth of output.
  for (uint32_t i = 0; i < 40; ++i) mixAndTick(750);
  const std::vector<int16_t> out = left(0, frames);
  ASSERT_EQ(out.size(), frames);
  size_t wrong = 0;
  // Frame 441 must be 100 again. Counting the mismatches gives one failure rather than thousands.
  for (size_t i = 0; i < out.size(); ++i) wrong += out[i] != ramp[i % ramp.size()];
  EXPECT_EQ(wrong, 0u);
  EXPECT_GE(m.channel, 0);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(ChannelTest, FilesThroughTheChannels) {
  startOk();
  // RAW, 2 channels, 16 bits, 22050 Hz: the buffer plays at the rate times the pitch.
  const std::vector<uint8_t> raw = rawFile(bytesOf(chord(22050, 2, 2000)), 2, 16, 22050);
  MSource r(2);
  r.pitch = 1.5f;
  r.init(raw.data(), static_cast<uint32_t>(raw.size()));
  r.play(false, 0);
  ASSERT_GE(r.channel, 0);
  EXPECT_EQ(channelOf(&r).format, (Format{2, 16, 22050}));
  uint32_t hz = 0;
  channelOf(&r).buffer->GetFrequency(&hz);
  // 22050 * 1.5 = 33075.
  EXPECT_EQ(hz, 33075u);
  r.stop(0);

  // 24-bit FLAC is refused.
  std::vector<int32_t> wide(1000, 1 << 20);
  // The value 1 << 20 fits in 24 bits but not in 16.
  const std::vector<uint8_t> flac24 = flacFile(wide, 1, 24, 44100);
  MSource f(2);
  f.init(flac24.data(), static_cast<uint32_t>(flac24.size()));
  f.play(false, 0);
  EXPECT_EQ(f.channel, -1);
  EXPECT_EQ(takeReports(), (std::vector<Report>{{0, "Decoder error"}}));

  // A FLAC file cut in the middle plays what it has and ends.
  const std::vector<int16_t> samples = tone(44100, 1, 30000);
  std::vector<uint8_t> cut = flacFile(samples, 1, 44100);
  cut.resize(cut.size() / 2);
  MSource c(1);
  c.init(cut.data(), static_cast<uint32_t>(cut.size()));
  c.play(false, 0);
  ASSERT_GE(c.channel, 0);
  // 60 ticks cover 45000 frames, more than the uncut file has, so a source that never ends fails
  // the next check instead of hanging the test.
  for (int i = 0; i < 60 && c.channel >= 0; ++i) mixAndTick(750);
  EXPECT_EQ(c.channel, -1);
  const std::vector<int16_t> out = left(0, 5000);
  // FLAC is lossless, so the samples before the cut must come back exactly.
  EXPECT_EQ(out, std::vector<int16_t>(samples.begin(), samples.begin() + 5000));
  EXPECT_TRUE(takeReports().empty());
}

// One step on a ring of two halves of 8 bytes: u = update (result: the request, or "-"),
// a = data arrived (result: "ended" or "more"), r = read of a byte count (result: the
// bytes), w = rewind for a loop restart.
struct Step {
  char op;
  std::string arg;
  std::string result;
  std::string state;
};

// Each step works on the ring the previous one left. Mismatches do not stop the run, so the first
// one reported is the one to look at; later ones may only follow from it.
void runSteps(Stream& s, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& k = steps[i];
    std::string result;
    if (k.op == 'u') {
      // Comparing counts rather than texts tells a new request from none, even when it repeats the
      // one before, such as "0+8" twice.
      const size_t before = s.requests.size();
      s.update();
      result = s.requests.size() > before ? s.requests.back() : "-";
    } else if (k.op == 'a') {
      result = s.arrive(k.arg) ? "ended" : "more";
    } else if (k.op == 'r') {
      std::string out(std::stoul(k.arg), '\0');
      // Cut to the count that read() returned, so a short read shows as a shorter string.
      out.resize(static_cast<size_t>(s.read(out.data(), static_cast<uint32_t>(out.size()))));
      result = out;
    } else {
      // A rewind yields nothing, so its expected result is empty and only the state is checked.
      s.rewind(false);
    }
    EXPECT_EQ(result, k.result) << "step " << i;
    EXPECT_EQ(s.state(), k.state) << "step " << i;
  }
}

// In the first case the empty ring asks for all 16 bytes and gets 5, which puts the end mark at 5.
// The next copy of the file fills the half from there: 3 bytes, then 8 in the second half. The
// reader stops at the mark and gets nothing more until rewind() clears it, then reads on from
// offset 5 without a gap.
TEST_F(ChannelTest, StreamRing) {
  startOk();
  const struct {
    const char* name;
    // With a loop, requests go on after the file's end for its next copy. Without one they stop,
    // and the source turns inactive once the reader has drained the ring.
    bool loop;
    // A file that exactly fills the request does not reveal its end; only the empty arrival after
    // it does, marking offset 0 of the next half. When the reader has caught up at a mark with
    // nothing behind it, rewind() leaves the mark in place, and a later rewind() clears it once
    // bytes have arrived.
    std::vector<Step> steps;
  } cases[] = {
      {"a looping file of 5 bytes: end mark in the middle of a half, the next copy read on from there",
       true,
       {
           {'u', "", "0+16", "read 0+0 filled 0,0 end -,- write 0 requested"},
           {'a', "abcde", "ended", "read 0+0 filled 5,0 end 5,- write 0"},
           {'u', "", "5+3", "read 0+0 filled 5,0 end 5,- write 0 requested"},
           {'a', "abc", "more", "read 0+0 filled 8,0 end 5,- write 1"},
           {'u', "", "8+8", "read 0+0 filled 8,0 end 5,- write 1 requested"},
           {'a', "deabcdea", "more", "read 0+0 filled 8,8 end 5,- write 0"},
           {'u', "", "-", "read 0+0 filled 8,8 end 5,- write 0"},
           {'r', "10", "abcde", "read 0+5 filled 8,8 end 5,- write 0 at-end"},
           {'r', "10", "", "read 0+5 filled 8,8 end 5,- write 0 at-end"},
           {'w', "", "", "read 0+5 filled 8,8 end -,- write 0"},
           {'r', "10", "abcdeabcde", "read 1+7 filled 0,8 end -,- write 0"},
           {'u', "", "0+8", "read 1+7 filled 0,8 end -,- write 0 requested"},
           {'a', "bcdeabcd", "more", "read 1+7 filled 8,8 end -,- write 1"},
           {'r', "4", "abcd", "read 0+3 filled 8,0 end -,- write 1"},
       }},
      {"a file of 10 bytes, no loop: runs dry and turns inactive",
       false,
       {
           {'u', "", "0+16", "read 0+0 filled 0,0 end -,- write 0 requested"},
           {'a', "abcdefghij", "ended", "read 0+0 filled 8,2 end -,2 write 1"},
           {'u', "", "-", "read 0+0 filled 8,2 end -,2 write 1"},
           {'r', "6", "abcdef", "read 0+6 filled 8,2 end -,2 write 1"},
           {'r', "6", "ghij", "read 1+2 filled 0,2 end -,2 write 1 at-end inactive"},
       }},
      {"a looping file of 16 bytes: the empty read after it marks the end",
       true,
       {
           {'u', "", "0+16", "read 0+0 filled 0,0 end -,- write 0 requested"},
           {'a', "abcdefghijklmnop", "more", "read 0+0 filled 8,8 end -,- write 0"},
           {'u', "", "-", "read 0+0 filled 8,8 end -,- write 0"},
           {'r', "8", "abcdefgh", "read 1+0 filled 0,8 end -,- write 0"},
           {'u', "", "0+8", "read 1+0 filled 0,8 end -,- write 0 requested"},
           {'a', "", "ended", "read 1+0 filled 0,8 end 0,- write 0"},
           {'u', "", "0+8", "read 1+0 filled 0,8 end 0,- write 0 requested"},
           {'a', "abcdefgh", "more", "read 1+0 filled 8,8 end 0,- write 1"},
           {'r', "16", "ijklmnop", "read 0+0 filled 8,0 end 0,- write 1 at-end"},
           {'w', "", "", "read 0+0 filled 8,0 end -,- write 1"},
           {'r', "4", "abcd", "read 0+4 filled 8,0 end -,- write 1"},
       }},
      {"the reader catching up with the producer inside a half gets what there is",
       true,
       {
           {'u', "", "0+16", "read 0+0 filled 0,0 end -,- write 0 requested"},
           {'a', "abcde", "ended", "read 0+0 filled 5,0 end 5,- write 0"},
           {'u', "", "5+3", "read 0+0 filled 5,0 end 5,- write 0 requested"},
           {'r', "8", "abcde", "read 0+5 filled 5,0 end 5,- write 0 requested at-end"},
           {'w', "", "", "read 0+5 filled 5,0 end 5,- write 0 requested"},
           {'r', "8", "", "read 0+5 filled 5,0 end 5,- write 0 requested at-end"},
           {'a', "abc", "more", "read 0+5 filled 8,0 end 5,- write 1 at-end"},
           {'w', "", "", "read 0+5 filled 8,0 end -,- write 1"},
           {'r', "8", "abc", "read 1+0 filled 0,0 end -,- write 1"},
           // Drained with the writer in the second half: the next bytes go there.
           {'u', "", "8+8", "read 1+0 filled 0,0 end -,- write 1 requested"},
           {'a', "deabcdea", "more", "read 1+0 filled 0,8 end -,- write 0"},
           {'r', "8", "deabcdea", "read 0+0 filled 0,0 end -,- write 0"},
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Never played, so no channel reads from the ring between the steps.
    Stream s(k.loop, true, 16);
    EXPECT_EQ(s.halfSize, 8u);
    runSteps(s, k.steps);
  }
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(ChannelTest, StreamPlaysWhenItsFirstBytesArriveAndALostBufferRecreatesTheDevice) {
  startOk();
  // The ring: the device's half size for 0, or memory of the caller's.
  Stream own(false, true, 0);
  EXPECT_EQ(own.halfSize, config.streamHalfSize);
  EXPECT_NE(own.ownedMemory, nullptr);
  std::vector<uint8_t> memory(64);
  Stream given(false, false, -1);
  EXPECT_EQ(given.halfSize, 0u);
  // Refused with the first of the two reports below, as the stream was made inactive. The second
  // report comes from the repeated activate().
  given.play(0);
  given.setBuffer(false, 64, memory.data());
  EXPECT_EQ(given.part[0], memory.data());
  // 64 bytes split into two halves of 32.
  EXPECT_EQ(given.part[1], memory.data() + 32);
  EXPECT_EQ(given.ownedMemory, nullptr);
  given.activate();
  given.activate();
  EXPECT_EQ(takeReports(),
            (std::vector<Report>{{0, "PSource should be activated before play"}, {0, "Already in an active state"}}));

  // More than the channel's first fill takes, so that the stream stays active.
  const std::vector<int16_t> samples(30000, 1234);
  const std::vector<uint8_t> file = rawMono(samples);
  // The ring is larger than the file's 12 + 60000 bytes, so a single arrival brings all of it and
  // reports the end.
  Stream s(false, true, 131072);
  s.play(0);
  // No bytes have come yet, so the start waits as a pending fade of 0. It is the update() after
  // the arrival that binds the channel, not the arrival itself.
  EXPECT_FLOAT_EQ(s.pendingFade, 0.0f);
  EXPECT_TRUE(s.update());
  EXPECT_EQ(s.requests, std::vector<std::string>{"0+131072"});
  EXPECT_EQ(s.channel, -1);
  EXPECT_TRUE(s.arrive(file.data(), file.size()));
  EXPECT_FALSE(s.update());
  ASSERT_GE(s.channel, 0);
  EXPECT_FLOAT_EQ(s.pendingFade, -1.0f);
  mixAndTick(1000);
  EXPECT_EQ(left(0, 1000), std::vector<int16_t>(1000, 1234));
  ASSERT_GE(s.channel, 0);

  Channel& c = channelOf(&s);
  c.buffer->loseNow();
  // The source's own update() notices the lost buffer; no tick is run in between.
  EXPECT_TRUE(s.update());
  EXPECT_EQ(s.channel, -1);
  // A new device: every channel buffer of the old one is gone.
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device_(), device);
  // The channel entry itself survives the new device, so `c` may still be read; its buffer and
  // format are reset.
  EXPECT_EQ(c.buffer, nullptr);
  EXPECT_EQ(c.format, Format{});
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(ChannelTest, AutoReleaseDeletesStoppedSourcesAtTheNextPlayAndAtShutdown) {
  startOk();
  const std::vector<uint8_t> file = rawMono(std::vector<int16_t>(20000, 300));
  const auto size = static_cast<uint32_t>(file.size());
  bool goneA = false, goneB = false, goneC = false;
  auto* a = new Tracked(2, &goneA);
  a->init(file.data(), size);
  // From here the list owns the source, and the test never deletes it.
  registerAutoRelease(a);
  a->play(false, 0);  // its own play does not delete it
  EXPECT_GE(a->channel, 0);
  MSource other(3);
  other.init(file.data(), size);
  other.play(false, 0);
  other.stop(0);
  EXPECT_FALSE(goneA);  // still playing
  a->stop(0);
  EXPECT_FALSE(goneA);
  // Stopping alone deletes nothing; this play sweeps the list, and `a` must not be touched
  // afterwards.
  other.play(false, 0);
  EXPECT_TRUE(goneA);

  auto* b = new Tracked(2, &goneB);
  b->init(file.data(), size);
  b->play(true, 0);
  registerAutoRelease(b);
  registerAutoRelease(new Tracked(1, &goneC));
  // No play follows the last two registrations, so it is shutdown() that deletes both: a loop
  // still playing and a source that never had data.
  shutdown(false);
  EXPECT_TRUE(goneB);
  EXPECT_TRUE(goneC);
  EXPECT_TRUE(takeReports().empty());
}

}  // namespace
}  // namespace s3::testing

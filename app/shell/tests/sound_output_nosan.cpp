// The whole client's sound on a desktop: on a real window (a video driver that needs no
// display) the sound device plays into the system's audio output, here SDL's disk driver
// writing the stream to a file. In the sample location the stream holds the location's
// ambient loop, and a button's click adds the click, each sample for sample as the
// headless mixer mixes the data folder's files at the settings' volumes. Without an audio
// output the client plays on silent and says so once; headless it opens none.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "audio/source.h"
#include "audio/tests/stream_match.h"
#include "net/link/tests/road_server.h"
#include "net/login/md5.h"

namespace {

using namespace wholeclient;

std::vector<char> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::int16_t> readStream(const fs::path& file) {
  const std::vector<char> bytes = readBytes(file);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The login road into the sample location: the account "игрок" with the password
// "пароль1" and its character "Герой", in the one world.
linktest::RoadScenario loginRoadToSampleLocation() {
  linktest::RoadScenario scenario;
  scenario.worlds = {linktest::RoadWorld{1, "Мир", 10}};
  linktest::RoadAccount player;
  player.name = "игрок";
  player.digest = passwordDigest(u"пароль1");
  player.lastWorld = 1;
  player.slots[0] = linktest::RoadCharacter{"Герой"};
  scenario.accounts.push_back(player);
  return scenario;
}

// The settings' volumes of the ambient and interface sounds in the run below.
constexpr float kAmbientVolume = 0.8f, kInterfaceVolume = 0.6f;

// The saved character enters the sample location on a real window with the disk output;
// once the ambient loop has faded in, Escape's menu asks whether to quit and, half a
// second later, the box's "no" answers (both buttons with the click). The stream, both
// channels alike, follows the loop (ambient.wav at the set's volume 0.7 and the settings'
// ambient volume) exactly for 0.2 s, and less the loop it holds the click (button.wav at
// the interface volume) with nothing else around it.
TEST(WholeClientSound, TheSampleLocationsLoopAndAButtonsClickReachTheAudioOutput) {
  linktest::RoadServer servers(loginRoadToSampleLocation(), 900);
  ASSERT_TRUE(servers.started());
  const fs::path dir = clientFolder("sound_output", "", servers.loginPort());
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nmusicOn = false\r\nshadows = false\r\n"
                                       "sound3dVolume = 0.8\r\nsoundUiVolume = 0.6\r\n";
  const fs::path script = dir / "input.txt", stream = dir / "stream.raw";
  std::ofstream(script) << "20 click login/login\n"
                           "22 type игрок\n"
                           "24 click login/password\n"
                           "26 type пароль1\n"
                           "28 click login/ok\n"
                           "30 world\n"
                           "31 pause 2000\n"
                           "32 key Escape\n"
                           "33 click mainMenu/quit\n"
                           "33 pause 500\n"
                           "34 click messageBoxYesNo/no\n"
                           "35 gone messageBoxYesNo/no\n"
                           "36 pause 1000\n"
                           "37 end\n";
  const ClientRun run = runDriver("sound_output",
                                  {{"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", "offscreen"},
                                   {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", stream.c_str()},
                                   {"ORV_DRIVER_SCREEN", "1024x768"}, {"ORV_DRIVER_INPUT", script.c_str()}},
                                  dir, "8000");
  expectCleanEnd(run, -1);
  EXPECT_NE(run.out.find("screen "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("input left 0\n"), std::string::npos) << run.out;
  const std::vector<std::int16_t> written = readStream(stream);
  const std::vector<std::int16_t> left = s3::testing::oneChannel(written, 0);
  EXPECT_EQ(left, s3::testing::oneChannel(written, 1));

  // The same files through the headless mixer.
  std::vector<char> loopFile = readBytes(dir / "data/sounds/ambient.wav");
  std::vector<char> clickFile = readBytes(dir / "data/sounds/button.wav");
  ASSERT_FALSE(loopFile.empty());
  ASSERT_FALSE(clickFile.empty());
  s3::MSource loop(3), click(2);
  loop.init(loopFile.data(), std::uint32_t(loopFile.size()));
  loop.volume = 0.7f;  // the location's ambient set
  click.init(clickFile.data(), std::uint32_t(clickFile.size()));
  const std::vector<std::int16_t> period = s3::testing::headlessMix(loop, true, kAmbientVolume, 44100);
  const std::vector<std::int16_t> shot = s3::testing::headlessMix(click, false, kInterfaceVolume, 4410);
  ASSERT_EQ(period.size(), 44100u);  // one second at 22,050 Hz, played at 44,100

  // The loop, once it has faded in: the first quarter second from which the stream
  // follows it (before it, the login window's click and the loop's fade-in).
  std::size_t at = 0, phase = 0;
  while (at + 8820 <= left.size() && !s3::testing::followsLoop(left, period, at, 8820, &phase)) at += 11025;
  ASSERT_LE(at + 8820, left.size()) << "the ambient loop, in " << left.size() << " frames";
  EXPECT_TRUE(s3::testing::holdsShotBesideLoop(left, period, shot, 4410, 88200)) << "the click, alone beside the loop";
  fs::remove_all(dir);
}

// Without an audio output (a driver SDL does not have) the client on a real window plays
// its frames on, silent, and says so once; headless it opens no audio output at all,
// whatever SDL_AUDIODRIVER names.
TEST(WholeClientSound, NoAudioOutputIsSaidOnceAndHeadlessOpensNone) {
  const struct {
    const char* name;
    bool headless;
    const char* driver;
  } cases[] = {{"sound_none", false, "no-such-driver"}, {"sound_headless", true, "disk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = clientFolder(c.name);
    const fs::path stream = dir / "stream.raw";
    std::vector<std::pair<const char*, const char*>> env = {
        {"SDL_AUDIODRIVER", c.driver}, {"SDL_DISKAUDIOFILE", stream.c_str()}};
    if (c.headless) env.insert(env.end(), {{"ORV_HEADLESS", "1"}, {"SDL_VIDEODRIVER", nullptr}});
    else env.insert(env.end(), {{"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", "offscreen"}});
    const ClientRun run = runDriver(c.name, env, dir, "30");
    expectCleanEnd(run, 30);
    const std::string line = "orvessa: the sound output could not open (";
    const std::size_t said = run.err.find(line);
    if (c.headless) {
      EXPECT_EQ(said, std::string::npos) << run.err;
    } else {
      ASSERT_NE(said, std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(line, said + 1), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(stream));
    fs::remove_all(dir);
  }
}

}  // namespace

// The game module on recording modules and the platform window system.
#include "net/session/game_module.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/camera/camera.h"
#include "app/input/input_module.h"
#include "core/memory/pools.h"
#include "interface/forms/form_links.h"
#include "net/session/tests/session_fixture.h"
#include "platform/display.h"
#include "platform/fs.h"

namespace session_test {
namespace {

// The modules above the session, recording what the game module asks of them.
class RecordingShellModules : public ShellModulesPort {
 public:
  // Each call appends one fixed word, so the log keeps the order of the calls as well as the fact
  // that they came.
  void startLocationManager() override { log.push_back("locationManager"); }
  void startRenderWindow() override { log.push_back("renderWindow"); }
  void applyWindow() override { log.push_back("applyWindow"); }
  std::vector<std::string> log;
};

// A module that hears about the others' starts and stops.
class ObserverModule : public basemodule_c {
 public:
  // The log is taken by reference. Given the shell port's own vector, module notices and port
  // calls land in one list and their relative order can be compared. The vector must outlive this
  // module.
  explicit ObserverModule(std::vector<std::string>& log) : basemodule_c(99), log_(log) {}
  void module_started(basemodule_c* m) override { log_.push_back("started:" + std::to_string(m->id())); }
  void module_stopped(basemodule_c* m) override { log_.push_back("stopped:" + std::to_string(m->id())); }

 private:
  std::vector<std::string>& log_;
};

// The payload of the window placement message: a corner plus a size. plat::Rect holds edges
// instead, so {150, 120, 950, 720} there is 150, 120, 800, 600 here.
struct rect_s {
  std::int32_t x, y, width, height;
};

// Builds the module list, bus, input, camera and observer that the game module works with, but
// starts none of them. Each test starts what it needs, so it can also check how the module behaves
// before its start.
class GameModuleTest : public SessionTest {
 protected:
  void SetUp() override {
    servlib::initialize();  // the bus takes its memory from the library's pools
    SessionTest::SetUp();
    client.reset();  // the module makes its own
    sevt_enable_lists(true);
    // The shell's window handle is global state; it is kept here so that TearDown can put it back
    // after the test's own window has stood in for it.
    previousWindow_ = shell_window().hwnd;
    shell_window().hwnd = s_window;
    modules_ = std::make_unique<basemodule_list_c>();
    bus_ = std::make_unique<gmessenger_c>();
    input_ = std::make_unique<module_input_c>();
    camera_ = std::make_unique<module_camera_processor_c>();
    // The observer writes into the shell port's log, so one comparison covers both kinds of entry.
    observer_ = std::make_unique<ObserverModule>(shell.log);
    setShellModules(&shell);
    game = std::make_unique<module_ui_game_c>();
  }
  // The game module goes first, while the port, input, bus and module list it was made with still
  // exist. The library's pools are shut down last, after the bus that takes memory from them.
  void TearDown() override {
    game.reset();
    setShellModules(nullptr);
    observer_.reset();
    camera_.reset();
    input_.reset();
    bus_.reset();
    modules_.reset();
    shell_window().hwnd = previousWindow_;
    plat::resetDisplay();
    SessionTest::TearDown();
    servlib::shutdown();
  }

  bool gActionsEnabled() const {
    return (input_->binding(G_FULLSCREEN).flags & ib_enabled) != 0;
  }
  // The flags start at zero and are changed only by the bus, so a result of 0 means that no
  // receiver answered.
  std::uint32_t send(int id, gmessage_param_s& param) {
    std::uint32_t flags = 0;
    bus_->send(id, &flags, param);
    return flags;
  }
  void press(int action) {
    gmessage_param_s p = gmessage_param_s::of(input_event_s{action, 1});
    send(gmsg_input, p);
  }
  // The message carries the answer back in its own parameter: an empty rectangle goes out, and
  // whatever the receiver wrote is read from the same object. With no answer the rectangle stays
  // all zeros.
  rect_s placeWindow(std::uint32_t* flags = nullptr) {
    gmessage_param_s p = gmessage_param_s::of(rect_s{});
    const std::uint32_t f = send(gmsg_place_window, p);
    if (flags) *flags = f;
    return p.get<rect_s>();
  }
  void moved() { DispatchSystemEvent(sevt_moved, &sevt_empty_record); }

  RecordingShellModules shell;
  std::unique_ptr<module_ui_game_c> game;
  std::unique_ptr<module_camera_processor_c> camera_;

 private:
  plat::WindowHandle previousWindow_ = nullptr;
  std::unique_ptr<basemodule_list_c> modules_;
  std::unique_ptr<gmessenger_c> bus_;
  std::unique_ptr<module_input_c> input_;
  std::unique_ptr<ObserverModule> observer_;
};

TEST_F(GameModuleTest, InitAndShutdownRunInTheirOrders) {
  basemodule_c::module_start(camera_.get());
  // Drops what the camera's start logged, so that the next comparison holds the game module's
  // entries alone.
  shell.log.clear();
  EXPECT_FALSE(GameInterfaceStarted());
  ASSERT_TRUE(basemodule_c::module_start(game.get()));
  // Both port calls come before the started notice, so observers hear of the module only after it
  // has asked for these two.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"locationManager", "renderWindow", "started:1"}));
  ASSERT_NE(game->client, nullptr);
  EXPECT_EQ(currentClient(), game->client);
  EXPECT_EQ(game->client->refCount, 1);
  ASSERT_NE(game->music, nullptr);
  EXPECT_TRUE(gActionsEnabled());
  EXPECT_TRUE(GameInterfaceStarted());

  shell.log.clear();
  // Only the game module is stopped here, yet the running camera stops with it and reports before
  // it.
  basemodule_c::module_stop(game.get());
  EXPECT_EQ(shell.log, (std::vector<std::string>{"stopped:3", "stopped:1"}));  // the camera first
  EXPECT_EQ(game->client, nullptr);
  EXPECT_EQ(currentClient(), nullptr);
  EXPECT_EQ(game->music, nullptr);
  EXPECT_FALSE(gActionsEnabled());
  EXPECT_FALSE(GameInterfaceStarted());

  // A restart makes a new session.
  ASSERT_TRUE(basemodule_c::module_start(game.get()));
  EXPECT_NE(currentClient(), nullptr);
  // Destroying the module while it runs must end the session too, without a separate stop.
  game.reset();
  EXPECT_EQ(currentClient(), nullptr);
}

TEST_F(GameModuleTest, PlacementIsSavedOnlyForAVisibleWindowedWindow) {
  Config& config = Config::global();
  config.fullscreen = false;
  config.windowMaximized = false;
  basemodule_c::module_start(game.get());
  placeWindow();  // turns tracking on
  ASSERT_NE(game->flags() & module_ui_game_c::flag_tracking, 0u);

  plat::moveWindow(s_window, plat::Rect{150, 120, 950, 720});
  moved();
  EXPECT_EQ(config.windowPos, (Tvec<short, 2>{150, 120}));
  EXPECT_EQ(config.windowSize, (Tvec<short, 2>{800, 600}));
  EXPECT_FALSE(config.windowMaximized);
  std::vector<std::uint8_t> saved;
  // The file's bytes are the baseline: comparing them after the next event shows whether the
  // settings on disk changed, which the fields in memory alone would not.
  ASSERT_TRUE(plat::readWholeFile(plat::resolvePath(Config::file_name().c_str()), saved));

  // Minimised: the left edge at -10000 or below keeps what was saved.
  plat::moveWindow(s_window, plat::Rect{-32000, -32000, -31840, -31970});
  moved();
  EXPECT_EQ(config.windowPos, (Tvec<short, 2>{150, 120}));
  std::vector<std::uint8_t> after;
  ASSERT_TRUE(plat::readWholeFile(plat::resolvePath(Config::file_name().c_str()), after));
  EXPECT_EQ(after, saved);

  plat::showWindow(s_window, plat::SW_MAXIMIZE);
  moved();
  EXPECT_TRUE(config.windowMaximized);
  // Maximising changed the settings, so the baseline is read afresh before the minimise step.
  ASSERT_TRUE(plat::readWholeFile(plat::resolvePath(Config::file_name().c_str()), saved));

  // Minimised from maximised: the window is neither maximised nor anywhere the player put
  // it; the settings keep saying maximised, and nothing is written.
  plat::showWindow(s_window, plat::SW_MINIMIZE);
  moved();
  EXPECT_TRUE(config.windowMaximized);
  EXPECT_EQ(config.windowPos, (Tvec<short, 2>{150, 120}));
  EXPECT_EQ(config.windowSize, (Tvec<short, 2>{800, 600}));
  ASSERT_TRUE(plat::readWholeFile(plat::resolvePath(Config::file_name().c_str()), after));
  EXPECT_EQ(after, saved);
  // Two restores are needed: the first brings the minimised window back to maximised, the second
  // to its normal size, so the maximised state is not left behind.
  plat::showWindow(s_window, plat::SW_RESTORE);
  EXPECT_TRUE(plat::isZoomed(s_window));
  plat::showWindow(s_window, plat::SW_RESTORE);
}

TEST_F(GameModuleTest, WindowParametersForFullScreenAndWindowed) {
  Config& config = Config::global();
  std::uint32_t flags = 0;
  placeWindow(&flags);
  EXPECT_EQ(flags, 0u);  // not started: no answer

  basemodule_c::module_start(game.get());
  // The second monitor lies to the right of the primary, covering x from 1280 to 3200. The
  // primary's second rectangle is 40 rows shorter than its first; the full-screen answer of 1024
  // rows uses the first.
  plat::setMonitors({
      {{0, 0, 1280, 1024}, {0, 0, 1280, 984}, true, u"\\\\.\\DISPLAY1"},
      {{1280, 0, 3200, 1080}, {1280, 0, 3200, 1080}, false, u"\\\\.\\DISPLAY2"},
  });
  struct Case {
    const char* what;
    bool fullscreen;
    Tvec<short, 2> fullscreenSize, pos, size;
    bool maximized;
    rect_s answer;
    std::uint32_t style;
  };
  // In the last case x = 5000 lies beyond both monitors. The answer is 3150, which is 3200 - 50,
  // so a 50 pixel strip of the window stays on the second monitor; y and the size are kept.
  const Case cases[] = {
      {"full screen, no size: the primary monitor", true, {0, 0}, {}, {}, false, {0, 0, 1280, 1024}, plat::WS_POPUP},
      {"full screen with a size", true, {1024, 768}, {}, {}, false, {0, 0, 1024, 768}, plat::WS_POPUP},
      {"windowed on the second monitor", false, {}, {1500, 100}, {900, 700}, false, {1500, 100, 900, 700},
       plat::WS_OVERLAPPEDWINDOW},
      {"windowed off every monitor, moved back", false, {}, {5000, 100}, {800, 600}, true, {3150, 100, 800, 600},
       plat::WS_OVERLAPPEDWINDOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config.fullscreen = c.fullscreen;
    config.fullscreenSize = c.fullscreenSize;
    config.windowPos = c.pos;
    config.windowSize = c.size;
    config.windowMaximized = c.maximized;
    const rect_s r = placeWindow(&flags);
    EXPECT_EQ(flags, gmsg_handled);  // the bus keeps the stop bit to itself
    EXPECT_EQ(r.x, c.answer.x);
    EXPECT_EQ(r.y, c.answer.y);
    EXPECT_EQ(r.width, c.answer.width);
    EXPECT_EQ(r.height, c.answer.height);
    // The mask leaves just the two styles under test, so a leftover bit of the other style fails
    // the comparison.
    EXPECT_EQ(plat::windowStyle(s_window) & (plat::WS_POPUP | plat::WS_OVERLAPPEDWINDOW), c.style);
    EXPECT_EQ(plat::isZoomed(s_window), c.maximized);
    EXPECT_EQ((game->flags() & module_ui_game_c::flag_tracking) != 0, !c.fullscreen);
    // Undoes a maximise, so that no case hands that state to what follows.
    plat::showWindow(s_window, plat::SW_RESTORE);
  }
}

TEST_F(GameModuleTest, FullScreenKeySwitchesOncePerSecond) {
  Config& config = Config::global();
  config.fullscreen = false;
  basemodule_c::module_start(game.get());
  shell.log.clear();
  struct Step {
    // Milliseconds since the previous step, not since the start.
    std::int64_t after;
    bool fullscreen;
  };
  // The presses fall at 0, 500 and 1100 ms. The second is too early and changes nothing. The third
  // comes only 600 ms after it but 1100 ms after the last switch, so a refused press does not
  // restart the wait.
  for (const Step& s : {Step{0, true}, Step{500, true}, Step{600, false}}) {
    clock_.advanceMs(static_cast<std::uint64_t>(s.after));
    gmessage_param_s p = gmessage_param_s::of(input_event_s{G_FULLSCREEN, 1});
    EXPECT_EQ(send(gmsg_input, p), gmsg_stop);  // handled either way
    EXPECT_EQ(config.fullscreen, s.fullscreen) << s.after;
  }
  EXPECT_EQ(shell.log, (std::vector<std::string>{"applyWindow", "applyWindow"}));
  // A neighbouring action gets no answer, so the module leaves other keys to other receivers.
  gmessage_param_s other = gmessage_param_s::of(input_event_s{G_FULLSCREEN - 1, 1});
  EXPECT_EQ(send(gmsg_input, other), 0u);
}

TEST_F(GameModuleTest, LoadingProgressAtMostEvery100Ms) {
  class ProgressWindows : public FakeWindows {
   public:
    void setLoadingProgress(Form&, float v) override { values.push_back(v); }
    std::vector<float> values;
  } progress;
  setGameWindows(&progress);
  basemodule_c::module_start(game.get());
  GameWindowArgs args;
  args.name = "loading";
  game->client->setHeldForm(kHeldLoading, progress.create(GameWindow::Loading, args));
  // The values arrive at 0, 50, 100, 199 and 200 ms. Those at 0, 100 and 200 pass: the gap is
  // measured from the last value shown, exactly 100 ms is enough, and values in between are
  // dropped, not queued.
  for (auto [after, value] : {std::pair{0, 0.1f}, std::pair{50, 0.2f}, std::pair{50, 0.3f}, std::pair{99, 0.4f},
                              std::pair{1, 0.5f}}) {
    clock_.advanceMs(static_cast<std::uint64_t>(after));
    gmessage_param_s p = gmessage_param_s::of(value);
    send(gmsg_loading_progress, p);
  }
  EXPECT_EQ(progress.values, (std::vector<float>{0.1f, 0.3f, 0.5f}));
  // The module must go before the local window maker does, and TearDown would be too late for
  // that. The fixture's own windows are then put back.
  game.reset();
  setGameWindows(&windows);
}

class TrackList : public MusicTrackList {
 public:
  std::string nextMusic() override {
    // The empty list returns early because the modulo below would divide by zero.
    if (tracks.empty()) return {};
    const std::string name = tracks[cursor];
    // Wraps to the start after the last track: with two tracks the cursor runs 0, 1, 0.
    cursor = (cursor + 1) % tracks.size();
    return name;
  }
  std::vector<std::string> tracks;
  std::size_t cursor = 0;
};

TEST(GameMusic, NextTrackCyclesThroughTheAttachedLocation) {
  module_ui_game_c::game_music_c music;
  char name[MusicPlayer::kTrackNameSize];
  music.trackName(name);
  EXPECT_STREQ(name, "");  // no location
  TrackList town;
  town.tracks = {"music/a.wav", "music/b.wav"};
  music.attachMusicToLocation(&town);
  EXPECT_EQ(music.enabled, 1);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    music.trackName(name);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"music/a.wav", "music/b.wav", "music/a.wav"}));
  TrackList silent;
  // Attaching a second location replaces the first without a detach. The buffer still holds the
  // last track's name, so the empty result below shows that it is overwritten.
  music.attachMusicToLocation(&silent);
  music.trackName(name);
  EXPECT_STREQ(name, "");
  music.detachLocation(&town);  // not attached: nothing changes
  EXPECT_EQ(music.location(), &silent);
  music.detachLocation(&silent);
  EXPECT_EQ(music.location(), nullptr);
  music.enabled = 0;
}

TEST(LaunchProcess, StartsTheProgramWithItsArguments) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("orv_launch_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The quotes keep the name with a space as one argument; split at the space, it would never
  // create the file "one arg".
  const std::string line = "touch \"" + (dir / "one arg").string() + "\" " + (dir / "two").string();
  ASSERT_TRUE(launchProcess(std::u16string(line.begin(), line.end())));
  // The launch returns without waiting for the program, so the test polls for up to 500 x 10 ms,
  // about 5 seconds. It waits for the second file, as touch handles its arguments in order and the
  // first then exists too.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "two"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(dir / "one arg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "two"));
  std::filesystem::remove_all(dir);
  // A program that does not exist is reported to the caller as a failed launch.
  EXPECT_FALSE(launchProcess(u"/nonexistent/launcher.exe /x"));
}

}  // namespace
}  // namespace session_test

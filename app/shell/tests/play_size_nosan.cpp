// The floating names and bars and the chat's author column after a change of the window's
// size, and on large screens. A game entered in a small window (784x411: a small interface
// scale) and switched to full screen draws the health bar over the hero and the chat's
// author column at the sizes of a game entered in full screen, and the other way round;
// on screens up to 7680x4320 the hero's name and the wolf's, with their bars, stand above
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;

constexpr char kHero[] = "Герой";

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
std::string text(const Rect& r) {
  return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) + " " + std::to_string(r.h);
}

// A name label of a "texts" block: its text's and its bar's rectangles.
struct Label {
  Rect name;
  std::optional<Rect> bar;
};

// The labels of that name in each "texts" ... "texts end" block of a run's output.
std::vector<std::optional<Label>> labelsOf(const std::string& out, const std::string& name) {
  std::vector<std::optional<Label>> blocks;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "texts") blocks.emplace_back();
    if (blocks.empty() || line.rfind("text label ", 0) != 0) continue;
    std::istringstream words(line.substr(11));
    Label l;
    std::string barWord, first;
    words >> l.name.x >> l.name.y >> l.name.w >> l.name.h >> barWord >> first;
    if (first != "-") {
      Rect b;
      b.x = std::atoi(first.c_str());
      words >> b.y >> b.w >> b.h;
      l.bar = b;
    }
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (rest == name) blocks.back() = l;
  }
  return blocks;
}

// The chat's author column of a "dump layout" block: its "column" line.
std::optional<Rect> chatColumn(const std::vector<Shown>& dump) {
  bool inChat = false;
  for (const Shown& c : dump) {
    if (c.depth == 1) inChat = c.name == "chat";
    else if (inChat && c.type == "column") return Rect{c.x, c.y, c.w, c.h};
  }
  return std::nullopt;
}

// The sizes one state of the game shows: the hero's bar and the chat's column.
struct Sizes {
  std::optional<Label> hero;
  std::optional<Rect> column;
};

// Alt+Enter, then the pause that lets the next switch through and the frames after it.
constexpr char kAltEnter[] = "30 hold Alt\n30 key Enter\n30 release Alt\n30 pause 1050\n";
// The labels and the layout, once the entities have faded in.
constexpr char kLook[] = "30 pause 300\n30 texts\n30 dump layout\n";

// A game on a 1280x800 screen entered in a 784x411 window or in full screen, then switched
// with Alt+Enter: what it showed before and after the switch.
std::pair<Sizes, Sizes> enterAndSwitch(const SampleServer& server, bool fullScreen) {
  const std::string name = fullScreen ? "size_from_full" : "size_from_window";
  const fs::path dir = sampleServerFolder(name, server);
  std::ofstream(dir / "config.txt", std::ios::app)
      << (fullScreen ? "fullscreen = true\r\n" : "")
      << "windowMaximized = false\r\nwindowPos = { 100 100 }\r\nwindowSize = { 784 411 }\r\n";
  const std::string steps = std::string(kSampleServerLogIn) + "20 world 30\n20 pause 1500\n" + kLook + kAltEnter +
                            kLook + "31 end\n";
  const ClientRun run = runScript(dir, name.c_str(), steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  const std::vector<std::optional<Label>> labels = labelsOf(run.out, kHero);
  // The agreement's, the login's, then before and after the switch.
  EXPECT_EQ(seen.size(), 4u) << run.out << run.err;
  EXPECT_EQ(labels.size(), 2u) << run.out;
  if (seen.size() != 4 || labels.size() != 2) return {};
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
  return {Sizes{labels[0], chatColumn(seen[2])}, Sizes{labels[1], chatColumn(seen[3])}};
}

TEST(PlaySize, TheBarsAndTheChatColumnFollowASwitchOfSize) {
  SampleServer server("play_size.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const auto [window, windowToFull] = enterAndSwitch(server, false);
  const auto [full, fullToWindow] = enterAndSwitch(server, true);
  for (const Sizes* s : {&window, &windowToFull, &full, &fullToWindow}) {
    ASSERT_TRUE(s->hero && s->hero->bar) << "the hero's name with his bar";
    ASSERT_TRUE(s->column) << "the chat's author column";
  }
  // The two sizes differ (the scale of the small window is about half of full screen's):
  // a bar or a column kept from before a switch would show.
  ASSERT_LT(window.hero->bar->w * 3, full.hero->bar->w * 2);
  const struct {
    const char* what;
    const Sizes& switched;
    const Sizes& entered;
  } cases[] = {{"window, then full screen", windowToFull, full}, {"full screen, then window", fullToWindow, window}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.switched.hero->bar->w, c.entered.hero->bar->w) << text(*c.switched.hero->bar);
    EXPECT_EQ(c.switched.hero->bar->h, c.entered.hero->bar->h) << text(*c.switched.hero->bar);
    EXPECT_EQ(c.switched.hero->name.h, c.entered.hero->name.h);
    EXPECT_EQ(c.switched.column->w, c.entered.column->w) << text(*c.switched.column);
  }
  EXPECT_EQ(server.stop(), 0);
}

// Whether a pixel of the sample location's frame is the hero's (his blue) or the wolf's
// (its brown, lit or in shade): the ground, the grass, a name's letters and outline and
// a bar's red are neither.
bool heroPixel(std::uint32_t c) {
  const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
  return b >= r + 35 && b >= g + 25;
}
bool wolfPixel(std::uint32_t c) {
  const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
  return r >= g + 8 && g >= b + 8 && r < g + 40;
}

// A name over its model in one frame: the label's bottom (its bar's) and the highest
// row of the model's pixels in the label's columns, from the label's top down to the
// model's point half a unit above the ground.
struct Standing {
  std::optional<Label> label;
  int bottom = 0;
  std::optional<int> modelTop;
  int point = 0;  // the row of the model's point
};
Standing standing(const std::string& out, const Picture& shot, const char* name, unsigned id,
                  bool (*ofModel)(std::uint32_t)) {
  Standing s;
  const std::vector<std::optional<Label>> labels = labelsOf(out, name);
  const std::optional<std::pair<int, int>> point = entityScreenPoint(out, id);
  if (labels.size() != 1 || !labels[0] || !labels[0]->bar || !point || shot.width == 0) return s;
  const Label& l = *labels[0];
  s.label = l;
  s.bottom = l.bar->y + l.bar->h;
  s.point = point->second;
  const int x0 = std::max(0, std::min(l.name.x, l.bar->x));
  const int x1 = std::min(shot.width, std::max(l.name.x + l.name.w, l.bar->x + l.bar->w));
  for (int y = std::max(0, l.name.y); y < std::min(shot.height, s.point) && !s.modelTop; ++y)
    for (int x = x0; x < x1; ++x)
      if (ofModel(shot.at(x, y))) {
        s.modelTop = y;
        break;
      }
  return s;
}

// The sample location full screen at that size, the wolf standing (the server moves it
// no more) and chosen as the target, so its name and bar show: the hero's and the
// wolf's names over them.
struct NamesFrame {
  Standing hero, wolf;
  std::string out;
};
NamesFrame namesFrame(const SampleServer& server, int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height);
  const std::string name = "size_names_" + screen;
  const fs::path dir = sampleServerFolder(name, server);
  std::ofstream(dir / "config.txt", std::ios::app) << "fullscreen = true\r\n";
  // The texts and the picture are of the same frame (both once it is presented).
  const ClientRun run = runScript(dir, name.c_str(),
                                  std::string(kSampleServerLogIn) +
                                      "20 world 5\n"
                                      "20 point @2001\n"
                                      "20 pause 1500\n"
                                      "21 entities\n"
                                      "21 texts\n"
                                      "21 capture " + (dir / "world.png").string() + "\n"
                                      "22 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", screen.c_str()}});
  const Picture shot = readPicture(dir / "world.png");
  NamesFrame frame{standing(run.out, shot, kHero, 1000, heroPixel), standing(run.out, shot, "Волк", 2001, wolfPixel),
                   run.out};
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
  return frame;
}

// The names and their bars keep the interface's size while the world grows with the
// screen: on a large screen the hero's name and the wolf's stand above them as on
// 1280x800, no pixel of the model in the label's columns at or above the label's bottom,
// and the label not far off it (nearer than the model's point is to the model's top).
TEST(PlaySize, TheNamesStandAboveTheHeroAndTheWolfOnLargeScreens) {
  SampleServer server("play_size_names.record", 0, {"--move-seconds", "3600"});
  ASSERT_GT(server.port, 0) << server.firstLine;
  const struct {
    int width, height;
  } screens[] = {{1280, 800}, {5120, 1440}, {7680, 4320}};
  for (const auto& screen : screens) {
    SCOPED_TRACE(testing::Message() << screen.width << "x" << screen.height);
    const NamesFrame frame = namesFrame(server, screen.width, screen.height);
    for (const auto& [who, s] : {std::pair{"the hero", &frame.hero}, std::pair{"the wolf", &frame.wolf}}) {
      SCOPED_TRACE(who);
      ASSERT_TRUE(s->label) << "the name with its bar and the model's point\n" << frame.out;
      ASSERT_TRUE(s->modelTop) << "the model under its name: label " << text(s->label->name) << ", bar "
                               << text(*s->label->bar) << ", point's row " << s->point;
      EXPECT_GE(*s->modelTop, s->bottom) << "the model's top row under the label, whose bottom is at " << s->bottom;
      EXPECT_LT(*s->modelTop - s->bottom, s->point - *s->modelTop)
          << "the label's bottom at " << s->bottom << ", the model's top at " << *s->modelTop;
    }
  }
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace

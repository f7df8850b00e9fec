// The game switched to full screen and back (Alt+Enter, as a player does it) on `make
// run`'s own pieces, headless: each switch resets the graphics device and lays the
// interface out again, and after each one every text of the windows (the chat's tab
// captions, its lines, the player frame's, the mini map's, the quick bar's) is drawn as
// it was in the frame before the switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;

// A text of a dump, named by its window, its own name and its caption.
struct Caption {
  std::string key;
  Shown at;
};

// The shown texts with a caption, and the chat's lines (the chat window's one child of no
// type and no name), in the windows of a dump. The location's name overlay ("message")
// stands over the world and fades by itself: it is left out.
std::vector<Caption> captions(const std::vector<Shown>& dump) {
  std::vector<Caption> found;
  std::string form;
  for (const Shown& c : dump) {
    if (c.depth == 1) {
      form = c.name;
      continue;
    }
    if (form == "message") continue;
    if (c.type == "text" && !c.text.empty()) found.push_back({form + "/" + c.name + " \"" + c.text + "\"", c});
    else if (form == "chat" && c.depth == 2 && c.type == "-" && c.name == "-") found.push_back({"chat/lines", c});
  }
  return found;
}

// The pixels of a text's rectangle that its glyphs light: every channel bright, where the
// windows' backings and the world behind them are darker in at least one.
std::vector<bool> ink(const Picture& p, const Shown& c) {
  std::vector<bool> lit(std::size_t(c.w) * std::size_t(c.h), false);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const int px = c.x + x, py = c.y + y;
      if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
      const std::uint32_t rgb = p.at(px, py);
      const int low = std::min({int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)});
      lit[std::size_t(y) * std::size_t(c.w) + std::size_t(x)] = low >= 170;
    }
  return lit;
}

// Every text of `before` is drawn in `after` (the same text of the same window, at the
// same size: the interface scale does not change on this screen): its lit pixels are
// there and lie where they lay before, to within a few edge pixels that the backing's
// blend over a different world may tip. A text whose caption changed by itself meanwhile
// (the mini map's clock) is only looked for.
void expectTextsDrawnAgain(const Picture& before, const std::vector<Shown>& beforeDump, const Picture& after,
                           const std::vector<Shown>& afterDump, const std::string& when) {
  SCOPED_TRACE(when);
  const std::vector<Caption> was = captions(beforeDump), is = captions(afterDump);
  std::set<std::string> compared;
  for (const Caption& c : was) {
    const auto match = std::find_if(is.begin(), is.end(), [&](const Caption& n) { return n.key == c.key; });
    if (match == is.end()) {
      const auto renamed = [&](const Caption& n) {
        return n.key.rfind(c.key.substr(0, c.key.find(' ') + 1), 0) == 0;
      };
      EXPECT_TRUE(std::any_of(is.begin(), is.end(), renamed)) << c.key << " is no longer shown";
      continue;
    }
    const Shown& a = c.at;
    const Shown& b = match->at;
    ASSERT_EQ(a.w, b.w) << c.key;
    ASSERT_EQ(a.h, b.h) << c.key;
    const std::vector<bool> inkA = ink(before, a), inkB = ink(after, b);
    int litA = 0, litB = 0, both = 0;
    for (std::size_t i = 0; i < inkA.size(); ++i) {
      litA += inkA[i];
      litB += inkB[i];
      both += inkA[i] && inkB[i];
    }
    if (litA == 0) continue;  // nothing lit to compare (a text drawn darker than its backing)
    compared.insert(c.key);
    EXPECT_GT(litB, 0) << c.key << " is blank";
    EXPECT_GE(both * 10, std::max(litA, litB) * 9)
        << c.key << ": " << litA << " pixels lit before, " << litB << " after, " << both << " in both";
  }
  // The chat's tab captions and lines are among them.
  for (const char* key : {"chat/label \"Основной\"", "chat/label \"Лог боя\"", "chat/lines"})
    EXPECT_EQ(compared.count(key), 1u) << key << " was not compared";
}

TEST(ScreenSwitch, EveryTextIsDrawnAgainAfterEachSwitchToAndFromFullScreen) {
  SampleServer server("screen_switch.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("screen_switch", server);
  const auto look = [&](int frame, const char* name) {
    const std::string f = std::to_string(frame);
    return f + " capture " + (dir / name).string() + "\n" + f + " dump\n";
  };
  // Alt+Enter: Alt held, Enter pressed and released. A second switch within a second of
  // the first is refused by the game; the pause lets it through.
  const ClientRun run = runScript(dir, "screen_switch",
                                  std::string(kSampleServerLogIn) +
                                  "20 world 30\n" + look(21, "windowed.png") +
                                  "22 hold Alt\n"
                                  "23 key Enter\n"
                                  "24 release Alt\n"
                                  "25 pause 500\n" + look(26, "full.png") +
                                  "27 pause 1200\n"
                                  "28 hold Alt\n"
                                  "29 key Enter\n"
                                  "30 release Alt\n"
                                  "31 pause 500\n" + look(32, "back.png") +
                                  "33 end\n",
                                  3000, {{"ORV_DRIVER_SCREEN", "1920x1080"}});
  // After the agreement's and the login's: windowed, full screen, windowed again.
  std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 5u) << run.out << run.err;
  seen.erase(seen.begin(), seen.begin() + 2);
  const Picture windowed = readPicture(dir / "windowed.png"), full = readPicture(dir / "full.png"),
                back = readPicture(dir / "back.png");
  ASSERT_GT(windowed.width, 0);
  ASSERT_GT(full.width, 0);
  ASSERT_GT(back.width, 0);
  // The back buffer took the whole screen and gave it back: the device was reset to each
  // size.
  EXPECT_EQ(full.width, 1920);
  EXPECT_EQ(full.height, 1080);
  EXPECT_LT(windowed.height, full.height);
  EXPECT_LT(back.height, full.height);
  expectTextsDrawnAgain(windowed, seen[0], full, seen[1], "to full screen");
  expectTextsDrawnAgain(full, seen[1], back, seen[2], "back to the window");
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);  // kept with its captures for a look at what failed
}

}  // namespace

// The game switched to full screen and back (Alt+Enter, as a player does it), its window
// resized and back, minimised and restored, on `make run`'s own pieces, headless: each
// change resets the graphics device and lays the interface out again. After each one
// every text of the windows (the chat's tab captions, its lines, the player frame's, the
// mini map's, the quick bar's) is drawn as it was in the frame before, and so is every
// window's picture (the character sheet's backdrop among them); and no number of round
// trips moves or shrinks a window by a pixel, or changes the places the settings keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

// A control of a dump, named by its window and the names (with their place among the
// window's controls of that name) of its control and every one above it.
struct Part {
  std::string path;
  Shown at;
};

// The windows of a dump, each with the controls it shows below it.
std::map<std::string, std::vector<Part>> windowParts(const std::vector<Shown>& dump) {
  std::map<std::string, std::vector<Part>> windows;
  std::vector<std::string> above;
  std::string form;
  std::map<std::string, int> seen;
  for (const Shown& c : dump) {
    if (c.depth == 1) {
      form = c.name;
      seen.clear();
      windows[form];
    }
    above.resize(std::size_t(c.depth - 1));
    above.push_back(c.type + ":" + c.name);
    std::string path;
    for (const std::string& step : above) path += "/" + step;
    const int n = seen[path]++;
    if (c.depth > 1) windows[form].push_back({path + "#" + std::to_string(n), c});
  }
  return windows;
}

// How a window's picture in one frame compares with its picture in another, in 2x2
// blocks (each the mean of its pixels): the blocks compared, and those of which a
// channel is more than a colour step of 24 away.
struct WindowDifference {
  int compared = 0, differing = 0;
};

// Every window of `before` is drawn in `after` at the same size, and its picture is the
// same, in 2x2 blocks within a step that the world drawn behind a translucent backing may
// take: at most 5 % of its blocks differ. Left out are the location's fading name
// overlay ("message"), and within a window the controls only one of the frames shows (the
// chat's input line, which the Enter of Alt+Enter opens) and the texts whose text changed
// meanwhile (the mini map's clock).
void expectWindowsDrawnAgain(const Picture& before, const std::vector<Shown>& beforeDump, const Picture& after,
                             const std::vector<Shown>& afterDump, const std::string& when) {
  SCOPED_TRACE(when);
  const auto was = windowParts(beforeDump), is = windowParts(afterDump);
  for (const auto& [form, parts] : was) {
    if (form == "message") continue;
    const Shown* a = findForm(beforeDump, form);
    const Shown* b = findForm(afterDump, form);
    if (!b) {
      ADD_FAILURE() << form << " is no longer shown";
      continue;
    }
    EXPECT_EQ(a->w, b->w) << form;
    EXPECT_EQ(a->h, b->h) << form;
    if (a->w != b->w || a->h != b->h) continue;
    // The rectangles left out, relative to the window.
    std::vector<Shown> out;
    const std::vector<Part>& now = is.at(form);
    const auto find = [](const std::vector<Part>& in, const std::string& path) {
      return std::find_if(in.begin(), in.end(), [&](const Part& p) { return p.path == path; });
    };
    for (const Part& p : parts) {
      const auto match = find(now, p.path);
      if (match == now.end() || match->at.text != p.at.text) out.push_back({"", "", "", p.at.x - a->x, p.at.y - a->y, p.at.w, p.at.h});
    }
    for (const Part& p : now)
      if (find(parts, p.path) == parts.end()) out.push_back({"", "", "", p.at.x - b->x, p.at.y - b->y, p.at.w, p.at.h});
    // A block within a rectangle, relative to the window.
    const auto within = [](const Shown& r, int x, int y) {
      return x + 1 >= r.x && y + 1 >= r.y && x < r.x + r.w && y < r.y + r.h;
    };
    const auto leftOut = [&](int x, int y) {
      if (std::any_of(out.begin(), out.end(), [&](const Shown& r) { return within(r, x, y); })) return true;
      // Where no control of the window lies, the world behind it shows.
      return std::none_of(parts.begin(), parts.end(), [&](const Part& p) {
        return within({"", "", "", p.at.x - a->x, p.at.y - a->y, p.at.w, p.at.h}, x, y);
      });
    };
    WindowDifference d;
    for (int y = 0; y + 1 < a->h; y += 2)
      for (int x = 0; x + 1 < a->w; x += 2) {
        if (leftOut(x, y)) continue;
        const int ax = a->x + x, ay = a->y + y, bx = b->x + x, by = b->y + y;
        if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax + 1 >= before.width || ay + 1 >= before.height ||
            bx + 1 >= after.width || by + 1 >= after.height)
          continue;
        ++d.compared;
        d.differing += blocksDiffer(before, ax, ay, after, bx, by, 24);
      }
    EXPECT_GT(d.compared, 0) << form;
    EXPECT_LE(d.differing * 20, d.compared)
        << form << ": " << d.differing << " of " << d.compared << " blocks differ";
  }
}

// With the character sheet open (C): the window minimised and restored, Alt+Enter to
// full screen and back, and the window resized (smaller, which shrinks the interface's
// scale) and back. On this screen the interface's scale is the same in the window and in full
// screen, so each frame's windows are compared with the frame's before.
TEST(ScreenSwitch, EveryTextIsDrawnAgainAfterEachSwitchToAndFromFullScreen) {
  SampleServer server("screen_switch.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("screen_switch", server);
  // A capture and a dump, taken in the same frame; the step after them waits for the next.
  const auto look = [&](int frame, const char* name) {
    const std::string f = std::to_string(frame);
    return f + " capture " + (dir / name).string() + "\n" + f + " dump\n" + f + " pause 30\n";
  };
  // Alt+Enter: Alt held, Enter pressed and released. A second switch within a second of
  // the first is refused by the game; the pause lets it through.
  const ClientRun run = runScript(dir, "screen_switch",
                                  std::string(kSampleServerLogIn) +
                                  "20 world 30\n"
                                  "21 key 0x43\n"  // C: the character sheet
                                  "22 wait equip\n"
                                  "22 portrait equip/charPortrait\n" + look(23, "windowed.png") +
                                  "23 minimise\n"
                                  "23 pause 300\n"
                                  "23 restore\n"
                                  "23 pause 300\n" + look(23, "restored.png") +
                                  "24 hold Alt\n"
                                  "25 key Enter\n"
                                  "26 release Alt\n"
                                  "27 pause 500\n" + look(28, "full.png") +
                                  "29 pause 1200\n"
                                  "30 hold Alt\n"
                                  "31 key Enter\n"
                                  "32 release Alt\n"
                                  "33 pause 500\n" + look(34, "back.png") +
                                  "35 resize 1000 700\n"
                                  "36 pause 300\n"
                                  "37 resize back\n"
                                  "38 pause 300\n" + look(39, "resized.png") +
                                  "40 end\n",
                                  4000, {{"ORV_DRIVER_SCREEN", "1920x1080"}});
  // After the agreement's and the login's: windowed, minimised and restored, full screen,
  // windowed again, resized and back.
  std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 7u) << run.out << run.err;
  seen.erase(seen.begin(), seen.begin() + 2);
  const char* const names[] = {"windowed.png", "restored.png", "full.png", "back.png", "resized.png"};
  std::vector<Picture> frames;
  for (const char* name : names) {
    frames.push_back(readPicture(dir / name));
    ASSERT_GT(frames.back().width, 0) << name;
  }
  // The back buffer took the whole screen and gave it back: the device was reset to each
  // size.
  EXPECT_EQ(frames[2].width, 1920);
  EXPECT_EQ(frames[2].height, 1080);
  EXPECT_LT(frames[1].height, frames[2].height);
  EXPECT_LT(frames[3].height, frames[2].height);
  // Restored and resized back: the size the window had before.
  for (std::size_t i : {1, 4}) {
    EXPECT_EQ(frames[i].width, frames[i - 1].width) << names[i];
    EXPECT_EQ(frames[i].height, frames[i - 1].height) << names[i];
  }
  const char* const changes[] = {"minimised and restored", "to full screen", "back to the window", "resized and back"};
  for (std::size_t i = 0; i < 4; ++i) {
    expectTextsDrawnAgain(frames[i], seen[i], frames[i + 1], seen[i + 1], changes[i]);
    expectWindowsDrawnAgain(frames[i], seen[i], frames[i + 1], seen[i + 1], changes[i]);
  }
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);  // kept with its captures for a look at what failed
}

}  // namespace

namespace {

// The windows of a dump with their rectangles, "name x y w h" each; the location's fading
// name overlay ("message") is left out.
std::vector<std::string> windowRects(const std::vector<Shown>& dump) {
  std::vector<std::string> rects;
  for (const Shown& c : dump)
    if (c.depth == 1 && c.name != "message")
      rects.push_back(c.name + " " + std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.w) +
                      " " + std::to_string(c.h));
  std::sort(rects.begin(), rects.end());
  return rects;
}

// The value of the chat window's entry `key` ("pos", "size") in the settings file.
std::string chatWindowEntry(const std::string& config, const std::string& key) {
  const std::size_t windows = config.find("windows = [");
  if (windows == std::string::npos) return "none";
  const std::size_t at = config.find("\t" + key + " = ", windows);
  if (at == std::string::npos) return "none";
  const std::size_t from = config.find('=', at) + 2;
  return config.substr(from, config.find_first_of("\r\n", from) - from);
}

// Twenty switches to full screen and back (Alt+Enter), ten of them followed by a resize of
// the window to a smaller size and back, on a 1280x800 screen, where the interface's scale
// differs in full screen (91 %), in the window (87 %) and in the smaller window (80 %):
// every window comes back to its rectangle to the pixel each time, in full screen, in the
// window and in the smaller window, and the settings file keeps the chat's place and size.
// In the window they are the rectangles from before the first switch.
TEST(ScreenSwitch, RoundTripsLeaveEveryWindowWhereItWas) {
  SampleServer server("screen_drift.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("screen_drift", server);
  constexpr int kTrips = 20, kResizes = 10;
  // Alt+Enter, then the pause that lets the next switch through.
  const std::string altEnter = "30 hold Alt\n30 key Enter\n30 release Alt\n30 pause 1050\n";
  std::string steps = std::string(kSampleServerLogIn) +
                      "20 world 30\n"
                      "21 key 0x43\n"  // C: the character sheet
                      "22 wait equip\n"
                      "23 dump\n";
  for (int trip = 0; trip <= kTrips; ++trip) {
    steps += altEnter + "30 dump\n" + altEnter;
    if (trip >= 1 && trip <= kResizes) steps += "30 resize 1000 600\n30 pause 200\n30 dump\n30 resize back\n30 pause 200\n";
    steps += "30 dump\n";
  }
  steps += "31 end\n";
  const ClientRun run = runScript(dir, "screen_drift", steps, 20000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  std::vector<std::vector<Shown>> seen = dumps(run.out);
  // The agreement's and the login's, then a full screen and a window for each trip and a
  // smaller window for each resize.
  ASSERT_EQ(seen.size(), std::size_t(3 + 2 * (kTrips + 1) + kResizes)) << run.out << run.err;
  const std::vector<std::string> before = windowRects(seen[2]);
  seen.erase(seen.begin(), seen.begin() + 3);
  std::vector<std::string> full, windowed, smaller;
  std::size_t next = 0;
  for (int trip = 0; trip <= kTrips; ++trip) {
    SCOPED_TRACE("round trip " + std::to_string(trip));
    const std::vector<std::string> f = windowRects(seen[next++]);
    if (trip == 0) full = f;
    EXPECT_EQ(f, full) << "in full screen";
    if (trip >= 1 && trip <= kResizes) {
      const std::vector<std::string> s = windowRects(seen[next++]);
      if (trip == 1) smaller = s;
      EXPECT_EQ(s, smaller) << "in the smaller window";
    }
    const std::vector<std::string> w = windowRects(seen[next++]);
    EXPECT_EQ(w, before) << "in the window";
    if (trip == 0) windowed = w;
  }
  // The sheet, the chat, the player frame, the quick bar and the mini map were among them,
  // and the scale did change: the window's rectangles are not full screen's.
  for (const char* form : {"equip ", "chat ", "charInfo ", "qBar ", "miniMap "})
    EXPECT_TRUE(std::any_of(windowed.begin(), windowed.end(), [&](const std::string& r) { return r.rfind(form, 0) == 0; }))
        << form;
  EXPECT_NE(windowed, full);
  EXPECT_NE(windowed, smaller);
  // The chat's place and size as the settings file had them, and no other window's.
  const std::string config = readFile((dir / "config.txt").string());
  EXPECT_EQ(chatWindowEntry(config, "pos"), "{ 0 0.9 }");
  EXPECT_EQ(chatWindowEntry(config, "size"), "{ 380. 150. }");
  EXPECT_NE(config.find("formsPos = [ ]"), std::string::npos);
  EXPECT_NE(config.find("formsSize = [ ]"), std::string::npos);
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace

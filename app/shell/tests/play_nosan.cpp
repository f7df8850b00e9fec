// What a player meets in the sample world, on `make run`'s own pieces (the sample server
// and the sample data folder), headless at 1280x800: every drop-down list of the options
// window and the chat opens under its box (above it where there is no room below), as
// wide as its configured size, the box and its widest row, inside the screen and with its
// backing; a right click on the walking
// wolf's body, at its snout, middle and rear and at several points of its walk, makes it
// the target and chooses the attack, which goes to the server; the bag's tabs are one
// group, one pressed, its page shown; the sheet offers no "+" without free points; the
// strike's number reads as one number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "net/link/message_ids.h"

namespace {

using namespace wholeclient;

constexpr int kScreenW = 1280, kScreenH = 800;

// The top-level line of a dump of that type (an open drop-down list hangs on the root).
const Shown* findTopLevel(const std::vector<Shown>& dump, const std::string& type) {
  for (const Shown& c : dump)
    if (c.depth == 1 && c.type == type) return &c;
  return nullptr;
}

// The line of a control of that name inside a window, and the widest of its items.
const Shown* findCombo(const std::vector<Shown>& dump, const std::string& form, const std::string& name,
                       int& widestItem) {
  const Shown* combo = findShown(dump, form, name);
  widestItem = 0;
  if (!combo) return nullptr;
  for (const Shown* c = combo + 1; c != dump.data() + dump.size() && c->depth > combo->depth; ++c)
    if (c->type == "item") widestItem = std::max(widestItem, c->w);
  return combo;
}

// The server's record: the game requests it heard, by message id.
int requestsHeard(const std::string& record, unsigned wanted) {
  int count = 0;
  for (const sampleserver::WorldEvent& e : sampleserver::worldEvents(readFile(record)))
    count += e.kind == "recv" && e.id == wanted;
  return count;
}

// The combat numbers of each "texts" ... "texts end" block of a run's output, in order,
// and the count of name labels each block shows.
struct FloatingNumber {
  int x = 0, y = 0, h = 0;
  std::string digits;
};
struct FloatingTexts {
  std::vector<FloatingNumber> numbers;
  int labels = 0;
};
std::vector<FloatingTexts> combatTextFrames(const std::string& out) {
  std::vector<FloatingTexts> frames;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "texts") frames.emplace_back();
    if (frames.empty()) continue;
    if (line.rfind("text number ", 0) == 0) {
      FloatingNumber n;
      std::istringstream(line.substr(12)) >> n.x >> n.y >> n.h >> n.digits;
      frames.back().numbers.push_back(n);
    } else if (line.rfind("text label ", 0) == 0) {
      ++frames.back().labels;
    }
  }
  return frames;
}

// How a combat number shows in the picture of its frame: the span from its first to its
// last light (white) column and the widest run of dark columns inside it, over its glyphs'
// height and two heights' width around its point. Empty for a number another one stands
// too near to (the two would read as one).
struct NumberSpan {
  int wide = 0, widestGap = 0;
};
std::optional<NumberSpan> numberSpan(const Picture& picture, const FloatingTexts& frame, const FloatingNumber& n) {
  for (const FloatingNumber& other : frame.numbers)
    if (&other != &n && std::abs(other.y - n.y) < n.h && std::abs(other.x - n.x) * 2 < 3 * n.h) return std::nullopt;
  std::vector<bool> lit;
  for (int cx = std::max(0, n.x - n.h); cx < std::min(picture.width, n.x + n.h); ++cx) {
    bool any = false;
    for (int cy = std::max(0, n.y - n.h / 2); cy < std::min(picture.height, n.y + n.h / 2) && !any; ++cy) {
      const std::uint32_t p = picture.at(cx, cy);
      any = (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) > 200;
    }
    lit.push_back(any);
  }
  NumberSpan span;
  const auto first = std::find(lit.begin(), lit.end(), true);
  const auto last = std::find(lit.rbegin(), lit.rend(), true).base();
  int gap = 0;
  for (auto it = first; it < last; ++it) {
    gap = *it ? 0 : gap + 1;
    span.widestGap = std::max(span.widestGap, gap);
  }
  span.wide = first < last ? int(last - first) : 0;
  return span;
}

}  // namespace

// Each drop-down list of the options window's graphics page and the chat's channel list,
// opened by a click on its box and closed by Escape: the dump of the frame after the
// click shows the list hung on the root under its box at the box's left edge (or above
// the box where the list does not fit below, or pushed left by the screen's right edge),
// at least as wide as every item and wider than the box (no sample layout sets
// dropDownListSize: 200, less the hidden scroll bar's 25, is more than any box), no wider
// than the box, the widest item or the configured width with the scroll bar's room,
// inside the screen;
// and the capture of that frame shows the list's backing (the sample skin "edit", whose
// fill is 12, 16, 24) over most of the list, not what lies under it.
TEST(WholeClient, DropDownListsOpenUnderTheirBoxes) {
  SampleServer server("play_lists.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("play_lists", server);
  const std::vector<std::string> boxes = {"resolutions",   "reflection",     "screenShotsType",     "multisample",
                                          "textureFilter", "textureQuality", "ptransparencyQuality"};
  std::string steps = std::string(kSampleServerLogIn) +
                      "20 world 30\n"
                      "21 key 0x4F\n"  // O: the options
                      "22 wait options/close\n"
                      "23 click options/graphics\n"
                      "24 wait options/tabgraphics\n";
  // The capture of the frame that the dump shows, before Escape closes the list.
  const auto opened = [&](const std::string& box) {
    return "30 capture " + (dir / (box + ".png")).string() + "\n30 dump\n30 pause 50\n30 key Escape\n";
  };
  for (const std::string& box : boxes) steps += "30 dump layout\n30 click options/" + box + "\n" + opened(box);
  steps += "40 click options/close\n41 gone options\n"
           "42 key Enter\n"  // the chat's line, with its channel box
           "42 wait chat/messageType\n42 pause 100\n42 dump layout\n42 click chat/messageType\n" +
           opened("messageType") + "43 end\n";
  const ClientRun run = runScript(dir, "play_lists", steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_GE(seen.size(), 2u) << run.out << run.err;
  seen.erase(seen.begin(), seen.begin() + 2);  // the agreement's and the login's
  ASSERT_EQ(seen.size(), 2 * (boxes.size() + 1)) << run.out << run.err;
  std::vector<std::pair<std::string, std::string>> lists;  // window, box
  for (const std::string& box : boxes) lists.emplace_back("options", box);
  lists.emplace_back("chat", "messageType");
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto& [form, name] = lists[i];
    SCOPED_TRACE(form + "/" + name);
    int widest = 0;
    const Shown* combo = findCombo(seen[2 * i], form, name, widest);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(findTopLevel(seen[2 * i], "listbox"), nullptr) << "a list open before the click";
    const Shown* list = findTopLevel(seen[2 * i + 1], "listbox");
    ASSERT_NE(list, nullptr) << "no list opened";
    // Inside the screen.
    EXPECT_GE(list->x, 0);
    EXPECT_GE(list->y, 0);
    EXPECT_LE(list->x + list->w, kScreenW);
    EXPECT_LE(list->y + list->h, kScreenH);
    // Under the box, or above it when there is no room below.
    const bool below = list->y == combo->y + combo->h;
    const bool above = list->y + list->h == combo->y && combo->y + combo->h + list->h > kScreenH;
    EXPECT_TRUE(below || above) << "list at y " << list->y << " h " << list->h << ", box at y " << combo->y << " h "
                                << combo->h;
    // At the box's left edge, unless the screen's right edge pushed it left.
    EXPECT_TRUE(list->x == combo->x || (list->x < combo->x && list->x + list->w == kScreenW))
        << "list at x " << list->x << " w " << list->w << ", box at x " << combo->x;
    // As wide as the box, its widest item and the configured width, and no band across
    // the screen.
    // Every sample box is narrower than the configured width less the bar (175 at the
    // interface's scale), so every list is wider than its box.
    EXPECT_GT(list->w, combo->w);
    EXPECT_GE(list->w, widest);
    EXPECT_LE(list->w, std::max({combo->w, widest + 8, 200}) + 26) << "widest item " << widest;
    // Its backing drawn: the skin's fill over most of the list (the rest is its rows'
    // texts and the chosen row's skin).
    const Picture picture = readPicture(dir / (name + ".png"));
    ASSERT_LE(list->x + list->w, picture.width);
    ASSERT_LE(list->y + list->h, picture.height);
    int backing = 0, inside = 0;
    for (int y = list->y + 2; y < list->y + list->h - 2; ++y)
      for (int x = list->x + 2; x < list->x + list->w - 2; ++x, ++inside) {
        const std::uint32_t p = picture.at(x, y);
        backing += std::abs(int(p >> 16 & 255) - 12) <= 2 && std::abs(int(p >> 8 & 255) - 16) <= 2 &&
                   std::abs(int(p & 255) - 24) <= 2;
      }
    EXPECT_GT(backing * 10, inside * 4) << backing << " of " << inside << " pixels show the backing";
  }
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// The walking wolf right-clicked at three points of its drawn body (its snout, the
// middle of its back and its rear, in its own frame: the model faces +x) in three rounds
// of its walk, each click after a right click on the sky has dropped the target and a
// walk toward the camera has kept the hero from standing before the wolf: each makes the
// wolf the target with the attack chosen. A click may come while the hero's last strike
// still runs (the target then changes when the strike ends, which the target step waits
// for). The wolf walks between the rounds; the server hears the attacks.
TEST(WholeClient, RightClicksOnTheWalkingWolfsBodyAttackIt) {
  constexpr int kStrikeFrames = 6;
  const std::string record = "play_wolf.record";
  SampleServer server(record);
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("play_wolf", server);
  // No name labels or health bars: white like the numbers, they would be drawn over them.
  std::ofstream(dir / "config.txt", std::ios::app) << "showMyName = false\r\nshowMyHealth = false\r\n"
                                                       "showHoveredName = false\r\nshowTargetName = false\r\n"
                                                       "showTargetHealth = false\r\nshowNpcNames = false\r\n"
                                                       "showAccessibleItemNames = false\r\n";
  const char* body[] = {"0.6,0,0.55", "0,0,0.45", "-0.35,0,0.45"};
  std::string steps = std::string(kSampleServerLogIn) + "20 world 60\n";
  for (int round = 0; round < 3; ++round) {
    steps += "30 entities\n";
    for (const char* point : body) {
      steps += "30 point 640 40 right\n"  // the sky: nothing under the cursor drops the target
               "30 pause 150\n"
               "30 target\n"
               // The ground before the hero, twice (the first ends the attack's repeat, the
               // second walks there once its strike is over): the hero keeps away from the
               // wolf and does not stand before it.
               "30 point 640 560\n30 pause 100\n30 point 640 560\n30 pause 300\n"
               "30 point @2001+" + std::string(point) + " right\n"
               "30 pause 150\n"
               "30 target\n";
    }
    steps += "30 pause 700\n";
  }
  // The last click's attack goes out once the character has walked up to the wolf: the
  // frame its first number shows and a few after it are captured with their texts.
  steps += "40 texts number\n40 capture " + (dir / "strike0.png").string() + "\n";
  for (int k = 1; k < kStrikeFrames; ++k)
    steps += "40 pause 250\n40 texts\n40 capture " + (dir / ("strike" + std::to_string(k) + ".png")).string() + "\n";
  steps += "41 end\n";
  const ClientRun run = runScript(dir, "play_wolf", steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  const std::vector<std::string> targets = linesStartingWith(run.out, "target ");
  ASSERT_EQ(targets.size(), 18u) << run.out << run.err;
  // What the clicks met, for a failure's message: the steps with the entities around them.
  std::string story;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("point") != std::string::npos || line.rfind("target ", 0) == 0 || line.rfind("entity ", 0) == 0)
      story += "\n  " + line;
  for (std::size_t i = 0; i < targets.size(); i += 2) {
    SCOPED_TRACE("click " + std::to_string(i / 2) + " at " + body[(i / 2) % 3]);
    EXPECT_EQ(targets[i].rfind("target none ", 0), 0u) << targets[i] << ": the sky's click kept the target";
    EXPECT_EQ(targets[i + 1], "target 2001 attack yes") << "the click on the wolf's body missed it" << story;
  }
  // The wolf walked between the rounds.
  std::vector<std::string> wolf;
  for (const std::string& line : linesStartingWith(run.out, "entity 2001 ")) wolf.push_back(line.substr(0, line.find(" alive")));
  ASSERT_EQ(wolf.size(), 3u) << run.out;
  EXPECT_TRUE(wolf[0] != wolf[1] || wolf[1] != wolf[2]) << "the wolf stood still: " << wolf[0];
  EXPECT_EQ(server.stop(), 0);
  EXPECT_GT(requestsHeard(record, CQ_ATK), 0) << "no attack reached the server";
  // The strike's numbers (the sample server's hit takes 12) read as one number each:
  // between a number's first and last light column no gap wider than 28% of its height.
  // Digits one stroke apart (a stroke is a seventh of a glyph's height) leave a fifth of
  // the height dark between them, as the picture's filtering softens the strokes' edges;
  // digits a blank stroke more apart leave a third. The numbers stand beside the wolf, one may overlap another and the hero or
  // the wolf may stand before one: of the numbers that stand apart in the frames
  // captured, one that reads as one number is enough (digits set apart would set every
  // number's apart).
  const std::vector<FloatingTexts> frames = combatTextFrames(run.out);
  ASSERT_EQ(frames.size(), std::size_t(kStrikeFrames)) << run.out;
  bool oneReads = false;
  std::string measured;
  for (int k = 0; k < kStrikeFrames; ++k) {
    const Picture picture = readPicture(dir / ("strike" + std::to_string(k) + ".png"));
    ASSERT_GT(picture.width, 0) << k;
    EXPECT_EQ(frames[std::size_t(k)].labels, 0) << "frame " << k << ": the settings did not hide the labels";
    for (const FloatingNumber& n : frames[std::size_t(k)].numbers) {
      EXPECT_EQ(n.digits, "12") << "frame " << k << " at " << n.x << " " << n.y;
      ASSERT_GT(n.h, 6) << "frame " << k << " at " << n.x << " " << n.y;
      const std::optional<NumberSpan> span = numberSpan(picture, frames[std::size_t(k)], n);
      measured += "\n  frame " + std::to_string(k) + " at " + std::to_string(n.x) + " " + std::to_string(n.y) +
                  " height " + std::to_string(n.h) + ": ";
      if (!span) {
        measured += "too near another";
        continue;
      }
      measured += std::to_string(span->wide) + " wide, widest gap " + std::to_string(span->widestGap);
      oneReads = oneReads || (span->wide > n.h / 2 && span->widestGap * 100 < n.h * 28);
    }
  }
  EXPECT_TRUE(oneReads) << "no number reads as two digits side by side (a gap under 28% of the height):"
                        << measured;
  if (!HasFailure()) fs::remove_all(dir);
}

// The bag's four tabs clicked in turn: after each click exactly that tab is pressed, and
// every place the bag shows is on that tab's page. Then the character sheet of the hero,
// who has no free points: no stat shows its "+".
TEST(WholeClient, TheBagsTabsShowOnePageAtATime) {
  SampleServer server("play_bag.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("play_bag", server);
  const int order[] = {2, 1, 3, 0, 2};
  std::string steps = std::string(kSampleServerLogIn) +
                      "20 world 30\n"
                      "21 key 0x42\n"  // B: the bag
                      "22 wait bag\n"
                      "23 dump state\n";
  for (int tab : order) steps += "30 click bag/tabs/tab" + std::to_string(tab) + "\n30 pause 100\n30 dump state\n";
  // The character sheet of a hero without free points: no stat offers its "+".
  steps += "40 key 0x43\n41 wait equip\n42 pause 200\n43 dump\n44 end\n";
  const ClientRun run = runScript(dir, "play_bag", steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_GE(seen.size(), 2u) << run.out << run.err;
  seen.erase(seen.begin(), seen.begin() + 2);  // the agreement's and the login's
  ASSERT_EQ(seen.size(), 2 + std::size(order)) << run.out << run.err;
  const std::vector<Shown>& sheet = seen.back();
  ASSERT_NE(findForm(sheet, "equip"), nullptr);
  EXPECT_EQ(findShown(sheet, "equip", "plus"), nullptr) << "a stat offers \"+\" without free points";
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    const int tab = i == 0 ? 0 : order[i - 1];
    SCOPED_TRACE("tab " + std::to_string(tab));
    const std::vector<Shown>& dump = seen[i];
    // The pressed tabs: the checked lines under the bag's tab buttons.
    std::vector<std::string> pressed;
    bool inBag = false;
    std::string lastTab;
    std::vector<unsigned> pages;
    for (const Shown& c : dump) {
      if (c.depth == 1) inBag = c.name == "bag";
      if (!inBag) continue;
      if (c.type == "checkbutton") lastTab = c.name;
      if (c.type == "checked" && lastTab.rfind("tab", 0) == 0) pressed.push_back(lastTab);
      // The places are named by their storage id: kind, page and index.
      if (!c.name.empty() && std::all_of(c.name.begin(), c.name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        const unsigned long id = std::strtoul(c.name.c_str(), nullptr, 10);
        if ((id >> 24) == 2) pages.push_back(unsigned(id >> 16 & 0xff));
      }
    }
    EXPECT_EQ(pressed, std::vector<std::string>{"tab" + std::to_string(tab)});
    ASSERT_FALSE(pages.empty()) << "no place of the bag shown";
    for (unsigned page : pages) EXPECT_EQ(page, unsigned(tab)) << "a place of another page shown";
  }
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

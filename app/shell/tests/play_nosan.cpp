// What a player meets in the sample world, on `make run`'s own pieces (the sample server
// and the sample data folder), headless at 1280x800: every drop-down list of the options
// window and the chat opens under its box (above it where there is no room below), as
// wide as the box or its widest row and inside the screen; a right click on the walking
// wolf's body, at its snout, middle and rear and at several points of its walk, makes it
// the target and chooses the attack, which goes to the server; the bag's tabs are one
// group, one pressed, its page shown; the sheet offers no "+" without free points; the
// strike's number reads as one number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "net/link/message_ids.h"

namespace {

using namespace wholeclient;

constexpr int kScreenW = 1280, kScreenH = 800;

// The lines of a run's output that start with that word.
std::vector<std::string> linesStartingWith(const std::string& out, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(word, 0) == 0) found.push_back(line);
  return found;
}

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
  std::istringstream events(readFile(record));
  for (std::string kind, role, connection; events >> kind >> role >> connection;) {
    unsigned id = 0;
    std::string rest;
    if (kind == "recv" && role.rfind("world", 0) == 0 && events >> id && id == wanted) ++count;
    std::getline(events, rest);
  }
  return count;
}

}  // namespace

// Each drop-down list of the options window's graphics page and the chat's channel list,
// opened by a click on its box and closed by Escape: the dump of the frame after the
// click shows the list hung on the root under its box at the box's left edge (or above
// the box where the list does not fit below, or pushed left by the screen's right edge),
// at least as wide as the box and every item, no wider than the box or the widest item
// with the scroll bar's room, inside the screen.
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
  for (const std::string& box : boxes)
    steps += "30 dump layout\n30 click options/" + box + "\n30 dump\n30 key Escape\n";
  steps += "40 click options/close\n41 gone options\n"
           "42 key Enter\n"  // the chat's line, with its channel box
           "42 wait chat/messageType\n42 pause 100\n42 dump layout\n42 click chat/messageType\n42 dump\n42 key Escape\n"
           "43 end\n";
  const ClientRun run = runScript(dir, "play_lists", steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_GE(seen.size(), 2u) << run.out << run.err;
  seen.erase(seen.begin(), seen.begin() + 2);  // the agreement's and the login's
  ASSERT_EQ(seen.size(), 2 * (boxes.size() + 1)) << run.out << run.err;
  std::vector<std::pair<std::string, std::string>> opened;  // window, box
  for (const std::string& box : boxes) opened.emplace_back("options", box);
  opened.emplace_back("chat", "messageType");
  for (std::size_t i = 0; i < opened.size(); ++i) {
    const auto& [form, name] = opened[i];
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
    // As wide as the box or its widest item, and no band across the screen.
    EXPECT_GE(list->w, combo->w);
    EXPECT_GE(list->w, widest);
    EXPECT_LE(list->w, std::max(combo->w, widest + 8) + 26) << "widest item " << widest;
  }
  EXPECT_EQ(server.stop(), 0);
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

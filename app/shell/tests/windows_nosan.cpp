// Every window of the road and of the game as a player reads it, on `make run`'s own
// pieces (the sample server and the sample data folder), headless: each window's dump
// shows no missing localization key, every control whose layout gives it a caption
// shows one, no caption of a layout is an untranslated English word, every drop-down
// list goes through the localization table, no window lies beyond the screen or over
// the player frame, and no part of a window lies outside it; from the layout dumps, no
// drop-down item is English or wider than its box, no caption is cut, and no control or
// other caption lies over a caption; the options offer only the display's own modes.
// With ORV_LOOK_RECORD naming a folder, the captures of those windows are written there
// at half their size (the sample look's record, docs/look/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <png.h>

#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;

// What the layouts of a data folder give their controls as captions: the path of names
// from the window down to the control ("login/ok"), and the caption as written.
std::map<std::string, std::string> layoutCaptions(const fs::path& forms) {
  std::map<std::string, std::string> captions;
  for (const auto& entry : fs::recursive_directory_iterator(forms)) {
    if (entry.path().extension() != ".form") continue;
    std::ifstream in(entry.path());
    std::vector<std::string> names;  // "" for a children block
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      line.erase(0, first);
      if (line == "}") {
        if (!names.empty()) names.pop_back();
      } else if (line.back() == '{') {
        if (line.rfind("children", 0) == 0) {
          names.emplace_back();
        } else {
          const std::size_t eq = line.find('='), end = line.find_first_of(", {", eq);
          names.push_back(eq == std::string::npos ? "" : line.substr(eq + 1, end - eq - 1));
        }
      } else if (line.rfind("text=", 0) == 0 && !names.empty()) {
        std::string path;
        for (const std::string& name : names)
          if (!name.empty()) path += (path.empty() ? "" : "/") + name;
        captions[path] = line.substr(5);
      }
    }
  }
  return captions;
}

// The drop-down lists a layout writes out instead of naming a localization key (the
// client shows them as written, in whatever language the layout has): "file: first line".
std::vector<std::string> literalItemLists(const fs::path& forms) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(forms)) {
    if (entry.path().extension() != ".form") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      const std::size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos && line.compare(first, 10, "textItems=") == 0 && line.compare(first, 11, "textItems==") != 0)
        found.push_back(entry.path().filename().string() + ": " + line.substr(first));
    }
  }
  return found;
}

// Whether a text holds an English word (two Latin letters in a row).
bool hasEnglishWord(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(text[i])) && std::isalpha(static_cast<unsigned char>(text[i + 1])))
      return true;
  return false;
}

// The parts that the layouts place beside their window on purpose: the quick bar's
// notes above it and its big button, the player frame's buffs below it.
const std::set<std::string> kOutsideByDesign = {"qBar/notes", "qBar/big", "charInfo/buffs"};

// The checks of one dump: those of every game window (expectReadableWindows, the map
// being the one window that covers the whole screen), every window inside the screen
// (the captured back buffer of the same frame) and its parts inside the window, and each
// control whose layout gives it a caption showing a text (its own or, for a button, its
// caption's); a caption written in the layout (not a localization key) holds no English
// word.
void expectWindowsRead(const std::vector<Shown>& dump, const Picture& screen,
                       const std::map<std::string, std::string>& captions, const std::string& when) {
  expectReadableWindows(dump, when, "map");
  SCOPED_TRACE(when);
  std::vector<std::string> path;
  const Shown* window = nullptr;
  for (std::size_t i = 0; i < dump.size(); ++i) {
    const Shown& c = dump[i];
    path.resize(std::size_t(c.depth));
    path[std::size_t(c.depth) - 1] = c.name == "-" ? "" : c.name;
    if (c.depth == 1) {
      window = &c;
      EXPECT_LE(c.x + c.w, screen.width) << c.name << " beyond the screen's right edge";
      EXPECT_LE(c.y + c.h, screen.height) << c.name << " beyond the screen's bottom edge";
    } else if (c.depth == 2 && !kOutsideByDesign.count(window->name + "/" + c.name)) {
      const bool inside = c.x >= window->x && c.y >= window->y && c.x + c.w <= window->x + window->w &&
                          c.y + c.h <= window->y + window->h;
      EXPECT_TRUE(inside) << window->name << "/" << c.name << " lies outside its window";
    }
    std::string named;
    for (const std::string& name : path)
      if (!name.empty()) named += (named.empty() ? "" : "/") + name;
    const auto given = captions.find(named);
    if (c.name == "-" || given == captions.end()) continue;
    bool shows = !c.text.empty();
    for (std::size_t j = i + 1; j < dump.size() && dump[j].depth > c.depth && !shows; ++j) shows = !dump[j].text.empty();
    EXPECT_TRUE(shows) << named << " shows no text; its layout gives " << given->second;
    if (given->second.rfind("=", 0) != 0) {
      EXPECT_FALSE(hasEnglishWord(given->second)) << named << " shows its layout's English " << given->second;
    }
  }
}

// Whether a text holds a word in English: two Latin letters in a row, one of them
// small (names of formats and abbreviations, "PNG" or "NPC", read the same in Russian).
bool hasEnglishWordInSmall(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
    if (std::isalpha(a) && std::isalpha(b) && (std::islower(a) || std::islower(b))) return true;
  }
  return false;
}

// What a layout dump ("dump layout") shows wrong, one line per offender: a drop-down
// item with an English word or wider than its combo box, a text cut (a one-line-high
// text wider or taller than its control, a taller one with a word broken), and a
// control drawn after a text's caption (so over it) or another text over it. Texts of
// list rows scrolled out of their list (drawn clipped, if at all) and the captions a
// control holds itself are left out.
std::vector<std::string> layoutOffenders(const std::vector<Shown>& dump) {
  struct Box {
    int x0, y0, x1, y1;
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  };
  std::vector<int> parent(dump.size(), -1);
  std::vector<int> open;  // the path of controls down to the line before
  for (std::size_t i = 0; i < dump.size(); ++i) {
    open.resize(std::size_t(std::max(0, dump[i].depth - 1)));
    parent[i] = open.empty() ? -1 : open.back();
    open.push_back(int(i));
  }
  const auto named = [&](int i) {
    std::string path;
    for (; i >= 0; i = parent[std::size_t(i)]) path = dump[std::size_t(i)].name + (path.empty() ? "" : "/") + path;
    return path;
  };
  const auto rect = [&](int i) {
    const Shown& c = dump[std::size_t(i)];
    return Box{c.x, c.y, c.x + c.w, c.y + c.h};
  };
  const auto within = [&](int i, int ancestor) {
    for (; i >= 0; i = parent[std::size_t(i)])
      if (i == ancestor) return true;
    return false;
  };
  const auto windowOf = [&](int i) {
    while (parent[std::size_t(i)] >= 0) i = parent[std::size_t(i)];
    return i;
  };
  // A control of a list row that lies (partly) outside its list: scrolled out of view.
  const auto scrolledOut = [&](int i) {
    for (int a = parent[std::size_t(i)]; a >= 0; a = parent[std::size_t(a)])
      if (dump[std::size_t(a)].type == "listbox") {
        const Box list = rect(a), own = rect(i);
        if (own.x0 < list.x0 || own.y0 < list.y0 || own.x1 > list.x1 || own.y1 > list.y1) return true;
      }
    return false;
  };
  std::vector<std::string> found;
  struct Caption {
    int text;  // the text control's line
    Box box;
  };
  std::vector<Caption> captions;
  for (std::size_t i = 0; i < dump.size(); ++i) {
    const Shown& line = dump[i];
    const int owner = parent[i];
    if (owner < 0) continue;
    if (line.type == "item") {
      const Box box{line.x, line.y, line.x + line.w, line.y + line.h};
      if (hasEnglishWordInSmall(line.text)) found.push_back(named(owner) + ": English item \"" + line.text + "\"");
      if (box.x1 > rect(owner).x1) found.push_back(named(owner) + ": item \"" + line.text + "\" wider than the box");
    } else if (line.type == "extent") {
      if (scrolledOut(owner)) continue;
      const Box box{line.x, line.y, line.x + line.w, line.y + line.h}, own = rect(owner);
      const std::string caption = named(owner) + " \"" + dump[std::size_t(owner)].text + "\"";
      if (box.x1 > own.x1) found.push_back(caption + " cut: needs " + std::to_string(line.w) + " of " + std::to_string(own.x1 - line.x));
      else if (line.text == "oneline" && (box.y0 < own.y0 || box.y1 > own.y1)) found.push_back(caption + " cut in height");
      captions.push_back({owner, box});
    }
  }
  static const std::set<std::string> kControls = {"button", "checkbutton", "tabbutton", "scrollbar",
                                                   "combobox", "editbox", "listbox"};
  for (const Caption& caption : captions) {
    const int window = windowOf(caption.text);
    const std::string what = named(caption.text) + " \"" + dump[std::size_t(caption.text)].text + "\"";
    for (std::size_t i = 0; i < dump.size(); ++i) {
      const int c = int(i);
      if (!kControls.count(dump[i].type) || windowOf(c) != window || within(caption.text, c) || within(c, caption.text) ||
          scrolledOut(c))
        continue;
      if (c < caption.text) continue;  // drawn before the text: beneath it
      if (rect(c).meets(caption.box)) found.push_back(named(c) + " lies over " + what);
    }
    for (const Caption& other : captions)
      if (&other < &caption && windowOf(other.text) == window && other.box.meets(caption.box) &&
          !within(caption.text, other.text) && !within(other.text, caption.text))
        found.push_back(named(other.text) + " \"" + dump[std::size_t(other.text)].text + "\" lies over " + what);
  }
  return found;
}

// A capture at half its size (each pixel the mean of four), for the look's record.
void writeHalfSize(const fs::path& from, const fs::path& to) {
  const Picture p = readPicture(from);
  ASSERT_GT(p.width, 1) << from;
  const int w = p.width / 2, h = p.height / 2;
  std::vector<std::uint8_t> bytes(std::size_t(w) * std::size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int channel = 0; channel < 3; ++channel) {
        const int shift = 16 - 8 * channel;
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) sum += int(p.at(2 * x + dx, 2 * y + dy) >> shift & 255);
        bytes[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(channel)] = std::uint8_t(sum / 4);
      }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(w);
  image.height = png_uint_32(h);
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, to.c_str(), 0, bytes.data(), 0, nullptr)) << to;
}

}  // namespace

// The windows in the order a newcomer meets them: the agreement, the login with a wrong
// password and its error, the character selection (the saved slot empty), the character
// creation of an empty slot and back, the world list asked for again from there, whose
// world plays the hero chosen in the selection, the loading of the location, then in the game the player frame, the quick bar, the chat and the mini map,
// the bag and the sheet, the abilities, the map, the bug report, every page of the options (the chat
// page also with the channels' colours and the first tab open) with their key bindings,
// and the main menu.
TEST(WholeClient, EveryWindowOfTheSampleWorldReads) {
  SampleServer server("sample_windows.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("sample_windows", server);
  std::ofstream(dir / "config.txt", std::ios::app) << "charIndex = 3\r\n";
  // Each look: a capture and a dump of the same frame.
  const std::vector<std::string> looks = {"licence",  "login",   "error", "characters", "creation",
                                          "worlds",   "loading", "game",  "bag_sheet",  "abilities",
                                          "map",      "bug_report", "options", "options_sound", "options_interface",
                                          "options_chat", "options_colors", "options_tab", "keys",  "main_menu"};
  const auto at = [&](int frame, const std::string& look) {
    const std::string f = std::to_string(frame);
    return f + " capture " + (dir / (look + ".png")).string() + "\n" + f + " dump layout\n";
  };
  const std::string steps =
      "10 wait licence/ok\n" + at(11, "licence") +
      "12 click licence/ok\n"
      "13 wait login/ok\n"
      "14 click login/login\n"
      "15 type player\n"
      "16 click login/password\n"
      "17 type wrong\n" +
      at(18, "login") +
      "19 click login/ok\n"
      "20 wait error/ok\n" +
      at(21, "error") +
      "22 click error/ok\n"
      "23 wait login/ok\n"
      "24 click login/password\n"
      "25 key 0x23\n"
      "26 key Backspace\n27 key Backspace\n28 key Backspace\n29 key Backspace\n30 key Backspace\n"
      "31 type secret\n"
      "32 click login/ok\n"
      "33 wait selectChar/ok\n" +
      at(40, "characters") +
      "41 click selectChar/empty/button\n"
      "42 wait createChar/ok\n" +
      at(50, "creation") +
      "51 click createChar/cancel\n"
      "52 wait selectChar/list/portrait/button\n"
      "53 click selectChar/list/portrait/button\n"  // the hero's slot: the world's change plays it
      "54 click selectChar/changeServer\n"
      "55 wait selectServer/world\n" +
      at(60, "worlds") +
      "61 click selectServer/world\n"
      "70 click selectServer/ok\n"
      "81 wait loading\n" +
      at(82, "loading") +
      "90 world 30\n" + at(91, "game") +
      "92 key 0x42\n"  // B: the bag
      "93 wait bag\n"
      "94 key 0x43\n"  // C: the character sheet
      "95 wait equip\n" +
      at(100, "bag_sheet") +
      "101 click bag/close\n102 gone bag\n103 click equip/close\n104 gone equip\n"
      "105 key 0x4B\n"  // K: the abilities
      "106 wait abilities\n" +
      at(110, "abilities") +
      "111 click abilities/close\n112 gone abilities\n"
      "113 key 0x4D\n"  // M: the map
      "114 wait map\n" +
      at(120, "map") +
      "121 click map/close\n122 gone map\n"
      "122 click bugReport/send\n"  // the bug report, opened and closed by its button
      "122 wait postBug\n" +
      at(122, "bug_report") +
      "122 click bugReport/send\n"
      "122 gone postBug\n"
      "123 key 0x4F\n"  // O: the options
      "124 wait options/close\n"
      "125 click options/graphics\n"
      "126 wait options/tabgraphics\n" +
      at(127, "options") +
      "128 click options/sound\n"
      "129 wait options/tabsound\n" +
      at(130, "options_sound") +
      "131 click options/interface\n"
      "132 wait options/tabinterface\n" +
      at(133, "options_interface") +
      "134 click options/chat\n"
      "135 wait options/tabchat\n" +
      at(136, "options_chat") +
      "137 click options/expand\n"  // the channels' colours
      "138 wait options/authorsColor\n" +
      at(139, "options_colors") +
      "140 click options/expand\n"  // the colours closed again
      "140 click options/expand:2\n"  // the first tab's channels and buttons
      "140 wait options/rename\n" +
      at(140, "options_tab") +
      "140 click options/keys\n"
      "140 wait options/hotkeyList\n" +
      at(140, "keys") +
      "141 click options/close\n"
      "142 gone options\n"
      "143 key Escape\n"
      "144 wait mainMenu\n" +
      at(150, "main_menu") + "151 end\n";
  const ClientRun run = runScript(dir, "sample_windows", steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  const char* record = std::getenv("ORV_LOOK_RECORD");
  for (const std::string& look : looks)
    if (record && fs::exists(dir / (look + ".png"))) writeHalfSize(dir / (look + ".png"), fs::path(record) / (look + ".png"));
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), looks.size()) << run.out << run.err;
  const std::map<std::string, std::string> captions = layoutCaptions(dir / "data/ui/forms");
  EXPECT_EQ(literalItemLists(dir / "data/ui/forms"), std::vector<std::string>{});
  const std::map<std::string, const char*> windowOf = {
      {"licence", "licence"},   {"login", "login"},     {"error", "error"},       {"characters", "selectChar"},
      {"creation", "createChar"}, {"worlds", "selectServer"}, {"loading", "loading"}, {"game", "charInfo"},
      {"bag_sheet", "bag"},     {"abilities", "abilities"}, {"map", "map"},         {"bug_report", "postBug"}, {"options", "options"},
      {"options_sound", "options"}, {"options_interface", "options"}, {"options_chat", "options"},
      {"options_colors", "options"}, {"options_tab", "options"},
      {"keys", "options"},      {"main_menu", "mainMenu"}};
  std::map<std::string, std::string> offenders;  // each fault with the looks it was seen in
  for (std::size_t i = 0; i < looks.size(); ++i) {
    EXPECT_NE(findForm(seen[i], windowOf.at(looks[i])), nullptr) << looks[i];
    expectWindowsRead(seen[i], readPicture(dir / (looks[i] + ".png")), captions, looks[i]);
    for (const std::string& offender : layoutOffenders(seen[i]))
      offenders[offender] += (offenders[offender].empty() ? "" : ", ") + looks[i];
  }
  // The display modes offered are those of the 1280x800 display the window is on.
  const std::vector<Shown>& graphics = seen[std::size_t(std::find(looks.begin(), looks.end(), "options") - looks.begin())];
  std::vector<std::string> modes;
  bool inBox = false;
  for (const Shown& c : graphics) {
    if (c.type == "combobox") inBox = c.name == "resolutions";
    else if (inBox && c.type == "item") modes.push_back(c.text);
  }
  EXPECT_FALSE(modes.empty());
  for (const std::string& mode : modes) {
    int w = 0, h = 0;
    EXPECT_EQ(std::sscanf(mode.c_str(), "%dx%d", &w, &h), 2) << mode;
    EXPECT_TRUE(w <= 1280 && h <= 800) << mode << " offered on a 1280x800 display";
  }
  // Every drop-down item Russian and inside its box, every caption whole and clear of
  // the controls and captions around it.
  std::string listed;
  for (const auto& [offender, where] : offenders) listed += "\n  " + offender + " (" + where + ")";
  EXPECT_TRUE(offenders.empty()) << offenders.size() << " layout faults:" << listed;
  for (const char* form : {"qBar", "chat", "miniMap"}) EXPECT_NE(findForm(seen[7], form), nullptr) << form;
  EXPECT_NE(findForm(seen[8], "equip"), nullptr);
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);  // kept with its captures for a look at what failed
}

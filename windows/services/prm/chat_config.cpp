/*
 * Keeps the chat settings usable across writing and reading. Writing first asks the installed
 * store for the live windows, then saves them with the tabs and colours. Reading fills the same
 * fields, then supplies missing defaults, repairs the windows against the tab list and adds later
 * channels to the main and combat tabs. That order matters, because the window repair can only
 * hand out tabs that already exist. Windows refer to tabs by id, while their activeTab is a
 * position in their own list.
 */
#include "windows/services/prm/chat_config.h"

#include <algorithm>
#include <cmath>

#include "refl/MathSerialize.h"
#include "refl/Serializer.h"
#include "refl/StringAdapters.h"

const char* const kChatChannelNames[kChatChannelCount] = {
    "GLOBAL", "LOCATION", "NEAR", "GUILD", "PARTY", "WHISPER", "SYSTEM", "DEALT_DAMAGE",
    "RECVD_DAMAGE", "HEAL", "EXP", "PICK", "INFO", "GLOBAL2", "GM"};

const std::uint32_t kChatDefaultColors[kChatChannelCount] = {
    0xFFFDEA00u, 0xFFFFF47Cu, 0xFFFFFFFFu, 0xFF6AE6FDu, 0xFF01E701u,
    0xFFEF65FDu, 0xFFFF0000u, 0xFFFFD20Fu, 0xFFFF0000u, 0xFF00FF00u,
    0xFF4A92D3u, 0xFF6C6C6Cu, 0xFF6C6C6Cu, 0x00000000u, 0x00000000u};

namespace {

// All channels but the four combat ones: 0x787F | 0x780 = 0x7FFF, the full 15 bits, with no bit in
// both tabs.
constexpr std::uint32_t kMainTabFilter = 0x787F;
constexpr std::uint32_t kCombatTabFilter = 0x780;
constexpr std::uint32_t kCombatChannels = CHAT_DEALT_DAMAGE | CHAT_RECVD_DAMAGE | CHAT_HEAL | CHAT_EXP;

ChatWindowStore g_windowStore = nullptr;

// The default window's size at the interface scale of 100.
const Tvec<float, 2> kDefaultWindowSize(380.0f, 150.0f);

// The per-channel colours as one structure; notes which combat channels were absent.
struct Colors {
  // Points at the ChatConfig's own array, so reading writes straight into the record.
  std::uint32_t* colors;
  std::uint32_t missingCombat = 0;
  void serialize(refl::Archive& ar) {
    for (int i = 0; i < kChatChannelCount; ++i) {
      bool found = ar(colors[i], kChatChannelNames[i], kChatChannelNames[i]);
      // With HEAL (0x200) and EXP (0x400) absent, the mask becomes 0x600.
      if (!found && ar.isInput() && (kCombatChannels & (1u << i))) missingCombat |= 1u << i;
    }
  }
};

}  // namespace

ChatWindowStore setChatWindowStore(ChatWindowStore store) {
  const ChatWindowStore previous = g_windowStore;
  g_windowStore = store;
  return previous;
}

void ChatConfig::storeWindows() {
  if (g_windowStore) g_windowStore(*this);
}

void ChatConfig::Tab::serialize(refl::Archive& ar) {
  ar(id, "id", "id");
  ar(name, "name", "name");
  ar(hidden, "hidden", "hidden");
  ar(authorColumnWidth, "authorColumnWidth", "authorColumnWidth");
  // The bits pass through an int for the enum's serializer, which stores channel names; filter
  // takes them back only after a successful read.
  int bits = static_cast<int>(filter);
  if (refl::enumDescription<ChatChannel>().serializeBitVector(ar, bits, "filter", "filter") &&
      ar.isInput())
    filter = static_cast<std::uint32_t>(bits);
}

void ChatConfig::Window::serialize(refl::Archive& ar) {
  ar(tabs, "tabs", "tabs");
  ar(pos, "pos", "pos");
  ar(size, "size", "size");
  ar(activeTab, "activeTab", "activeTab");
}

ChatConfig::ChatConfig() {
  for (int i = 0; i < kChatChannelCount; ++i) colors[i] = kChatDefaultColors[i];
  ensureDefaults();
}

void ChatConfig::ensureDefaults() {
  if (tabs.empty()) {
    Tab main;
    main.id = 0;
    main.filter = kMainTabFilter;
    Tab combat;
    combat.id = -1;
    combat.filter = kCombatTabFilter;
    tabs.push_back(main);
    tabs.push_back(combat);
  }
  if (windows.empty()) {
    Window w;
    // The window lists every tab by id, in tab order: 0 and -1 for the default tabs.
    for (const Tab& t : tabs) w.tabs.push_back(t.id);
    w.activeTab = 0;
    w.pos = Tvec<float, 2>(0.0f, 0.9f);
    w.size = kDefaultWindowSize;
    windows.push_back(w);
  }
}

void ChatConfig::serialize(refl::Archive& ar) {
  ar(lockPlacement, "lockPlacement", "lockPlacement");
  ar(alwaysShowBG, "alwaysShowBG", "alwaysShowBG");
  ar(fontScale, "fontScale", "fontScale");
  ar(bgAlpha, "bgAlpha", "bgAlpha");
  ar(authorsColor, "authorsColor", "authorsColor");
  ar(colorizeAuthors, "colorizeAuthors", "colorizeAuthors");
  Colors c{colors};
  // Without the "colors" block there are no single colours to find missing, so all four combat
  // channels count as absent.
  if (!ar(c, "colors", "colors") && ar.isInput()) c.missingCombat = kCombatChannels;
  ar(tabs, "tabs", "tabs");
  // Must come before "windows" is written, or the file would hold the places from before the
  // player moved them.
  if (!ar.isInput()) storeWindows();
  ar(windows, "windows", "windows");
  if (!ar.isInput()) return;

  ensureDefaults();
  keepWindowsShown();
  // Channels added after a file was written reach the main and combat tabs by themselves.
  for (Tab& t : tabs)
    if (t.id == 0) {
      t.filter |= CHAT_GLOBAL2 | CHAT_GM;
      break;
    }
  // Writing stores every colour, so the next read finds none missing and a combat channel the
  // player has since switched off stays off.
  if (c.missingCombat)
    for (Tab& t : tabs)
      if (t.id == -1) {
        t.filter |= c.missingCombat;
        break;
      }
}

void ChatConfig::keepWindowsShown() {
  const auto exists = [&](int id) {
    return std::any_of(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.id == id; });
  };
  const auto held = [&](int id) {
    return std::any_of(windows.begin(), windows.end(),
                       [&](const Window& w) { return std::find(w.tabs.begin(), w.tabs.end(), id) != w.tabs.end(); });
  };
  for (auto w = windows.begin(); w != windows.end();) {
    // An empty tab list passes this test too, since none_of is true for no elements.
    if (std::none_of(w->tabs.begin(), w->tabs.end(), exists)) {
      // No tab it names exists: it gets the main tab, or the first tab no window shows.
      std::vector<int> order;
      if (exists(0)) order.push_back(0);
      for (const Tab& t : tabs) order.push_back(t.id);
      // The window's own ids cannot count as held, as none of them exists. Windows mended earlier
      // do count: with tabs 0 and -1, windows {0} and {9} become {0} and {-1}.
      const auto free = std::find_if(order.begin(), order.end(), [&](int id) { return !held(id); });
      if (free == order.end()) {
        // Every tab is shown by another window already: nothing of the player's is lost.
        w = windows.erase(w);
        // erase already gave the next window, so the increment at the end must be skipped.
        continue;
      }
      w->tabs = {*free};
      w->activeTab = 0;
    }
    if (w->activeTab < 0 || static_cast<std::size_t>(w->activeTab) >= w->tabs.size()) w->activeTab = 0;
    // A place outside the screen's free room (or none) is brought to its nearest edge; a
    // size of no pixels, a negative one or none is the default window's.
    for (float* fraction : {&w->pos.x, &w->pos.y})
      *fraction = *fraction > 1.0f ? 1.0f : *fraction >= 0.0f ? *fraction : 0.0f;
    // The negated comparison also catches NaN, and isfinite catches infinity. Each side is mended
    // alone: a NaN width with height 120 gives 380 by 120.
    if (!(w->size.x > 0.0f) || !std::isfinite(w->size.x)) w->size.x = kDefaultWindowSize.x;
    if (!(w->size.y > 0.0f) || !std::isfinite(w->size.y)) w->size.y = kDefaultWindowSize.y;
    ++w;
  }
  // With no tabs at all, every window is erased above; the defaults then bring back both.
  if (windows.empty()) ensureDefaults();
}

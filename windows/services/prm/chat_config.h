// The chat part of the settings file: look of the chat windows, a colour per channel,
// the tabs (named channel filters) and the chat windows (tab lists with place and size).
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/tstring.h"
#include "refl/Archive.h"

// Chat channels as bits; a channel's number is the bit's position.
enum ChatChannel {
  CHAT_GLOBAL = 0x1,
  CHAT_LOCATION = 0x2,
  CHAT_NEAR = 0x4,
  CHAT_GUILD = 0x8,
  CHAT_PARTY = 0x10,
  CHAT_WHISPER = 0x20,
  CHAT_SYSTEM = 0x40,
  CHAT_DEALT_DAMAGE = 0x80,
  CHAT_RECVD_DAMAGE = 0x100,
  CHAT_HEAL = 0x200,
  CHAT_EXP = 0x400,
  CHAT_PICK = 0x800,
  CHAT_INFO = 0x1000,
  CHAT_GLOBAL2 = 0x2000,
  CHAT_GM = 0x4000,
};

constexpr int kChatChannelCount = 15;
// Channel names in channel-number order ("GLOBAL" .. "GM").
extern const char* const kChatChannelNames[kChatChannelCount];

struct ChatConfig {
  struct Tab {
    int id = 0;
    std::uint32_t filter = 0;
    TString<char16_t> name;
    bool hidden = false;
    float authorColumnWidth = 50.0f;
    float scroll = 1000000.0f;  // not stored
    void serialize(refl::Archive& ar);
  };

  struct Window {
    std::vector<int> tabs;
    int activeTab = 0;
    Tvec<float, 2> pos{0, 0};
    Tvec<float, 2> size{0, 0};
    void serialize(refl::Archive& ar);
  };

  ChatConfig();

  void serialize(refl::Archive& ar);
  // The two default tabs when there are none, the default window when there is none.
  void ensureDefaults();
  // What a damaged file would hide, made shown: a window none of whose tabs exists gets
  // the main tab (or the first tab no other window shows; with none left it goes, its
  // tabs being shown elsewhere), an active tab beyond its tabs becomes the first, a place
  // outside 0..1 comes to the nearest edge and a size that is not a positive number
  // becomes the default window's. Reading the record runs it.
  void keepWindowsShown();
  // The live chat windows copied into `windows`, through the installed store; nothing
  // while no window exists. Writing the record calls it first.
  void storeWindows();

  bool lockPlacement = false;
  bool alwaysShowBG = true;
  bool colorizeAuthors = true;
  int fontScale = 100;
  float bgAlpha = 0.8f;
  std::uint32_t colors[kChatChannelCount];
  std::uint32_t authorsColor = 0xFFC8C8C8u;
  std::vector<Tab> tabs;
  std::vector<Window> windows;
  // The two message colours (ARGB) that the game parameters' "chatColors" set; not
  // stored in the settings file.
  std::uint32_t messageColors[2] = {0, 0};
};

// Copies the live chat windows into the record's `windows` when windows exist. The chat
// windows lie above this library and install it; without one nothing is stored.
using ChatWindowStore = void (*)(ChatConfig& config);
// Installs the store (null: the do-nothing default); returns the previous one.
ChatWindowStore setChatWindowStore(ChatWindowStore store);

// The default colour of each channel (ARGB), in channel order.
extern const std::uint32_t kChatDefaultColors[kChatChannelCount];

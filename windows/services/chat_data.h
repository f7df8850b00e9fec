// The chat's message store: every chat line, parsed once when it arrives into display
// text and marks (item links, colour changes, pictures and smiles), at most 100 lines per
// channel; and the owner of the chat windows, which it tells about every line that
// arrives or goes.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/math/color.h"
#include "core/strings/safe_ptr.h"
#include "windows/services/prm/chat_config.h"

class Control;
struct ScaledImageContainer;

// What the store asks of a chat window.
class ChatDataWindow {
 public:
  virtual ~ChatDataWindow() = default;
  // The control that is the window; the store holds a reference to it.
  virtual Control& control() = 0;
  // Lays out the stored lines again: only the last one, or all of them.
  virtual void layOutMessages(bool lastOnly) = 0;
  // The stored line at index was removed; the window's lines of it go, later indices
  // drop by one.
  virtual void onMessageRemoved(int index) = 0;
  // Whether the active tab shows the channel.
  virtual bool showsChannel(int channel) = 0;
  // Whether the view shows the newest line, and scrolling it there.
  virtual bool atNewestLine() = 0;
  virtual void scrollToNewestLine() = 0;
  // The index of the tab id in the window's tab list, or -1.
  virtual int tabIndex(int tabId) = 0;
  virtual void setTabLabel(int index, const std::u16string& name) = 0;
  // Shows or hides the window; a hidden window holding the mouse capture releases it.
  virtual void setShown(bool show) = 0;
  // Whether at least one tab button of the window is visible.
  virtual bool hasVisibleTabButton() = 0;
  // The window as the settings keep it: tabs, active tab, place and size.
  virtual ChatConfig::Window storedRecord() = 0;
};

// Makes the chat window of a window record (null: none).
using ChatWindowFactory = ChatDataWindow* (*)(const ChatConfig::Window& record);
// Installs the factory that createWindows uses (null: the default, which makes none);
// returns the previous one.
ChatWindowFactory setChatWindowFactory(ChatWindowFactory factory);

// The chat store's windows copied into the settings record, in the store's order; nothing
// without a store or without windows. Installed as the settings record's window store.
void StoreChatWindows(ChatConfig& config);

class ChatData {
 public:
  static constexpr int kMaxTextLength = 32766;
  static constexpr int kMaxLinesPerChannel = 100;
  // The channel number that stands for every window in notifyWindows.
  static constexpr int kAllChannels = 15;
  static constexpr char16_t kLinkMarker = u'\x0001';
  static constexpr const char* kSmilesFolder = "ui/images/forms/chat/smiles";
  static constexpr const char* kLinkPicturesFolder = "ui/images/forms/chat/itemlinks/";

  struct SmileInfo {
    std::u16string code;  // the text the smile replaces
    std::string path;     // the picture file
  };

  struct Message {
    struct Mark {
      enum Kind { Image = 0, Colour = 1, LinkStart = 2, LinkEnd = 3 };
      int position = 0;  // index into the text before which the mark applies
      int kind = Image;
      std::string image;  // picture file of an image mark
      // Colour of a colour mark or a link; 0 stands for the channel colour (colour mark)
      // or the colour in force (link).
      Color4c colour{0, 0, 0, 0};
      // The loaded picture of an image mark, left to the text view to fill.
      const ScaledImageContainer* cachedImage = nullptr;
      bool isSmile = false;              // the image mark came from a smile code
      std::vector<std::uint8_t> data;   // item data of a link start mark
    };

    int channel = 0;
    // Empty for system lines. A line from the server keeps the session's "name: "; an
    // echoed whisper holds the bare name.
    std::u16string author;
    std::u16string text;    // the display text
    std::vector<Mark> marks;  // in ascending position order

    // The author's name without the session's ": " (the views add their own colon).
    std::u16string_view authorName() const {
      std::u16string_view name = author;
      if (name.ends_with(u": ")) name.remove_suffix(2);
      return name;
    }
  };

  // One window and the store's reference to it.
  struct WindowEntry {
    ChatDataWindow* window = nullptr;
    SharedRef<Control> hold;
  };

  ChatData() = default;
  ChatData(const ChatData&) = delete;
  ChatData& operator=(const ChatData&) = delete;
  ~ChatData();

  // The process-wide store; created and destroyed by the start-up and shut-down sequence.
  static ChatData& global();
  static ChatData* globalPtr();
  static ChatData& createGlobal();
  // Runs destroy, then frees the store.
  static void destroyGlobal();

  // Stores and parses one line of a channel (0..14), then refreshes the windows. A text
  // longer than kMaxTextLength, or a channel out of range, is dropped.
  void addMessage(std::u16string_view text, int channel, std::u16string_view author);
  // Lays out every window whose active tab shows the channel (kAllChannels: every window)
  // again, only the last line when appended; a window at the newest line stays there.
  void notifyWindows(int channel, bool appended);
  // Drops every line; the windows lay out again, empty.
  void clear();
  // Names the two default tabs when their names are empty and makes one window per
  // window record that lists a tab; nothing when windows exist.
  void createWindows();
  // Shows the windows that have a visible tab button, or hides every window.
  void setWindowsVisible(bool show);
  // The first window whose tab list holds the tab id, with the index there (index may be
  // null); a new name, when given, becomes that tab button's label. Null: no window.
  ChatDataWindow* findWindowOfTab(int tabId, int* index = nullptr, const std::u16string* newName = nullptr);
  // Stores the window layout into the settings while windows exist, then releases the
  // windows (taking them out of the interface), the lines and the smiles.
  void destroy();

  std::vector<SmileInfo> smiles;  // in the order the folder listed them
  // True for a character code that begins some smile code; code 1 (the item-link
  // marker) is set once the smiles were loaded.
  bool smileStart[128] = {};
  // Oldest first, channels mixed. The per-channel limit removes lines near the front, which
  // a deque does without moving the lines behind them.
  std::deque<Message> messages;
  int channelCount[kChatChannelCount] = {};
  std::vector<WindowEntry> windows;  // the first one carries the input line
  // The open smiles panel of the chat windows.
  SafePtr<Control> smilesPanel;
  // Recorded when a tab drag or an author-column resize starts.
  std::int16_t dragStart[2] = {0, 0};
  // The font-cache generation and the percent the image marks' pictures were loaded at. A
  // cache flush frees the pictures, so the text views drop every cached one when either
  // differs from the current value.
  int cachedImageGeneration = -1;
  int cachedImagePercent = 0;

 private:
  void loadSmiles();
  void parse(std::u16string_view text, Message& line) const;
};

// A place inside a message: the character index and the mark index.
struct ChatPosition {
  int character = 0;
  int mark = 0;
  friend bool operator==(const ChatPosition&, const ChatPosition&) = default;
};

// Walks a message's positions: at each character index first the marks placed before it,
// in array order, then the character; after the last character the marks at the end.
class ChatMessageWalk {
 public:
  explicit ChatMessageWalk(const ChatData::Message& message, ChatPosition from = {});
  bool atEnd() const;
  // The current step is a mark (else a character).
  bool atMark() const;
  const ChatData::Message::Mark& mark() const { return message_.marks[std::size_t(position_.mark)]; }
  char16_t character() const { return message_.text[std::size_t(position_.character)]; }
  ChatPosition position() const { return position_; }
  void next();

 private:
  const ChatData::Message& message_;
  ChatPosition position_;
};

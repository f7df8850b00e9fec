// The chat window: a movable form with a bar of tab buttons, the text view of the active
// tab with its scroll bar, a background that fades in while the mouse is near, an options
// button and a smile button. The chat store (ChatData) owns the windows; the first one
// also carries the input line, which the session drives. Tabs are reordered, torn off
// into a window of their own and dropped onto another window's bar by dragging their
// buttons. The text view (ChatWindow::Text, windows/services/chat_text.h) reads its window
// only through ChatTextOwner.
#pragma once
#include <cstdint>
#include <vector>

#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/core/form.h"
#include "windows/services/chat_data.h"
#include "windows/services/prm/chat_config.h"

class ScrollBar;

// What the text view reads of the window it sits in.
class ChatTextOwner {
 public:
  virtual ~ChatTextOwner() = default;
  // The active tab's record; null when the window has none.
  virtual ChatConfig::Tab* activeTab() = 0;
  // Every tab record of the window.
  virtual std::vector<ChatConfig::Tab*> tabs() = 0;
  // The window's scroll bar, whose value is the view's scroll offset.
  virtual ScrollBar& scrollBar() = 0;
};

class ChatWindow : public Form, public ChatTextOwner, public ChatDataWindow {
 public:
  class Text;
  class TabButton;

  static constexpr const char* kLayout = "ui/forms/chat/window.form";
  static constexpr const char* kTabLayout = "ui/forms/chat/tabbutton.panel";
  static constexpr const char* kSmilesLayout = "ui/forms/chat/smiles.panel";
  // The scroll value a tab remembers for "at the newest line".
  static constexpr float kNewestLine = 1000000.0f;
  // Opacity change per second of frame time, and how long the windows stay active after
  // the cursor left the last of them.
  static constexpr float kFadeSpeed = 3.0f;
  static constexpr std::int64_t kActiveLingerMs = 1000;

  // Builds the window of a record and hangs it under the interface root: hidden unless a
  // tab of it is shown; ids that name no tab are left out.
  explicit ChatWindow(const ChatConfig::Window& record);
  ~ChatWindow() override;

  // The background's fade, the background pieces around the active tab and "end".
  void renderSelf(Tvec<short, 2> screenPos) override;
  // Three lines a step.
  bool wheel(float delta) override;
  // Moving and resizing, unless placement is locked.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  void selectTab(int index);
  void addTabButton(const ChatConfig::Tab& tab);
  void removeTab(int tabId);
  // After tabs changed: selects a visible tab, or hides the window when none is visible,
  // or, without tabs, takes it out of the store and the interface (it may be destroyed).
  void validateTabs();
  void rebuildTabIds();
  ChatConfig::Tab* activeTabRecord();
  // The tab buttons in bar order.
  std::vector<TabButton*> tabButtons() const;
  // The bar, its buttons and the text view laid out again.
  void layOutBar();

  // ChatTextOwner
  ChatConfig::Tab* activeTab() override { return activeTabRecord(); }
  std::vector<ChatConfig::Tab*> tabs() override;
  ScrollBar& scrollBar() override { return *bar; }

  // ChatDataWindow
  Control& control() override { return *this; }
  void layOutMessages(bool lastOnly) override;
  void onMessageRemoved(int index) override;
  bool showsChannel(int channel) override;
  bool atNewestLine() override;
  void scrollToNewestLine() override;
  int tabIndex(int tabId) override;
  void setTabLabel(int index, const std::u16string& name) override;
  void setShown(bool show) override;
  bool hasVisibleTabButton() override;
  ChatConfig::Window storedRecord() override;

  Control* tabBar = nullptr;
  Text* text = nullptr;
  ScrollBar* bar = nullptr;  // the child "sb"
  std::vector<std::int32_t> tabIds;
  std::int32_t activeIndex = 0;  // index into tabIds of the tab shown
  float opacity = 0;            // of the background and the tab buttons, before bgAlpha
  // The place and size of the record the window was built from, and what they gave the
  // form: while the form keeps them (the player has not moved or resized it), the window
  // stores the record's own numbers again, not ones read back from the screen.
  Tvec<float, 2> recordPos, recordSize;
  GivenAxis recordGiven[2];

 private:
  void optionsClicked(Control*);
  void smileClicked(Control*);
};

class ChatWindow::TabButton : public CheckButton {
 public:
  // The checked look and the opacity the window gives its bar.
  void renderSelf(Tvec<short, 2> screenPos) override;
  // A provisional width; afterChildrenLayout sets the real one.
  void updateSize() override;
  // Placed after its left neighbour, as wide as its label (at least its design width).
  void afterChildrenLayout() override;
  // The drag while the button holds the capture; the release ends it.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  // A press selects the tab and, unless placement is locked, starts a drag.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // The window whose bar holds the button.
  ChatWindow* window() const;
  // The label showing the tab name.
  ::Text* label() const;

  std::int32_t tabId = 0;

 private:
  void drag(Tvec<short, 2> cursor);
};

// The smiles, above the smile button: a press on a smile inserts its name into the input
// line, a press anywhere else closes the panel.
class SmilesPanel : public Panel {
 public:
  ~SmilesPanel() override;
  // Every point: the panel catches presses outside its smiles too.
  bool hitTest(Tvec<short, 2>) override { return true; }
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;
};

// The chat store's factory: a shown window of the record.
ChatDataWindow* MakeChatWindow(const ChatConfig::Window& record);
// The store's first chat window, which carries the input line, and the open smiles
// panel; null when there is none.
Control* FirstChatWindow();
Control* OpenSmilesPanelControl();
// Opens the smiles panel above the button of the chat windows.
SmilesPanel* OpenSmilesPanel(Control& smileButton);
// Removes the open smiles panel, if any.
void RemoveSmilesPanel();

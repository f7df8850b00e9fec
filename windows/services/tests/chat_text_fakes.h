// A chat window as the text view and the store see it, for the view's tests, the shell's
// hint test and the layout benchmark: one shown tab, a second one, a scroll bar whose value
// is the view's offset, and every store call passed to the view. Base is the control class
// the window is (a probe, where a test notes what the view leaves to the window).
#pragma once
#include <string>
#include <vector>

#include "interface/controls/scroll_bar.h"
#include "windows/services/chat_data.h"
#include "windows/services/chat_text.h"

namespace chat_test {

template <class Base>
class TextWindow : public Base, public ChatTextOwner, public ChatDataWindow {
 public:
  TextWindow() {
    tab.filter = 0x7FFF;
    tab.authorColumnWidth = 50;
    bar = new ScrollBar;
    bar->smoothScrollSpeed = 0;
    bar->onChange = [this](float v) { text->setScrollOffset(int(v)); };
    this->appendChild(bar);
    text = new ChatWindow::Text(*this);
    this->appendChild(text);
  }
  ChatConfig::Tab* activeTab() override { return &tab; }
  std::vector<ChatConfig::Tab*> tabs() override { return {&tab, &other}; }
  ScrollBar& scrollBar() override { return *bar; }

  Control& control() override { return *this; }
  void layOutMessages(bool lastOnly) override { text->layOutMessages(lastOnly); }
  void onMessageRemoved(int index) override { text->onMessageRemoved(index); }
  bool showsChannel(int channel) override { return (tab.filter & (1u << channel)) != 0; }
  bool atNewestLine() override { return text->atNewestLine(); }
  void scrollToNewestLine() override { text->scrollToNewestLine(); }
  int tabIndex(int) override { return -1; }
  void setTabLabel(int, const std::u16string&) override {}
  void setShown(bool) override {}
  bool hasVisibleTabButton() override { return true; }
  ChatConfig::Window storedRecord() override { return {}; }

  ChatConfig::Tab tab;
  ChatConfig::Tab other;  // a second tab of the window, not shown
  ScrollBar* bar;
  ChatWindow::Text* text;
};

}  // namespace chat_test

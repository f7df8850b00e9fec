// A chat window as the text view and the store see it, for the view's tests, the shell's
// hint test, the layout benchmark and the store's fuzz target: one shown tab, a second
// one, a scroll bar whose value is the view's offset, and every store call passed to the
// view. Base is the control class the window is (a probe, where a test notes what the view
// leaves to the window). And a file loader that serves DejaVu as every font and one
// 16 x 16 picture as every ".png".
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "interface/controls/scroll_bar.h"
#include "interface/text/tests/dejavu_loader.h"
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

// DejaVu for every font; the picture for every picture.
inline SharedFileBuffer LoadFontsAndPictures(const char* name) {
  if (!std::string_view(name).ends_with(".png")) return LoadDejaVuAsAnyFont(name);
  static const std::vector<std::uint8_t> png = SolidPng(16, 0xC0);
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(png.size()));
  std::memcpy(b.core()->data, png.data(), png.size());
  return b;
}

}  // namespace chat_test

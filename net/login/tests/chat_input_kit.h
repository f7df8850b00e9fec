// The session's chat input for tests of the real session object: the first chat window
// built from a small layout (the message panel with the edit box "message" and the
// channel list "messageType"), a chat port that answers it and keeps the lines given to
// the store, and the chat lines a test's link queued.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/config.h"
#include "interface/controls/edit_box.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/session_fixture.h"

namespace login_test {

constexpr char kChatLayout[] =
    "panel=chat,0,0 {\nsize=300,100\nchildren {\n"
    " panel=panel,0,60 {\n  size=300,30\n  children {\n"
    "   editbox=message,0,0 {\n    size=200,20\n   }\n"
    "   combobox=messageType,210,0 {\n    size=80,20\n    listbox {\n"
    "     textItems=`k0\nk1\nk2\nk3\nk4\nk5\nk6\nk7\nk8\nk9\nk10`\n    }\n   }\n"
    "  }\n }\n}\n}\n";

class ChatWindowPort : public ChatPort {
 public:
  Control* chatWindow() override { return window; }
  Control* popup() override { return popupWindow; }
  void addMessage(const std::u16string& text, int channel, const std::u16string& author) override {
    lines.push_back({text, channel, author});
  }
  struct Line {
    std::u16string text;
    int channel;
    std::u16string author;
  };
  Control* window = nullptr;
  Control* popupWindow = nullptr;
  std::vector<Line> lines;
};

// A chat window of the layout under the interface root.
inline Control* MakeChatWindow() {
  Control* window = CreateControl("panel");
  ui().root.appendChild(window);
  window->loadFromText(kChatLayout, static_cast<int>(sizeof kChatLayout - 1), 0, {0, 0}, true);
  return window;
}

// While it lives, the session's chat input is the one of a chat window of its own.
class ChatInputWindow {
 public:
  ChatInputWindow() {
    port.window = MakeChatWindow();
    previous_ = setChatPort(&port);
    Config::global().chat.ensureDefaults();
  }
  ~ChatInputWindow() {
    setChatPort(previous_);
    if (Control* owner = port.window->parent()) owner->removeChild(port.window);
  }
  ChatInputWindow(const ChatInputWindow&) = delete;
  ChatInputWindow& operator=(const ChatInputWindow&) = delete;

  // The player types the text after what the open input holds and presses Enter.
  static void typeAndEnter(Client& client, std::u16string_view text) {
    EditBox* input = client.chatInput();
    ASSERT_NE(input, nullptr);
    input->setText(input->getText() + std::u16string(text), true);
    client.onChatAccept(input);
  }

  ChatWindowPort port;

 private:
  ChatPort* previous_ = nullptr;
};

// The chat lines among the frames (CQ_MESSAGE and CQ_PRIV_MESSAGE) as "id:hex", the
// frames taken.
inline std::vector<std::string> TakeChatLines(std::vector<session_test::Frame>& frames) {
  std::vector<std::string> lines;
  for (const session_test::Frame& f : frames)
    if (f.id == CQ_MESSAGE || f.id == CQ_PRIV_MESSAGE)
      lines.push_back(std::to_string(f.id) + ":" + session_test::hex(f.payload));
  frames.clear();
  return lines;
}

// A whisper as it must reach the server: on the whisper channel word, "name: text".
inline std::string WhisperLine(std::u16string_view line) {
  return std::to_string(CQ_MESSAGE) + ":" + session_test::hex(session_test::Bytes().u32(7u << 8).wstr(line).b);
}

}  // namespace login_test

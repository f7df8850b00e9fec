// The chat window: a form with its tabs, its input line and its text view. The view
// (ChatWindow::Text, windows/services/chat_text.h) is nested here; it reads its window
// only through ChatTextOwner.
#pragma once

class ChatWindow {
 public:
  class Text;
};

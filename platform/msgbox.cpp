// Message boxes through a replaceable handler; the default one logs and answers.
#include "platform/msgbox.h"

#include <cstdio>
#include <mutex>

#include "platform/text.h"

namespace plat {
namespace {

std::mutex g_handlerMutex;
MessageBoxHandler g_handler;
// One box at a time; recursive so that a handler may itself show a box.
std::recursive_mutex g_boxMutex;

const char* buttonsName(MsgButtons b) {
  switch (b) {
    case MsgButtons::Ok: return "OK";
    case MsgButtons::OkCancel: return "OK/Cancel";
    case MsgButtons::AbortRetryIgnore: return "Abort/Retry/Ignore";
    case MsgButtons::YesNo: return "Yes/No";
  }
  return "?";
}

const char* answerName(MsgAnswer a) {
  switch (a) {
    case MsgAnswer::Ok: return "OK";
    case MsgAnswer::Cancel: return "Cancel";
    case MsgAnswer::Abort: return "Abort";
    case MsgAnswer::Retry: return "Retry";
    case MsgAnswer::Ignore: return "Ignore";
    case MsgAnswer::Yes: return "Yes";
    case MsgAnswer::No: return "No";
  }
  return "?";
}

MsgAnswer defaultHandler(const MessageBoxRequest& r) {
  const MsgAnswer answer = defaultAnswer(r.buttons);
  std::fprintf(stderr, "[message box] %s: %s [%s] -> %s\n", utf16ToUtf8(r.caption).c_str(),
               utf16ToUtf8(r.text).c_str(), buttonsName(r.buttons), answerName(answer));
  std::fflush(stderr);
  return answer;
}

}  // namespace

MsgAnswer defaultAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok:
    case MsgButtons::OkCancel: return MsgAnswer::Ok;
    case MsgButtons::AbortRetryIgnore: return MsgAnswer::Retry;
    case MsgButtons::YesNo: return MsgAnswer::No;
  }
  return MsgAnswer::Ok;
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  MessageBoxHandler previous = std::move(g_handler);
  g_handler = std::move(handler);
  return previous;
}

MsgAnswer showMessageBox(WindowHandle owner, std::u16string_view caption,
                         std::u16string_view text, MsgButtons buttons, MsgIcon icon) {
  MessageBoxRequest request;
  request.owner = owner;
  request.caption = std::u16string(caption);
  request.text = std::u16string(text);
  request.buttons = buttons;
  request.icon = icon;

  std::lock_guard<std::recursive_mutex> box(g_boxMutex);
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    handler = g_handler;
  }
  return handler ? handler(request) : defaultHandler(request);
}

}  // namespace plat

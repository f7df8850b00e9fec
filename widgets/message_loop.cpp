#include "widgets/message_loop.h"

#include <algorithm>

#include "platform/thread.h"

namespace Win32 {
namespace {

void noHook() {}
PerMessageHook g_perMessage = &noHook;
const MSG* g_filteredMessage = nullptr;

// Dispatches a message with `filtered` as the message the filters saw (null for a loop
// without filters), restoring the enclosing loop's afterwards.
void dispatchAs(const MSG& msg, const MSG* filtered) {
  const MSG* enclosing = std::exchange(g_filteredMessage, filtered);
  plat::translateMessage(msg);
  plat::dispatchMessage(msg);
  g_filteredMessage = enclosing;
}

}  // namespace

PerMessageHook setPerMessageHook(PerMessageHook hook) {
  return std::exchange(g_perMessage, hook ? hook : &noHook);
}

MessageLoop::MessageLoop() = default;
MessageLoop::~MessageLoop() = default;

int MessageLoop::run() {
  MSG msg;
  for (;;) {
    if (!plat::peekMessage(msg, nullptr, 0, 0, plat::PM_REMOVE)) {
      signalIdle().emit();
      plat::sleepMs(kIdleSleepMs);
      continue;
    }
    if (msg.message == plat::WM_QUIT) return static_cast<int>(msg.wParam);
    // Every filter sees every message; the list may change while they run. A filter may
    // dispatch the message itself (the dialog navigation does), so the message counts as
    // seen by the filters from here on.
    const MSG* enclosing = std::exchange(g_filteredMessage, &msg);
    bool consumed = false;
    for (size_t i = 0; i < filters_.size(); ++i) {
      refl::SharedPtr<MessageFilter> filter = filters_[i];
      if (filter->filter(&msg)) consumed = true;
    }
    if (!consumed) dispatchAs(msg, &msg);
    g_filteredMessage = enclosing;
    g_perMessage();
  }
}

int MessageLoop::runModal(HWND window) {
  modalWindow_ = window;
  MSG msg;
  for (;;) {
    // A failing read would fail again at once: end as if finished.
    if (plat::getMessage(msg) < 0) return 0;
    if (msg.message == plat::WM_QUIT) {
      const int code = static_cast<int>(msg.wParam);
      plat::postQuitMessage(code);  // the enclosing loop ends as well
      return code;
    }
    if (!plat::isDialogMessage(window, msg)) dispatchAs(msg, nullptr);
    if (finishRequested_) {
      finishRequested_ = false;
      return 0;
    }
  }
}

void MessageLoop::finishModal() {
  finishRequested_ = true;
  plat::postMessage(modalWindow_, plat::WM_NULL, 0, 0);
}

void MessageLoop::quit(int exitCode) {
  signalQuit_.emit();
  plat::postQuitMessage(exitCode);
}

int MessageLoop::processPending() {
  MSG msg;
  while (plat::peekMessage(msg, nullptr, 0, 0, plat::PM_REMOVE)) {
    if (msg.message == plat::WM_QUIT) return 1;
    dispatchAs(msg, nullptr);
  }
  return 0;
}

void MessageLoop::addFilter(MessageFilter* filter) { filters_.emplace_back(filter); }

void MessageLoop::removeFilter(MessageFilter* filter) {
  std::erase_if(filters_, [&](const refl::SharedPtr<MessageFilter>& f) { return f.get() == filter; });
}

sig::signal0& MessageLoop::signalIdle() {
  static sig::signal0 idle;
  return idle;
}

const MSG* MessageLoop::filteredMessage() { return g_filteredMessage; }

MessageLoop& MessageLoop::instance() {
  static MessageLoop loop;
  return loop;
}

}  // namespace Win32

namespace ww {
namespace {
Application* g_application = nullptr;
}  // namespace

uint32_t finishMessage() {
  static const uint32_t number = plat::registerWindowMessage(u"ww.Finish");
  return number;
}

Application::Application(uintptr_t instance) : loop_(new Win32::MessageLoop()) {
  g_application = this;
  Win32::MessageLoop::signalIdle().connect(this, &Application::onIdle);
  loop_->signalQuit().connect(this, &Application::onQuit);
  if (instance) Win32::setModuleInstance(instance);
}

Application::~Application() {
  if (g_application == this) g_application = nullptr;
  delete loop_;
}

int Application::run() { return loop_ ? loop_->run() : 0; }

void Application::quit(int exitCode) {
  if (loop_) loop_->quit(exitCode);
}

void Application::processEvents() {
  if (loop_) loop_->processPending();
}

Application* Application::instance() { return g_application; }

}  // namespace ww

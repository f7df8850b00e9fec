// The X error handler set and swapped under one lock.
#include "platform/x11_errors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace plat {

namespace {

// Recursive: a thread's swap may be made while it holds one already.
std::recursive_mutex& handlerLock() {
  static std::recursive_mutex lock;
  return lock;
}

XErrorHandlerFunction set(XErrorHandlerFunction handler) {
  return reinterpret_cast<XErrorHandlerFunction>(XSetErrorHandler(reinterpret_cast<XErrorHandler>(handler)));
}

}  // namespace

XErrorHandlerFunction setXErrorHandler(XErrorHandlerFunction handler) {
  const std::lock_guard<std::recursive_mutex> held(handlerLock());
  return set(handler);
}

XErrorHandlerSwap::XErrorHandlerSwap(void* display, XErrorHandlerFunction handler) : display_(display) {
  handlerLock().lock();
  previous_ = set(handler);
}

XErrorHandlerSwap::~XErrorHandlerSwap() {
  if (display_) XSync(static_cast<Display*>(display_), False);
  set(previous_);
  handlerLock().unlock();
}

}  // namespace plat

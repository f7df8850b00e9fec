// The display library's error handler, which is one for the whole process: every X error
// on every connection goes to it. Code of ours that sets another, for a while or for
// good, does it here, under one lock, so that two threads' swaps never cross (one of
// them putting back, for good, the handler the other had set for its own requests).
// Without the display library's headers: the handlers are of its type
// int (*)(Display*, XErrorEvent*), passed as any handler of that shape.
#pragma once

namespace plat {

using XErrorHandlerFunction = int (*)(void* display, void* event);

// Sets the process's handler for good; the one it had.
XErrorHandlerFunction setXErrorHandler(XErrorHandlerFunction handler);

// While it lives, X errors go to `handler`, and no other thread swaps the handler. When
// it ends, the errors of the requests made on `display` meanwhile have come (it waits
// for the server's answer to them all), and the handler there was before is back.
class XErrorHandlerSwap {
 public:
  XErrorHandlerSwap(void* display, XErrorHandlerFunction handler);
  template <typename Display, typename Event>
  XErrorHandlerSwap(Display* display, int (*handler)(Display*, Event*))
      : XErrorHandlerSwap(static_cast<void*>(display), reinterpret_cast<XErrorHandlerFunction>(handler)) {}
  ~XErrorHandlerSwap();
  XErrorHandlerSwap(const XErrorHandlerSwap&) = delete;
  XErrorHandlerSwap& operator=(const XErrorHandlerSwap&) = delete;

 private:
  void* display_;
  XErrorHandlerFunction previous_;
};

}  // namespace plat

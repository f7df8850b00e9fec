// The whole client as main.cpp runs it, driven from inside: every frame injects mouse
// and keyboard input into the main window, and after ORV_DRIVER_FRAMES frames (100 when
// unset) the main window is closed. Prints "first frame <ms>" when the first frame ran
// (milliseconds since the process started) and "frames <n>" at the end. Exit code: the
// client's, or 3 when the leak box was shown at exit.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "app/events/system_events.h"
#include "app/shell/engine_services.h"
#include "app/shell/shell.h"
#include "app/shell/startup.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {


class driver_c final : public system_event_receiver_c {
 public:
  driver_c(int list, int limit, int* frames, std::int64_t start)
      : system_event_receiver_c(list), limit_(limit), frames_(frames), start_(start) {}
  std::uint32_t handle(const void*) override {
    const int n = ++*frames_;
    if (n == 1) {
      const double ms = double(plat::performanceCounter() - start_) * 1000.0 / double(plat::performanceFrequency());
      std::printf("first frame %.3f\n", ms);
      std::fflush(stdout);
    }
    const plat::WindowHandle w = shell_window().hwnd;
    if (!w) return 0;
    plat::Rect r;
    plat::getWindowRect(w, r);
    plat::injectMouseMove({r.left + 100 + n % 200, r.top + 100 + n % 50});
    if (n % 10 == 0) {
      plat::injectKey('W', 0x11, false, true);
      plat::injectChar(u'w');
      plat::injectKey('W', 0x11, false, false);
      plat::injectMouseWheel(n % 20 == 0 ? 120 : -120);
      plat::injectMouseButton(1, true);
      plat::injectMouseButton(1, false);
    }
    if (n == limit_) plat::postMessage(w, plat::WM_CLOSE, 0, 0);
    return 0;
  }
  void removed() override {}

 private:
  int limit_;
  int* frames_;
  std::int64_t start_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t start = plat::performanceCounter();
  plat::initProcess(argc, argv);
  const char* env = std::getenv("ORV_DRIVER_FRAMES");
  const int limit = env ? std::atoi(env) : 100;
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest& r) {
    std::fprintf(stderr, "[box] %s\n", plat::utf16ToUtf8(r.text).c_str());
    // The leak box comes at process exit: it decides the exit code.
    if (r.text == u"Memory leak detected!") _exit(3);
    return plat::defaultAnswer(r.buttons);
  });
  StaticStartup();
  int frames = 0;
  auto* active = new driver_c(sevt_frame, limit, &frames, start);
  auto* inactive = new driver_c(sevt_frame_inactive, limit, &frames, start);
  const int rc = ClientMain(plat::commandLine());
  delete active;
  delete inactive;
  std::printf("frames %d\n", frames);
  std::fflush(stdout);
  StaticShutdown();
  return rc;
}

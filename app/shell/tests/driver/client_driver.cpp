// The whole client as main.cpp runs it, driven from inside: every frame injects mouse
// and keyboard input into the main window, and after ORV_DRIVER_FRAMES frames (100 when
// unset) the main window is closed. Prints "first frame <ms>" when the first frame ran
// (milliseconds since the process started, once the first frame was presented), then
// "schema nodes <n>" (the logic schema read at start-up) or "schema none", "models <n>"
// (the model records loaded at start-up), "frame ms
// <mean>" (the mean duration of the frames after the tenth) and "frames <n>" at the end.
// Every message box is printed to standard error as "[box] <caption>: <text>". The
// start-up and shut-down steps are printed as they happen, one "trace <step>"
// line each: the singletons ("+name", "-name"), the seams ("+InstallSeams",
// "-InstallSeams") and the init and exit lists ("init list", "exit list"). Exit code:
// the client's, or 3 when the leak box was shown at exit.
//
// When the client opened a real window (a display, or SDL_VIDEODRIVER naming a driver
// that needs none), the input is pushed as the display's own events instead, the real
// window is resized to 800x600 half way, and the end is a real close. It then prints
// "screen <w>x<h> <caption>" at the first frame, and "client <w>x<h> device <w>x<h>" at
// the last (the main window's client size and the device's back-buffer size).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "app/events/system_events.h"
#include "app/shell/engine_services.h"
#include "app/shell/shell.h"
#include "app/shell/startup.h"
#include "logic/schema/schema.h"
#include "models/store/models_container.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {


class driver_c final : public system_event_receiver_c {
 public:
  driver_c(int list, int limit, int* frames, std::int64_t start)
      : system_event_receiver_c(list), limit_(limit), frames_(frames), start_(start) {}
  std::uint32_t handle(const void*) override {
    const int n = ++*frames_;
    const plat::WindowHandle w = shell_window().hwnd;
    if (!w) return 0;
    if (plat::screenWindow() == w) return onScreen(n, w);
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
  // The same sequence as the display's events; coordinates are the real window's.
  std::uint32_t onScreen(int n, plat::WindowHandle w) {
    constexpr int kScancodeW = 26;  // the W key's USB usage number
    if (n == 1) {
      const plat::ScreenWindowState st = plat::screenWindowState();
      std::printf("screen %dx%d %s\n", st.width, st.height, plat::utf16ToUtf8(st.title).c_str());
    }
    plat::pushScreenMouseMove(100 + n % 200, 100 + n % 50);
    if (n % 10 == 0) {
      plat::pushScreenKey(kScancodeW, true);
      plat::pushScreenText("w");
      plat::pushScreenKey(kScancodeW, false);
      plat::pushScreenWheel(n % 20 == 0 ? 1 : -1);
      plat::pushScreenMouseButton(1, true, 120, 110);
      plat::pushScreenMouseButton(1, false, 120, 110);
    }
    if (n == limit_ / 2) plat::pushScreenResize(800, 600);
    if (n == limit_) {
      plat::Rect c;
      plat::getClientRect(w, c);
      const present_params_s& pp = engine_services().present_params();
      std::printf("client %dx%d device %dx%d\n", c.width(), c.height(), pp.width, pp.height);
      plat::pushScreenClose();
    }
    return 0;
  }

  int limit_;
  int* frames_;
  std::int64_t start_;
};

void printTrace(const char* step) {
  std::printf("trace %s\n", step);
  std::fflush(stdout);
}

// Prints when its system-event list runs.
class list_trace_c final : public system_event_receiver_c {
 public:
  list_trace_c(int list, const char* name) : system_event_receiver_c(list), name_(name) {}
  std::uint32_t handle(const void*) override {
    printTrace(name_);
    return 0;
  }
  void removed() override {}

 private:
  const char* name_;
};

double msSince(std::int64_t start) {
  return double(plat::performanceCounter() - start) * 1000.0 / double(plat::performanceFrequency());
}

// After each frame (list 20): the time of the first presented frame, and the start of
// the measured frames.
class timing_c final : public system_event_receiver_c {
 public:
  timing_c(const int* frames, std::int64_t start) : system_event_receiver_c(sevt_after_frame), frames_(frames), start_(start) {}
  std::uint32_t handle(const void*) override {
    if (*frames_ == 1 && !first_) {
      first_ = true;
      std::printf("first frame %.3f\n", msSince(start_));
      if (const SchemaDataSet* schema = schemaDataSet())
        std::printf("schema nodes %zu\n", schema->nodes.size());
      else
        std::printf("schema none\n");
      models_container_c* models = models_container_c::instance();
      std::printf("models %d\n", models ? models->count() : -1);
      std::fflush(stdout);
    }
    if (*frames_ == 10) from_ = plat::performanceCounter();
    if (*frames_ > 10) {
      last_ = plat::performanceCounter();
      measured_ = *frames_ - 10;
    }
    return 0;
  }
  void removed() override {}
  void report() const {
    if (measured_ > 0) std::printf("frame ms %.4f\n", double(last_ - from_) * 1000.0 / double(plat::performanceFrequency()) / measured_);
  }

 private:
  const int* frames_;
  std::int64_t start_;
  bool first_ = false;
  std::int64_t from_ = 0, last_ = 0;
  int measured_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t start = plat::performanceCounter();
  plat::initProcess(argc, argv);
  const char* env = std::getenv("ORV_DRIVER_FRAMES");
  const int limit = env ? std::atoi(env) : 100;
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest& r) {
    std::fprintf(stderr, "[box] %s: %s\n", plat::utf16ToUtf8(r.caption).c_str(), plat::utf16ToUtf8(r.text).c_str());
    // The leak box comes at process exit: it decides the exit code.
    if (r.text == u"Memory leak detected!") _exit(3);
    return plat::defaultAnswer(r.buttons);
  });
  set_startup_trace(&printTrace);  // kept to the end: the singletons go at process exit
  StaticStartup();
  auto* initTrace = new list_trace_c(sevt_init, "init list");
  auto* exitTrace = new list_trace_c(sevt_exit, "exit list");
  int frames = 0;
  auto* active = new driver_c(sevt_frame, limit, &frames, start);
  auto* inactive = new driver_c(sevt_frame_inactive, limit, &frames, start);
  auto* timing = new timing_c(&frames, start);
  const int rc = ClientMain(plat::commandLine());
  timing->report();
  delete timing;
  delete active;
  delete inactive;
  delete initTrace;
  delete exitTrace;
  std::printf("frames %d\n", frames);
  std::fflush(stdout);
  StaticShutdown();
  return rc;
}

// The client of bench/location_frame, measured from inside: the client as main.cpp runs
// it, with three receivers of its frame loop. Before the device is made, the adapter gets
// the drawing threads asked for (ORV_LOCATION_FRAME_THREADS, the calling thread among
// them). Then it logs in with the sample server's account as a newcomer does, waits until
// the location has been current for 20 frames with the player's character and the wolf
// on the screen, gives its window a 1280x800 client area and runs its schedule with the
// interface shown as the player has it after entering the world (the player frame, the
// chat, the mini map, the quick bar): one frame in which the pixels the water pass
// changes in the frame's target are counted, then ORV_LOCATION_FRAME_ROUNDS rounds of
// the variants ("shaded", "no_shadows", "whole_blur": the shadow map cleared and blurred whole
// as if nothing were known of the frames before, "fixed_function", "fixed_pixels",
// "no_water"),
// each a frame to settle and three measured frames; then it closes the main window. With
// ORV_LOCATION_FRAME_PACED set, it prints "wait" before each round (the first with the
// water frame) and waits for a line on its standard input before it goes on, so that the
// benchmark can alternate its rounds with another client's. It
// prints "screen <w> <h> threads <n>", "water <changed> <pixels>", one "frame <variant> <ms>" per measured frame (the wall
// time from before the frame step to after its present, so the raster threads' work is
// in it) and "error <what>" when it gives up. After every frame of the schedule it checks
// that it is still in the world (the session in the game, no error window up, its
// connection open, the location loaded, the player's character on the screen): a client
// the server dropped draws another screen, and timing that would go unnoticed; it gives
// up with the round and the reason instead, before the frame's line. An error window up
// after the login, before the world, ends the wait for the location the same way. Built
// without the benchmark library: every block the program's allocator hands out after the
// start-up must be back at the exit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/config/config.h"
#include "app/events/system_events.h"
#include "app/shell/shell.h"
#include "app/shell/startup.h"
#include "app/shell/tests/driver/entity_report.h"
#include "app/shell/tests/driver/shown_control.h"
#include "app/state/app_state.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "net/session/client.h"
#include "net/session/ports.h"
#include "platform/gfx/format.h"
#include "platform/gfx/reference_device.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"
#include "render/device/render_device.h"
#include "bench/location_frame/location_frame.h"
#include "render/shaders/shader_table.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/scene/shadows.h"
#include "world/scene/world_render.h"

namespace {

using namespace location_frame;

constexpr std::uint32_t kPlayerId = 1000, kWolfId = 2001;  // the sample server's ids

// The sample server's account, typed into the login road as a newcomer does: one input
// a frame, each waiting for its control.
struct LoginStep {
  const char* kind;  // wait, click, type
  const char* arg;
};
constexpr LoginStep kLogin[] = {{"wait", "licence/ok"},     {"click", "licence/ok"}, {"wait", "login/ok"},
                                {"click", "login/login"},   {"type", "player"},      {"click", "login/password"},
                                {"type", "secret"},         {"click", "login/ok"}};

// The shader table's shader objects, taken out of their rows while the fixed-function
// frames run (a row entry starts with its shader object; null binds no shader) and put
// back after: every row's, or only the pixel-shader rows'.
class ShadersUnbound {
 public:
  void take(bool pixelRowsOnly) {
    for (int r = 0; r < kShaderRows; ++r) {
      ShaderRow& row = ShaderRows()[r];
      if (pixelRowsOnly && row.kind != kPixelShaderKind) continue;
      for (uint32_t v = 0; v < row.variantCount; ++v) {
        std::uint8_t* entry = row.variants + v * row.variantEntrySize();
        plat::gfx::Object* shader = nullptr;
        std::memcpy(&shader, entry, sizeof shader);
        if (!shader) continue;
        taken_.push_back({entry, shader});
        shader = nullptr;
        std::memcpy(entry, &shader, sizeof shader);
      }
    }
    if (!pixelRowsOnly) g_device->SetVertexShader(nullptr);
    g_device->SetPixelShader(nullptr);
    ForgetBoundShaderVariants();
  }
  void giveBack() {
    for (const auto& [entry, shader] : taken_) std::memcpy(entry, &shader, sizeof shader);
    taken_.clear();
    ForgetBoundShaderVariants();
  }

 private:
  std::vector<std::pair<std::uint8_t*, plat::gfx::Object*>> taken_;
};

// The water pass with nothing drawn: it leaves the frame's list of visible water quads
// empty, as the pass does.
void EmptyWaterPass() { VisibleWaterListB().clear(); }

// The water pass as installed, with the pixels of the target it draws into compared
// before and after it.
void (*g_installedWater)() = nullptr;
long g_waterPixels = -1, g_targetPixels = 0;

std::vector<std::uint8_t> targetBytes(plat::gfx::Surface* target, plat::gfx::SurfaceDesc& desc, std::uint32_t& bpp) {
  plat::gfx::ReferenceDevice* ref = plat::gfx::asReference(g_device);
  ref->flushDraws();
  target->GetDesc(&desc);
  bpp = plat::gfx::formatInfo(desc.format).bytesPerPixel;
  std::uint32_t pitch = 0;
  const std::uint8_t* bytes = ref->surfaceBytes(target, &pitch);
  std::vector<std::uint8_t> out;
  if (!bytes || bpp == 0) return out;
  for (std::uint32_t y = 0; y < desc.height; ++y)
    out.insert(out.end(), bytes + std::size_t(y) * pitch, bytes + std::size_t(y) * pitch + desc.width * bpp);
  return out;
}

void CountingWaterPass() {
  plat::gfx::Surface* target = nullptr;
  g_device->GetRenderTarget(0, &target);
  plat::gfx::SurfaceDesc desc{};
  std::uint32_t bpp = 0;
  const std::vector<std::uint8_t> before = target ? targetBytes(target, desc, bpp) : std::vector<std::uint8_t>{};
  g_installedWater();
  if (!target) return;
  const std::vector<std::uint8_t> after = targetBytes(target, desc, bpp);
  target->Release();
  if (before.empty() || before.size() != after.size()) return;
  g_waterPixels = 0;
  g_targetPixels = long(desc.width) * long(desc.height);
  for (std::size_t i = 0; i < before.size(); i += bpp)
    if (std::memcmp(&before[i], &after[i], bpp) != 0) ++g_waterPixels;
}

// Why the client is not in the world, or nothing when it is.
std::string outOfWorld() {
  Client* client = currentClient();
  if (!client) return "no session";
  if (Form* error = client->held[kHeldError].get())
    return "the session shows its error window: \"" + plat::utf16ToUtf8(gameWindows().text(*error, "text")) + "\"";
  if (client->state != ClientState::InGame)
    return "the session is not in the game (state " + std::to_string(int(client->state)) + ")";
  if (client->link.connectionLost()) return "the server closed the connection";
  if (!CurrentLocation()) return "no location loaded";
  if (!entityScreenPoint(kPlayerId)) return "the player's character is not on the screen";
  return {};
}

// One frame of the schedule: its variant, whether it is measured (the first frame after
// a change of variant is not: the device and the renderers rebind their states), and
// whether the water pass's pixels are counted in it.
struct Frame {
  int variant;
  bool measured;
  bool countWater;
  bool roundStart = false;  // the first frame of a round (paced: waits before it)
  int round = 0;            // 0 for the water frame, then 1 .. rounds
};

// The frame loop's receivers: the adapter's raster threads before the device is made,
// the login, the wait for the player and the wolf, then the schedule.
class Child {
 public:
  Child(int threads, int rounds) : threads_(threads), rounds_(rounds) {
    schedule_.push_back({kShaded, false, true, true, 0});
    for (int r = 0; r < rounds; ++r) {
      bool first = r > 0;
      for (int v = 0; v < kVariantCount; ++v) {
        if (!wanted(v)) continue;
        schedule_.push_back({v, false, false, first, r + 1});
        first = false;
        for (int f = 0; f < kFramesPerRound; ++f) schedule_.push_back({v, true, false, false, r + 1});
      }
    }
  }

  // ORV_LOCATION_FRAME_VARIANTS (names separated by commas) keeps only those variants, so
  // a profiler run sees one of them.
  static bool wanted(int variant) {
    const char* only = std::getenv("ORV_LOCATION_FRAME_VARIANTS");
    if (!only || !*only) return true;
    const std::string list = std::string(",") + only + ",";
    return list.find(std::string(",") + kVariants[variant] + ",") != std::string::npos;
  }

  void beforeInit() {
    plat::gfx::AdapterConfig adapter = plat::gfx::referenceAdapter();
    adapter.rasterThreads = std::uint32_t(threads_);
    adapter.drawLog = false;
    plat::gfx::setReferenceAdapter(adapter);
  }
  void beforeFrame() {
    if (next_ < schedule_.size() && started_) {
      app_state().flags |= kAppInterfaceVisible;
      apply(schedule_[next_]);
    }
    start_ = std::chrono::steady_clock::now();
    cpuStart_ = std::clock();
  }
  void afterFrame() {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    // ORV_LOCATION_FRAME_CPU: the process's processor time instead (with one drawing
    // thread, a figure that other programs on a shared machine disturb less).
    if (std::getenv("ORV_LOCATION_FRAME_CPU")) ms = double(std::clock() - cpuStart_) * 1000.0 / CLOCKS_PER_SEC;
    ++frames_;
    const plat::WindowHandle w = shell_window().hwnd;
    if (!w || closing_) return;
    if (started_) {
      const Frame& f = schedule_[next_];
      if (const std::string why = outOfWorld(); !why.empty()) {
        const std::string what = (f.round > 0 ? "round " + std::to_string(f.round) + " of " + std::to_string(rounds_)
                                              : std::string("the water frame")) +
                                 ": the client is not in the world: " + why;
        return finish(w, what.c_str());
      }
      if (f.measured) std::printf("frame %s %.3f\n", kVariants[f.variant], ms);
      if (f.countWater) std::printf("water %ld %ld\n", g_waterPixels, g_targetPixels);
      ++next_;
      if (next_ == schedule_.size()) finish(w, nullptr);
      std::fflush(stdout);
      if (next_ < schedule_.size() && schedule_[next_].roundStart) pace(w);
      return;
    }
    if (std::chrono::steady_clock::now() - begun_ > std::chrono::minutes(15)) return finish(w, "no location in 15 minutes");
    if (step_ < std::size(kLogin)) return login(w);
    if (const Client* client = currentClient(); client && client->held[kHeldError].get())
      return finish(w, ("before the world: " + outOfWorld()).c_str());
    if (!settled()) return;
    if (!resized_) return resize(w);
    std::printf("screen %u %u threads %d\n", unsigned(g_renderDevice.viewportWidth),
                unsigned(g_renderDevice.viewportHeight), threads_);
    started_ = true;
    std::fflush(stdout);
    pace(w);
  }

 private:
  void login(plat::WindowHandle w) {
    if (frames_ < 10) return;
    const LoginStep& s = kLogin[step_];
    const std::string kind = s.kind;
    if (kind == "type") {
      for (char16_t ch : plat::utf8ToUtf16(s.arg)) plat::injectChar(ch);
    } else {
      Control* c = shownControl(s.arg);
      if (!c) return;
      if (kind == "click") {
        const Tvec<short, 2> at = c->getAbsolutePos();
        plat::Point p{at.x + c->size.x / 2, at.y + c->size.y / 2};
        plat::clientToScreen(w, p);
        plat::injectMouseMove(p);
        plat::injectMouseButton(0, true);
        plat::injectMouseButton(0, false);
      }
    }
    ++step_;
  }
  // The location current for 20 frames with the player and the wolf on the screen.
  bool settled() {
    location_c* location = CurrentLocation();
    if (location != location_) {
      location_ = location;
      since_ = frames_;
    }
    return location && frames_ - since_ >= 20 && entityScreenPoint(kPlayerId) && entityScreenPoint(kWolfId);
  }
  // The main window restored from its maximised place and sized to a client area of
  // kWidth x kHeight: the device's back buffer follows at the end of the move, a frame
  // later. The wait for the location starts again, so the frames after it settle.
  void resize(plat::WindowHandle w) {
    resized_ = true;
    plat::showWindow(w, plat::SW_RESTORE);
    plat::Rect outer, client;
    plat::getWindowRect(w, outer);
    plat::getClientRect(w, client);
    const int frameX = outer.width() - client.width(), frameY = outer.height() - client.height();
    plat::moveWindow(w, plat::Rect{0, 0, kWidth + frameX, kHeight + frameY});
    plat::sendMessage(w, plat::WM_EXITSIZEMOVE, 0, 0);
    since_ = frames_;
  }
  // Paced: "wait", then the benchmark's line to go on (the end of the input stops the
  // schedule). The frames stand still meanwhile; the first frame after it is not measured.
  void pace(plat::WindowHandle w) {
    if (!paced_) return;
    std::printf("wait\n");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) finish(w, "the benchmark stopped the rounds");
  }
  void apply(const Frame& f) {
    const bool unbound = f.variant == kFixedFunction || f.variant == kFixedPixels;
    if (shadersTaken_ != unbound || (unbound && f.variant != takenFor_)) {
      if (shadersTaken_) shaders_.giveBack();
      if (unbound) shaders_.take(f.variant == kFixedPixels);
      shadersTaken_ = unbound;
      takenFor_ = f.variant;
    }
    if (!g_installedWater) g_installedWater = g_worldRenderHooks.renderWater;
    g_worldRenderHooks.renderWater = f.countWater ? &CountingWaterPass : g_installedWater;
    if (f.variant == kNoWater) g_worldRenderHooks.renderWater = &EmptyWaterPass;
    setShadows(f.variant != kNoShadows);
    if (f.variant == kWholeBlur) GetShadows().blurKey = 0;
  }
  // The shadows setting changed as the options window changes it.
  static void setShadows(bool on) {
    Config& config = Config::global();
    if (config.shadows == on) return;
    config.shadows = on;
    config.apply_graphics();
  }
  void finish(plat::WindowHandle w, const char* error) {
    if (shadersTaken_) shaders_.giveBack();
    shadersTaken_ = false;
    if (g_installedWater) g_worldRenderHooks.renderWater = g_installedWater;
    setShadows(true);
    if (error) std::printf("error %s\n", error);
    std::fflush(stdout);
    closing_ = true;
    plat::postMessage(w, plat::WM_CLOSE, 0, 0);
  }

  int threads_;
  int rounds_;
  const bool paced_ = std::getenv("ORV_LOCATION_FRAME_PACED") != nullptr;
  std::vector<Frame> schedule_;
  std::size_t next_ = 0;
  std::size_t step_ = 0;
  int frames_ = 0;
  int since_ = 0;
  location_c* location_ = nullptr;
  bool resized_ = false, started_ = false, closing_ = false, shadersTaken_ = false;
  ShadersUnbound shaders_;
  std::clock_t cpuStart_ = 0;
  int takenFor_ = kShaded;  // the variant the shaders were taken out for
  std::chrono::steady_clock::time_point start_, begun_ = std::chrono::steady_clock::now();
};

template <void (Child::*Step)()>
class Receiver final : public system_event_receiver_c {
 public:
  Receiver(int list, Child& child) : system_event_receiver_c(list), child_(child) {}
  std::uint32_t handle(const void*) override {
    (child_.*Step)();
    return 0;
  }
  void removed() override {}

 private:
  Child& child_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* threadsText = std::getenv("ORV_LOCATION_FRAME_THREADS");
  const char* roundsText = std::getenv("ORV_LOCATION_FRAME_ROUNDS");
  const int threads = threadsText ? std::max(1, std::atoi(threadsText)) : 1;
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 1;
  plat::initProcess(argc, argv);
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest& r) {
    std::fprintf(stderr, "[box] %s: %s\n", plat::utf16ToUtf8(r.caption).c_str(), plat::utf16ToUtf8(r.text).c_str());
    return plat::defaultAnswer(r.buttons);
  });
  StaticStartup();
  int rc = 0;
  {
    // Gone before the shut-down's leak check, which counts what was made after the start-up.
    Child child(threads, rounds);
    Receiver<&Child::beforeInit> init(sevt_before_init, child);
    Receiver<&Child::beforeFrame> before(sevt_before_frame, child);
    Receiver<&Child::afterFrame> after(sevt_after_frame, child);
    rc = ClientMain(plat::commandLine());
  }
  std::fflush(stdout);
  StaticShutdown();
  return rc;
}


// The loading window: the picture chosen from its picture box's name and the counter, the
// percentage, the frame it draws and presents by itself, and its fit to the screen.
#include "windows/inventory/loading_form.h"

#include <string>

#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "net/session/client.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "windows/inventory/tests/inventory_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::loading_form_test {
namespace {

int& listenerUpdates() {
  static int count = 0;
  return count;
}

class LoadingFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    listenerUpdates() = 0;
    previousListener_ = g_renderHooks.updateSoundListener;
    g_renderHooks.updateSoundListener = [](const SoundListener&) { ++listenerUpdates(); };
  }
  void TearDown() override {
    g_renderHooks.updateSoundListener = previousListener_;
    g_renderDevice.viewportWidth = 640;
    g_renderDevice.viewportHeight = 480;
    InventoryTest::TearDown();
  }

  // The window as the session makes it on the load-location message, held in its slot.
  LoadingForm* open() {
    GameWindowArgs args;
    args.name = "loading";
    Form* window = client->addForm(port.create(GameWindow::Loading, args));
    client->setHeldForm(kHeldLoading, window);
    return dynamic_cast<LoadingForm*>(window);
  }
  static PictureBox* picture(LoadingForm& window) {
    return dynamic_cast<PictureBox*>(window.findChild("ui/images/loading/screen02", false));
  }
  static std::string percent(LoadingForm& window) {
    return session_test::utf8(window.getChild<Text>("percent")->text.view());
  }

  decltype(g_renderHooks.updateSoundListener) previousListener_ = nullptr;
};

// N from the name's last two characters, k = counter mod N + 1 in two digits; "00" or no
// number at all count as one picture.
TEST_F(LoadingFormTest, PictureFromTheNameAndTheCounter) {
  const struct {
    const char* name;
    std::int64_t counterMs;
    const char* file;
  } cases[] = {
      {"ui/images/loading/a01", 0, "ui/images/loading/a01.png"},
      {"ui/images/loading/a01", 987654321, "ui/images/loading/a01.png"},
      {"ui/images/loading/a12", 0, "ui/images/loading/a01.png"},
      {"ui/images/loading/a12", 11, "ui/images/loading/a12.png"},
      {"ui/images/loading/a12", 12, "ui/images/loading/a01.png"},
      {"ui/images/loading/a12", 1000005, "ui/images/loading/a10.png"},
      {"ui/images/loading/a00", 5, "ui/images/loading/a01.png"},
      {"ui/images/loading/ab", 5, "ui/images/loading/01.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.counterMs));
    EXPECT_EQ(LoadingForm::pictureFile(c.name, c.counterMs), c.file);
  }
  // Made by the session's port: the counter's milliseconds choose one of the layout's
  // two pictures, shown as an animated picture; the window asks for the busy cursor.
  for (const auto& [ms, file] : {std::pair{4, "ui/images/loading/screen01.png"}, std::pair{7, "ui/images/loading/screen02.png"}}) {
    clock.setMicros(static_cast<std::uint64_t>(ms) * 1000);
    ui().requestedCursor = "ui";
    LoadingForm* window = open();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(picture(*window), nullptr);
    EXPECT_STREQ(picture(*window)->image.c_str(), file);
    EXPECT_TRUE(picture(*window)->flags & PictureBox::animated);
    EXPECT_STREQ(ui().requestedCursor.c_str(), "busy");
    client->closeForm("loading");
  }
}

// The bar and "NN %" (truncated); a negative value only redraws. Every call draws one
// frame (cleared, the window drawn) and presents it, which updates the sound listener.
TEST_F(LoadingFormTest, ProgressSetsTheTextAndPresentsOneFrame) {
  ASSERT_NE(device->reference, nullptr);
  LoadingForm* window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(percent(*window), "0 %");
  const struct {
    float value;
    const char* text;
    float bar;
  } cases[] = {{0.999f, "99 %", 0.999f}, {1.0f, "100 %", 1.0f}, {0.25f, "25 %", 0.25f}, {-1.0f, "25 %", 0.25f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::uint64_t frames = device->reference->presentedFrames();
    const int listener = listenerUpdates();
    client->setLoadingProgress(c.value);
    EXPECT_EQ(percent(*window), c.text);
    EXPECT_FLOAT_EQ(window->getChild<ProgressBar>("progress")->progress, c.bar);
    EXPECT_EQ(device->reference->presentedFrames(), frames + 1);
    EXPECT_EQ(listenerUpdates(), listener + 1);
    EXPECT_EQ(device->reference->lastFrame().clears, 1u);
    EXPECT_FALSE(device->reference->lastFrame().draws.empty());
  }
}

// Scaled by the narrower axis and centred on the other; the picture fills the window.
TEST_F(LoadingFormTest, FitsTheScreenKeepingTheDesignProportions) {
  LoadingForm* window = open();
  ASSERT_NE(window, nullptr);
  const struct {
    short screenW, screenH;
    short x, y, w, h;
  } cases[] = {
      {1280, 1024, 0, 32, 1280, 960},   // relatively narrower: full width, centred on y
      {1920, 1080, 240, 0, 1440, 1080},  // wider: full height, centred on x
      {1024, 768, 0, 0, 1024, 768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenW) + "x" + std::to_string(c.screenH));
    g_renderDevice.viewportWidth = static_cast<std::uint16_t>(c.screenW);
    g_renderDevice.viewportHeight = static_cast<std::uint16_t>(c.screenH);
    window->updateLayout();
    EXPECT_EQ(window->pos, (Tvec<short, 2>{c.x, c.y}));
    EXPECT_EQ(window->size, (Tvec<short, 2>{c.w, c.h}));
    EXPECT_EQ(picture(*window)->size, window->size);
  }
}

}  // namespace
}  // namespace inventory_test::loading_form_test

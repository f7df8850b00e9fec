// Shared support of the control tests: a fresh interface root, the DejaVu face served
// as the "default" font, and a render device on the reference graphics device.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "platform/fs.h"

#include "interface/controls/text.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/tests/ui_fixture.h"
#include "interface/text/tests/text_fixture.h"
#include "render/device/render_device.h"

namespace ui_test {

class ControlsTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    InterfaceStaticStartup();
    uiStaticObject().reset();
    eventLog().clear();
    addFile("ui/fonts/DejaVuSans.ttf", DejaVuBytes());
    addText("ui/fonts.txt", "default=DejaVuSans.ttf,12\nbig=DejaVuSans.ttf,20\n");
    LoadFonts();
    ui().defaultFont.setName("default,100", true);
    device = std::make_unique<DeviceScope>(640, 480);
    window = addProbe(&root(), "window", 0, 0, 400, 400);
  }
  void TearDown() override {
    g_renderDevice.frameDt = 0;
    uiStaticObject().reset();
    device.reset();
    eventLog().clear();
    TextTest::TearDown();
  }
  Control& root() { return ui().root; }
  // A text of that design rectangle under the root, laid out.
  Text* addText(short x, short y, short w, short h, std::uint32_t extraFlags = 0) {
    auto* t = new Text;
    t->designPos = t->pos = {x, y};
    t->designSize = t->size = {w, h};
    t->flags |= extraFlags;
    root().appendChild(t);
    t->updateLayout();
    return t;
  }
  using TextTest::addText;
  // A mouse event at a client position, the cursor moved there first.
  void mouse(MouseEventType type, short x, short y) {
    ui().mousePos = {x, y};
    ui().mouseEvent(type, {x, y});
  }

  Control* window = nullptr;  // a plain window at the origin, 400 x 400

  std::unique_ptr<DeviceScope> device;
};

// The same with the loader running over loose files written into data/, for what the
// controls read with LoadFileSync (panel files, forms).
class ControlsLoaderTest : public ControlsTest {
 protected:
  static void SetUpTestSuite() {
    const std::string spec =
        R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [{"name": "unused", "size": 4}]})";
    ASSERT_TRUE(plat::writeWholeFile("spec.json", spec.data(), spec.size()));
    ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/core/archive/tests/make_archive.py spec.json ."), 0);
  }
  void SetUp() override {
    ControlsTest::SetUp();
    plat::createDirectories("data/ui/forms");
    ASSERT_TRUE(StartArchiveFS());
  }
  void TearDown() override {
    while (WaitForLoader()) {
    }
    ControlsTest::TearDown();
    ShutdownArchiveFS();
  }
  static void writeData(const std::string& name, const std::string& text) {
    ASSERT_TRUE(plat::writeWholeFile("data/" + name, text.data(), text.size()));
  }
};

}  // namespace ui_test

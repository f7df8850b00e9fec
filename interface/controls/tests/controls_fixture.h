// Shared support of the control tests: a fresh interface root, the DejaVu face served
// as the "default" font, and a render device on the reference graphics device.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace ui_test

// Shared support of the control tests: a fresh interface root, the DejaVu face served
// as the "default" font, and a render device on the reference graphics device.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>


#include "interface/controls/text.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/tests/loose_files.h"
#include "interface/core/tests/ui_fixture.h"
#include "interface/skin/skins.h"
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

  // Skins of one part of 4 x 4 opaque pixels stretched over the control: one quad per
  // draw, hit everywhere.
  void defineSkins(std::initializer_list<const char*> names) {
    std::string table;
    for (const char* n : names) {
      addFile(std::string("ui/images/rrects/") + n + ".png", MakePng(32, 4, 4, 0xFF));
      table += std::string(n) + " {\n " + n + " = notile\n}\n";
    }
    addText("ui/rrects.txt", table);
    LoadRRects();
  }
  std::size_t draws() const { return device->reference->currentFrame().draws.size(); }
  // The names of the skins that draw() draws, in order, separated by blanks.
  std::string skinsDrawn(const std::function<void()>& draw) {
    g_device->BeginScene();
    const std::size_t before = draws();
    draw();
    std::string names;
    const auto& log = device->reference->currentFrame().draws;
    for (std::size_t i = before; i < log.size(); ++i) {
      for (const auto& desc : RRectTable()) {
        if (desc->parts.empty() || desc->parts[0]->texture.texture != log[i].textures[0]) continue;
        if (!names.empty()) names += ' ';
        names += desc->name.c_str();
      }
    }
    g_device->EndScene();
    return names;
  }

  Control* window = nullptr;  // a plain window at the origin, 400 x 400

  std::unique_ptr<DeviceScope> device;
};

// The same with the loader running over loose files written into data/, for what the
// controls read with LoadFileSync (panel files, forms).
class ControlsLoaderTest : public ControlsTest {
 protected:
  static void SetUpTestSuite() { LooseFiles::makeArchive(); }
  void SetUp() override {
    ControlsTest::SetUp();
    LooseFiles::start("ui/forms");
  }
  void TearDown() override {
    LooseFiles::drain();
    ControlsTest::TearDown();
    ShutdownArchiveFS();
  }
  static void writeData(const std::string& name, const std::string& text) {
    LooseFiles::write(name, text.data(), text.size());
  }
};

}  // namespace ui_test

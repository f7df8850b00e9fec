/*
 * Shows a loading picture with a progress bar by rendering its own frames. The constructor chooses
 * the picture, lays the window out and calls setProgress(0), which presents the first frame. Each
 * later setProgress call updates the controls and then goes through drawFrame once more.
 */
#include "windows/inventory/loading_form.h"

#include <cstdint>
#include <string>

#include "core/math/float_math.h"
#include "core/strings/tstring.h"
#include "core/util/format.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "platform/gfx/gfx.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"

namespace {

// Looks at direct children only, in their order; null when none is a picture box.
PictureBox* firstPictureBox(const Control& window) {
  for (Control* c = window.firstChild(); c; c = c->nextSibling())
    if (auto* box = dynamic_cast<PictureBox*>(c)) return box;
  return nullptr;
}

}  // namespace

// For "load05" and counter 12 the prefix is "load", the count 5 and k = 12 % 5 + 1 = 3, giving
// "load03.png". A name of one character is all number and has an empty prefix.
std::string LoadingForm::pictureFile(std::string_view boxName, std::int64_t counterMs) {
  const std::size_t cut = boxName.size() >= 2 ? boxName.size() - 2 : 0;
  // The count: the leading digits of the last two characters.
  int count = 0;
  for (char c : boxName.substr(cut)) {
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
  }
  // The name is layout data: "00" or a name without a number would divide by zero.
  if (count < 1) count = 1;
  const int k = static_cast<int>(counterMs % count) + 1;
  std::string file(boxName.substr(0, cut));
  if (k < 10) file += '0';
  return file + std::to_string(k) + ".png";
}

LoadingForm::LoadingForm() : FormHandle("loading", true) {
  ui().setCursor("busy");
  if (PictureBox* picture = firstPictureBox(*this)) {
    const std::string file = pictureFile(picture->name.view(), TimeMs());
    picture->flags |= PictureBox::animated;
    picture->setImage(file.c_str(), true, false);
  }
  updateLayout();
  setProgress(0.0f);
}

void LoadingForm::setProgress(float x) {
  if (x >= 0.0f) {
    getChild<ProgressBar>("progress")->setProgress(x);
    const std::string percent = std::to_string(FloatToIntTrunc(x * 100.0f)) + " %";
    getChild<Text>("percent")->setText(wstringFromAscii(percent).view(), false);
  }
  drawFrame();
}

void LoadingForm::drawFrame() {
  // Without a device the controls keep their new values but nothing is drawn.
  if (!g_device) return;
  g_device->BeginScene();
  ResetDeviceFor2D(false);
  g_device->Clear(0, nullptr, plat::gfx::clear::Target | plat::gfx::clear::ZBuffer, 0, 1.0f, 0);
  RenderControl(this);
  g_device->EndScene();
  g_renderDevice.present();
}

void LoadingForm::updatePosition(int previousScale) {
  FormHandle::updatePosition(previousScale);
  const Tvec<short, 2> screen = UiScreenSize();
  const std::int64_t w = designSize.x, h = designSize.y, sw = screen.x, sh = screen.y;
  // A design without extent keeps the base class's placement, as the scale would divide by zero.
  if (w <= 0 || h <= 0) return;
  // Compares sw / w with sh / h by cross-multiplying. A 1024x768 design on a 1920x1080 screen is
  // not narrower: the scale is 1080 / 768 = 1.40625, the size 1440x1080 and the left edge 240.
  const bool narrower = h * sw < w * sh;
  const float scale = narrower ? static_cast<float>(sw) / static_cast<float>(w) : static_cast<float>(sh) / static_cast<float>(h);
  size = {static_cast<short>(FloatToIntTrunc(static_cast<float>(w) * scale)),
          static_cast<short>(FloatToIntTrunc(static_cast<float>(h) * scale))};
  pos = narrower ? Tvec<short, 2>{0, static_cast<short>((screen.y - size.y) / 2)}
                 : Tvec<short, 2>{static_cast<short>((screen.x - size.x) / 2), 0};
}

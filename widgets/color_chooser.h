// The colour editor: a hue/saturation/value picker, a swatch that shows the colour over
// black and white, a slider and a number field per channel and the colour as eight
// hexadecimal digits, every control following the others; and the modal dialog around
// it that remembers its window position in a state file under the user's temporary
// folder.
#pragma once
#include <string>

#include "platform/gdi.h"
#include "widgets/box.h"
#include "widgets/color.h"
#include "widgets/entry.h"
#include "widgets/slider.h"
#include "widgets/window.h"
#include "widgets/windowed.h"

namespace ww {

class ColorRamp;
class ColorRect;

// The native part of the swatch: paints off-screen and erases nothing.
class ColorRectImpl : public _WidgetWindow {
 public:
  explicit ColorRectImpl(ColorRect* rect);

  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  void onPaint() override;
  // Paints the client rectangle on any context (the paint handler's is off-screen).
  void paint(plat::HDC dc, const plat::Rect& client);

  ColorRect* rect;  // not owned
};

// The colour over black (lower half, a checkerboard with white) and without alpha (upper
// half), inside a rounded frame.
class ColorRect : public _WidgetWithWindow {
 public:
  explicit ColorRect(int border = 0);
  ~ColorRect() override;

  // Redraws at once when the window is visible.
  void setColor(const Color4c& color);
  const Color4c& color() const { return color_; }
  ColorRectImpl* impl() const;

 protected:
  Color4c color_;
};

// The picker's own colour model: hue in degrees (0 to 360), value and saturation 0 to 1.
struct RampHSV {
  float hue = 0.0f;
  float value = 0.5f;
  float saturation = 1.0f;
};

// The saturation/value square (the picture of the current hue) and the hue bar to its
// right, picked and dragged with the left button.
class ColorRampImpl : public _WidgetWindow {
 public:
  static constexpr int kPictureSize = 256;
  // Width of the hue bar and the black bar before it.
  static constexpr int kBarWidth = 14;

  explicit ColorRampImpl(ColorRamp* ramp);
  ~ColorRampImpl() override;

  // A hue of exactly 360 stays 360 (pure red).
  static RampHSV toHSV(const Color4c& color);
  // Alpha 255.
  static Color4c toRGB(const RampHSV& hsv);

  // Takes the colour as its hue, saturation and value, rebuilds the picture, and
  // invalidates itself.
  void setColor(const Color4c& color);
  // The 256 x 256 picture of the current hue: column 0 white to black, column 255 the
  // pure hue, the top row full value.
  void buildPicture();

  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  Win32::LRESULT onSetCursor(Win32::HWND window, uint16_t hitTest, uint16_t mouseMessage) override;
  void onPaint() override;
  // Paints the client rectangle on any context (the paint handler's is off-screen).
  void paint(plat::HDC dc, const plat::Rect& client);
  void onLeftButtonDown(uint32_t keys, int x, int y) override;
  void onLeftButtonUp(uint32_t keys, int x, int y) override;
  void onMouseMove(uint32_t keys, int x, int y) override;

  plat::HBITMAP bitmap = 0;  // owned
  bool draggingSquare = false;
  RampHSV hsv;
  ColorRamp* ramp;  // not owned

 private:
  void pickSquare(int x, int y);
  void pickHue(int y);
  void changed();
  plat::Rect client() const;
};

class ColorRamp : public _WidgetWithWindow {
 public:
  explicit ColorRamp(int border = 0);
  ~ColorRamp() override;

  void setColor(const Color4c& color);
  const Color4c& color() const { return color_; }
  ColorRampImpl* impl() const;

  sig::signal0 signalChanged;  // the user picked a colour

 protected:
  Color4c color_{1, 1, 1, 1};

  friend class ColorRampImpl;
};

// A decimal field's text as a channel: its leading digits (none: 0), clamped to 0..255
// however many digits there are.
int readColorChannel(const std::string& text);

class ColorChooser : public VBox {
 public:
  explicit ColorChooser(int border = 0);

  // Each builds the controls again from scratch.
  void setShowColor(bool show);
  void setShowAlpha(bool show);
  bool showColor() const { return showColor_; }
  bool showAlpha() const { return showAlpha_; }
  // Emits nothing.
  void setColor(const Color4c& color);
  const Color4c& color() const { return color_; }

  // Null when not shown.
  Entry* entryRed() const { return entryRed_; }
  Entry* entryGreen() const { return entryGreen_; }
  Entry* entryBlue() const { return entryBlue_; }
  Entry* entryAlpha() const { return entryAlpha_; }
  Entry* entryHex() const { return entryHex_; }
  Slider* sliderRed() const { return sliderRed_; }
  Slider* sliderGreen() const { return sliderGreen_; }
  Slider* sliderBlue() const { return sliderBlue_; }
  Slider* sliderAlpha() const { return sliderAlpha_; }
  ColorRamp* ramp() const { return ramp_; }
  ColorRect* colorRect() const { return colorRect_; }

  sig::signal0 signalChanged;  // the user changed the colour

 protected:
  void buildControls();
  void onRampChanged();
  void onSliderChanged();
  void onNumberChanged();
  void onHexChanged();
  void updateEntries();
  void updateHex();
  void updateSliders();

  bool showColor_ = true;
  bool showAlpha_ = true;
  // Owned by the boxes that hold them.
  Entry* entryRed_ = nullptr;
  Entry* entryGreen_ = nullptr;
  Entry* entryBlue_ = nullptr;
  Entry* entryAlpha_ = nullptr;
  Entry* entryHex_ = nullptr;
  Slider* sliderRed_ = nullptr;
  Slider* sliderGreen_ = nullptr;
  Slider* sliderBlue_ = nullptr;
  Slider* sliderAlpha_ = nullptr;
  ColorRamp* ramp_ = nullptr;
  ColorRect* colorRect_ = nullptr;
  Color4c color_;
};

// The file that keeps the colour dialog's window position: under TEMP, else TMPDIR,
// else the C library's temporary folder, never at the root of the file system.
std::string colorChooserStatePath(const char* temp, const char* tmpdir);
// The same from the environment, computed on first use.
const std::string& colorChooserStatePath();

class ColorChooserDialog : public Dialog {
 public:
  // Reads the window's position from the state file when there is one.
  ColorChooserDialog(Widget* owner, const Color4c& color, bool showColor = true, bool showAlpha = true);
  // Writes the window's position to the state file, whatever the response was.
  ~ColorChooserDialog() override;

  const Color4c& color() const { return color_; }
  ColorChooser* chooser() const { return chooser_; }

 private:
  void onChooserChanged();

  ColorChooser* chooser_ = nullptr;  // owned by the dialog's layout
  Color4c color_;
};

}  // namespace ww

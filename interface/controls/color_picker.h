// The colour swatch ("colorpicker") and the modal dialog it opens: a saturation-value
// field, a hue column, the old and the new colour, a hexadecimal code box and OK, Cancel
// and Close. Accepting writes the new colour into the swatch's colour variable and calls
// its change callback.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/archive/loader.h"
#include "core/strings/safe_ptr.h"
#include "interface/core/control.h"
#include "interface/core/form.h"
#include "render/device/resources.h"

class Text;
class EditBox;

class ColorPickerControl : public Control {
 public:
  static constexpr int kTypeId = 15;

  ColorPickerControl();

  // Skin, the mask tinted with the colour, the mouse-over skin, the frame.
  void renderSelf(Tvec<short, 2> screenPos) override;
  const char* typeName() const override { return "colorpicker"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  // Prepares the two extra skins like the own one.
  void updatePosition(int previousScale) override;
  // A press opens the dialog.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  Text* text;
  SharedRef<SharedTexture> mask;
  SkinRef overSkin;
  SkinRef frameSkin;
  std::uint32_t colour = 0xFFFFFFFFu;  // ARGB
  std::uint32_t* colourRef = &colour;  // the colour shown and edited
  std::function<void()> onChange;      // after the dialog accepted a colour
};

// A control drawn as one texture of its own size, built again at every size update.
class ColorGradientControlBase : public Control {
 public:
  void renderSelf(Tvec<short, 2> screenPos) override;
  // The common step, then the texture re-created at a new size and filled.
  void updateSize() override;
  // Fills the texture from the current values.
  void rebuild();

  Texture texture;

 protected:
  // The ARGB pixel at column x, row y of a w x h texture.
  virtual std::uint32_t pixelAt(int x, int y, int w, int h) const = 0;
};

class ColorPickerDialog : public Form {
 public:
  // Saturation across, value down (at the current hue).
  class ColorField : public ColorGradientControlBase {
   public:
    explicit ColorField(ColorPickerDialog* dialog) : dialog_(dialog) {}
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
    bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;

   protected:
    std::uint32_t pixelAt(int x, int y, int w, int h) const override;

   private:
    ColorPickerDialog* dialog_;
  };
  // Hue down, red at both ends.
  class HueColumn : public ColorGradientControlBase {
   public:
    explicit HueColumn(ColorPickerDialog* dialog) : dialog_(dialog) {}
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
    bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
    int grabOffset = 0;  // from the cursor to the slider's centre when it was pressed

   protected:
    std::uint32_t pixelAt(int x, int y, int w, int h) const override;

   private:
    ColorPickerDialog* dialog_;
  };

  // Enter applies, Escape closes.
  bool keyEvent(int kind, int code) override;

  // Loads the form, inserts the gradients, centres the dialog and shows the control's
  // colour. The dialog must be in the tree already.
  void init(ColorPickerControl* control);
  // Everything shown from huePos, saturation and valuePos; with writeCode the code box
  // too.
  void update(bool writeCode);
  // The new colour into the control (when it still exists), its callback, then close.
  void apply();
  // Takes the dialog out of the tree (ending the modal state).
  void close();
  // Six characters of the code box as red, green and blue; other lengths change nothing.
  void parseCode(const std::u16string& code);
  // The colour of the current hue, saturation and value, opaque ARGB.
  std::uint32_t currentColour() const;

  SafePtr<ColorPickerControl> control;
  ColorField* field = nullptr;
  HueColumn* hue = nullptr;
  float huePos = 0;  // 0 at the top of the hue column; hue = 1 - huePos
  float saturation = 0;
  float valuePos = 0;  // 0 at the top of the field; value = 1 - valuePos

 private:
  void onOk(Control*) { apply(); }
  void onClose(Control*) { close(); }
  void onSliderDown(Control* slider);
  EditBox* codeBox();
  void attachCode(EditBox* box);
};

// Opaque ARGB of a hue, saturation and value (each channel x 255, truncated).
std::uint32_t HsvToArgb(float h, float s, float v);

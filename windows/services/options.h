// The options window: the player's editor of the settings record. Every control of its
// pages is bound to one setting and writes it at once; while open the window applies the
// settings every frame, resets the display only when a setting that needs it changed,
// and writes the settings file when it closes.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/config/config.h"
#include "interface/forms/form_handle.h"

class ComboBox;
class ScrollBar;

class OptionsBase : public FormHandle {
 public:
  explicit OptionsBase(std::string_view name) : FormHandle(name, true) {}

  // Binds the check button `name` (searched among all descendants) to value: its state
  // is set from value, and a click copies the checked flag into value, then calls
  // onChange when set. A missing control binds nothing.
  void addBool(bool& value, const TString<char>& name, const std::function<void()>& onChange);
};

// The slider accessors: integer settings truncate toward zero.
float sliderGetInt(const int* value);
void sliderSetInt(int* value, float position);
float sliderGetFloat(const float* value);
void sliderSetFloat(float* value, float position);

class Options : public OptionsBase {
 public:
  // page: the page shown first ("graphics", "sound", "interface", "chat", ...); empty
  // shows the page that was shown when the window last closed.
  explicit Options(std::string_view page);
  // Remembers the shown page, applies the settings and writes the settings file.
  ~Options() override;

  // Applies the frame's changes; false when the window is closing.
  bool windowQuant() override;

  // The name of the page "tabs" shows now; empty without one.
  std::string currentPage();

  // Rebuilds the key-binding tree ("hotkeyList") from the settings' bindings, naming the
  // listed actions, then installs every binding in the input module.
  void fillHotkeys();
  // A key button's click: starts capturing the combination of binding slot index
  // (action * 2 + slot) with the "capture" panel shown as the modal control.
  void startCapture(Control* button, int index);

  Config applied;
  std::int32_t captureIndex = -1;

 private:
  void bindInt(const char* name, int& value);
  void bindFloat(const char* name, float& value);
  // item 2 of "ptransparencyQuality" by the device and the multisample type.
  void updateTransparencyItem();
  // The frame's part of a running capture; true when a conflict question was asked,
  // which ends the frame.
  bool captureStep();
};

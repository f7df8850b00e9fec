// Value decorators: short-lived wrappers a serialize function puts around one of its own
// variables to tell the property editor how to edit it.
//
// Every archive without the EDIT capability (text, both binary forms, the settings tree)
// sees exactly the bare value under the caller's name, as if the decorator were not
// there; only editing archives see a structure of the decorator's type, whose row kind
// the editor chooses by the type's name. The decorator works on a copy and writes it back
// into the caller's variable when it is destroyed, so an input archive that lacks the
// name leaves the variable as it was.
//
//   ww::SliderDecoratorf radius(capsule.radius, 0.f, 10.f, 0.1f);
//   ar(radius, "radius", "^");   // the call operator hands it to serializeSliderDecoratorf
#pragma once
#include <string>

#include "refl/Archive.h"

namespace ww {

// The two sliders share their shape; they stay two types because editors choose the row
// by the type's name.
template <class T>
struct SliderDecorator {
  SliderDecorator() = default;
  SliderDecorator(T& variable, T minValue, T maxValue, T step)
      : minValue(minValue), maxValue(maxValue), step(step), valuePointer(&variable),
        value(variable) {}
  // The only place where the caller's variable changes.
  ~SliderDecorator() {
    if (valuePointer) *valuePointer = value;
  }

  // "value", "min", "max", "step", unlabelled.
  void serialize(refl::Archive& ar) {
    ar(value, "value", nullptr);
    ar(minValue, "min", nullptr);
    ar(maxValue, "max", nullptr);
    ar(step, "step", nullptr);
  }
  // value = min(maxValue, max(value, minValue)): a range with minValue above maxValue
  // yields maxValue. The caller's variable is not touched.
  void clampValue() {
    const T low = minValue < value ? value : minValue;
    value = maxValue > low ? low : maxValue;
  }

  T minValue = 0;
  T maxValue = 0;
  T step = 0;  // kept and transferred for the editor; the decorator never uses it
  T* valuePointer = nullptr;
  T value = 0;
};

// A float edited with a slider between minValue and maxValue.
struct SliderDecoratorf : SliderDecorator<float> {
  using SliderDecorator<float>::SliderDecorator;
};

// The same for an int.
struct SliderDecoratori : SliderDecorator<int> {
  using SliderDecorator<int>::SliderDecorator;
};

// A file path chosen with a file dialog.
struct FileSelector {
  // Long-lived (callers keep it in a function-local static); the selector only points
  // to it.
  struct Options {
    Options(const char* filter, const char* rootDirectory)
        : filter(filter ? filter : ""), rootDirectory(rootDirectory ? rootDirectory : "") {}

    std::string filter;         // patterns separated by ";", e.g. "*.png;*.tga;*.dds"
    std::string rootDirectory;  // where the dialog starts; chosen paths are made relative to it
    bool save = false;          // a save dialog instead of an open dialog
  };

  FileSelector() = default;
  FileSelector(std::string& variable, const Options* options)
      : target(&variable), fileName(variable), options(options) {}
  ~FileSelector() {
    if (target) *target = fileName;
  }

  // "fileName" with the label "File Name"; the options are not transferred.
  void serialize(refl::Archive& ar);

  std::string* target = nullptr;
  std::string fileName;
  const Options* options = nullptr;
};

// Editing archives get the decorator as a structure of its type under name and label
// (sliders are clamped afterwards when the archive also writes: the editor fills its rows
// from a clamped value); every other archive gets the bare value. The result is that of
// the transfer.
bool serializeSliderDecoratorf(refl::Archive& ar, SliderDecoratorf& decorator, const char* name,
                               const char* label);
bool serializeSliderDecoratori(refl::Archive& ar, SliderDecoratori& decorator, const char* name,
                               const char* label);
bool serializeFileSelector(refl::Archive& ar, FileSelector& selector, const char* name,
                           const char* label);
// A texture file name: editing archives get a block under name and label holding a file
// selector over the options ("texture", shown in the block's row); every other archive
// the name itself.
bool serializeTextureName(refl::Archive& ar, std::string& fileName, const FileSelector::Options& options,
                          const char* name, const char* label);

// A push button in the editor; pressed tells the serialize function that it was clicked.
// Transfers nothing, so an archive meets it only as an empty structure of its type.
struct ButtonDecorator {
  explicit ButtonDecorator(const char* text = nullptr) : text(text) {}
  explicit operator bool() const { return pressed; }
  void serialize(refl::Archive&) {}

  bool pressed = false;
  const char* text;  // the caption; null: the row's label is the caption
};

// A horizontal line in the editor; transfers nothing.
struct HLineDecorator {
  void serialize(refl::Archive&) {}
};

// A bool drawn as a not mark (NotDecorator) or a radio mark (RadioDecorator). Works on a
// copy written back through target when the decorator ends.
struct NotDecorator {
  NotDecorator() = default;
  explicit NotDecorator(bool& variable) : value(variable), target(&variable) {}
  ~NotDecorator() {
    if (target) *target = value;
  }
  // "value" with the label "Value".
  void serialize(refl::Archive& ar);

  bool value = false;
  bool* target = nullptr;
};

struct RadioDecorator {
  RadioDecorator() = default;
  explicit RadioDecorator(bool& variable) : value(variable), target(&variable) {}
  ~RadioDecorator() {
    if (target) *target = value;
  }
  void serialize(refl::Archive& ar);

  bool value = false;
  bool* target = nullptr;
};

// Editing archives get the decorator as a structure; every other archive the bare bool.
bool serializeNotDecorator(refl::Archive& ar, NotDecorator& decorator, const char* name,
                           const char* label);
bool serializeRadioDecorator(refl::Archive& ar, RadioDecorator& decorator, const char* name,
                             const char* label);

// What the archive's call operator finds by argument-dependent lookup: the decorator is
// handed over whole to its own function.
inline bool serialize(refl::Archive& ar, SliderDecoratorf& d, const char* name, const char* label) {
  return serializeSliderDecoratorf(ar, d, name, label);
}
inline bool serialize(refl::Archive& ar, SliderDecoratori& d, const char* name, const char* label) {
  return serializeSliderDecoratori(ar, d, name, label);
}
inline bool serialize(refl::Archive& ar, FileSelector& s, const char* name, const char* label) {
  return serializeFileSelector(ar, s, name, label);
}
inline bool serialize(refl::Archive& ar, NotDecorator& d, const char* name, const char* label) {
  return serializeNotDecorator(ar, d, name, label);
}
inline bool serialize(refl::Archive& ar, RadioDecorator& d, const char* name, const char* label) {
  return serializeRadioDecorator(ar, d, name, label);
}

}  // namespace ww

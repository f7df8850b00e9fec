// One line of static text on the dialog background, optionally bold, whose minimal size
// follows its text.
#pragma once
#include <string>

#include "widgets/windowed.h"

namespace ww {

class Label;

class LabelImpl : public _WidgetWindow {
 public:
  explicit LabelImpl(Label* label);

  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  void onPaint() override;

  Label* label;  // not owned
};

class Label : public _WidgetWithWindow {
 public:
  explicit Label(const char* text = "", bool emphasis = false, int border = 0);
  ~Label() override;

  // The text in the ANSI code page; the minimal size follows it.
  void setText(const char* text);
  const std::string& text() const { return text_; }
  // Horizontal 0 left, 1 centre, 2 right; vertical 0 top, 1 centre, 2 bottom.
  void setAlignment(int horizontal, int vertical);
  int horizontalAlignment() const { return horizontalAlignment_; }
  int verticalAlignment() const { return verticalAlignment_; }
  // Off, the label is only as wide as its border allows and shortens its text with a
  // path ellipsis.
  void setExpandByContent(bool expand);
  bool expandByContent() const { return expandByContent_; }
  bool emphasis() const { return emphasis_; }
  // The bold font when emphasised, else the default one.
  Win32::HFONT font() const;

  // Filter bit 1: "text", "emphasis", "expandByContent"; then the widget's fields.
  // Reading refreshes neither the minimal size nor the window.
  void serialize(refl::Archive& ar) override;
  LabelImpl* impl() const;

 private:
  std::string text_;
  int horizontalAlignment_ = 0;
  int verticalAlignment_ = 1;
  bool emphasis_;
  bool expandByContent_ = true;
};

}  // namespace ww

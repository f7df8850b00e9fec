// The toolkit's text field: a widget over the platform's native text field ("EDIT"),
// keeping its text in two copies (8-bit in the ANSI code page, and UTF-16, the one that
// is compared). It tells through signals when the text changed and when editing ended,
// and lets its user choose which of Enter, Escape and the arrows it keeps from the
// surrounding dialog.
#pragma once
#include <string>

#include "widgets/key_press.h"
#include "widgets/windowed.h"

namespace ww {

// Characters; (0, -1) is the whole text.
struct EntrySelection {
  int start = 0;
  int end = 0;
  bool operator==(const EntrySelection&) const = default;
};

class Entry;

// The subclassed native text field itself: every message of the control passes here
// first and goes on to the control's own procedure.
class EntryImpl : public _WidgetWindow {
 public:
  EntryImpl(Entry* entry, bool multiline);
  ~EntryImpl() override;

  const char16_t* className() const override;
  Win32::LRESULT defaultProc(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onChar(uint32_t code, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onCommand(uint16_t code, uint16_t id, Win32::HWND control) override;
  Win32::LRESULT onGetDialogCode(uint32_t key, Win32::MSG* message) override;

  Entry* entry;  // not owned
  bool settingText = false;
  Vect2 minimalSize;  // the text field's needs in its font
};

class Entry : public _WidgetWithWindow {
 public:
  explicit Entry(const char* text = "", bool multiline = false, int border = 0);
  Entry(const char16_t* text, bool multiline, int border);
  ~Entry() override;

  // Neither emits a signal.
  void setText(const char* text);
  void setText(const char16_t* text);
  const std::string& text() const { return text_; }
  const std::u16string& textW() const { return textW_; }

  // The control's styles become exactly the computed ones.
  void setFlat(bool flat);
  void setMultiline(bool multiline);
  bool flat() const { return flat_; }
  bool multiline() const { return multiline_; }
  Entry& setSwallowReturn(bool swallow);
  Entry& setSwallowEscape(bool swallow);
  Entry& setSwallowArrows(bool swallow);
  bool swallowReturn() const { return swallowReturn_; }
  bool swallowEscape() const { return swallowEscape_; }
  bool swallowArrows() const { return swallowArrows_; }

  void setSelection(const EntrySelection& selection);
  EntrySelection selection() const;
  // The selection replaced by the text; it cannot be undone.
  void replace(const EntrySelection& selection, const char16_t* text);
  // Takes the control's text as at the end of editing, then onEdited.
  void commit();

  // Filter bit 1: the text as "text"; then the widget's fields.
  void serialize(refl::Archive& ar) override;

  virtual void onChanged();
  virtual void onEdited();
  virtual void onNotify();
  // True when the entry keeps the key: Enter when it swallows it, Escape always.
  virtual bool onKeyPress(const KeyPress& key);

  // Reads the control's text into both copies; onChanged when it differed.
  void _readText();
  EntryImpl* impl() const;

  sig::signal0 signalEdited;   // editing ended (Enter, Escape, Tab, focus lost, commit)
  sig::signal0 signalChanged;  // the text differs from the stored text
  sig::signal0 signalNotify;   // only through onNotify

 protected:
  // The control's styles for the current flags.
  uint32_t _style() const;
  uint32_t _exStyle() const;
  void _applyStyles();

  std::string text_;
  std::u16string textW_;
  bool flat_ = false;
  bool multiline_ = false;
  bool swallowReturn_ : 1 = false;
  bool swallowEscape_ : 1 = false;
  bool swallowArrows_ : 1 = false;
};

}  // namespace ww

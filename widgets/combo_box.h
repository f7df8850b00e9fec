// Drop-down choices over the platform's drop-down list control ("COMBOBOX").
//
// ww::ComboBox chooses one string of a list. It keeps the native control inside a
// window of its own and tells the end of a choice through signalEdited, emitted on the
// "ww.Finish" message it posts to itself after the control's notification, so that the
// control has finished its own handling first; one choice by the user may emit it more
// than once (the control's close, its final choice and its loss of focus each post one).
//
// ww::CheckComboBox shows its list as check boxes and presents the checked items as one
// value joined with "|" (flag sets); it subclasses the native control itself, keeps the
// check states in the items' data words, and emits signalEdited straight from the
// control's notifications.
//
// The auto-drop variants open their list as soon as they are shown (in-place editors).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "widgets/windowed.h"

namespace refl {
class StringListValue;
class StringListStaticValue;
}  // namespace refl

namespace ww {

class ComboBox;

// The toolkit window holding the native drop-down list as its only child.
class ComboBoxImpl : public _WidgetWindow {
 public:
  explicit ComboBoxImpl(ComboBox* combo);

  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  void onShowWindow(bool show, int status) override;
  Win32::LRESULT onSize(uint32_t type, uint16_t width, uint16_t height) override;
  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  Win32::LRESULT onCommand(uint16_t code, uint16_t id, Win32::HWND control) override;

  Win32::HWND control = nullptr;  // the native drop-down list
  ComboBox* combo;                // not owned
};

class ComboBox : public _WidgetWithWindow {
 public:
  explicit ComboBox(bool expandByContent = true, int border = 0);
  ~ComboBox() override;

  void addItem(const char* text);
  void insert(int position, const char* text);
  void clear();
  void setSelectedIndex(int index);
  int selectedIndex() const { return selectedIndex_; }
  // "" when the selected index is outside the items.
  const char* selectedString() const;
  // Items joined with "|"; the last added item equal to `current` (0 when none) is
  // selected. Empty pieces are left out when skipEmpty is set.
  void setItemsFromString(const char* items, const char* current, bool skipEmpty);
  void setItemsFromList(const refl::StringListValue& value, bool skipEmpty);
  void value(refl::StringListValue& out) const;
  void value(refl::StringListStaticValue& out) const;
  void setExpandByContent(bool expand);
  bool expandByContent() const { return expandByContent_; }
  // Kept and serialized; the placement does not use it.
  void setDropDownHeight(int height);
  int dropDownHeight() const { return dropDownHeight_; }
  void showDropDown();
  const std::vector<std::string>& items() const { return items_; }

  void setFocus() override;
  // "items", "selectedIndex", "dropDownHeight_", "expandByContent", then the widget's
  // fields; reading does not refill the native list.
  void serialize(refl::Archive& ar) override;
  // Twice the border at the right and bottom.
  void _setPosition(const Rect& position) override;
  virtual void onEdited();
  virtual void onSelectionChanged();

  ComboBoxImpl* impl() const;
  // The control's current item, as the native window reports it (no message sent).
  void _storeSelectedIndex(int index) { selectedIndex_ = index; }

  sig::signal0 signalSelectionChanged;
  sig::signal0 signalEdited;

 protected:
  void _updateMinimalSize();

  bool expandByContent_;
  std::vector<std::string> items_;
  int selectedIndex_ = 0;
  int dropDownHeight_ = 10;
};

// Opens its list when shown; built without content expansion and without a border.
class AutoDropComboBox : public ComboBox {
 public:
  AutoDropComboBox() : ComboBox(false, 0) {}
  void show() override;
};

class CheckComboBox;
class CheckComboListBoxImpl;

// The subclassed native drop-down list of a check combo box.
class CheckComboBoxImpl : public _WidgetWindow {
 public:
  explicit CheckComboBoxImpl(CheckComboBox* combo);
  ~CheckComboBoxImpl() override;

  const char16_t* className() const override;
  Win32::LRESULT defaultProc(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;

  // Lets go of the list's wrapper when it is the one given (its list is being destroyed).
  void forgetListBox(const CheckComboListBoxImpl* list);

  CheckComboBox* combo;  // not owned
  refl::SharedPtr<CheckComboListBoxImpl> listBox;  // empty until the list is first shown

 private:
  Win32::LRESULT measureItem(Win32::MEASUREITEMSTRUCT* item);
  Win32::LRESULT drawItem(const Win32::DRAWITEMSTRUCT* item);
};

// The dropped list of a check combo box: clicks and Space toggle items, a right click
// checks all (or none when all were checked).
class CheckComboListBoxImpl : public Win32::Window32 {
 public:
  CheckComboListBoxImpl(Win32::HWND list, CheckComboBoxImpl* owner);
  ~CheckComboListBoxImpl() override;

  Win32::LRESULT defaultProc(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  // Gives the list back its own procedure.
  void restoreProc();

  CheckComboBoxImpl* owner;  // not owned

 private:
  void toggle(int item);
  void notifyChange();
};

class CheckComboBox : public _WidgetWithWindow {
 public:
  explicit CheckComboBox(bool expandByContent = true, int border = 0);
  ~CheckComboBox() override;

  void addItem(const char* text);
  void insert(int position, const char* text);
  void clear();
  // The items, and those named in the value (joined with "|") checked.
  void set(const std::vector<std::string>& items, const char* value);
  void setAllChecked(bool checked);
  void setExpandByContent(bool expand);
  bool expandByContent() const { return expandByContent_; }
  // The dropped list's height in multiples of the widget's own height.
  void setDropDownHeight(int height);
  int dropDownHeight() const { return dropDownHeight_; }
  void showDropDown();
  // The checked items in item order, joined with "|".
  const std::string& value() const { return value_; }
  const std::vector<std::string>& items() const { return items_; }
  bool isChecked(int item) const;

  // Filter bit 1: "items", "value", "dropDownHeight_", "expandByContent"; then the
  // widget's fields.
  void serialize(refl::Archive& ar) override;
  void _setPosition(const Rect& position) override;
  virtual void onEdited();
  virtual void onSelectionChanged();

  // Rebuilds the value from the check states and shows it as the control's text.
  void _rebuildValue();
  // The value rebuilt, then onEdited.
  void _finish();
  CheckComboBoxImpl* impl() const;

  sig::signal0 signalSelectionChanged;
  sig::signal0 signalEdited;

 protected:
  void _updateMinimalSize();

  bool expandByContent_;
  std::vector<std::string> items_;
  std::string value_;
  int dropDownHeight_ = 10;
};

// Opens its list when shown (without taking the focus); built with content expansion
// and without a border.
class AutoDropCheckComboBox : public CheckComboBox {
 public:
  AutoDropCheckComboBox() : CheckComboBox(true, 0) {}
  void show() override;
};

}  // namespace ww

// Context menus and menu bars described as a tree of items under one menu, turned into
// a native menu only while it is shown. Each command item carries its own action: a
// signal, for the typed items with the argument values bound when it was added.
#pragma once
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/menu.h"
#include "refl/SharedPtr.h"
#include "widgets/key_press.h"
#include "widgets/signals.h"

namespace ww {

class Widget;
class PopupMenuItem0;
template <class A1>
class PopupMenuItem1;
template <class A1, class A2>
class PopupMenuItem2;
template <class A1, class A2, class A3>
class PopupMenuItem3;

// An item with children is a submenu; one without is a command. The text "-" makes a
// separator.
class PopupMenuItem : public refl::RefCounter {
 public:
  explicit PopupMenuItem(std::u16string text = std::u16string());
  virtual ~PopupMenuItem();
  PopupMenuItem(const PopupMenuItem&) = delete;
  PopupMenuItem& operator=(const PopupMenuItem&) = delete;

  virtual void activate() = 0;

  // A new command child with that text (8-bit text through the ANSI code page).
  PopupMenuItem0* add(std::u16string_view text);
  PopupMenuItem0* add(const char* text);
  // A typed command child whose activation sends the values given here.
  template <class A1>
  PopupMenuItem1<A1>* add(std::u16string_view text, A1 a1);
  template <class A1, class A2>
  PopupMenuItem2<A1, A2>* add(std::u16string_view text, A1 a1, A2 a2);
  template <class A1, class A2, class A3>
  PopupMenuItem3<A1, A2, A3>* add(std::u16string_view text, A1 a1, A2 a2, A3 a3);
  PopupMenuItem0* addSeparator();
  void addChild(PopupMenuItem* item);
  // The hot key is only shown after a TAB, never handled by the menu.
  PopupMenuItem* setHotkey(KeyPress key);
  PopupMenuItem* enable(bool enabled);
  // The first direct child with exactly that text, or null.
  PopupMenuItem* findChild(std::u16string_view text) const;
  PopupMenuItem* findChild(const char* text) const;
  std::string textAnsi() const;
  bool isSubmenu() const { return !children.empty(); }

  int id = 0;  // the native command id, 0 until ids are assigned
  bool isDefault = false;
  bool checked = false;
  bool enabled = true;
  std::u16string text;
  PopupMenuItem* parent = nullptr;  // not owned
  std::vector<refl::SharedPtr<PopupMenuItem>> children;
  KeyPress hotkey;
};

class PopupMenuItem0 : public PopupMenuItem, public sig::signal0 {
 public:
  using PopupMenuItem::PopupMenuItem;
  void activate() override { emit(); }
};

template <class A1>
class PopupMenuItem1 : public PopupMenuItem, public sig::signal1<A1> {
 public:
  PopupMenuItem1(std::u16string text, A1 a1) : PopupMenuItem(std::move(text)), a1(a1) {}
  void activate() override { this->emit(a1); }
  A1 a1;
};

template <class A1, class A2>
class PopupMenuItem2 : public PopupMenuItem, public sig::signal2<A1, A2> {
 public:
  PopupMenuItem2(std::u16string text, A1 a1, A2 a2) : PopupMenuItem(std::move(text)), a1(a1), a2(a2) {}
  void activate() override { this->emit(a1, a2); }
  A1 a1;
  A2 a2;
};

template <class A1, class A2, class A3>
class PopupMenuItem3 : public PopupMenuItem, public sig::signal3<A1, A2, A3> {
 public:
  PopupMenuItem3(std::u16string text, A1 a1, A2 a2, A3 a3)
      : PopupMenuItem(std::move(text)), a1(a1), a2(a2), a3(a3) {}
  void activate() override { this->emit(a1, a2, a3); }
  A1 a1;
  A2 a2;
  A3 a3;
};

template <class A1>
PopupMenuItem1<A1>* PopupMenuItem::add(std::u16string_view text, A1 a1) {
  auto* item = new PopupMenuItem1<A1>(std::u16string(text), a1);
  addChild(item);
  return item;
}

template <class A1, class A2>
PopupMenuItem2<A1, A2>* PopupMenuItem::add(std::u16string_view text, A1 a1, A2 a2) {
  auto* item = new PopupMenuItem2<A1, A2>(std::u16string(text), a1, a2);
  addChild(item);
  return item;
}

template <class A1, class A2, class A3>
PopupMenuItem3<A1, A2, A3>* PopupMenuItem::add(std::u16string_view text, A1 a1, A2 a2, A3 a3) {
  auto* item = new PopupMenuItem3<A1, A2, A3>(std::u16string(text), a1, a2, a3);
  addChild(item);
  return item;
}

class PopupMenu : public refl::RefCounter {
 public:
  PopupMenu();
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Shows the menu at the screen point (owned by the owner's window) and runs the
  // chosen command while the native menu still exists. Nothing for an empty menu.
  void track(int x, int y, Widget* owner);
  void trackAtCursor(Widget* owner);
  // A native menu bar for a window (the caller owns it); 0 for an empty menu.
  plat::HMENU createMenuBar();
  // The first command in tree order (root excluded) with the id, or null.
  PopupMenuItem* findById(int id);

  // The item after `item` in tree order: its first child, else the next sibling of the
  // nearest item up the parents that has one; null at the end.
  PopupMenuItem* nextItem(PopupMenuItem* item);
  // Numbers the commands with new ids, counting down (never below 0).
  void assignIds();

  PopupMenuItem0 root;
  int nextId = 0xFFFF;

 private:
  plat::HMENU build(bool bar);
};

}  // namespace ww

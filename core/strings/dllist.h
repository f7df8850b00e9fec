// Intrusive doubly linked lists. An element derives from DLListItem<T, I> (one base per
// list it can be in, told apart by I) and is linked into a DLList head {first, last}.
// attach puts an item first (the one-ended use: timer subscriptions, delayed tasks);
// insertBefore places it anywhere (child lists, update lists). An item's destructor
// unlinks it.
#pragma once

template <class T, int I = 0>
class DLListItem;

template <class T, int I = 0>
struct DLList {
  using Item = DLListItem<T, I>;
  Item* first = nullptr;
  Item* last = nullptr;

  // Links item before anchor, or last when anchor is null. An item linked elsewhere is
  // unlinked first.
  void insertBefore(Item* item, Item* anchor);
  // Unlinks item and clears its owner; its prev and next are left as they were, so a
  // walk may continue from a removed item.
  void remove(Item* item);
  bool empty() const { return first == nullptr; }
};

template <class T, int I>
class DLListItem {
 public:
  using List = DLList<T, I>;

  DLListItem() noexcept = default;
  // A copy is a new, unlinked item.
  DLListItem(const DLListItem&) noexcept {}
  DLListItem& operator=(const DLListItem&) noexcept { return *this; }
  ~DLListItem() { detach(); }

  // Unlinks the item from wherever it is and links it first in head.
  void attach(List& head) {
    detach();
    owner = &head;
    prev = nullptr;
    next = head.first;
    if (head.first)
      head.first->prev = this;
    else
      head.last = this;
    head.first = this;
  }
  // Unlinks the item from the list its owner names; nothing when unlinked.
  void detach() {
    if (owner) detachFrom(*owner);
  }
  // Unlinks the item from the named list.
  void detachFrom(List& head) {
    if (head.last == this) head.last = prev;
    if (head.first == this) {
      head.first = next;
      if (next) next->prev = nullptr;
      next = nullptr;
    } else {
      if (prev) prev->next = next;
      if (next) {
        next->prev = prev;
        next = nullptr;
      }
      prev = nullptr;
    }
    owner = nullptr;
  }

  T* object() { return static_cast<T*>(this); }
  const T* object() const { return static_cast<const T*>(this); }
  bool linked() const { return owner != nullptr; }

  DLListItem* prev = nullptr;
  DLListItem* next = nullptr;
  List* owner = nullptr;
};

template <class T, int I>
void DLList<T, I>::insertBefore(Item* item, Item* anchor) {
  item->detach();
  item->owner = this;
  if (anchor) {
    item->prev = anchor->prev;
    item->next = anchor;
    anchor->prev = item;
    if (item->prev)
      item->prev->next = item;
    else
      first = item;
  } else {
    item->prev = last;
    item->next = nullptr;
    if (last)
      last->next = item;
    else
      first = item;
    last = item;
  }
}

template <class T, int I>
void DLList<T, I>::remove(Item* item) {
  if (item->next)
    item->next->prev = item->prev;
  else
    last = item->prev;
  if (item->prev)
    item->prev->next = item->next;
  else
    first = item->next;
  item->owner = nullptr;
}

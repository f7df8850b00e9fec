// Typed signals and slots.
//
// An object that emits holds a signal member (signal0 .. signal3 by the number of
// arguments); an object that receives derives from has_slots and connects its member
// functions. A signal owns one connection per (receiver, member function) pair; when
// either side is destroyed every connection between them goes, so neither side ever
// calls into a destroyed object. Main thread only: nothing here locks.
//
//   struct Dialog : refl::PolyRefCounter, sig::has_slots { void onClose(); };
//   button.signalPressed.connect(&dialog, &Dialog::onClose);
//   button.signalPressed.emit();
//
// Emitting is safe against the slots it calls: a slot may disconnect its own or any
// other connection of the signal, or destroy its receiver or other receivers; the
// connections removed meanwhile are skipped and freed when the outermost emit returns.
#pragma once
#include <cstddef>
#include <list>
#include <set>

namespace sig {

class has_slots;

// Root of every signal.
class _signal_base {
 public:
  // Deletes every connection to the holder; the holder's own sender set is left alone
  // (the holder is the caller).
  virtual void disconnectTarget(has_slots* holder) = 0;
  // Appends a copy of every connection to oldHolder, bound to newHolder.
  virtual void duplicateTarget(has_slots* oldHolder, has_slots* newHolder) = 0;

 protected:
  _signal_base() = default;
  ~_signal_base() = default;
};

// Base of every receiver.
class has_slots {
 public:
  has_slots() = default;
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;
  virtual ~has_slots() { disconnectAll(); }

  void addSender(_signal_base* sender) { senders.insert(sender); }
  void removeSender(_signal_base* sender) { senders.erase(sender); }
  // Cuts every connection to this receiver, signal by signal.
  void disconnectAll() {
    while (!senders.empty()) {
      _signal_base* sender = *senders.begin();
      senders.erase(senders.begin());
      sender->disconnectTarget(this);
    }
  }

  std::set<_signal_base*> senders;  // signals holding a connection to this object
};

// An abstract connection of one argument list.
template <class... Args>
class _connection_base_n {
 public:
  virtual ~_connection_base_n() = default;
  virtual has_slots* targetSlots() const = 0;
  virtual void emit(Args... args) = 0;
  virtual _connection_base_n* clone() const = 0;
  virtual _connection_base_n* rebind(has_slots* holder) const = 0;
};

// The connection of a member function of T.
template <class T, class... Args>
class _connection_n final : public _connection_base_n<Args...> {
 public:
  using Method = void (T::*)(Args...);
  _connection_n(T* target, Method method) : target(target), method(method) {}

  // T has has_slots as a base (usually not its first), so both conversions adjust the
  // pointer.
  has_slots* targetSlots() const override { return target; }
  void emit(Args... args) override { (target->*method)(args...); }
  _connection_base_n<Args...>* clone() const override { return new _connection_n(target, method); }
  _connection_base_n<Args...>* rebind(has_slots* holder) const override {
    return new _connection_n(static_cast<T*>(holder), method);
  }

  T* target;
  Method method;
};

// The connection list of one argument list.
template <class... Args>
class _signal_base_n : public _signal_base {
 public:
  using Connection = _connection_base_n<Args...>;

  _signal_base_n() = default;
  _signal_base_n(const _signal_base_n&) = delete;
  _signal_base_n& operator=(const _signal_base_n&) = delete;
  ~_signal_base_n() { disconnectAll(); }

  // Removes the first connection to the holder. The holder stops listing this signal
  // only when no other connection to it is left.
  void disconnect(has_slots* holder) {
    bool removed = false;
    bool more = false;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (!*it || (*it)->targetSlots() != holder) continue;
      if (removed) {
        more = true;
        break;
      }
      drop(it);
      removed = true;
    }
    if (removed && !more && holder) holder->removeSender(this);
  }

  void disconnectTarget(has_slots* holder) override {
    for (auto it = connections.begin(); it != connections.end(); ++it)
      if (*it && (*it)->targetSlots() == holder) drop(it);
    purge();
  }

  void duplicateTarget(has_slots* oldHolder, has_slots* newHolder) override {
    // Only the connections present now: the copies go after them.
    auto it = connections.begin();
    for (std::size_t n = connections.size(); n > 0; --n, ++it) {
      if (*it && (*it)->targetSlots() == oldHolder) append((*it)->rebind(newHolder), newHolder);
    }
  }

  // Tells every receiver that this signal is gone and deletes the connections.
  void disconnectAll() {
    for (Connection*& c : connections) {
      if (!c) continue;
      if (has_slots* holder = c->targetSlots()) holder->removeSender(this);
      delete c;
      c = nullptr;
    }
    purge();
  }

  std::list<Connection*> connections;  // owned; null: removed during an emit

 protected:
  void append(Connection* c, has_slots* holder) {
    connections.push_back(c);
    if (holder) holder->addSender(this);
  }

  // Calls the live connections in order, oldest first (connections added by a slot are
  // reached too); the entries of connections removed meanwhile stay in the list, null,
  // until the outermost emit is done, so no step walks freed memory.
  void emitAll(Args... args) {
    ++emitting_;
    for (auto it = connections.begin(); it != connections.end(); ++it)
      if (Connection* c = *it) c->emit(args...);
    --emitting_;
    purge();
  }

 private:
  void drop(typename std::list<Connection*>::iterator it) {
    delete *it;
    *it = nullptr;
  }
  void purge() {
    if (emitting_ == 0) connections.remove(nullptr);
  }

  int emitting_ = 0;
};

template <class... Args>
class signal_n : public _signal_base_n<Args...> {
 public:
  // Connects target's method; connecting one pair twice makes it called twice.
  template <class T>
  void connect(T* target, void (T::*method)(Args...)) {
    this->append(new _connection_n<T, Args...>(target, method), target);
  }
  void emit(Args... args) { this->emitAll(args...); }
};

// The classes by their number of arguments.
using _signal_base0 = _signal_base_n<>;
template <class A1>
using _signal_base1 = _signal_base_n<A1>;
template <class A1, class A2>
using _signal_base2 = _signal_base_n<A1, A2>;
template <class A1, class A2, class A3>
using _signal_base3 = _signal_base_n<A1, A2, A3>;

using signal0 = signal_n<>;
template <class A1>
using signal1 = signal_n<A1>;
template <class A1, class A2>
using signal2 = signal_n<A1, A2>;
template <class A1, class A2, class A3>
using signal3 = signal_n<A1, A2, A3>;

using _connection_base0 = _connection_base_n<>;
template <class A1>
using _connection_base1 = _connection_base_n<A1>;
template <class A1, class A2>
using _connection_base2 = _connection_base_n<A1, A2>;
template <class A1, class A2, class A3>
using _connection_base3 = _connection_base_n<A1, A2, A3>;

template <class T>
using _connection0 = _connection_n<T>;
template <class T, class A1>
using _connection1 = _connection_n<T, A1>;
template <class T, class A1, class A2>
using _connection2 = _connection_n<T, A1, A2>;
template <class T, class A1, class A2, class A3>
using _connection3 = _connection_n<T, A1, A2, A3>;

}  // namespace sig

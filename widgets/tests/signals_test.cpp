// Signals and slots: order, lifetime coupling, and slots that cut connections or destroy
// receivers while a signal emits (run under AddressSanitizer).
#include "widgets/signals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

// Receivers have another base first, as widgets do, so that converting to and from
// has_slots moves the pointer.
struct Counted {
  virtual ~Counted() = default;
  int references = 0;
};

struct Receiver : Counted, sig::has_slots {
  explicit Receiver(std::string name) : name(std::move(name)) {}
  void hit() { g_calls.push_back(name); }
  void hitInt(int v) { g_calls.push_back(name + ":" + std::to_string(v)); }
  void three(int a, bool b, const char* c) { g_calls.push_back(name + std::to_string(a) + (b ? "y" : "n") + c); }
  // Marks the key handled; a later slot sees what an earlier one wrote.
  void handle(int key, bool& handled) {
    g_calls.push_back(name + (handled ? " saw handled" : " saw free") + " " + std::to_string(key));
    handled = true;
  }

  // What a slot does during the emit.
  sig::signal0* signal = nullptr;
  Receiver* victim = nullptr;
  void disconnectSelf() {
    hit();
    signal->disconnect(this);
  }
  void disconnectVictim() {
    hit();
    signal->disconnect(victim);
  }
  void destroyVictim() {
    hit();
    delete victim;
    victim = nullptr;
  }
  void destroySelf() {
    hit();
    delete this;
  }

  std::string name;
};

class Signals : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
};

TEST_F(Signals, ConversionsAdjustThePointer) {
  Receiver r("r");
  sig::has_slots* holder = &r;
  EXPECT_NE(static_cast<void*>(holder), static_cast<void*>(&r));
  sig::_connection0<Receiver> c(&r, &Receiver::hit);
  EXPECT_EQ(c.targetSlots(), holder);
  sig::_connection_base0* rebound = c.rebind(holder);
  rebound->emit();
  EXPECT_EQ(static_cast<sig::_connection0<Receiver>*>(rebound)->target, &r);
  delete rebound;
  sig::_connection_base0* copy = c.clone();
  copy->emit();
  delete copy;
  EXPECT_EQ(sig::_connection0<Receiver>(nullptr, &Receiver::hit).targetSlots(), nullptr);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r", "r"}));
}

TEST_F(Signals, EmitInConnectionOrderWithArguments) {
  Receiver a("a"), b("b"), c("c");
  sig::signal0 none;
  none.emit();  // nothing connected
  sig::signal1<int> one;
  one.connect(&b, &Receiver::hitInt);
  one.connect(&a, &Receiver::hitInt);
  one.connect(&c, &Receiver::hitInt);
  one.emit(7);
  sig::signal3<int, bool, const char*> three;
  three.connect(&a, &Receiver::three);
  three.emit(1, true, "x");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b:7", "a:7", "c:7", "a1yx"}));
  EXPECT_EQ(a.senders.size(), 2u);

  // A reference argument reaches every slot: the second sees the first one's answer.
  g_calls.clear();
  sig::signal2<int, bool&> key;
  key.connect(&a, &Receiver::handle);
  key.connect(&b, &Receiver::handle);
  bool handled = false;
  key.emit(65, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a saw free 65", "b saw handled 65"}));
}

TEST_F(Signals, ConnectingTwiceCallsTwice) {
  sig::signal0 s;
  auto* r = new Receiver("r");
  s.connect(r, &Receiver::hit);
  s.connect(r, &Receiver::hit);
  s.emit();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r", "r"}));
  // One disconnect removes one connection; the receiver still knows the signal, so its
  // end removes the other.
  s.disconnect(r);
  EXPECT_EQ(r->senders.size(), 1u);
  delete r;
  EXPECT_TRUE(s.connections.empty());
  s.emit();
  EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(Signals, EitherSideMayGoFirst) {
  auto* gone = new Receiver("gone");
  Receiver stays("stays");
  sig::signal0 s;
  s.connect(gone, &Receiver::hit);
  s.connect(&stays, &Receiver::hit);
  delete gone;
  s.emit();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"stays"}));

  {
    sig::signal1<int> signal;
    signal.connect(&stays, &Receiver::hitInt);
    EXPECT_EQ(stays.senders.size(), 2u);
  }
  EXPECT_EQ(stays.senders.size(), 1u);  // the receiver forgot the dead signal
  stays.disconnectAll();
  EXPECT_TRUE(stays.senders.empty());
  EXPECT_TRUE(s.connections.empty());
}

// A slot cutting connections or destroying receivers while the signal emits: the slots
// that are still connected are called in order, the others not, and nothing freed is
// touched.
TEST_F(Signals, SlotsThatChangeTheSignalDuringEmit) {
  struct Case {
    const char* what;
    void (Receiver::*action)();
    bool victimIsLater;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"disconnects itself", &Receiver::disconnectSelf, false, {"first", "actor", "last", "first", "last"}},
      {"disconnects a later one", &Receiver::disconnectVictim, true, {"first", "actor", "last", "first", "actor", "last"}},
      {"disconnects an earlier one", &Receiver::disconnectVictim, false, {"first", "actor", "last", "actor", "last"}},
      {"destroys a later receiver", &Receiver::destroyVictim, true, {"first", "actor", "last", "first", "actor", "last"}},
      {"destroys its own receiver", &Receiver::destroySelf, false, {"first", "actor", "last", "first", "last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    sig::signal0 s;
    auto* first = new Receiver("first");
    auto* actor = new Receiver("actor");
    auto* victim = new Receiver("victim");
    auto* last = new Receiver("last");
    actor->signal = &s;
    actor->victim = c.victimIsLater ? victim : first;
    s.connect(first, &Receiver::hit);
    s.connect(actor, c.action);
    if (c.victimIsLater) s.connect(victim, &Receiver::hit);
    s.connect(last, &Receiver::hit);
    s.emit();
    s.emit();
    EXPECT_EQ(g_calls, c.calls);
    if (c.action == &Receiver::destroyVictim) victim = nullptr;
    if (c.action == &Receiver::destroySelf) actor = nullptr;
    delete first;
    delete actor;
    delete victim;
    delete last;
    EXPECT_TRUE(s.connections.empty());
  }
}

TEST_F(Signals, DuplicateTargetBindsTheSameMethodsToAnotherReceiver) {
  Receiver a("a"), b("b"), other("other");
  sig::signal1<int> s;
  s.connect(&a, &Receiver::hitInt);
  s.connect(&other, &Receiver::hitInt);
  s.duplicateTarget(&a, &b);
  s.emit(1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:1", "other:1", "b:1"}));
  EXPECT_EQ(b.senders.count(&s), 1u);
  s.disconnectTarget(&a);
  g_calls.clear();
  s.emit(2);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"other:2", "b:2"}));
  a.removeSender(&s);  // disconnectTarget leaves that to the holder
}

}  // namespace

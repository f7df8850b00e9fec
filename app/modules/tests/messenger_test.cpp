/*
 * Exercises the bus mostly through receivers that log their name and payload, so g_log shows both
 * who was called and in what order. The MessageBus fixture owns a bus that is built before the
 * test's receivers and destroyed after them, which lets them link and unlink normally. Delayed
 * delivery is driven by the frame times passed to pump, with no real waiting. The lifetime test
 * stands outside the fixture because its own bus must become instance().
 */
#include "app/modules/messenger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

class logging_receiver : public gmessage_receiver_c {
 public:
  logging_receiver(int id, std::string name, std::uint32_t answer) : gmessage_receiver_c(id), name_(std::move(name)), answer_(answer) {}
  // Logging here makes the moment of deletion visible among the calls.
  ~logging_receiver() override { g_log.push_back(name_ + ".deleted"); }
  std::uint32_t handle(gmessage_param_s& param) override {
    g_log.push_back(name_ + ":" + std::to_string(param.get<int>()));
    return answer_;
  }
  std::string name_;
  std::uint32_t answer_;
};

class MessageBus : public testing::Test {
 protected:
  // Receivers of an earlier test log their deletion after its last check, so old entries would
  // otherwise be left in the log.
  void SetUp() override { g_log.clear(); }
  gmessenger_c bus_;
};

TEST_F(MessageBus, SendDeliversInOrderAndOrsTheAnswers) {
  logging_receiver a(gmsg_input, "a", gmsg_stop), b(gmsg_input, "b", gmsg_handled), other(gmsg_init_done, "x", 0);
  gmessage_param_s p = gmessage_param_s::of(7);
  // Differs from the expected answer 5, so the check below shows that outFlags was written.
  std::uint32_t out = 99;
  EXPECT_EQ(bus_.send(gmsg_input, &out, p), gmsg_stop | gmsg_handled);
  EXPECT_EQ(out, gmsg_stop | gmsg_handled);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a:7", "b:7"}));
  g_log.clear();
  EXPECT_EQ(bus_.send(gmsg_render_resized, p), 0u);  // no receivers
  EXPECT_EQ(bus_.send(-1, p), 0u);
  EXPECT_EQ(bus_.send(gmsg_count, p), 0u);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(MessageBus, BreakBitStopsDeliveryAndIsClearedFromTheResult) {
  // The result is 4: bit 8 is taken out, and the 1 from c never joins because c is not called.
  logging_receiver a(gmsg_input, "a", 0), b(gmsg_input, "b", gmsg_break | gmsg_handled), c(gmsg_input, "c", gmsg_stop);
  gmessage_param_s p = gmessage_param_s::of(3);
  EXPECT_EQ(bus_.send(gmsg_input, p), gmsg_handled);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a:3", "b:3"}));
}

TEST_F(MessageBus, RemoveBitDeletesTheReceiverWhichIsNeverCalledAgain) {
  logging_receiver first(gmsg_camera_query, "first", 0);
  // Created with new because the default removed() deletes it; the stack receivers beside it
  // answer 0. Of its answer 0x12 only 0x10 is left in the result.
  new logging_receiver(gmsg_camera_query, "once", gmsg_remove | gmsg_custom);
  logging_receiver last(gmsg_camera_query, "last", 0);
  gmessage_param_s p = gmessage_param_s::of(1);
  EXPECT_EQ(bus_.send(gmsg_camera_query, p), gmsg_custom);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first:1", "once:1", "once.deleted", "last:1"}));
  g_log.clear();
  EXPECT_EQ(bus_.send(gmsg_camera_query, p), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first:1", "last:1"}));
}

TEST_F(MessageBus, ReceiversCanAnswerThroughThePayload) {
  struct filler : gmessage_receiver_c {
    filler() : gmessage_receiver_c(gmsg_get_player) {}
    std::uint32_t handle(gmessage_param_s& param) override {
      param.set<const void*>(this);
      // A bit the bus gives no meaning to passes through unchanged.
      return 0x20;
    }
  } f;
  gmessage_param_s p{};
  EXPECT_EQ(bus_.send(gmsg_get_player, p), 0x20u);
  EXPECT_EQ(p.get<const void*>(), static_cast<const void*>(&f));
}

TEST_F(MessageBus, DelayedMessagesArriveAfterTheirDelay) {
  logging_receiver r(gmsg_loading_progress, "r", 0);
  ASSERT_TRUE(bus_.send_delayed(gmsg_loading_progress, gmessage_param_s::of(5), 0.1));
  ASSERT_TRUE(bus_.send_delayed(gmsg_loading_progress, gmessage_param_s::of(6), 0.25));
  EXPECT_FALSE(bus_.send_delayed(gmsg_count, gmessage_param_s::of(0), 0.1));
  EXPECT_EQ(bus_.delayed_pending(), 2u);

  bus_.pump(0.06);
  EXPECT_TRUE(g_log.empty());
  // 0.06 + 0.06 = 0.12 s have passed: beyond 0.1, short of 0.25.
  bus_.pump(0.06);
  EXPECT_EQ(g_log, std::vector<std::string>{"r:5"});
  EXPECT_EQ(bus_.delayed_pending(), 1u);

  // The freed record is taken again before the table grows.
  ASSERT_TRUE(bus_.send_delayed(gmsg_loading_progress, gmessage_param_s::of(7), 0.0));
  EXPECT_EQ(bus_.delayed_capacity(), 2u);
  // 0.32 s in all, so both are due; 6 is expected first although 7 sits in the lower record.
  bus_.pump(0.2);
  EXPECT_EQ(g_log, (std::vector<std::string>{"r:5", "r:6", "r:7"}));
  EXPECT_EQ(bus_.delayed_pending(), 0u);
  bus_.pump(1.0);
  EXPECT_EQ(g_log.size(), 3u);
}

TEST_F(MessageBus, ADelayedDeliveryMayQueueAnother) {
  struct requeue : gmessage_receiver_c {
    explicit requeue(gmessenger_c& b) : gmessage_receiver_c(gmsg_loc_loaded), bus(b) {}
    std::uint32_t handle(gmessage_param_s& param) override {
      const int n = param.get<int>();
      seen.push_back(n);
      // Enough new records to grow the table while the delivered one is in use.
      if (n == 0)
        for (int i = 1; i <= 40; ++i) bus.send_delayed(gmsg_loc_loaded, gmessage_param_s::of(i), 0.5);
      return 0;
    }
    gmessenger_c& bus;
    std::vector<int> seen;
  } r(bus_);
  bus_.send_delayed(gmsg_loc_loaded, gmessage_param_s::of(0), 0.0);
  // Record 0 stays taken during its delivery, so the 40 new messages fill records 1 to 40.
  bus_.pump(0.01);
  ASSERT_EQ(r.seen, std::vector<int>{0});
  bus_.pump(0.6);
  // The first message plus the 40 queued ones; only payload 0 queues more, so the chain ends here.
  EXPECT_EQ(r.seen.size(), 41u);
  EXPECT_EQ(bus_.delayed_pending(), 0u);
}

TEST(MessageBusLifetime, ReceiversOutlivingTheBusAreDetached) {
  g_log.clear();
  auto* bus = new gmessenger_c;
  EXPECT_EQ(gmessenger_c::instance(), bus);
  logging_receiver r(gmsg_input, "r", 0);
  // Still pending when the bus is deleted, so it is dropped undelivered.
  bus->send_delayed(gmsg_input, gmessage_param_s::of(1), 10.0);
  delete bus;
  EXPECT_EQ(gmessenger_c::instance(), nullptr);
  r.unlink();  // harmless once detached
  logging_receiver late(gmsg_input, "late", 0);  // no bus: stays unlinked
  EXPECT_EQ(late.next(), nullptr);
}

}  // namespace

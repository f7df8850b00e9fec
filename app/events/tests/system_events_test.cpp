/*
 * Checks the list walk, the removal protocol, the framing of the frame lists and the key-code
 * arithmetic. Named receivers append to one global log as they run, so the order of calls can be
 * compared as a list of strings. Receivers created on the stack unlink themselves when their test
 * ends, which leaves the lists empty for the next one.
 */
#include "app/events/system_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

// Logs its name, answers a fixed result; on removed() it logs and may delete itself.
class logging_receiver : public system_event_receiver_c {
 public:
  logging_receiver(int list, std::string name, std::uint32_t result, bool delete_on_remove = false)
      : system_event_receiver_c(list), result_(result), name_(std::move(name)), delete_(delete_on_remove) {}
  std::uint32_t handle(const void*) override {
    g_log.push_back(name_);
    return result_;
  }
  void removed() override {
    g_log.push_back(name_ + ".removed");
    // Only valid for a receiver made with new; walk has already read next() and does not touch the
    // receiver afterwards.
    if (delete_) delete this;
  }
  // Public so that a test can change the answer between two dispatches.
  std::uint32_t result_;

 private:
  std::string name_;
  bool delete_;
};

class SystemEvents : public testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    sevt_enable_lists(true);
  }
  void TearDown() override { sevt_enable_lists(false); }
};

// The receiver registers once and is still linked after the lists were switched off and on; the
// switch stops dispatching and leaves the links alone.
TEST_F(SystemEvents, NothingRunsBeforeTheListsAreEnabled) {
  logging_receiver r(sevt_init, "r", sevt_stop);
  sevt_enable_lists(false);
  EXPECT_EQ(DispatchSystemEvent(sevt_init, &sevt_empty_record), 0u);
  EXPECT_TRUE(g_log.empty());
  sevt_enable_lists(true);
  EXPECT_EQ(DispatchSystemEvent(sevt_init, &sevt_empty_record), sevt_stop);
  EXPECT_EQ(g_log, std::vector<std::string>{"r"});
}

// A stop bit does not end the walk: b and c run after a answered 1, and 1 | 4 gives 5.
TEST_F(SystemEvents, EveryReceiverSeesTheEventInCreationOrderAndResultsAreOred) {
  logging_receiver a(sevt_command, "a", sevt_stop);
  logging_receiver b(sevt_command, "b", sevt_consumed);
  logging_receiver c(sevt_command, "c", 0);
  logging_receiver other(sevt_char, "other", 0);
  EXPECT_EQ(DispatchSystemEvent(sevt_command, &sevt_empty_record), sevt_stop | sevt_consumed);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SystemEvents, RemovalKeepsStopBitAndSurvivesSelfDeletion) {
  logging_receiver first(sevt_shutdown, "first", 0);
  // Answers 1 | 2, so its stop bit is kept while its remove bit triggers removed(), where it
  // deletes itself; nothing here may delete it again.
  auto* doomed = new logging_receiver(sevt_shutdown, "doomed", sevt_stop | sevt_remove, true);
  logging_receiver last(sevt_shutdown, "last", 0);
  // Bit 2 is taken out, bit 1 stays; the receiver after the deleted one is still called.
  EXPECT_EQ(DispatchSystemEvent(sevt_shutdown, &sevt_empty_record), sevt_stop);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first", "doomed", "doomed.removed", "last"}));
  (void)doomed;
  g_log.clear();
  EXPECT_EQ(DispatchSystemEvent(sevt_shutdown, &sevt_empty_record), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first", "last"}));
}

TEST_F(SystemEvents, RemoveBitOfOneReceiverDoesNotRemoveTheNext) {
  logging_receiver a(sevt_moved, "a", sevt_remove);  // stays linked: removed() does not unlink
  logging_receiver b(sevt_moved, "b", 0);
  DispatchSystemEvent(sevt_moved, &sevt_empty_record);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "a.removed", "b"}));
}

TEST_F(SystemEvents, FrameListsAreFramedAndASkipSuppressesTheFrameOnce) {
  logging_receiver before(sevt_before_frame, "19", 0);
  logging_receiver active(sevt_frame, "16", 0);
  logging_receiver inactive(sevt_frame_inactive, "17", 0);
  logging_receiver after(sevt_after_frame, "20", sevt_stop);  // its result is discarded

  EXPECT_EQ(DispatchSystemEvent(sevt_frame, &sevt_empty_record), 0u);
  EXPECT_EQ(DispatchSystemEvent(sevt_frame_inactive, &sevt_empty_record), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"19", "16", "20", "19", "17", "20"}));

  g_log.clear();
  before.result_ = sevt_stop;
  // A stop from list 19 becomes the answer, and neither the frame list nor list 20 runs, so each
  // call logs a single 19.
  EXPECT_EQ(DispatchSystemEvent(sevt_frame, &sevt_empty_record), sevt_stop);
  EXPECT_EQ(DispatchSystemEvent(sevt_frame_inactive, &sevt_empty_record), sevt_stop);
  EXPECT_EQ(g_log, (std::vector<std::string>{"19", "19"}));

  g_log.clear();
  before.result_ = 0;
  DispatchSystemEvent(sevt_frame, &sevt_empty_record);
  EXPECT_EQ(g_log, (std::vector<std::string>{"19", "16", "20"}));

  // Lists 19 and 20 frame only the frame lists.
  g_log.clear();
  logging_receiver paint(sevt_paint, "18", 0);
  DispatchSystemEvent(sevt_paint, &sevt_empty_record);
  EXPECT_EQ(g_log, (std::vector<std::string>{"18"}));
}

// The list goes from a b c d to a c d, then c d, then c, which covers a removal with both
// neighbours, one with no previous and one with no next.
TEST_F(SystemEvents, DestructionUnlinksFromAnyPosition) {
  auto* a = new logging_receiver(sevt_char, "a", 0);
  auto* b = new logging_receiver(sevt_char, "b", 0);
  auto* c = new logging_receiver(sevt_char, "c", 0);
  auto* d = new logging_receiver(sevt_char, "d", 0);
  delete b;  // middle
  delete a;  // head
  delete d;  // tail
  EXPECT_EQ(sevt_list_head(sevt_char), c);
  EXPECT_EQ(c->next(), nullptr);
  EXPECT_EQ(c->prev(), nullptr);
  logging_receiver e(sevt_char, "e", 0);  // appended after the remaining one
  DispatchSystemEvent(sevt_char, &sevt_empty_record);
  EXPECT_EQ(g_log, (std::vector<std::string>{"c", "e"}));
  delete c;
  EXPECT_EQ(sevt_list_head(sevt_char), &e);
}

// An extended key adds 128 to its scan code: Pad Enter is 0x1C + 0x80 = 28 + 128 = 156, and left
// Windows is 0x5B + 0x80 = 219. Bits 23 and 29 to 31 drop out.
TEST(SystemEventKeyCode, ScanCodeWithExtendedBit) {
  struct Case {
    std::intptr_t lparam;
    std::uint32_t code;
  } cases[] = {
      {0x001C0001, 28},                // Enter
      {0x011C0001, 156},               // Pad Enter: extended
      {0x00380001, 56},                // left Alt
      {0x01380001, 184},               // right Alt
      {0xC1370001, 183},               // Print Screen key-up: transition bits ignored
      {0x00FF0001, 127},               // bit 23 is not part of the scan code
      {0x015B0001, 219},               // left Windows
      {std::intptr_t(0x20390001), 57}, // Space with Alt held (context bit)
  };
  for (const Case& c : cases) EXPECT_EQ(sevt_key_code(c.lparam), c.code) << std::hex << c.lparam;
}

}  // namespace

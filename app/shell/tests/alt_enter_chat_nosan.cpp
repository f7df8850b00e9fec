// Alt+Enter in the world switches full screen and does nothing else: after a switch to
// full screen and back the chat's input stays closed, so the next hot key (B) opens the
// bag instead of being typed into the chat; Enter alone still opens the chat's input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;

TEST(AltEnter, SwitchesFullScreenWithoutOpeningTheChat) {
  SampleServer server("alt_enter_chat.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("alt_enter_chat", server);
  // Alt+Enter, then the pause that lets the next switch through.
  const std::string altEnter = "30 hold Alt\n30 key Enter\n30 release Alt\n30 pause 1050\n";
  // Where the chat opened, B is typed into it and no bag comes: the wait gives up and the
  // dump after it tells.
  const std::string steps = std::string(kSampleServerLogIn) +
                            "20 world 30\n"
                            "21 dump\n" +
                            altEnter + "30 dump\n" + altEnter +
                            "31 dump\n"
                            "32 key 0x42\n"  // B: the bag
                            "33 limit 3000\n"
                            "33 wait bag\n"
                            "34 pause 100\n"
                            "34 dump\n"
                            "35 key Enter\n"
                            "36 limit 3000\n"
                            "36 wait chat/messageType\n"
                            "37 pause 100\n"
                            "37 dump\n"
                            "38 end\n";
  const ClientRun run = runScript(dir, "alt_enter_chat", steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  // The agreement's and the login's, the world's, full screen's, the window's, after B and
  // after Enter.
  ASSERT_EQ(seen.size(), 7u) << run.out << run.err;
  ASSERT_NE(findForm(seen[2], "chat"), nullptr) << run.out;
  EXPECT_EQ(findShown(seen[2], "chat", "messageType"), nullptr) << "the chat's input open in the world";
  for (const auto& [i, when] : {std::pair{3, "in full screen"}, std::pair{4, "back in the window"}}) {
    SCOPED_TRACE(when);
    EXPECT_EQ(findShown(seen[std::size_t(i)], "chat", "messageType"), nullptr) << "Alt+Enter opened the chat's input";
  }
  EXPECT_EQ(run.out.find("gave up"), std::string::npos) << run.out;
  EXPECT_NE(findForm(seen[5], "bag"), nullptr) << "B did not open the bag";
  EXPECT_EQ(findShown(seen[5], "chat", "messageType"), nullptr) << "the chat's input open after B";
  EXPECT_NE(findShown(seen[6], "chat", "messageType"), nullptr) << "Enter alone did not open the chat's input";
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
